/*
 * Passes the pause to Sleep; zero only yields the time slice.
 */
#include "platform/sleep.h"

#include <windows.h>

namespace xm {

void sleep_ms(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace xm
