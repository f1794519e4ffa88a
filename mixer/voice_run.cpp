#include "mixer/voice_run.h"

#include <algorithm>
#include <cstdint>

namespace xm {

namespace {
constexpr int64_t kLowestPosition = -(int64_t{1} << 32);  // index -1, fraction 0
constexpr int64_t kIndexLimit = INT32_MAX;
}  // namespace

RunReach reach_of_run(uint64_t position, uint64_t increment, bool forward, int32_t frames,
                      const Sample& sample) {
    RunReach reach{false, 0, frames};
    if (sample.data == nullptr || sample.length == 0 || frames < 1) return reach;
    // A frame reads the values at its index and the next one.
    const int64_t last_index = std::min<int64_t>(int64_t{sample.length} + kSampleSlack - 2, kIndexLimit);
    const int64_t highest = static_cast<int64_t>(static_cast<uint64_t>(last_index) << 32 | 0xFFFFFFFFu);
    const int64_t first = static_cast<int64_t>(position);
    if (first < kLowestPosition || first > highest) return reach;

    // Frame k >= 1 lies at base + (increment + (k - 1) x step) forward and at
    // base - (increment + (k - 1) x step) backward: once the lowest bit is the
    // increment's own, dropping it costs a unit per frame forward and adds one
    // backward.
    const int64_t base = first & ~int64_t{1};
    const uint64_t step = forward ? (increment & ~uint64_t{1}) : increment + (increment & 1);
    const uint64_t room = forward ? static_cast<uint64_t>(highest) - static_cast<uint64_t>(base)
                                  : static_cast<uint64_t>(base) - static_cast<uint64_t>(kLowestPosition);
    uint64_t span = 0;  // from base to the last frame
    if (frames >= 2) {
        if (increment > room) return reach;
        const uint64_t later = static_cast<uint64_t>(frames - 2);
        if (step != 0 && later > (room - increment) / step) return reach;
        span = increment + later * step;
    }
    reach.inside = true;

    if (forward && first < 0) {
        int64_t lead = 1;
        if (frames >= 2) {
            const int64_t second = static_cast<int64_t>(static_cast<uint64_t>(base) + increment);
            if (second < 0) {
                const uint64_t short_of_zero = static_cast<uint64_t>(-second);
                if (step == 0) {
                    lead = frames;
                } else {
                    const uint64_t later = short_of_zero / step + (short_of_zero % step != 0 ? 1 : 0);
                    lead = 1 + static_cast<int64_t>(later);
                }
            }
        }
        reach.lead = static_cast<int32_t>(std::min<int64_t>(lead, frames));
    }
    if (!forward) {
        const int64_t last = frames >= 2 ? static_cast<int64_t>(static_cast<uint64_t>(base) - span) : first;
        if (last < 0) {
            uint64_t inside = 0;  // leading frames on index 0 or above
            if (first >= 0) {
                const uint64_t from = static_cast<uint64_t>(base);
                if (increment > from) {
                    inside = 1;
                } else {
                    inside = step == 0 ? static_cast<uint64_t>(frames) : 2 + (from - increment) / step;
                }
            }
            reach.tail = static_cast<int32_t>(std::min<uint64_t>(inside, static_cast<uint64_t>(frames)));
        }
    }
    return reach;
}

}  // namespace xm
