// Runs the xmrender program as a user would and checks what it writes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/render_fixtures.h"

#ifndef XMRENDER_PATH
#error "XMRENDER_PATH must name the xmrender binary"
#endif

namespace xm::test {
namespace {

// Checks the tool from outside: its exit codes, the text on both output streams and the bytes of
// the files it writes. run_xmrender starts the binary through the shell, sends the streams to
// files and reads them back into a ToolRun; tests that need a pipe, a background process, a size
// limit or a special device build their own command. Expected audio comes from render_pcm or from
// another run of the tool. Later groups cover replacing files, batches of inputs, and inputs that
// are huge or damaged. Scratch files have fixed names, so a result must be read before the next
// run overwrites it.
struct ToolRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

std::string text_of(const std::string& path) {
    const std::vector<uint8_t> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// The shell changes nothing inside single quotes, but text that itself holds a single quote would
// end the quoting early.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// arguments goes in as it is, so that the shell splits it into words; a path with spaces in it
// needs quoting by the caller. The redirections come last and so win over any inside arguments,
// which is why tests that redirect a stream elsewhere call std::system themselves. With stdin from
// /dev/null, a run that reads it meets the end at once. exit_code is -1 when the shell did not
// exit normally.
ToolRun run_xmrender(const std::string& arguments) {
    const std::string out = temp_path("stdout.txt");
    const std::string err = temp_path("stderr.txt");
    const std::string command =
        quoted(XMRENDER_PATH) + " " + arguments + " >" + quoted(out) + " 2>" + quoted(err) + " </dev/null";
    const int status = std::system(command.c_str());
    ToolRun run;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = text_of(out);
    run.err = text_of(err);
    return run;
}

// Two calls with the same name write the same path, so the later song replaces the earlier one.
std::string fixture_file(const std::string& name, const XmSong& song) {
    const std::string path = temp_path(name + ".xm");
    EXPECT_TRUE(write_file(path, write_xm(song)));
    return path;
}

// Writes each value low byte first whatever the host's byte order, as the tool's files hold them:
// -2 is 0xFFFE and becomes FE FF. The cast to uint16_t keeps the sign out of the shift.
std::vector<uint8_t> pcm_bytes(const std::vector<int16_t>& pcm) {
    std::vector<uint8_t> bytes;
    bytes.reserve(pcm.size() * 2);
    for (int16_t value : pcm) {
        bytes.push_back(static_cast<uint8_t>(value & 0xFF));
        bytes.push_back(static_cast<uint8_t>((static_cast<uint16_t>(value) >> 8) & 0xFF));
    }
    return bytes;
}

// Little-endian, so the bytes 44 AC 00 00 give 0xAC44, which is 44100. There is no bounds check;
// assert the size of the file before calling this or u16_at.
uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
           (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

uint16_t u16_at(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

TEST(Xmrender, FramesAreTheFirstFramesOfTheBlockSequence) {
    const std::string input = fixture_file("melody", melody_song());
    // 100000 stereo frames are 200000 values. One long render serves as the reference for every
    // count below, so stopping early must not change any frame before the stop.
    const std::vector<int16_t> reference = render_pcm(write_xm(melody_song()), 100000);
    ASSERT_EQ(reference.size(), 200000u);
    // Zero frames is a valid request that succeeds with an empty file. The neighbouring counts
    // 883, 884 and 885 would expose a length that is off by one frame or rounded to a larger unit.
    for (int64_t frames : {0, 1, 883, 884, 885, 44100, 100000}) {
        const std::string output = temp_path("frames.raw");
        const ToolRun run =
            run_xmrender("--quiet --frames " + std::to_string(frames) + " " + input + " " + output);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const std::vector<int16_t> expected(reference.begin(), reference.begin() + 2 * frames);
        EXPECT_EQ(read_file(output), pcm_bytes(expected)) << frames << " frames";
    }
}

TEST(Xmrender, SecondsRoundToWholeFrames) {
    const std::string input = fixture_file("melody", melody_song());
    const struct {
        const char* seconds;
        // Rounding is to the nearest frame at 44100 Hz: 0.00001 s is 0.441 frames and gives 0,
        // while 0.0000114 s is 0.503 frames and gives 1.
        size_t frames;
    } cases[] = {{"0.5", 22050}, {"1", 44100}, {"0.00001", 0}, {"0.0000114", 1}, {"2.25", 99225}};
    for (const auto& c : cases) {
        const std::string output = temp_path("seconds.raw");
        const ToolRun run =
            run_xmrender(std::string("--quiet --seconds ") + c.seconds + " " + input + " " + output);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(read_file(output).size(), c.frames * 4) << c.seconds << " s";
    }
}

TEST(Xmrender, WavAndRawCarryTheSamePcm) {
    const std::string input = fixture_file("melody", melody_song());
    const std::string raw = temp_path("out.raw");
    const std::string wav = temp_path("out.wav");
    // These two names contradict the format asked for, and --format must win. The runs also cover
    // both spellings, with a space and with an equals sign.
    const std::string forced_raw = temp_path("forced.wav");
    const std::string forced_wav = temp_path("forced.raw");
    ASSERT_EQ(run_xmrender("--quiet --frames 5000 " + input + " " + raw).exit_code, 0);
    ASSERT_EQ(run_xmrender("--quiet --frames 5000 " + input + " " + wav).exit_code, 0);
    ASSERT_EQ(run_xmrender("--quiet --frames 5000 --format raw " + input + " " + forced_raw).exit_code, 0);
    ASSERT_EQ(run_xmrender("--quiet --frames 5000 --format=wav " + input + " " + forced_wav).exit_code, 0);

    const std::vector<uint8_t> pcm = read_file(raw);
    const std::vector<uint8_t> file = read_file(wav);
    ASSERT_EQ(pcm.size(), 20000u);
    // Asserted before the header is read, since the reads below rely on at least 44 bytes and the
    // comparison from offset 44 on 20000 more.
    ASSERT_EQ(file.size(), 44u + 20000u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 20044 - 8 is 20036.
    EXPECT_EQ(u32_at(file, 4), 36u + 20000u);
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32_at(file, 16), 16u);      // fmt chunk size
    EXPECT_EQ(u16_at(file, 20), 1u);       // PCM
    EXPECT_EQ(u16_at(file, 22), 2u);       // channels
    EXPECT_EQ(u32_at(file, 24), 44100u);   // frames per second
    EXPECT_EQ(u32_at(file, 28), 176400u);  // bytes per second
    EXPECT_EQ(u16_at(file, 32), 4u);       // bytes per frame
    EXPECT_EQ(u16_at(file, 34), 16u);      // bits per value
    EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
    EXPECT_EQ(u32_at(file, 40), 20000u);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), file.begin() + 44));
    EXPECT_EQ(read_file(forced_raw), pcm);
    EXPECT_EQ(read_file(forced_wav), file);
}

// A pipe cannot be rewound, so the sizes in the header must be right when it is first written.
// Equal bytes prove that, because the file's header holds the same sizes.
TEST(Xmrender, StandardOutputGetsTheSameBytes) {
    const std::string input = fixture_file("melody", melody_song());
    const std::string file = temp_path("file.wav");
    const std::string piped = temp_path("piped.wav");
    ASSERT_EQ(run_xmrender("--quiet --frames 3000 " + input + " " + file).exit_code, 0);
    // The format must be given because the name - has no ending. The shell reports the status of
    // cat, the last command of the pipeline, so a failure of xmrender shows in the comparison and
    // not in the status.
    const std::string command =
        quoted(XMRENDER_PATH) + " --quiet --frames 3000 --format wav " + input + " - | cat >" + quoted(piped);
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_file(piped), read_file(file));
}

TEST(Xmrender, TwoRunsGiveTheSameBytes) {
    const std::string input = fixture_file("melody", melody_song());
    const std::string first = temp_path("first.wav");
    const std::string second = temp_path("second.wav");
    ASSERT_EQ(run_xmrender("--quiet " + input + " " + first).exit_code, 0);
    ASSERT_EQ(run_xmrender("--quiet " + input + " " + second).exit_code, 0);
    // Without audio behind the header, two equal files would prove little.
    EXPECT_GT(read_file(first).size(), 44u);
    EXPECT_EQ(read_file(first), read_file(second));
}

TEST(Xmrender, RendersTheSongOnceAndSaysHowItEnded) {
    // frames is the length of one pass and ending is the text that says where the song came back
    // to. In the restart song, two rows have 6 ticks of 735 frames, 8820 frames in all; 735 is
    // 44100 times 2.5 divided by a BPM of 150.
    const struct {
        const char* name;
        XmSong song;
        int64_t frames;
        const char* ending;
    } cases[] = {
        {"jump_back", jump_back_song(), 8 * kFramesPerRow, "returned to order 1 row 0"},
        {"pattern_loop", pattern_loop_song(), 16 * kFramesPerRow, "returned to order 0 row 0"},
        {"restart", restart_song(), 4 * kFramesPerRow + 2 * 6 * 735, "returned to order 1 row 0"},
    };
    for (const auto& c : cases) {
        const std::string input = fixture_file(c.name, c.song);
        const std::string output = temp_path(std::string(c.name) + ".raw");
        // Runs without --quiet, because the frame count and the ending are read from the summary
        // on stderr.
        const ToolRun run = run_xmrender(input + " " + output);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.err.find(c.ending), std::string::npos) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(std::to_string(c.frames) + " frames"), std::string::npos) << run.err;
        EXPECT_EQ(read_file(output), pcm_bytes(render_pcm(write_xm(c.song), c.frames))) << c.name;
    }
}

