/*
 * Folds the seconds and nanoseconds of CLOCK_MONOTONIC into one count.
 */
#include "platform/clock.h"

#include <ctime>

namespace xm {

int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

}  // namespace xm
