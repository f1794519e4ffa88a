// The C interface: results for bad arguments, reads and seeks equal to the
// C++ renderer's, the song's facts, and play/pause/resume on the null device.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/wave_device_choice.h"
#include "player/xmplayer.h"
#include "support/render_fixtures.h"

namespace xm::test {
namespace {

// Lets a unique_ptr close the song, so a test that an ASSERT leaves early still releases its
// handle.
struct SongCloser {
    void operator()(xmplayer_song* song) const { xmplayer_close(song); }
};
using SongPtr = std::unique_ptr<xmplayer_song, SongCloser>;

// Opens a song that is expected to load and hands the handle to its owner at once. The message is
// streamed only when the expectation fails, which is when the open has a reason to give.
SongPtr open_song(const std::vector<uint8_t>& image, const xmplayer_options* options = nullptr) {
    xmplayer_song* song = nullptr;
    char message[128];
    EXPECT_EQ(xmplayer_open(image.data(), image.size(), options, &song, message, sizeof message), XMPLAYER_OK)
        << message;
    return SongPtr(song);
}

std::vector<int16_t> read_all(xmplayer_song* song, int32_t frames) {
    std::vector<int16_t> pcm(2 * static_cast<size_t>(frames));
    int32_t produced = -1;
    EXPECT_EQ(xmplayer_read_s16(song, pcm.data(), frames, &produced), XMPLAYER_OK);
    // Cut to the frames produced, so a short read shows in the size of the result and does not
    // pass as trailing zeros.
    pcm.resize(2 * static_cast<size_t>(produced));
    return pcm;
}

// Goes through the calls with null, out-of-range and badly timed arguments. The results tell kinds
// of error apart: a bad argument, data that is no module, a position outside the song, and a call
// that does not fit the song's state.
TEST(CApi, BadArgumentsGiveResultsNotCrashes) {
    const std::vector<uint8_t> image = write_xm(melody_song());
    // Starts as a pointer that is not null, so the check after the failed open proves that the
    // call cleared it.
    xmplayer_song* song = reinterpret_cast<xmplayer_song*>(1);
    char message[64] = "unchanged";
    EXPECT_EQ(xmplayer_open(nullptr, 10, nullptr, &song, message, sizeof message), XMPLAYER_ERROR_ARGUMENT);
    EXPECT_EQ(song, nullptr);
    // Without a place for the handle the song could never be closed, so the open is refused
    // although the image is good.
    EXPECT_EQ(xmplayer_open(image.data(), image.size(), nullptr, nullptr, nullptr, 0),
              XMPLAYER_ERROR_ARGUMENT);
    const std::string text = "not a module, only text";
    EXPECT_EQ(xmplayer_open(text.data(), text.size(), nullptr, &song, message, sizeof message),
              XMPLAYER_ERROR_MODULE);
    EXPECT_STREQ(message, "not an XM module");
    EXPECT_EQ(song, nullptr);
    // A message cut to its buffer, still terminated.
    char tiny[4];
    EXPECT_EQ(xmplayer_open(text.data(), text.size(), nullptr, &song, tiny, sizeof tiny),
              XMPLAYER_ERROR_MODULE);
    // Four bytes hold three characters and the terminator.
    EXPECT_STREQ(tiny, "not");
    xmplayer_options options;
    xmplayer_default_options(&options);
    // One step outside either end of the accepted range, 8000 to 192000.
    for (int32_t rate : {7999, 192001}) {
        options.rate = rate;
        EXPECT_EQ(xmplayer_open(image.data(), image.size(), &options, &song, message, sizeof message),
                  XMPLAYER_ERROR_ARGUMENT);
    }
    int16_t pcm[8];
    // Starts at 7 to show that a refused read still sets the count to 0.
    int32_t produced = 7;
    EXPECT_EQ(xmplayer_read_s16(nullptr, pcm, 4, &produced), XMPLAYER_ERROR_ARGUMENT);
    EXPECT_EQ(produced, 0);
    EXPECT_EQ(xmplayer_seek_frame(nullptr, 0), XMPLAYER_ERROR_ARGUMENT);
    EXPECT_EQ(xmplayer_play(nullptr), XMPLAYER_ERROR_ARGUMENT);
    EXPECT_EQ(xmplayer_name(nullptr), nullptr);
    EXPECT_EQ(xmplayer_tracker(nullptr), nullptr);
    EXPECT_EQ(xmplayer_channel_count(nullptr), -1);
    // Nothing to compare here: the call only has to return.
    xmplayer_close(nullptr);

    SongPtr good = open_song(image);
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(xmplayer_read_s16(good.get(), nullptr, 4, nullptr), XMPLAYER_ERROR_ARGUMENT);
    EXPECT_EQ(xmplayer_read_s16(good.get(), pcm, -1, nullptr), XMPLAYER_ERROR_ARGUMENT);
    EXPECT_EQ(xmplayer_seek_frame(good.get(), -5), XMPLAYER_ERROR_POSITION);
    EXPECT_EQ(xmplayer_seek_order(good.get(), 200, 0), XMPLAYER_ERROR_POSITION);
    // Pausing and resuming need a song that was played first; this one was only opened.
    EXPECT_EQ(xmplayer_pause(good.get()), XMPLAYER_ERROR_STATE);
    EXPECT_EQ(xmplayer_resume(good.get()), XMPLAYER_ERROR_STATE);
    EXPECT_EQ(xmplayer_instrument_name(good.get(), 99), nullptr);
    EXPECT_EQ(xmplayer_sample_name(good.get(), 0, 99), nullptr);
    EXPECT_EQ(xmplayer_order_pattern(good.get(), -1), -1);
    EXPECT_STREQ(xmplayer_result_text(XMPLAYER_ERROR_POSITION), "no such position in the song");
}

// Compares what the C calls return with one render made by the C++ renderer. Frames hold two
// values, so a position in frames is doubled to find it in the vector: frame 30000 begins at value
// 60000.
TEST(CApi, ReadsSeeksAndOptionsAreTheRenderersOwn) {
    const std::vector<uint8_t> image = write_xm(jump_back_song());
    const std::vector<int16_t> full = render_pcm(image, 12 * kFramesPerRow);
    SongPtr song = open_song(image);
    EXPECT_EQ(read_all(song.get(), 5000), std::vector<int16_t>(full.begin(), full.begin() + 10000));
    ASSERT_EQ(xmplayer_seek_frame(song.get(), 30000), XMPLAYER_OK);
    EXPECT_EQ(read_all(song.get(), 100), std::vector<int16_t>(full.begin() + 60000, full.begin() + 60200));
    // Order 1 begins after four rows, so the position reported next must be 4 x kFramesPerRow.
    ASSERT_EQ(xmplayer_seek_order(song.get(), 1, 0), XMPLAYER_OK);
    xmplayer_position at{};
    ASSERT_EQ(xmplayer_position_of(song.get(), &at), XMPLAYER_OK);
    EXPECT_EQ(at.frame, 4 * kFramesPerRow);
    EXPECT_EQ(at.order, 1);
    EXPECT_EQ(at.bpm, 125);
    // With neither passes nor seconds set the render has no end, and the length is -1. The pass
    // itself can still be measured, at eight rows.
    EXPECT_EQ(xmplayer_length_frames(song.get()), -1);
    EXPECT_EQ(xmplayer_pass_frames(song.get()), 8 * kFramesPerRow);

    // Two passes, faded: the render ends, and the float reads agree.
    xmplayer_options options;
    xmplayer_default_options(&options);
    options.passes = 2;
    options.fade_seconds = 0.25;
    SongPtr faded = open_song(image, &options);
    // Eight rows for the first pass and four for the second, because the song does not go back to
    // its beginning. The fade of 0.25 seconds lies within this length and adds nothing to it.
    EXPECT_EQ(xmplayer_length_frames(faded.get()), 12 * kFramesPerRow);
    std::vector<float> floats(2 * 12 * kFramesPerRow + 100);
    int32_t produced = 0;
    // Asks for 50 frames more than the render has, for which the buffer has room. The call still
    // succeeds, and only the count shows the end; a further read gives 0 frames.
    ASSERT_EQ(xmplayer_read_f32(faded.get(), floats.data(), 12 * kFramesPerRow + 50, &produced), XMPLAYER_OK);
    EXPECT_EQ(produced, 12 * kFramesPerRow);
    ASSERT_EQ(xmplayer_read_f32(faded.get(), floats.data(), 10, &produced), XMPLAYER_OK);
    EXPECT_EQ(produced, 0);

    // Kept states: a seek back goes from one, with the same frames.
    xmplayer_default_options(&options);
    options.checkpoints = 4;
    SongPtr kept = open_song(image, &options);
    // Going far ahead first lets states be kept on the way, so the seek back has one to start
    // from. The frames must equal those of the plain render.
    ASSERT_EQ(xmplayer_seek_frame(kept.get(), 11 * kFramesPerRow), XMPLAYER_OK);
    ASSERT_EQ(xmplayer_seek_frame(kept.get(), 30000), XMPLAYER_OK);
    EXPECT_EQ(read_all(kept.get(), 100), std::vector<int16_t>(full.begin() + 60000, full.begin() + 60200));
    options.checkpoints = -1;
    xmplayer_song* refused = nullptr;
    EXPECT_EQ(xmplayer_open(image.data(), image.size(), &options, &refused, nullptr, 0),
              XMPLAYER_ERROR_ARGUMENT);

    options = xmplayer_options{};
    xmplayer_default_options(&options);
    options.rate = 22050;
    options.seconds = 1.5;
    options.mute_mask = 3;
    SongPtr quiet = open_song(image, &options);
    EXPECT_EQ(xmplayer_rate(quiet.get()), 22050);
    // 22050 x 1.5 = 33075 frames.
    EXPECT_EQ(xmplayer_length_frames(quiet.get()), 33075);
    // Asks for more than the limit, so the size checks the end of the render. The mask 3 mutes
    // channels 0 and 1, and the muted render still has its full length, filled with zeros.
    const std::vector<int16_t> silence = read_all(quiet.get(), 40000);
    EXPECT_EQ(silence.size(), 2u * 33075);
    EXPECT_EQ(silence, std::vector<int16_t>(silence.size(), 0));
}

// Moves the state of one render into a second song made from the same image and options, which
// must go on at the same frame.
TEST(CApi, ASongTakesOverAnothersRender) {
    const std::vector<uint8_t> image = write_xm(melody_song());
    const std::vector<int16_t> full = render_pcm(image, 4 * 44100);
    SongPtr first = open_song(image);
    SongPtr second = open_song(image);
    // 44100 is 50 blocks of 882 frames, so the extra 17 put the position inside a block, and the
    // rest of that block has to come along too.
    ASSERT_EQ(xmplayer_seek_frame(first.get(), 44100 + 17), XMPLAYER_OK);
    ASSERT_EQ(xmplayer_resume_from(second.get(), first.get()), XMPLAYER_OK);
    // Closed before the other is read, so the second song cannot lean on anything the first one
    // owned.
    first.reset();
    const auto at = full.begin() + 2 * (44100 + 17);
    EXPECT_EQ(read_all(second.get(), 3000), std::vector<int16_t>(at, at + 6000));

    // Another song or other options are refused, and so is a song that plays.
    SongPtr other = open_song(write_xm(jump_back_song()));
    EXPECT_EQ(xmplayer_resume_from(other.get(), second.get()), XMPLAYER_ERROR_ARGUMENT);
    xmplayer_options options;
    xmplayer_default_options(&options);
    options.rate = 48000;
    SongPtr faster = open_song(image, &options);
    EXPECT_EQ(xmplayer_resume_from(faster.get(), second.get()), XMPLAYER_ERROR_ARGUMENT);
    EXPECT_EQ(xmplayer_resume_from(nullptr, second.get()), XMPLAYER_ERROR_ARGUMENT);
    EXPECT_EQ(xmplayer_resume_from(second.get(), nullptr), XMPLAYER_ERROR_ARGUMENT);
    wave_select_device(WaveDeviceKind::null);
    SongPtr playing = open_song(image);
    ASSERT_EQ(xmplayer_play(playing.get()), XMPLAYER_OK);
    // A playing song is refused on either side, both as the one that takes over and as the one
    // taken from.
    EXPECT_EQ(xmplayer_resume_from(playing.get(), second.get()), XMPLAYER_ERROR_STATE);
    EXPECT_EQ(xmplayer_resume_from(second.get(), playing.get()), XMPLAYER_ERROR_STATE);
    ASSERT_EQ(xmplayer_stop(playing.get()), XMPLAYER_OK);
    // The choice of device is shared by the whole process, so it is set back for the tests that
    // follow.
    wave_select_device(WaveDeviceKind::alsa);
}

// Puts known texts into the song before it is written, then reads each one back through the C
// calls. The counts are compared with the description itself, so they follow when melody_song
// changes.
TEST(CApi, FactsComeFromTheImage) {
    XmSong described = melody_song();
    described.name = "A song name";
    described.tracker_name = "Hand Tracker 1.0";
    described.instruments[0].name = "lead";
    described.instruments[0].samples[0].name = "square wave";
    const std::vector<uint8_t> image = write_xm(described);
    SongPtr song = open_song(image);
    EXPECT_STREQ(xmplayer_name(song.get()), "A song name");
    EXPECT_STREQ(xmplayer_tracker(song.get()), "Hand Tracker 1.0");
    EXPECT_EQ(xmplayer_channel_count(song.get()), described.channel_count);
    EXPECT_EQ(xmplayer_order_count(song.get()), static_cast<int32_t>(described.orders.size()));
    EXPECT_EQ(xmplayer_order_pattern(song.get(), 0), described.orders[0]);
    EXPECT_EQ(xmplayer_instrument_count(song.get()), static_cast<int32_t>(described.instruments.size()));
    EXPECT_STREQ(xmplayer_instrument_name(song.get(), 0), "lead");
    EXPECT_EQ(xmplayer_sample_count(song.get(), 0), 1);
    EXPECT_STREQ(xmplayer_sample_name(song.get(), 0, 0), "square wave");
}

// Reads single cells back by pattern, row and channel. A pattern that only the order list names
// still counts and reads as 64 empty rows.
TEST(CApi, PatternCellsAreTheWrittenOnes) {
    XmSong described = melody_song();
    described.orders = {0, 1, 2};  // slot 2 stands in the order list only
    const std::vector<uint8_t> image = write_xm(described);
    SongPtr song = open_song(image);
    ASSERT_EQ(xmplayer_pattern_count(song.get()), 3);
    EXPECT_EQ(xmplayer_pattern_rows(song.get(), 0), 16);
    EXPECT_EQ(xmplayer_pattern_rows(song.get(), 2), 64);
    struct Case {
        int32_t pattern;
        int32_t row;
        int32_t channel;
        xmplayer_cell cell;
    };
    // As melody_song writes them; the key-off keeps the file's 97.
    for (const Case& k :
         {Case{0, 0, 0, {kNoteC4, 1, 0, 0x04, 0x46}}, Case{0, 4, 1, {kNoteC4 - 24, 2, 0x30, 0x08, 0x40}},
          Case{1, 4, 2, {97, 0, 0, 0, 0}}, Case{1, 15, 3, {0, 0, 0, 0x0D, 0x04}},
          Case{0, 1, 0, {0, 0, 0, 0, 0}}, Case{2, 63, 3, {0, 0, 0, 0, 0}}}) {
        xmplayer_cell cell;
        // Filled with 0xAA so that a field the call leaves unwritten fails the comparison of the
        // whole struct, even where zero is expected.
        std::memset(&cell, 0xAA, sizeof cell);
        ASSERT_EQ(xmplayer_pattern_cell(song.get(), k.pattern, k.row, k.channel, &cell), XMPLAYER_OK);
        EXPECT_EQ(std::memcmp(&cell, &k.cell, sizeof cell), 0)
            << k.pattern << " " << k.row << " " << k.channel;
    }
    xmplayer_cell cell{};
    // The patterns are 0 to 2, so 3 is the first number without one; rows and channels are tried
    // in the same way just below, one step past either end.
    EXPECT_EQ(xmplayer_pattern_rows(song.get(), 3), -1);
    EXPECT_EQ(xmplayer_pattern_rows(nullptr, 0), -1);
    for (const Case& bad : {Case{3, 0, 0, {}}, Case{-1, 0, 0, {}}, Case{0, 16, 0, {}}, Case{0, -1, 0, {}},
                            Case{0, 0, 4, {}}, Case{0, 0, -1, {}}}) {
        EXPECT_EQ(xmplayer_pattern_cell(song.get(), bad.pattern, bad.row, bad.channel, &cell),
                  XMPLAYER_ERROR_ARGUMENT);
    }
    EXPECT_EQ(xmplayer_pattern_cell(song.get(), 0, 0, 0, nullptr), XMPLAYER_ERROR_ARGUMENT);
    EXPECT_EQ(xmplayer_pattern_cell(nullptr, 0, 0, 0, &cell), XMPLAYER_ERROR_ARGUMENT);
}

// Checks the levels at three moments: before anything is rendered, after the first block, and
// while the device plays. A level is the sum of the voice's left and right volume.
TEST(CApi, ChannelLevelsFollowTheVoices) {
    // One note of the square (volume 48, panned 128, no envelope): a voice
    // volume of round(127.5 x 48 / 64) = 96, so sides of 128 x 96 / 255 = 48
    // and 127 x 96 / 255 = 47, reached by the end of the 128-frame ramp.
    XmSong described = jump_back_song();
    described.orders = {0};
    const std::vector<uint8_t> image = write_xm(described);
    xmplayer_options options;
    xmplayer_default_options(&options);
    options.mute_mask = 1;  // muted channels sound on in their voices
    SongPtr song = open_song(image, &options);
    uint8_t levels[32];
    // Filled with 0xAA, so the zeros counted below must have been written by the call, also for
    // entries beyond the channels the song uses.
    std::memset(levels, 0xAA, sizeof levels);
    ASSERT_EQ(xmplayer_channel_levels(song.get(), levels, 32), XMPLAYER_OK);
    EXPECT_EQ(std::count(levels, levels + 32, 0), 32);  // nothing plays before the first frame
    // A read renders the whole first block, 882 frames.
    read_all(song.get(), 1);
    ASSERT_EQ(xmplayer_channel_levels(song.get(), levels, 32), XMPLAYER_OK);
    // 48 on the left and 47 on the right make 95, although the channel is muted.
    EXPECT_EQ(levels[0], 48 + 47);
    EXPECT_EQ(std::count(levels + 1, levels + 32, 0), 31);
    // Playing, those of the block heard: the same in every block, since a
    // new note's ramp ends within the block that starts it.
    wave_select_device(WaveDeviceKind::null);
    ASSERT_EQ(xmplayer_play(song.get()), XMPLAYER_OK);
    // Gives the device time to play some blocks, so that the levels come from what is heard.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Filled again, or the values of the earlier call could pass for new ones.
    std::memset(levels, 0xAA, sizeof levels);
    ASSERT_EQ(xmplayer_channel_levels(song.get(), levels, 32), XMPLAYER_OK);
    ASSERT_EQ(xmplayer_stop(song.get()), XMPLAYER_OK);
    wave_select_device(WaveDeviceKind::alsa);
    EXPECT_EQ(levels[0], 48 + 47);
    EXPECT_EQ(std::count(levels + 1, levels + 32, 0), 31);
    // 32 entries are the most the call accepts; 33 is refused even though the pointer is good.
    EXPECT_EQ(xmplayer_channel_levels(song.get(), levels, 33), XMPLAYER_ERROR_ARGUMENT);
    EXPECT_EQ(xmplayer_channel_levels(song.get(), levels, -1), XMPLAYER_ERROR_ARGUMENT);
    EXPECT_EQ(xmplayer_channel_levels(song.get(), nullptr, 1), XMPLAYER_ERROR_ARGUMENT);
    EXPECT_EQ(xmplayer_channel_levels(nullptr, levels, 1), XMPLAYER_ERROR_ARGUMENT);
}

// Plays, pauses and resumes on the null device while a capture file records each stretch, then
// compares both files with a plain render. The second must begin exactly at the frame that the
// pause reported.
TEST(CApi, PauseAndResumeGoOnWhereTheDeviceStood) {
    const std::vector<uint8_t> image = write_xm(melody_song());
    const std::vector<int16_t> full = render_pcm(image, 10 * 44100);
    const std::string first = temp_path("c_api_first.wav");
    const std::string second = temp_path("c_api_second.wav");
    wave_select_device(WaveDeviceKind::null);
    wave_set_capture_path(first.c_str());
    SongPtr song = open_song(image);
    ASSERT_EQ(xmplayer_play(song.get()), XMPLAYER_OK);
    EXPECT_EQ(xmplayer_is_playing(song.get()), 1);
    // The null buffer is reported before the playing state is looked at, even for zero frames. The
    // read below has a good buffer, so there the state is the error.
    EXPECT_EQ(xmplayer_read_s16(song.get(), nullptr, 0, nullptr), XMPLAYER_ERROR_ARGUMENT);
    int16_t pcm[4];
    EXPECT_EQ(xmplayer_read_s16(song.get(), pcm, 2, nullptr), XMPLAYER_ERROR_STATE);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(xmplayer_pause(song.get()), XMPLAYER_OK);
    EXPECT_EQ(xmplayer_is_playing(song.get()), 0);
    xmplayer_position paused{};
    ASSERT_EQ(xmplayer_position_of(song.get(), &paused), XMPLAYER_OK);
    EXPECT_GT(paused.frame, 0);
    // Changed between pause and resume, so the second stretch goes to a file of its own and the
    // first stays as it is.
    wave_set_capture_path(second.c_str());
    ASSERT_EQ(xmplayer_resume(song.get()), XMPLAYER_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(xmplayer_stop(song.get()), XMPLAYER_OK);
    wave_set_capture_path(nullptr);
    wave_select_device(WaveDeviceKind::alsa);

    // What each stretch played is the render from where it began; the first
    // ends where the second begins, give or take what the device played
    // between the last position query and its reset.
    auto frames_of = [](const std::vector<uint8_t>& wav) {
        // The values follow a WAV header of 44 bytes, two bytes each.
        std::vector<int16_t> values((wav.size() - 44) / 2);
        std::memcpy(values.data(), wav.data() + 44, values.size() * 2);
        return values;
    };
    const std::vector<int16_t> heard_first = frames_of(read_file(first));
    const std::vector<int16_t> heard_second = frames_of(read_file(second));
    // Two empty captures would pass the comparisons below without having shown anything.
    ASSERT_GT(heard_first.size(), 0u);
    ASSERT_GT(heard_second.size(), 0u);
    EXPECT_TRUE(std::equal(heard_first.begin(), heard_first.end(), full.begin()));
    EXPECT_TRUE(std::equal(heard_second.begin(), heard_second.end(), full.begin() + 2 * paused.frame));
    // The tolerance is two blocks of 884 frames, 1768 frames or about 40 milliseconds.
    EXPECT_NEAR(static_cast<double>(heard_first.size() / 2), static_cast<double>(paused.frame), 2 * 884);
    std::remove(first.c_str());
    std::remove(second.c_str());
}

// Mutes all channels while the song plays and looks in the captured sound for both parts: the song
// unchanged before the mute, and silence soon after it.
TEST(CApi, AMuteWhilePlayingIsHeardAtOnce) {
    const std::vector<uint8_t> image = write_xm(melody_song());
    const std::vector<int16_t> full = render_pcm(image, 10 * 44100);
    const std::string path = temp_path("c_api_live.wav");
    wave_select_device(WaveDeviceKind::null);
    wave_set_capture_path(path.c_str());
    wave_capture_keep_open(true);  // both stretches into one file
    SongPtr song = open_song(image);
    ASSERT_EQ(xmplayer_play(song.get()), XMPLAYER_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    xmplayer_position heard{};
    // Asked just before the mute, so what lies before this frame was heard unmuted and can be
    // compared exactly with the render.
    ASSERT_EQ(xmplayer_position_of(song.get(), &heard), XMPLAYER_OK);
    EXPECT_GT(heard.frame, 0);
    EXPECT_LT(heard.frame, 44100);  // what is heard, not the ring two seconds ahead
    EXPECT_EQ(heard.speed, 6);
    // One bit for each of 32 channels. The song must go on playing, only without sound.
    ASSERT_EQ(xmplayer_set_mute_mask(song.get(), 0xFFFFFFFFu), XMPLAYER_OK);
    EXPECT_EQ(xmplayer_is_playing(song.get()), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_EQ(xmplayer_stop(song.get()), XMPLAYER_OK);
    // The capture was kept open across both stretches, so it has to be finished before the file is
    // read.
    EXPECT_TRUE(wave_capture_finish()) << wave_capture_error();
    wave_capture_keep_open(false);
    wave_set_capture_path(nullptr);
    wave_select_device(WaveDeviceKind::alsa);

    const std::vector<uint8_t> wav = read_file(path);
    // 4 x 44100 / 2 = 88,200 bytes, half a second of sound beyond the header, out of some 800
    // milliseconds of playing.
    ASSERT_GT(wav.size(), 44u + 4u * 44100 / 2);
    std::vector<int16_t> heard_pcm((wav.size() - 44) / 2);
    std::memcpy(heard_pcm.data(), wav.data() + 44, heard_pcm.size() * 2);
    // The song as rendered up to where the position was asked, then, within
    // a few blocks of the mute, nothing.
    ASSERT_GT(heard_pcm.size(), 2u * heard.frame);
    EXPECT_TRUE(std::equal(heard_pcm.begin(), heard_pcm.begin() + 2 * heard.frame, full.begin()));
    // 2 x 44100 / 4 = 22,050 values, or 11,025 frames. The stretch just after the mute is left
    // out, as a few blocks may still sound there.
    const size_t quiet_from = heard_pcm.size() - 2 * 44100 / 4;  // the last 250 ms
    EXPECT_TRUE(
        std::all_of(heard_pcm.begin() + quiet_from, heard_pcm.end(), [](int16_t v) { return v == 0; }));
    // The song must be heard before the mute; a capture that was silent from the start would
    // otherwise meet the check for silence.
    EXPECT_FALSE(std::all_of(heard_pcm.begin(), heard_pcm.begin() + 2 * heard.frame,
                             [](int16_t v) { return v == 0; }));
    std::remove(path.c_str());
}

}  // namespace
}  // namespace xm::test
