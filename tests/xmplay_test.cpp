// The xmplay program as a user meets it: usage, errors, and the ways a
// playback ends (time limit, q, Enter, end of input, SIGINT, SIGTERM).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sleep.h"

extern char** environ;

namespace {

#if defined(XMPLAY_PATH)

std::string temp_path(const std::string& name) {
    return std::string(::testing::TempDir()) + "xmplay_" + std::to_string(getpid()) + "_" + name;
}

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

enum class Ending { kNone, kEndOfInput, kQuit, kEnter, kSigint, kSigterm };

struct ProgramRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs xmplay with its input on a pipe that stays open (and silent) until
// `ending` acts, `delay_ms` after the start.
ProgramRun run_xmplay(const std::vector<std::string>& arguments, Ending ending = Ending::kNone,
                      int delay_ms = 300) {
    const std::string out_path = temp_path("out");
    const std::string err_path = temp_path("err");
    int input[2];
    if (pipe(input) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<std::string> all = {XMPLAY_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, XMPLAY_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    ProgramRun run;
    if (spawned != 0) {
        close(input[1]);
        return run;
    }
    if (ending != Ending::kNone) {
        xm::sleep_ms(static_cast<uint32_t>(delay_ms));
        switch (ending) {
            case Ending::kEndOfInput:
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
    waitpid(pid, &status, 0);
    if (input[1] >= 0) close(input[1]);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = read_text(out_path);
    run.err = read_text(err_path);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    return run;
}

TEST(XmplayTest, HelpPrintsUsageAndSucceeds) {
    const ProgramRun run = run_xmplay({"--help"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out.rfind("usage: xmplay", 0), 0u) << run.out;
}

TEST(XmplayTest, BadUsagePrintsUsageAndExitsWithTwo) {
    const std::vector<std::vector<std::string>> cases = {{"--bogus"},
                                                         {"--device"},
                                                         {"--device", "oss"},
                                                         {"--seconds", "soon"},
                                                         {"--seconds", "0"},
                                                         {"a.xm", "b.xm"},
                                                         {"--device", "alsa", "--capture", "x.wav"},
                                                         {"--capture", ""}};
    for (const std::vector<std::string>& arguments : cases) {
        const ProgramRun run = run_xmplay(arguments);
        EXPECT_EQ(run.exit_code, 2) << arguments[0];
        EXPECT_NE(run.err.find("usage: xmplay"), std::string::npos) << run.err;
    }
}

TEST(XmplayTest, UnreadableOrUnloadableFileFailsWithOneLine) {
    const std::string junk = temp_path("junk.xm");
    if (std::FILE* file = std::fopen(junk.c_str(), "wb")) {
        std::fputs("this is not a module at all, but it is long enough to be read\n", file);
        std::fclose(file);
    }
    struct Case {
        std::string file;
        std::string says;
    };
    for (const Case& c : {Case{temp_path("missing.xm"), "cannot read"}, Case{junk, "cannot load"}}) {
        const ProgramRun run = run_xmplay({"--device", "null", c.file});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err.find(c.says), run.err.find("xmplay: ") + 8) << run.err;
        EXPECT_NE(run.err.find(c.file), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    std::remove(junk.c_str());
}

TEST(XmplayTest, MissingAlsaDeviceIsNamedWithTheReason) {
    // An ALSA configuration without a default device stands for a machine without sound.
    const std::string config = temp_path("asound.conf");
    if (std::FILE* file = std::fopen(config.c_str(), "w")) {
        std::fputs("pcm.other { type null }\n", file);
        std::fclose(file);
    }
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    const ProgramRun run = run_xmplay({"--seconds", "1"});
    unsetenv("ALSA_CONFIG_PATH");
    std::remove(config.c_str());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("alsa"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(": ", run.err.find("alsa")), std::string::npos) << run.err;
}

TEST(XmplayTest, StopsCleanlyOnEveryWayOfEnding) {
    for (Ending ending :
         {Ending::kEndOfInput, Ending::kQuit, Ending::kEnter, Ending::kSigint, Ending::kSigterm}) {
        const ProgramRun run = run_xmplay({"--device", "null"}, ending);
        EXPECT_EQ(run.exit_code, 0) << static_cast<int>(ending) << run.err;
        EXPECT_TRUE(run.err.empty()) << run.err;
    }
}

TEST(XmplayTest, PlaysForTheGivenSecondsIntoTheCaptureAndShowsTheStatus) {
    const std::string capture = temp_path("capture.wav");
    const ProgramRun run = run_xmplay({"--capture", capture, "--seconds", "1.5"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string wav = read_text(capture);
    std::remove(capture.c_str());
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_GE(wav.size() - 44, 176400u) << "at least a second of sound";
    EXPECT_EQ((wav.size() - 44) % 4, 0u);
    EXPECT_NE(run.out.find("order"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("row"), std::string::npos) << run.out;
}

TEST(XmplayTest, StatusNamesTheSongOfTheFile) {
    const std::string path = std::string(XM_SHARED_MODULES) + "/vodovod--walk.xm";
    const std::string image = read_text(path);
    if (image.size() < 60) GTEST_SKIP() << "no shared module at " << path;
    std::string name = image.substr(17, 20);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
    const ProgramRun run = run_xmplay({"--device", "null", "--seconds", "0.3", path});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find(name), std::string::npos) << run.out;
}

#endif

}  // namespace
