// A pause of the calling thread.
#pragma once

#include <cstdint>

namespace xm {

// Sleeps for about `milliseconds`.
void sleep_ms(uint32_t milliseconds);

}  // namespace xm
