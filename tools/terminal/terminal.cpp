/*
 * Turns SIGINT and SIGTERM into a flag that callers poll, and keeps the terminal in single-key
 * mode for as long as a RawKeys object lives.
 */
#include "tools/terminal/terminal.h"

#include <signal.h>
#include <unistd.h>

namespace xm {

namespace {

volatile sig_atomic_t stop_requested = 0;

void on_stop_signal(int) { stop_requested = 1; }

}  // namespace

void install_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool stop_signalled() { return stop_requested != 0; }

RawKeys::RawKeys() {
    // The early return leaves active_ false, so the destructor never writes back settings that
    // were not read.
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

RawKeys::~RawKeys() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

}  // namespace xm