// 30 minutes of 60 seconds at 44100 Hz are 79380000 frames. Reaching the cap counts as success, so
// the exit code is 0. /dev/null spares the disk about 317 MB of output, and its name has no ending
// to tell the format, hence --format raw.
TEST(Xmrender, SongThatNeverReturnsStopsAtTheCap) {
    const std::string input = fixture_file("stuck", stuck_loop_song());
    const ToolRun run = run_xmrender(input + " --format raw /dev/null");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("79380000 frames (30:00.000), reached the 30-minute cap"), std::string::npos)
        << run.err;
}

TEST(Xmrender, InfoPrintsTheFactsAndRendersOnlyWithAnOutput) {
    XmSong song = jump_back_song();
    song.name = "Info Song";
    song.tracker_name = "Hand Tracker";
    song.flags = 0;
    song.speed = 3;
    song.bpm = 150;
    const std::string input = fixture_file("info", song);
    const ToolRun run = run_xmrender("--info " + input);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Eight rows of three ticks of 735 frames.
    const char* expected =
        "name:             Info Song\n"
        "tracker:          Hand Tracker\n"
        "channels:         2\n"
        "patterns:         2\n"
        "instruments:      1\n"
        "samples:          1\n"
        "song length:      2\n"
        "restart position: 0\n"
        "frequency table:  Amiga\n"
        "default speed:    3\n"
        "default BPM:      150\n"
        "orders:           0 1\n"
        "one pass:         0:00.400 (17640 frames at 44100 Hz), returned to order 1 row 0\n"
        "instrument   1:   square\n";
    EXPECT_EQ(run.out, expected);
    // The facts belong on stdout alone; with no render there is no summary on stderr.
    EXPECT_EQ(run.err, "");

    const std::string output = temp_path("info.raw");
    // --quiet silences the summary but not the facts that --info asks for, so stdout must be the
    // same as before while the file is rendered too.
    const ToolRun both = run_xmrender("--info --quiet " + input + " " + output);
    ASSERT_EQ(both.exit_code, 0) << both.err;
    EXPECT_EQ(both.out, expected);
    EXPECT_EQ(read_file(output).size(), 17640u * 4);
}

