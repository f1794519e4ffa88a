/*
 * Fills a caller's buffer with back-to-back copies of a sample's loop, and defines the shared
 * blank records.
 */
#include "loader/module.h"

#include <algorithm>

namespace xm {

Instrument empty_instrument{};
Sample empty_sample{};

void unroll_loop(Sample& sample, int16_t* values) {
    const int16_t* loop = sample.data + sample.loop_start;
    for (int filled = 0; filled < kUnrolledLoopValues;) {
        // A loop of 100 gives ten whole copies, then 24 values; a length of 0 would never finish.
        const int chunk = std::min(static_cast<int>(sample.loop_length), kUnrolledLoopValues - filled);
        std::copy(loop, loop + chunk, values + filled);
        filled += chunk;
    }
    sample.unrolled_loop = values;
}

}  // namespace xm
