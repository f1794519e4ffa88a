// tarvolin: the Linux stand-in of the Windows dialog program. It shows the
// dialog's texts in the terminal, copies the built-in module into a
// length-prefixed block, starts it with player_play and runs the same
// 1,060-byte no-operation run right after that call. Enter, Space (the Close
// button has the focus), q, the end of input, SIGINT and SIGTERM close it:
// player_stop, the block released, exit code 0. Escape does nothing, as in
// the dialog, which has no Cancel control.
//
// It takes no arguments. The sound device is the platform's default (ALSA);
// TARVOLIN_DEVICE=null picks the device that plays nothing, for machines and
// tests without sound.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "loader/memory_stream.h"
#include "platform/heap.h"
#include "platform/posix/wave_device_choice.h"
#include "player/output_device.h"
#include "player/player.h"
#include "resources/builtin_module.h"
#include "tools/common/command_line.h"
#include "tools/terminal/terminal.h"

namespace {

using namespace xm;
using namespace xm::cli;

constexpr char kCaption[] = "Tarvolin #2 - By Morvent";
constexpr char kGoalLine[] = "Goal: Inject a messageBox at startup:";
constexpr char kPseudoLine[] = "'Injected by [your pseudo here]'";

void print_centred(const char* text, int width) {
    int length = static_cast<int>(std::strlen(text));
    int left = (width - length) / 2;
    std::printf("|%*s%s%*s|\n", left, "", text, width - length - left, "");
}

void show_dialog() {
    const int width = 44;
    std::printf("+");
    for (int i = 0; i < width; ++i) std::printf("-");
    std::printf("+\n");
    print_centred(kCaption, width);
    std::printf("+");
    for (int i = 0; i < width; ++i) std::printf("-");
    std::printf("+\n");
    print_centred("", width);
    print_centred(kGoalLine, width);
    print_centred(kPseudoLine, width);
    print_centred("", width);
    std::printf("|%*s[ Close ]  |\n", width - 11, "");
    std::printf("+");
    for (int i = 0; i < width; ++i) std::printf("-");
    std::printf("+\n");
    std::printf("Close: Enter, Space or q (Escape does nothing).\n");
    std::fflush(stdout);
}

// Starts the music, then runs the room that the goal text invites the user
// to fill: 1,060 one-byte no-operation instructions right after the call.
Module* start_music(const uint8_t* block) {
#if defined(__x86_64__)
    // The call and the run are one piece of assembly, so nothing the compiler
    // makes can come between them. player_play is called by its assembler
    // name (a wrong name fails the link). The stack steps past the red zone
    // and is aligned as a call needs; rbx keeps its old top.
    Module* song;
    const void* argument = block;
    asm volatile(
        "mov %%rsp, %%rbx\n\t"
        "sub $128, %%rsp\n\t"
        "and $-16, %%rsp\n\t"
        "call _ZN2xm11player_playEPKv\n\t"
        ".fill 1060, 1, 0x90\n\t"
        "mov %%rbx, %%rsp"
        : "=a"(song), "+D"(argument)
        :
        : "rbx", "rcx", "rdx", "rsi", "r8", "r9", "r10", "r11", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4",
          "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "st",
          "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)", "memory", "cc");
    return song;
#else
    Module* song = player_play(block);
#if defined(__i386__)
    asm volatile(".fill 1060, 1, 0x90" ::: "memory");
#elif defined(__aarch64__)
    // Instructions are 4 bytes wide here: 265 of them fill the same 1,060 bytes.
    asm volatile(".rept 265\n\tnop\n\t.endr" ::: "memory");
#endif
    // Elsewhere there is no inline assembly for the run, and it is left out.
    return song;
#endif
}

// What the keyboard asks for, waiting at most `timeout_ms`.
enum class Key { kNone, kClose };

Key read_key(int timeout_ms) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready = poll(&input, 1, timeout_ms);
    if (ready <= 0) return Key::kNone;
    char key = 0;
    ssize_t got = read(STDIN_FILENO, &key, 1);
    if (got == 0) return Key::kClose;  // end of input
    if (got < 0) return errno == EINTR || errno == EAGAIN ? Key::kNone : Key::kClose;
    switch (key) {
        case '\n':
        case '\r':
        case ' ':
        case 'q':
        case 'Q':
        case 0x04:  // Ctrl-D on a terminal without line editing: the end of input
            return Key::kClose;
        default:  // Escape included: the dialog has no control that takes it
            return Key::kNone;
    }
}

}  // namespace

static int run(int argc, char** argv) {
    // The dialog takes no command line; the stand-in answers only --help
    // and --version, as every tool does.
    const Program program{"tarvolin", "",
                          "Shows the dialog's texts and plays the built-in module until Enter, Space or q.",
                          "Takes no arguments. TARVOLIN_DEVICE=null plays without a sound card.\n"};
    const std::vector<Option> options;
    std::vector<std::string> operands;
    std::string problem;
    Parsed parsed = parse_command_line(argc, argv, options, operands, problem);
    if (parsed == Parsed::kRun && !operands.empty()) {
        problem = "takes no arguments";
        parsed = Parsed::kUsageError;
    }
    const int answered = answer_command_line(parsed, program, options, problem);
    if (answered >= 0) return answered;
    const char* device = std::getenv("TARVOLIN_DEVICE");
    if (device != nullptr && std::strcmp(device, "null") == 0) {
        wave_select_device(WaveDeviceKind::null);
    } else {
        wave_select_device(WaveDeviceKind::alsa);
    }
    install_stop_signals();
    show_dialog();

    // The copy of the module that the dialog makes; null when the heap
    // refuses, and the program then runs without music.
    auto* block = static_cast<uint8_t*>(make_module_block(builtin_module, builtin_module_size));
    Module* song = block != nullptr ? start_music(block) : nullptr;
    // Keys are taken one by one from here on; the line below tells that the
    // program is ready for them.
    RawKeys keys;
    if (song != nullptr) {
        std::printf("Playing the built-in module.\n");
    } else if (block == nullptr) {
        std::printf("Out of memory for the module: running without music.\n");
    } else if (process_engine.output_device == nullptr) {
        std::printf("No sound device (%s): running without music.\n", wave_last_error());
    } else {
        std::printf("The built-in module did not load: running without music.\n");
    }
    std::fflush(stdout);

    while (!stop_signalled() && read_key(200) != Key::kClose) {
    }
    player_stop();
    platform_free(block);
    std::printf("Closed.\n");
    return 0;
}

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "tarvolin: %s\n", failure.what());
    }
    return 1;
}