TEST(Xmrender, ErrorsNameTheFileAndTheReason) {
    const std::string text = temp_path("text.xm");
    ASSERT_TRUE(write_file(text, std::vector<uint8_t>(200, 'x')));
    XmSong wide = jump_back_song();
    wide.channel_count = 40;
    // The cells were laid out for the song's own 2 channels and would not fit 40, so the patterns
    // are left empty.
    for (XmPatternDesc& pattern : wide.patterns) pattern.cells.clear();
    const std::string wide_file = fixture_file("wide", wide);
    const std::string melody = fixture_file("melody", melody_song());
    const std::string missing = temp_path("missing.xm");
    // An empty name gives the temporary folder itself, which serves as an input that exists but
    // cannot be read as a file.
    const std::string folder = temp_path("");
    const std::string out = temp_path("error.raw");
    // Exit code 1 means that the command was understood but a file failed; 2 means that the
    // command line itself was wrong. message is the start of stderr, not all of it, because usage
    // text may follow.
    const struct {
        std::string arguments;
        int exit_code;
        std::string message;
    } cases[] = {
        {missing + " " + out, 1, "xmrender: " + missing + ": cannot read: No such file or directory\n"},
        {folder + " " + out, 1, "xmrender: " + folder + ": cannot read: Is a directory\n"},
        {text + " " + out, 1, "xmrender: " + text + ": not an XM module\n"},
        {wide_file + " " + out, 1,
         "xmrender: " + wide_file + ": module has 40 channels; at most 32 can be played\n"},
        {"--seconds 1 --format raw " + melody + " /dev/full", 1,
         "xmrender: /dev/full: write failed: No space left on device\n"},
        {"", 2, "xmrender: no input module given\nusage:"},
        {melody, 2, "xmrender: no output given"},
        {"--frames 10 --seconds 1 " + melody + " " + out, 2,
         "xmrender: --seconds: give --seconds or --frames once"},
        {"--frames ten " + melody + " " + out, 2, "xmrender: --frames: not a whole number from 0 to "},
        {"--seconds -1 " + melody + " " + out, 2, "xmrender: --seconds: not a usable number of seconds"},
        {"--format mp3 " + melody + " " + out, 2,
         "xmrender: --format: must be f32, wav or raw, not \"mp3\"\n"},
        {"--loud " + melody + " " + out, 2, "xmrender: unknown option --loud\n"},
        {"-x " + melody + " " + out, 2, "xmrender: unknown option -x\n"},
        {"--quiet=yes " + melody + " " + out, 2, "xmrender: --quiet takes no value\n"},
        {melody + " " + out + " extra", 2, "xmrender: too many arguments: extra"},
        {"--frames", 2, "xmrender: --frames needs a value (N)\n"},
        {melody + " ''", 2, "xmrender: an empty name is neither a file nor standard input (-)\n"},
        {"'' " + out, 2, "xmrender: an empty name is neither a file nor standard input (-)\n"},
        {"-o '' " + melody, 2, "xmrender: --output-dir: needs a name, not an empty one\n"},
    };
    for (const auto& c : cases) {
        const ToolRun run = run_xmrender(c.arguments);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.arguments << "\n" << run.err;
        // Compares as many characters as the message has. A shorter stderr gives a shorter string
        // and fails, since substr from 0 is valid even on an empty text.
        EXPECT_EQ(run.err.substr(0, c.message.size()), c.message) << c.arguments;
        if (c.exit_code == 2) {
            EXPECT_NE(run.err.find("usage: xmrender"), std::string::npos);
        }
    }
}

