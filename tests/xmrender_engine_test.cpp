// xmrender's engine options, each checked against what the library renders
// for the same song and settings.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "player/offline_render.h"
#include "support/render_fixtures.h"

#ifndef XMRENDER_PATH
#error "XMRENDER_PATH must name the xmrender binary"
#endif

namespace xm::test {
namespace {

// Renders small songs by running the xmrender binary in a shell and requires its bytes to equal
// those from driving OfflineRenderer directly. A test writes the song to a temporary file, runs
// the binary on it, and compares the output, past any WAV header, with library_bytes for the
// settings the options should stand for. Where no library render is used, tests compare two runs
// of the binary or check sizes, exit codes and error text. run_xmrender returns -1 when the shell
// did not exit normally, and its stderr file has a fixed name, so the next run overwrites it.
int run_xmrender(const std::string& arguments, std::string* err = nullptr) {
    const std::string err_path = temp_path("engine_stderr.txt");
    std::string command = "'";
    command += XMRENDER_PATH;
    command += "' --quiet " + arguments + " 2>'" + err_path + "' </dev/null";
    const int status = std::system(command.c_str());
    if (err != nullptr) {
        const std::vector<uint8_t> bytes = read_file(err_path);
        *err = std::string(bytes.begin(), bytes.end());
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A failed write is recorded by EXPECT_TRUE without stopping, so the path comes back either way.
std::string song_file(const std::string& name, const XmSong& song) {
    const std::string path = temp_path(name + ".xm");
    EXPECT_TRUE(write_file(path, write_xm(song)));
    return path;
}

// What the library gives for these settings, from `start` to the end of the
// render (or `frames` of it), as little-endian bytes.
std::vector<uint8_t> library_bytes(const std::vector<uint8_t>& image, const RenderSettings& settings,
                                   int64_t start, int64_t frames, bool floats = false) {
    // Reads blocks of at most 4096 stereo frames until the wanted count or the end of the render;
    // 10000 frames are asked for as 4096, 4096 and 1808. The values are copied as they lie in
    // memory, which makes them little-endian on a little-endian host.
    OfflineRenderer renderer;
    EXPECT_TRUE(renderer.open_image(image.data(), image.size(), settings)) << renderer.error();
    EXPECT_TRUE(renderer.seek_frame(start));
    std::vector<uint8_t> bytes;
    std::vector<int16_t> pcm(2 * 4096);
    std::vector<float> mix(2 * 4096);
    for (int64_t done = 0; done < frames;) {
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(4096, frames - done));
        const int32_t got = floats ? renderer.read_float(mix.data(), want) : renderer.read(pcm.data(), want);
        // A render that ends early gives fewer bytes than asked for, so a tool that writes past
        // that end fails the comparison.
        if (got <= 0) break;
        const auto* from = floats ? reinterpret_cast<const uint8_t*>(mix.data())
                                  : reinterpret_cast<const uint8_t*>(pcm.data());
        // A stereo frame is two floats, 8 bytes, or two 16-bit values, 4 bytes.
        bytes.insert(bytes.end(), from, from + static_cast<size_t>(got) * (floats ? 8 : 4));
        done += got;
    }
    return bytes;
}

// Drops a header of `skip` bytes. A shorter file gives an empty vector, because begin plus skip
// would lie past its end.
std::vector<uint8_t> file_bytes(const std::string& path, size_t skip) {
    std::vector<uint8_t> bytes = read_file(path);
    if (bytes.size() < skip) return {};
    return {bytes.begin() + static_cast<std::ptrdiff_t>(skip), bytes.end()};
}

// Checks no bounds, so the caller must assert the size first. The top byte is cast before its
// shift because 128 or more, shifted by 24, does not fit in an int.
uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
           (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

TEST(XmrenderEngine, EachOptionRendersWhatTheLibraryRenders) {
    const XmSong song = melody_song();
    const std::vector<uint8_t> image = write_xm(song);
    const std::string input = song_file("engine_melody", song);
    const std::string output = temp_path("engine_out.raw");
    // start and frames are counted in frames from the song start at the case's own rate: 1.5 s at
    // 44100 Hz is frame 66150.
    struct Case {
        const char* name;
        std::string arguments;
        RenderSettings settings;
        int64_t start;
        int64_t frames;
    };
    RenderSettings plain;
    RenderSettings at48 = plain;
    at48.rate = 48000;
    RenderSettings muted = plain;
    // The options count channels from 1 and the mask counts bits from 0, so --mute 1,3 sets bits 0
    // and 2, the value 5.
    muted.muted_channels = 1u << 0 | 1u << 2;
    RenderSettings solo = plain;
    // Solo is expressed as muting the rest: every bit is set except bit 1, channel 2.
    solo.muted_channels = ~(1u << 1);
    RenderSettings faded = plain;
    // The limit counts from the song start, not from the start of the output. 0.68027 s times
    // 44100 is 29999.9, which rounds to frame 30000, so one second of output ends at frame 74100.
    faded.frame_limit = 30000 + 44100;
    faded.fade_seconds = 0.5;
    const Case cases[] = {
        {"start-time", "--start-time 1.5 --frames 20000", plain, 66150, 20000},
        {"rate", "--rate 48000 --seconds 1", at48, 0, 48000},
        {"mute", "--mute 1,3 --frames 30000", muted, 0, 30000},
        {"solo", "--solo 2 --frames 30000", solo, 0, 30000},
        {"fade", "--start-time 0.68027 --seconds 1 --fade 0.5", faded, 30000, 44100},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run_xmrender(c.arguments + " --format raw " + input + " " + output), 0) << c.name;
        RenderSettings settings = c.settings;
        EXPECT_EQ(file_bytes(output, 0), library_bytes(image, settings, c.start, c.frames)) << c.name;
    }
}

// One pass of this song is eight rows, after which it returns to order 1. A second pass therefore
// adds four rows, not eight, and two passes last twelve.
TEST(XmrenderEngine, StartAndPassesCountFromTheSongStart) {
    const XmSong song = jump_back_song();
    const std::vector<uint8_t> image = write_xm(song);
    const std::string input = song_file("engine_jump", song);
    const std::string output = temp_path("engine_jump.raw");
    RenderSettings once;
    once.passes = 1;
    // From order 1 to the end of the first pass: four rows of eight.
    ASSERT_EQ(run_xmrender("--start 1 " + input + " " + output), 0);
    EXPECT_EQ(file_bytes(output, 0), library_bytes(image, once, 4 * kFramesPerRow, 4 * kFramesPerRow));
    // Order 1 row 2 lies six rows into the song, which leaves two rows of the pass, at 4 bytes a
    // frame.
    ASSERT_EQ(run_xmrender("--start 1:2 " + input + " " + output), 0);
    EXPECT_EQ(read_file(output).size(), 2u * kFramesPerRow * 4);
    RenderSettings twice;
    twice.passes = 2;
    ASSERT_EQ(run_xmrender("--passes 2 " + input + " " + output), 0);
    EXPECT_EQ(file_bytes(output, 0), library_bytes(image, twice, 0, 12 * kFramesPerRow));
    // A length beyond the passes ends with them.
    ASSERT_EQ(run_xmrender("--passes 1 --seconds 100 " + input + " " + output), 0);
    EXPECT_EQ(read_file(output).size(), 8u * kFramesPerRow * 4);
    std::string err;
    // 7:0 is a well-formed position that this song does not play, so the refusal has exit code 1,
    // unlike --start 256, which is a usage error with code 2.
    EXPECT_EQ(run_xmrender("--start 7:0 " + input + " " + output, &err), 1);
    EXPECT_NE(err.find("never reaches order 7 row 0"), std::string::npos) << err;
}

TEST(XmrenderEngine, FloatWavHoldsTheUnclippedMix) {
    const XmSong song = melody_song();
    const std::vector<uint8_t> image = write_xm(song);
    const std::string input = song_file("engine_float", song);
    // The first name selects float by its .f32.wav ending; the second ends in plain .wav and needs
    // --format f32.
    for (const std::string& output : {temp_path("mix.f32.wav"), temp_path("mix_f32.wav")}) {
        const bool by_name = output.find(".f32.wav") != std::string::npos;
        ASSERT_EQ(run_xmrender(std::string(by_name ? "" : "--format f32 ") + "--frames 10000 --rate 22050 " +
                               input + " " + output),
                  0);
        const std::vector<uint8_t> wav = read_file(output);
        // 44 header bytes and 10000 frames of 8 bytes make 80044. This is an ASSERT because the
        // lines below index into the header.
        ASSERT_EQ(wav.size(), 44u + 10000 * 8);
        EXPECT_EQ(wav[20], 3) << "IEEE float";
        EXPECT_EQ(wav[34], 32) << "bits";
        EXPECT_EQ(u32_at(wav, 24), 22050u);
        EXPECT_EQ(u32_at(wav, 28), 22050u * 8);
        RenderSettings settings;
        settings.rate = 22050;
        EXPECT_EQ(file_bytes(output, 44), library_bytes(image, settings, 0, 10000, true));
    }
}

TEST(XmrenderEngine, StemsAreTheSoloRendersOfEachChannel) {
    const XmSong song = melody_song();
    const std::vector<uint8_t> image = write_xm(song);
    const std::string input = song_file("stems_song", song);
    const std::string folder = temp_path("stems");
    std::filesystem::create_directories(folder);
    ASSERT_EQ(run_xmrender("--stems " + folder + " --frames 20000 " + input), 0);
    // A stem is named after the input without its ending, plus a two-digit channel number that
    // starts at 1, so bit c belongs to file c + 1.
    for (int c = 0; c < song.channel_count; ++c) {
        char name[32];
        std::snprintf(name, sizeof name, "/stems_song-ch%02d.wav", c + 1);
        RenderSettings settings;
        settings.muted_channels = ~(1u << c);
        EXPECT_EQ(file_bytes(folder + name, 44), library_bytes(image, settings, 0, 20000)) << name;
    }
    // Nothing but the stems may be in the folder: a full mix or a leftover temporary file would
    // raise the count.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()),
        song.channel_count);
}

// --jobs 1 gives the reference and --jobs 5 must match it byte for byte, header included. A
// segment that started without the state carried over from the one before, such as a sounding note
// or the position in a fade, would show up here.
TEST(XmrenderEngine, SegmentsOnSeveralCoresGiveTheBytesOfOneRender) {
    const XmSong song = melody_song();
    const std::string input = song_file("segments_song", song);
    const std::string one = temp_path("segments_one.wav");
    const std::string many = temp_path("segments_many.wav");
    const char* cases[] = {"--seconds 95", "--seconds 61.3 --fade 7 --rate 48000",
                           "--passes 14 --seconds 200 --format f32", "--start-time 3.3 --seconds 70"};
    for (const char* arguments : cases) {
        ASSERT_EQ(run_xmrender(std::string(arguments) + " --jobs 1 " + input + " " + one), 0) << arguments;
        ASSERT_EQ(run_xmrender(std::string(arguments) + " --jobs 5 " + input + " " + many), 0) << arguments;
        const std::vector<uint8_t> expected = read_file(one);
        // Two runs could also agree on a render too short to divide, so the size must exceed 44 +
        // 7056000 bytes, which is 40 s of 16-bit stereo at 44100 Hz.
        EXPECT_GT(expected.size(), 44u + 40u * 44100 * 4) << arguments;  // two segments at least
        EXPECT_EQ(read_file(many), expected) << arguments;
    }
}

TEST(XmrenderEngine, OptionsOutOfRangeAreUsageErrors) {
    const std::string input = song_file("engine_usage", melody_song());
    const std::string output = temp_path("engine_usage.raw");
    // These are numbers outside an option's range, a channel range that runs backwards, text that
    // is no number, and pairs of options that exclude each other.
    const char* cases[] = {"--rate 7999",       "--rate 192001", "--mute 0",   "--mute 33",
                           "--mute 3-1",        "--mute x",      "--passes 0", "--start 1 --start-time 2",
                           "--mute 1 --solo 2", "--fade -1",     "--start 256"};
    for (const char* arguments : cases) {
        std::string err;
        EXPECT_EQ(run_xmrender(std::string(arguments) + " " + input + " " + output, &err), 2) << arguments;
        EXPECT_NE(err.find("usage: xmrender"), std::string::npos) << arguments << ": " << err;
    }
}

}  // namespace
}  // namespace xm::test
