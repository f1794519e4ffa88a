// A clock that only moves forward, for measuring how long something took.
#pragma once

#include <cstdint>

namespace xm {

// Nanoseconds since an arbitrary point before the first call.
int64_t monotonic_ns();

}  // namespace xm