// Writes to /dev/full fail for lack of space. A few lines of text can sit in a buffer until the
// program ends, so it must also notice a failure in the final flush to give exit code 1.
TEST(Xmrender, FactsThatCannotBeWrittenAreAnError) {
    const std::string input = fixture_file("melody", melody_song());
    const std::string err = temp_path("info-stderr.txt");
    const std::string command = quoted(XMRENDER_PATH) + " --info " + input + " >/dev/full 2>" + quoted(err);
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(text_of(err), "xmrender: standard output: write failed: No space left on device\n");
}

TEST(Xmrender, HelpFitsAScreenAndVersionAnswers) {
    // The last form has a valid option before --help and no input, yet it must print the help and
    // not complain of the missing input.
    for (const char* help : {"--help", "-h", "--seconds 1 --help"}) {
        const ToolRun run = run_xmrender(help);
        EXPECT_EQ(run.exit_code, 0);
        // rfind with position 0 can match at the very start only, so the result is 0 or npos.
        EXPECT_EQ(run.out.rfind("usage: xmrender [OPTION]... INPUT.xm OUTPUT\n", 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
        size_t lines = 0;
        size_t start = 0;
        // Walks the text by its newlines. end - start is the length of a line without its newline,
        // at most 79, and a last line with no newline would not be counted.
        for (size_t end = run.out.find('\n'); end != std::string::npos; end = run.out.find('\n', start)) {
            EXPECT_LE(end - start, 79u) << run.out.substr(start, end - start);
            start = end + 1;
            ++lines;
        }
        EXPECT_LE(lines, 24u);
        for (const char* option :
             {"--seconds", "--frames", "--format", "--output-dir", "--info", "--quiet"}) {
            EXPECT_NE(run.out.find(option), std::string::npos) << option;
        }
    }
    for (const char* version : {"--version", "-V"}) {
        const ToolRun run = run_xmrender(version);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.out.rfind("xmrender (xmplayer) ", 0), 0u) << run.out;
        // The first newline must be the last character, so the answer is exactly one line.
        EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);
    }
}

TEST(Xmrender, OptionsTakeTheUsualForms) {
    const std::string input = fixture_file("melody", melody_song());
    const std::string reference = temp_path("forms-reference.raw");
    ASSERT_EQ(run_xmrender("--quiet --frames 3000 --format raw " + input + " " + reference).exit_code, 0);
    // The forms cover a value joined to its option by = or directly, short options run together as
    // in -qfraw, options between and after the file names, and -- before the names. IN and OUT
    // stand for the two paths.
    for (const char* form : {"-q --frames=3000 -fraw IN OUT", "-qfraw --frames 3000 IN OUT",
                             "IN --frames 3000 -q -f raw OUT", "-q --frames 3000 -f raw -- IN OUT"}) {
        std::string arguments = form;
        // IN is replaced before OUT is looked for, so that search also passes over the input's
        // path, which must not hold the letters OUT itself.
        arguments.replace(arguments.find("IN"), 2, input);
        const std::string output = temp_path("forms.raw");
        // Without this, the file of the previous form could pass the comparison for a run that
        // wrote nothing.
        std::remove(output.c_str());
        arguments.replace(arguments.find("OUT"), 3, output);
        const ToolRun run = run_xmrender(arguments);
        EXPECT_EQ(run.exit_code, 0) << form << ": " << run.err;
        EXPECT_EQ(run.err, "") << form;
        EXPECT_EQ(read_file(output), read_file(reference)) << form;
    }
}

