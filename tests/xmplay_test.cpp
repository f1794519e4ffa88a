// The xmplay program as a user meets it without a terminal: usage, errors,
// lists of good and bad files, the capture, and the ways a playback ends
// (its songs' end, a time limit, SIGINT, SIGTERM). The keys are tested on a
// pseudo-terminal (tarvolin_cli.py).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sleep.h"
#include "support/xm_writer.h"

// Stands outside the unnamed namespace so that it names the C library's variable and not a new one
// of this file.
extern char** environ;

namespace {

#if defined(XMPLAY_PATH)

// The process id keeps test processes that run at the same time apart. Within one process a name
// gives the same path each time, so each test removes what it made.
std::string temp_path(const std::string& name) {
    return std::string(::testing::TempDir()) + "xmplay_" + std::to_string(getpid()) + "_" + name;
}

// A file that cannot be opened gives an empty text, the same as an empty file. Binary mode and the
// counted append keep zero bytes, which WAV data and modules contain.
std::string read_text(const std::string& path) {
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
        std::fclose(file);
    }
    return text;
}

// What the test does to end the program. With kNone it does nothing, so the arguments must make
// the program end by itself.
enum class Ending { kNone, kEndOfInput, kQuit, kEnter, kSigint, kSigterm };

// The exit code stays -1 when the pipe or the program could not be started; no exit status read
// from a child has that value.
struct ProgramRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs xmplay with its input on a pipe that stays open (and silent) until
// `ending` acts, `delay_ms` after the start.
ProgramRun run_xmplay(const std::vector<std::string>& arguments, Ending ending = Ending::kNone,
                      int delay_ms = 300) {
    // Both paths are the same for each run in this process. That works because the function
    // returns only after the child has ended and the files are read and removed.
    const std::string out_path = temp_path("out");
    const std::string err_path = temp_path("err");
    int input[2];
    if (pipe(input) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    // The child must not keep its copy of the write end: while it is open, closing the test's own
    // end would not bring the end of input.
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<std::string> all = {XMPLAY_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer into the strings of `all`, which must therefore be complete here and stay
    // unchanged until the spawn. The null pointer after them ends the list, as posix_spawn
    // requires.
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, XMPLAY_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The reading end now belongs to the child alone.
    close(input[0]);
    ProgramRun run;
    if (spawned != 0) {
        close(input[1]);
        return run;
    }
    if (ending != Ending::kNone) {
        // Gives the program time to start and play before the ending acts.
        xm::sleep_ms(static_cast<uint32_t>(delay_ms));
        switch (ending) {
            case Ending::kEndOfInput:
                // The -1 keeps the close after the wait from closing this descriptor a second
                // time, when its number might belong to something else.
                close(input[1]), input[1] = -1;
                break;
            case Ending::kQuit:
                (void)!write(input[1], "q", 1);
                break;
            case Ending::kEnter:
                (void)!write(input[1], "\n", 1);
                break;
            case Ending::kSigint:
                kill(pid, SIGINT);
                break;
            case Ending::kSigterm:
                kill(pid, SIGTERM);
                break;
            case Ending::kNone:
                break;
        }
    }
    int status = 0;
    // Waits without a time limit. Up to here the write end stays open, except for kEndOfInput, so
    // the child sees a silent input and not an ended one.
    waitpid(pid, &status, 0);
    if (input[1] >= 0) close(input[1]);
    // Death by a signal is told apart from an exit, as shells do it: an unhandled SIGTERM (15)
    // would give 143. A test that expects 0 after a signal thus proves that the program handled
    // it.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Read only after the child is gone, when both files are complete.
    run.out = read_text(out_path);
    run.err = read_text(err_path);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    return run;
}

TEST(XmplayTest, HelpPrintsUsageAndSucceeds) {
    const ProgramRun run = run_xmplay({"--help"});
    EXPECT_EQ(run.exit_code, 0);
    // A search backwards from position 0 can match only at the start, so this means "begins with";
    // the other tests use the same form.
    EXPECT_EQ(run.out.rfind("usage: xmplay", 0), 0u) << run.out;
}

std::string fixture(const std::string& name) {
    return std::string(XM_SOURCE_DIR) + "/tests/fixtures/" + name;
}

// What xmrender makes of `module` with `options`: the reference a capture must equal.
std::string rendered(const std::string& options, const std::string& module) {
    const std::string out = temp_path("reference.wav");
    const std::string command =
        std::string("'") + XMRENDER_PATH + "' --quiet " + options + " '" + module + "' '" + out + "'";
    // A failed render gives an empty text, which wav_data() turns into "not a WAV file".
    if (std::system(command.c_str()) != 0) return "";
    std::string wav = read_text(out);
    std::remove(out.c_str());
    return wav;
}

// The frames of a WAV file, after checking that its header tells their length.
std::string wav_data(const std::string& wav) {
    // A file that fails a check yields a short message in place of its frames, so the reason shows
    // up in the failed comparison. 44 bytes is the length of the plain header, with the data
    // length in its last four.
    if (wav.size() < 44 || wav.compare(0, 4, "RIFF") != 0) return "not a WAV file";
    const uint32_t length = static_cast<uint8_t>(wav[40]) | static_cast<uint8_t>(wav[41]) << 8 |
                            static_cast<uint8_t>(wav[42]) << 16 |
                            static_cast<uint32_t>(static_cast<uint8_t>(wav[43])) << 24;
    if (length != wav.size() - 44) return "a header of the wrong length";
    return wav.substr(44);
}

TEST(XmplayTest, HelpFitsAScreenAndVersionAnswers) {
    const ProgramRun help = run_xmplay({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("usage: xmplay [OPTION]... [FILE.xm]...\n", 0), 0u) << help.out;
    size_t lines = 0;
    // Each comparison adds 1 for a newline and 0 for any other character.
    for (char c : help.out) lines += c == '\n';
    EXPECT_LE(lines, 24u);
    for (const char* option : {"--device", "--capture", "--seconds", "--passes", "--rate", "--loop",
                               "--shuffle", "--repeat", "Space pause", "mute"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    const ProgramRun version = run_xmplay({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out.rfind("xmplay (xmplayer) ", 0), 0u) << version.out;
}

TEST(XmplayTest, BadUsagePrintsUsageAndExitsWithTwo) {
    // Among the cases are an option without its value, a value for an option that takes none,
    // rates of 7999 and 192001 that must both be refused, a device together with a capture, and
    // empty names.
    const std::vector<std::vector<std::string>> cases = {{"--bogus"},
                                                         {"-x"},
                                                         {"--device"},
                                                         {"--device", "oss"},
                                                         {"--seconds", "soon"},
                                                         {"--seconds", "0"},
                                                         {"--passes", "-1"},
                                                         {"--rate", "7999"},
                                                         {"--rate", "192001"},
                                                         {"--loop=yes"},
                                                         {"--device", "alsa", "--capture", "x.wav"},
                                                         {"--capture", ""},
                                                         {""}};
    for (const std::vector<std::string>& arguments : cases) {
        const ProgramRun run = run_xmplay(arguments);
        // Wrong usage exits with 2, while a file that cannot be played exits with 1, as the tests
        // below expect.
        EXPECT_EQ(run.exit_code, 2) << arguments[0];
        EXPECT_EQ(run.err.rfind("xmplay: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("usage: xmplay"), std::string::npos) << run.err;
    }
}

TEST(XmplayTest, UnreadableOrUnloadableFileFailsWithOneLine) {
    const std::string junk = temp_path("junk.xm");
    if (std::FILE* file = std::fopen(junk.c_str(), "wb")) {
        std::fputs("this is not a module at all, but it is long enough to be read\n", file);
        std::fclose(file);
    }
    const std::string missing = temp_path("missing.xm");
    const std::string sparse = temp_path("sparse.xm");
    // Sets the size without writing data, so the file takes next to no disk space. 3 GiB is
    // 3221225472 bytes, above the limit of 2147483647 named in the message.
    ASSERT_EQ(std::system(("truncate -s 3G '" + sparse + "'").c_str()), 0);
    struct Case {
        std::string file;
        std::string says;
    };
    // /dev/zero never comes to an end, so this case passes only if the program stops reading by
    // itself.
    for (const Case& c :
         {Case{missing, missing + ": cannot read: No such file or directory"},
          Case{junk, junk + ": not an XM module"}, Case{"/dev/zero", "/dev/zero: not an XM module"},
          Case{sparse, sparse + " is larger than 2147483647 bytes (2 GiB) and cannot be a module "
                                "it can play"}}) {
        const ProgramRun run = run_xmplay({"--device", "null", c.file});
        EXPECT_EQ(run.exit_code, 1);
        // The whole of the error output is compared, so a second line or a usage text would fail
        // here.
        EXPECT_EQ(run.err, "xmplay: " + c.says + "\n");
    }
    std::remove(junk.c_str());
    std::remove(sparse.c_str());
}

TEST(XmplayTest, ListPlaysTheGoodFilesInTurnAndSkipsTheBadOnes) {
    const std::string first = fixture("fuzz/speed_zero.xm");
    const std::string second = fixture("fuzz/highest_bpm.xm");
    const std::string missing = temp_path("missing.xm");
    const std::string capture = temp_path("list.wav");
    const ProgramRun run = run_xmplay({"--capture", capture, first, missing, "/dev/zero", second});
    // The two bad files make the exit code 1 even though the other two are played.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "xmplay: " + missing + ": cannot read: No such file or directory\n" +
                           "xmplay: /dev/zero: not an XM module\n" +
                           "xmplay: 2 of 4 files could not be played\n");
    EXPECT_EQ(run.out, "playing " + first + " (0:00.0 per pass)\nplaying " + second + " (0:00.0 per pass)\n");
    // Each song once, one after the other, as xmrender renders each.
    const std::string expected = wav_data(rendered("", first)) + wav_data(rendered("", second));
    EXPECT_EQ(wav_data(read_text(capture)), expected);
    std::remove(capture.c_str());

    // A repeated list has no end of its own, so SIGTERM stops it after 1.5 s, and that must still
    // count as success.
    const ProgramRun good =
        run_xmplay({"--device", "null", "--shuffle", "--repeat", "--seconds", "0.2", first, second},
                   Ending::kSigterm, 1500);
    EXPECT_EQ(good.exit_code, 0) << good.err;
    // Counts output by length, since the shuffled order is not known. The second file's line is
    // one character longer than the first's, so three lines cannot reach four times the shorter
    // length. Reaching it takes four lines, from a list of two files.
    EXPECT_GE(good.out.size(), 4 * std::string("playing " + first + " (0:00.0 per pass)\n").size())
        << "the list went round again:\n"
        << good.out;
}

TEST(XmplayTest, CaptureEqualsXmrenderForTheSameSongAndOptions) {
    // Each case pairs options for xmplay with those that make xmrender produce the same sound.
    // With two passes and one second given, the second decides: 1 s at 44100 Hz is 44100 frames.
    // The last case gives short options with their values attached.
    const std::string song = fixture("stress/tempo_slow.xm");
    const struct {
        std::vector<std::string> options;
        std::string render;
    } cases[] = {
        {{}, ""},
        {{"--seconds", "1.5"}, "--seconds 1.5"},
        {{"--passes", "2", "--seconds", "1"}, "--frames 44100"},
        {{"--rate", "22050", "--seconds", "1"}, "--rate 22050 --seconds 1"},
        {{"-r48000", "-s0.5"}, "--rate 48000 --seconds 0.5"},
    };
    for (const auto& c : cases) {
        const std::string capture = temp_path("equal.wav");
        std::vector<std::string> arguments = {"--capture", capture};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(song);
        const ProgramRun run = run_xmplay(arguments);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        // Whole files are compared, so the headers must agree as well as the frames.
        EXPECT_EQ(read_text(capture), rendered(c.render, song)) << c.render;
        std::remove(capture.c_str());
    }
}

TEST(XmplayTest, FailedCaptureEndsPlaybackWithOneLine) {
    const std::string song = fixture("stress/tempo_pattern_flow.xm");
    const auto start = std::chrono::steady_clock::now();
    // Opening /dev/full works, but each write to it fails with "No space left on device", so the
    // error comes up while the capture is written.
    const ProgramRun run = run_xmplay({"--capture", "/dev/full", "--seconds", "20", song});
    // Half of the 20 s asked for: playback that went on in real time after the failure would
    // overrun it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "xmplay: capture /dev/full: write failed: No space left on device\n");
}

TEST(XmplayTest, CaptureThatHitsAFileSizeLimitLeavesNoFile) {
    const std::string folder = temp_path("limit");
    // Clears what an earlier run may have left, since the listing below must come out empty.
    ASSERT_EQ(std::system(("rm -rf '" + folder + "' && mkdir '" + folder + "'").c_str()), 0);
    const std::string capture = folder + "/capture.wav";
    const std::string err_path = temp_path("limit-err");
    // 50 blocks of 512 bytes hold well under a second of sound.
    const std::string command = "ulimit -f 50; '" + std::string(XMPLAY_PATH) + "' --capture '" + capture +
                                "' --seconds 5 '" + fixture("stress/mixed_4ch.xm") + "' >/dev/null 2>'" +
                                err_path + "' </dev/null";
    // The limit is set in the shell that system() starts, so it does not touch the test process.
    // 50 blocks are 25600 bytes; at 4 bytes a frame and 44100 frames a second that is about 0.15
    // s.
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    // The system sends SIGXFSZ at the limit, and by default that kills the process. The message
    // and the exit code of 1 can come only from a program that outlives the signal and sees the
    // write fail.
    EXPECT_EQ(read_text(err_path), "xmplay: capture " + capture + ": write failed: File too large\n");
    // The listing and the error output lie outside the folder; inside it they would show up among
    // its files.
    const std::string listing = temp_path("limit-ls");
    ASSERT_EQ(std::system(("ls -A '" + folder + "' >'" + listing + "'").c_str()), 0);
    // The -A option lists hidden files too, so a temporary file with a leading dot would be found.
    EXPECT_EQ(read_text(listing), "") << "no capture and no temporary file";
    std::remove(err_path.c_str());
    std::remove(listing.c_str());
    // On POSIX systems remove() also deletes a directory, provided it is empty.
    std::remove(folder.c_str());
}

TEST(XmplayTest, CaptureIsBegunOnlyForASongAndNeverOverTheInput) {
    const std::string keep = temp_path("keep.wav");
    if (std::FILE* file = std::fopen(keep.c_str(), "wb")) {
        std::fputs("what was there", file);
        std::fclose(file);
    }
    const std::string broken = fixture("hostile/not_a_module.xm");
    // No song can be loaded from this file, so the capture must not be begun and the old content
    // has to survive.
    const ProgramRun failed = run_xmplay({"--capture", keep, broken});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.err, "xmplay: " + broken + ": not an XM module\n");
    EXPECT_EQ(read_text(keep), "what was there");
    // Here the capture is its own input. The file holds plain text and no module, yet the error
    // expected is about overwriting, so that check has to come before the one for the format.
    const ProgramRun same = run_xmplay({"--capture", keep, "--seconds", "1", keep});
    EXPECT_EQ(same.exit_code, 1);
    EXPECT_EQ(same.err, "xmplay: " + keep + " is the input " + keep + "; not writing over it\n");
    EXPECT_EQ(read_text(keep), "what was there");
    std::remove(keep.c_str());
}

TEST(XmplayTest, SongKeptFromACutFileIsPlayedAndSaidSo) {
    const std::string cut = fixture("hostile/cut_in_header.xm");
    const ProgramRun run = run_xmplay({"--device", "null", "--seconds", "0.3", cut});
    EXPECT_EQ(run.exit_code, 0);
    // Only the beginning of the message is fixed. It is a warning: the song plays and the exit
    // code stays 0.
    EXPECT_EQ(run.err.rfind("xmplay: " + cut + ": the module ends after 200 bytes, inside its header", 0), 0u)
        << run.err;
}

TEST(XmplayTest, SignalsEndItCleanlyWithACompleteCapture) {
    const std::string song = fixture("stress/mixed_4ch.xm");
    for (Ending ending : {Ending::kSigint, Ending::kSigterm}) {
        const std::string capture = temp_path("signal.wav");
        // With --loop the song does not end by itself, so the signal has to end the run.
        const ProgramRun run = run_xmplay({"--capture", capture, "--loop", song}, ending, 800);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // Also checks that the length in the header fits the file, which holds only if the capture
        // was finished after the signal.
        const std::string played = wav_data(read_text(capture));
        std::remove(capture.c_str());
        // A frame is 4 bytes, two channels of 16 bits, so half a second at 44100 Hz is 22050
        // frames or 88200 bytes.
        const int64_t frames = static_cast<int64_t>(played.size() / 4);
        EXPECT_GT(frames, 44100 / 2);
        // How much is played before the signal arrives varies from run to run, so the reference is
        // rendered to the number of frames captured.
        EXPECT_EQ(played, wav_data(rendered("--frames " + std::to_string(frames), song)));
    }
}

TEST(XmplayTest, KeysOnAnInputThatIsNoTerminalAreNotTaken) {
    // Each ending acts after 200 ms. A program that took it as a command would stop about then,
    // well short of the 1.2 s it was given.
    for (Ending ending : {Ending::kQuit, Ending::kEnter, Ending::kEndOfInput}) {
        const auto start = std::chrono::steady_clock::now();
        const ProgramRun run = run_xmplay({"--device", "null", "--seconds", "1.2"}, ending, 200);
        // The 50 ms below the 1.2 s asked for leave room for small differences in timing.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1150));
        EXPECT_EQ(run.exit_code, 0) << run.err;
    }
}

TEST(XmplayTest, StalledOutputIsReportedAndCounted) {
    const std::string song = fixture("stress/mixed_4ch.xm");
    const std::string out_path = temp_path("stall-out");
    const std::string err_path = temp_path("stall-err");
    // SIGSTOP freezes the program after one second and SIGCONT wakes it three seconds later, so
    // its output gets nothing in between. The final wait makes the program's exit status that of
    // the shell, which is what system() returns.
    const std::string command =
        std::string("'") + XMPLAY_PATH + "' --device null --loop --seconds 5 '" + song + "' >'" + out_path +
        "' 2>'" + err_path +
        "' </dev/null & pid=$!; sleep 1; kill -STOP $pid; sleep 3; kill -CONT $pid; wait $pid";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string err = read_text(err_path);
    EXPECT_NE(err.find("xmplay: the output stalled longer than its ring: "), std::string::npos) << err;
    // One long freeze has to count as one stall, however many times the ring could have run empty
    // during it.
    EXPECT_NE(err.find("xmplay: 1 stall of the output; "), std::string::npos) << err;
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
}

TEST(XmplayTest, MissingAlsaDeviceIsNamedWithTheReason) {
    // An ALSA configuration without a default device stands for a machine without sound.
    const std::string config = temp_path("asound.conf");
    if (std::FILE* file = std::fopen(config.c_str(), "w")) {
        std::fputs("pcm.other { type null }\n", file);
        std::fclose(file);
    }
    // run_xmplay() hands this process's environment to the child, so the variable is set here and
    // taken away right after the run, before other tests can inherit it.
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    // No --device is given, because the program's own choice of output is what must fail here.
    const ProgramRun run = run_xmplay({"--seconds", "1"});
    unsetenv("ALSA_CONFIG_PATH");
    std::remove(config.c_str());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("alsa"), std::string::npos) << run.err;
    // Looks for a colon after the device name, where the reason follows. If "alsa" is not found,
    // the search starts past the end and fails as well.
    EXPECT_NE(run.err.find(": ", run.err.find("alsa")), std::string::npos) << run.err;
}

TEST(XmplayTest, StatusNamesTheSongOfTheFile) {
    const std::string path = std::string(XM_SHARED_MODULES) + "/vor--mph.xm";
    const std::string image = read_text(path);
    // A missing file reads as an empty text and skips the test. The check also keeps substr()
    // below from throwing, which it does when its start lies past the end.
    if (image.size() < 60) GTEST_SKIP() << "no shared module at " << path;
    // The name field is 20 bytes from byte 17, filled up with spaces or zero bytes, which the
    // status line is expected to leave out.
    std::string name = image.substr(17, 20);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
    const ProgramRun run = run_xmplay({"--device", "null", "--seconds", "0.3", path});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out.rfind("playing " + path + ": " + name + " (", 0), 0u) << run.out;
}

TEST(XmplayTest, PatternViewShowsEachRowAsTrackersWriteIt) {
    // Rows of 15 ticks, 0.3 s each, so that no row passes between two looks.
    xm::XmSong song;
    song.channel_count = 2;
    song.speed = 15;
    song.orders = {0};
    xm::XmPatternDesc pattern;
    pattern.row_count = 4;
    // Cells run row by row with two channels each, so each pair makes one row. The fields are
    // note, instrument, volume, effect and parameter.
    pattern.cells = {
        {1, 0x80, 0x10, 0x0F, 0x0F},
        {96, 1, 0x50, 0x00, 0x37},  // lowest and highest notes
        {97, 0, 0x6F, 0x0A, 0x0F},
        {},  // key-off, a slide down
        {49, 2, 0xFA, 35, 0xC1},
        {13, 0, 0x05, 0x01, 0x00},  // tone portamento; no-op volume
        {},
        {},
    };
    song.patterns = {pattern};
    const std::vector<uint8_t> image = xm::write_xm(song);
    const std::string path = temp_path("rows.xm");
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(image.data(), 1, image.size(), file);
        std::fclose(file);
    }
    // The fourth row starts at 0.9 s and would end at 1.2 s, so 1.1 s shows each row once and
    // stops before the pattern comes round again.
    const ProgramRun run = run_xmplay({"--device", "null", "--pattern", "--seconds", "1.1", path});
    std::remove(path.c_str());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Notes count from 1: 49 is 48 semitones above C-0, hence C-4, and 97 is the key-off, "===".
    // Plain volumes are shown less 0x10 in hexadecimal, so 0x50 becomes 40, and 0xFA becomes MA.
    // Effects above 9 go on with letters, so 35 is Z. Empty fields show as dots, and so does the
    // volume 0x05, which does nothing.
    const std::string rows =
        "00 00 | C-0 80 00 F0F | B-7 01 40 037 |\n"
        "00 01 | === .. -F A0F | ... .. .. ... |\n"
        "00 02 | C-4 02 MA ZC1 | C-1 .. .. 100 |\n"
        "00 03 | ... .. .. ... | ... .. .. ... |\n";
    // Without any newline, npos + 1 wraps to 0, so the comparison starts at the beginning and
    // fails without an exception.
    const size_t first = run.out.find('\n') + 1;  // after the line naming the song
    // Cut to the length of the expected rows, so that output after them does not matter.
    EXPECT_EQ(run.out.substr(first, rows.size()), rows) << run.out;
}

#endif

}  // namespace
