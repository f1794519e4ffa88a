// What the terminal programs share: a stop request from SIGINT or SIGTERM,
// and single unechoed keys while a terminal is the input.
#pragma once

#include <termios.h>

namespace xm {

// Routes SIGINT and SIGTERM to stop_signalled(). Without SA_RESTART, so a
// waiting poll returns at once.
void install_stop_signals();
bool stop_signalled();

// Puts the terminal into single-key mode without echo for its lifetime and
// back afterwards; does nothing when the input is not a terminal.
class RawKeys {
  public:
    RawKeys();
    ~RawKeys();
    RawKeys(const RawKeys&) = delete;
    RawKeys& operator=(const RawKeys&) = delete;

  private:
    termios saved_{};
    bool active_ = false;
};

}  // namespace xm