// The expected status is 128 + SIGPIPE, which is how a shell reports death by that signal. There
// is no --quiet, so the empty stderr also shows that neither a write error nor a summary is
// printed.
TEST(Xmrender, ClosedPipeEndsQuietlyAsCatDoes) {
    const std::string input = fixture_file("melody", melody_song());
    const std::string err = temp_path("pipe-stderr.txt");
    const std::string code = temp_path("pipe-code.txt");
    // The pipeline's own status is that of head, so the inner shell saves the status of xmrender
    // in a file. head leaves after 100 bytes, while 60 seconds are more than 10 MB, far beyond
    // what a pipe holds, so the tool is bound to write to a closed pipe.
    const std::string command = "( " + quoted(XMRENDER_PATH) + " --seconds 60 " + input + " - 2>" +
                                quoted(err) + "; echo $? >" + quoted(code) + " ) | head -c 100 >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(text_of(code), std::to_string(128 + SIGPIPE) + "\n");
    EXPECT_EQ(text_of(err), "");
}

TEST(Xmrender, FormatComesFromTheNameOrMustBeGiven) {
    const std::string input = fixture_file("melody", melody_song());
    const std::string raw = temp_path("name.raw");
    ASSERT_EQ(run_xmrender("--quiet --frames 1000 " + input + " " + raw).exit_code, 0);
    ASSERT_EQ(read_file(raw).size(), 4000u);
    const struct {
        const char* name;
        size_t size;  // 0: refused
    } cases[] = {{"a.wav", 4044}, {"b.WAV", 4044}, {"c.Raw", 4000}, {"d.pcm", 0}, {"e", 0}, {"f.wav.tmp", 0}};
    for (const auto& c : cases) {
        const std::string output = temp_path(c.name);
        // Removes what an earlier run may have left, so that the check for a refused name sees
        // only what this run did.
        std::remove(output.c_str());
        const ToolRun run = run_xmrender("--quiet --frames 1000 " + input + " " + output);
        if (c.size == 0) {
            EXPECT_EQ(run.exit_code, 2) << c.name;
            EXPECT_NE(run.err.find("cannot tell the format of " + output +
                                   " from its name: give --format f32, wav or raw, or a name ending in "
                                   ".f32.wav, .wav or .raw"),
                      std::string::npos)
                << run.err;
            EXPECT_TRUE(read_file(output).empty()) << c.name << " was written";
        } else {
            EXPECT_EQ(run.exit_code, 0) << c.name << run.err;
            EXPECT_EQ(read_file(output).size(), c.size) << c.name;
        }
    }
    // --format decides whatever the name says.
    const std::string forced = temp_path("forced.pcm");
    ASSERT_EQ(run_xmrender("--quiet --frames 1000 -f raw " + input + " " + forced).exit_code, 0);
    EXPECT_EQ(read_file(forced), read_file(raw));
}

// Here xmrender is the last command of the pipeline, so its exit status is the one that system
// reports. --quiet is left out so that the summary can be checked for the words that stand in for
// the input's name.
TEST(Xmrender, StandardInputIsAnInput) {
    const std::string input = fixture_file("melody", melody_song());
    const std::string from_file = temp_path("from-file.wav");
    const std::string from_pipe = temp_path("from-pipe.wav");
    ASSERT_EQ(run_xmrender("--quiet --frames 5000 " + input + " " + from_file).exit_code, 0);
    const std::string command = "cat " + quoted(input) + " | " + quoted(XMRENDER_PATH) + " --frames 5000 - " +
                                quoted(from_pipe) + " 2>" + quoted(temp_path("stdin-err.txt"));
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_file(from_pipe), read_file(from_file));
    EXPECT_NE(text_of(temp_path("stdin-err.txt")).find("standard input -> " + from_pipe), std::string::npos);
}

}  // namespace
}  // namespace xm::test

// Output that replaces files: atomic, never over the input, never partial.
namespace xm::test {
namespace {

// Returns the names in the order in which ls sorts them, so expected lists must be sorted too. -A
// includes names that start with a dot, which lets the tests catch hidden temporary files. A
// failed ls gives an empty list.
std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    const std::string listing = temp_path("listing.txt");
    const std::string command = "ls -A " + quoted(folder) + " >" + quoted(listing);
    if (std::system(command.c_str()) != 0) return names;
    const std::string text = text_of(listing);
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// Deletes the folder before making it, because the tests compare its complete contents and a file
// from an earlier run would break them. The path has no slash at its end.
std::string fresh_folder(const std::string& name) {
    const std::string folder = temp_path(name);
    const std::string command = "rm -rf " + quoted(folder) + " && mkdir -p " + quoted(folder);
    EXPECT_EQ(std::system(command.c_str()), 0);
    return folder;
}

// A symbolic link, a hard link and a path through .. all lead to the same file under another name,
// so comparing names is not enough to refuse them. The refusal must come before anything is
// written, and the module is read again after each attempt.
TEST(XmrenderOutput, OutputThatIsTheInputIsRefused) {
    const std::string folder = fresh_folder("same");
    const std::string input = folder + "/song.xm";
    ASSERT_TRUE(write_file(input, write_xm(melody_song())));
    const std::vector<uint8_t> module = read_file(input);
    // The link's target is relative, so it is resolved from the folder that holds the link.
    ASSERT_EQ(std::system(("ln -s song.xm " + quoted(folder + "/soft.wav")).c_str()), 0);
    ASSERT_EQ(std::system(("ln " + quoted(input) + " " + quoted(folder + "/hard.wav")).c_str()), 0);
    for (const std::string& output : std::vector<std::string>{
             input, folder + "/soft.wav", folder + "/hard.wav", folder + "/../same/song.xm"}) {
        const ToolRun run = run_xmrender("--quiet --frames 100 --format wav " + input + " " + output);
        EXPECT_EQ(run.exit_code, 1) << output;
        EXPECT_EQ(run.err, "xmrender: " + output + " is the input " + input + "; not writing over it\n");
        EXPECT_EQ(read_file(input), module) << output;
    }
    // song.xm, soft.wav and hard.wav: no attempt may leave a temporary file behind.
    EXPECT_EQ(folder_entries(folder).size(), 3u);
}

TEST(XmrenderOutput, FailedRenderLeavesTheOldFileAndNoLeftovers) {
    const std::string folder = fresh_folder("failed");
    const std::string input = folder + "/song.xm";
    ASSERT_TRUE(write_file(input, write_xm(melody_song())));
    const std::string output = folder + "/song.wav";
    const std::vector<uint8_t> old_file(1000, 7);
    ASSERT_TRUE(write_file(output, old_file));
    // A file size limit of 100 blocks of 512 bytes: ten seconds do not fit.
    const std::string err = temp_path("limit-err.txt");
    // Ten seconds need 1764044 bytes. Passing the limit raises SIGXFSZ, which kills a process by
    // default, so the tool must keep that signal from ending it to be able to report the error and
    // exit with 1. The limit holds for this shell and its children, so the run further down is
    // free of it.
    const std::string command = "ulimit -f 100; " + quoted(XMRENDER_PATH) + " --seconds 10 " + quoted(input) +
                                " " + quoted(output) + " 2>" + quoted(err);
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(text_of(err), "xmrender: " + output + ": write failed: File too large\n");
    // The old contents survive only if the new audio goes to another file first and takes this
    // name once it is complete.
    EXPECT_EQ(read_file(output), old_file);
    EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"song.wav", "song.xm"}));

    // With room, the same command replaces it whole.
    const ToolRun run = run_xmrender("--quiet --seconds 1 " + input + " " + output);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_file(output).size(), 44u + 176400u);
    EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"song.wav", "song.xm"}));
}

// The message gives both the output asked for and the folder in which creating a file failed, with
// its slash.
TEST(XmrenderOutput, FolderThatCannotTakeTheFileIsNamed) {
    const std::string input = fixture_file("melody", melody_song());
    const std::string missing = temp_path("no-such-folder") + "/out.wav";
    const ToolRun run = run_xmrender("--quiet --frames 10 " + input + " " + missing);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "xmrender: " + missing + ": cannot create a file in " + temp_path("no-such-folder") +
                           "/: No such file or directory\n");
}

TEST(XmrenderOutput, InterruptedRenderLeavesNothing) {
    const std::string folder = fresh_folder("interrupted");
    const std::string input = folder + "/song.xm";
    ASSERT_TRUE(
        write_file(input, read_file(std::string(XM_SOURCE_DIR) + "/tests/fixtures/stress/mixed_32ch.xm")));
    // An hour of 32 channels at 192,000 Hz on two cores takes many seconds,
    // far more than pass before the signal comes; a small song renders an
    // hour in less than the half second.
    const std::string err = temp_path("interrupt-err.txt");
    // A shell without job control starts a background command with SIGINT ignored, so the tool
    // must set its own handler whatever setting it inherits. wait hands on the tool's status as
    // the status of the whole command.
    const std::string command = quoted(XMRENDER_PATH) + " --quiet --jobs 2 --rate 192000 --seconds 3600 " +
                                quoted(input) + " " + quoted(folder + "/out.wav") + " 2>" + quoted(err) +
                                " & pid=$!; sleep 0.5; kill -INT $pid; wait $pid";
    const int status = std::system(command.c_str());
    // 130 is 128 + 2, the shell's number for an end by SIGINT.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
    EXPECT_EQ(text_of(err), "xmrender: interrupted; no output written\n");
    EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"song.xm"}));
}

TEST(XmrenderOutput, InputsRenderedAtOnceGiveTheBytesOfOneByOne) {
    const std::string folder = fresh_folder("jobs-in");
    const std::vector<std::pair<std::string, XmSong>> songs = {{"melody", melody_song()},
                                                               {"jump", jump_back_song()},
                                                               {"loop", pattern_loop_song()},
                                                               {"restart", restart_song()},
                                                               {"beyond", break_beyond_song()}};
    // Each path is added with a space before it, so the list can follow the folder name directly.
    std::string inputs;
    for (const auto& [name, song] : songs) {
        ASSERT_TRUE(write_file(folder + "/" + name + ".xm", write_xm(song)));
        inputs += " " + folder + "/" + name + ".xm";
    }
    const std::string one = fresh_folder("jobs-one");
    const std::string three = fresh_folder("jobs-three");
    const std::string every = fresh_folder("jobs-every");
    // The same batch runs with one job, with three, and with the number that the tool picks
    // itself. The number of jobs may change the speed but not a byte of any output.
    EXPECT_EQ(run_xmrender("--quiet --frames 30000 --jobs 1 -o " + one + inputs).exit_code, 0);
    EXPECT_EQ(run_xmrender("--quiet --frames 30000 -j3 -o " + three + inputs).exit_code, 0);
    EXPECT_EQ(run_xmrender("--quiet --frames 30000 -o " + every + inputs).exit_code, 0);
    for (const auto& [name, song] : songs) {
        const std::vector<uint8_t> reference = read_file(one + "/" + name + ".wav");
        // Every song must fill the 30000 frames, giving 120044 bytes. With -o and no --format the
        // outputs are WAV files named after the inputs.
        EXPECT_EQ(reference.size(), 44u + 30000u * 4) << name;
        EXPECT_EQ(read_file(three + "/" + name + ".wav"), reference) << name;
        EXPECT_EQ(read_file(every + "/" + name + ".wav"), reference) << name;
    }
    const ToolRun none = run_xmrender("--jobs 0 -o " + one + inputs);
    EXPECT_EQ(none.exit_code, 2);
    EXPECT_NE(none.err.find("xmrender: --jobs: not a whole number from 1 to 1024"), std::string::npos)
        << none.err;
}

// One bad input does not stop the batch: those before and after it are rendered, but the exit code
// is still 1. Just the last ending is replaced, so jump.mod.xm becomes jump.mod.wav.
TEST(XmrenderOutput, SeveralInputsGoIntoTheFolderAndBadOnesAreSkipped) {
    const std::string folder = fresh_folder("batch-in");
    const std::string out = fresh_folder("batch-out");
    ASSERT_TRUE(write_file(folder + "/melody.xm", write_xm(melody_song())));
    ASSERT_TRUE(write_file(folder + "/jump.mod.xm", write_xm(jump_back_song())));
    ASSERT_TRUE(write_file(folder + "/broken.xm", std::vector<uint8_t>(100, 'x')));
    const ToolRun run = run_xmrender("--quiet --frames 2000 -o " + out + " " + folder + "/melody.xm " +
                                     folder + "/broken.xm " + folder + "/jump.mod.xm");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "xmrender: " + folder + "/broken.xm: not an XM module\n");
    EXPECT_EQ(folder_entries(out), (std::vector<std::string>{"jump.mod.wav", "melody.wav"}));
    const std::string single = temp_path("single.wav");
    ASSERT_EQ(run_xmrender("--quiet --frames 2000 " + folder + "/melody.xm " + single).exit_code, 0);
    EXPECT_EQ(read_file(out + "/melody.wav"), read_file(single));

    const ToolRun raw =
        run_xmrender("--quiet --frames 2000 --format raw --output-dir=" + out + " " + folder + "/melody.xm");
    EXPECT_EQ(raw.exit_code, 0) << raw.err;
    EXPECT_EQ(read_file(out + "/melody.raw").size(), 8000u);

    // The two inputs lie in different folders but share the name melody.xm, so one output would
    // overwrite the other. That is refused as a usage error.
    const ToolRun twice =
        run_xmrender("-o " + out + " " + folder + "/melody.xm " + temp_path("") + "melody.xm");
    EXPECT_EQ(twice.exit_code, 2);
    EXPECT_NE(twice.err.find("would both be written to " + out + "/melody.wav"), std::string::npos)
        << twice.err;
    // Output names in a folder come from input names, so standard input cannot be used with -o.
    const ToolRun piped = run_xmrender("-o " + out + " -");
    EXPECT_EQ(piped.exit_code, 2);
    EXPECT_NE(piped.err.find("standard input has no name"), std::string::npos) << piped.err;
}

}  // namespace
}  // namespace xm::test

// Inputs that must be refused at once, whatever their size.
namespace xm::test {
namespace {

TEST(XmrenderInput, HugeAndEndlessInputsAreRefusedAtOnce) {
    const std::string sparse = temp_path("sparse.xm");
    // The file is 3 GiB long, above the limit of 2147483647 bytes, but truncate leaves it as a
    // hole that takes next to no disk space.
    ASSERT_EQ(std::system(("truncate -s 3G " + quoted(sparse)).c_str()), 0);
    const std::string out = temp_path("huge.raw");
    const struct {
        std::string arguments;
        std::string message;
    } cases[] = {
        {sparse + " " + out,
         sparse + " is larger than 2147483647 bytes (2 GiB) and cannot be a module it can play"},
        {"/dev/zero " + out, "/dev/zero: not an XM module"},
        {"- " + out + " </dev/zero", "standard input: not an XM module"},
    };
    for (const auto& c : cases) {
        const std::string err = temp_path("huge-err.txt");
        const auto start = std::chrono::steady_clock::now();
        // Does not use run_xmrender, whose final </dev/null would override the </dev/zero in the
        // last case.
        const std::string command = quoted(XMRENDER_PATH) + " --quiet " + c.arguments + " 2>" + quoted(err);
        const int status = std::system(command.c_str());
        // The bound is generous for a slow machine but still fails a tool that reads gigabytes
        // before it decides.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.arguments;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.arguments;
        EXPECT_EQ(text_of(err), "xmrender: " + c.message + "\n");
    }
    std::remove(sparse.c_str());
}

// Damage that leaves a playable song is a warning and not an error: the exit code is 0 and all
// 1000 frames are written. The warning must come first on stderr, and --quiet removes it.
TEST(XmrenderInput, SongKeptFromACutFileIsRenderedAndSaidSo) {
    const std::string cut = std::string(XM_SOURCE_DIR) + "/tests/fixtures/hostile/cut_in_header.xm";
    const std::string output = temp_path("cut.wav");
    const ToolRun run = run_xmrender("--frames 1000 " + cut + " " + output);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err.rfind("xmrender: " + cut + ": the module ends after 200 bytes, inside its header", 0),
              0u)
        << run.err;
    EXPECT_EQ(read_file(output).size(), 44u + 4000u);
    const ToolRun quiet = run_xmrender("--quiet --frames 1000 " + cut + " " + output);
    EXPECT_EQ(quiet.err, "");
}

TEST(XmrenderInput, InfoShowsTheNumbersTheFileHolds) {
    const std::string fixtures = std::string(XM_SOURCE_DIR) + "/tests/fixtures/fuzz/";
    // The counts are 16-bit fields and must be printed unsigned: 65535 is what a signed reading
    // would show as -1, and 32768 as -32768. Each text starts with a newline so that it matches at
    // the start of a line only.
    const struct {
        const char* file;
        const char* line;
    } cases[] = {
        {"negative_instrument_count.xm", "\ninstruments:      65535"},
        {"negative_song_length.xm", "\nsong length:      32768"},
        {"negative_speed.xm", "\ndefault speed:    65535"},
        {"highest_bpm.xm", "\ndefault BPM:      32767\n"},
    };
    for (const auto& c : cases) {
        const ToolRun run = run_xmrender("--info " + fixtures + c.file);
        EXPECT_EQ(run.exit_code, 0) << c.file << run.err;
        EXPECT_NE(run.out.find(c.line), std::string::npos) << c.file << "\n" << run.out;
    }
}

}  // namespace
}  // namespace xm::test
