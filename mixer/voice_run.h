// Producing the frames of one mixing run: interpolation between neighbouring
// sample values, the gains, the position step. A run's length and its reach
// into the sample data are known before its first frame, so the inner loops
// only interpolate, scale and add.
#pragma once

#include <algorithm>
#include <cstdint>

#include "common/arithmetic.h"
#include "loader/module.h"
#include "mixer/run_kernels.h"
#include "mixer/sample_loop.h"

namespace xm {

// Gains of the next frame and their change per frame (0 outside ramps).
struct RunGains {
    double left;
    double right;
    double step_left;
    double step_right;
};

// Which frames of a run read where. Frames before `lead` (moving forward) and
// from `tail` on (moving backward) lie one value before data[0].
struct RunReach {
    bool inside;  // false: the run would read outside the sample's data
    int32_t lead;
    int32_t tail;
};

// Values a sample's data holds: its own and the zero slack after them.
inline int64_t readable_values(const Sample& sample) {
    return sample.data == nullptr ? 0 : int64_t{sample.length} + kSampleSlack;
}

// Index -1, fraction 0: the lowest position a frame may read at.
constexpr int64_t kLowestReadPosition = -(int64_t{1} << 32);
constexpr int64_t kHighestIndex = INT32_MAX;

// Checks the positions of a run's first and last frame against the sample's
// data, which holds length + 8 values. Index -1 is allowed: data[0] stands
// in for the value before it.
// Whether every frame of the run reads inside the data; `span` is then the
// distance from the first position (its lowest bit dropped) to the last.
inline bool run_reads_inside(uint64_t position, uint64_t increment, bool forward, int32_t frames,
                             const Sample& sample, uint64_t& span) {
    if (sample.data == nullptr || sample.length == 0 || frames < 1) return false;
    // A frame reads the values at its index and the next one.
    const int64_t last_index = std::min<int64_t>(readable_values(sample) - 2, kHighestIndex);
    const int64_t highest = static_cast<int64_t>(static_cast<uint64_t>(last_index) << 32 | 0xFFFFFFFFu);
    const int64_t first = static_cast<int64_t>(position);
    if (first < kLowestReadPosition || first > highest) return false;

    // Frame k >= 1 lies at base + (increment + (k - 1) x step) forward and at
    // base - (increment + (k - 1) x step) backward: once the lowest bit is the
    // increment's own, dropping it costs a unit per frame forward and adds one
    // backward.
    const int64_t base = first & ~int64_t{1};
    const uint64_t step = forward ? (increment & ~uint64_t{1}) : increment + (increment & 1);
    const uint64_t room = forward ? static_cast<uint64_t>(highest) - static_cast<uint64_t>(base)
                                  : static_cast<uint64_t>(base) - static_cast<uint64_t>(kLowestReadPosition);
    span = 0;
    if (frames >= 2) {
        if (increment > room) return false;
        const uint64_t later = static_cast<uint64_t>(frames - 2);
        // later x step must stay within room - increment; the product is
        // checked without a division.
        uint64_t later_span = 0;
        if (__builtin_mul_overflow(later, step, &later_span) || later_span > room - increment) return false;
        span = increment + later_span;
    }
    return true;
}

inline RunReach reach_of_run(uint64_t position, uint64_t increment, bool forward, int32_t frames,
                             const Sample& sample) {
    RunReach reach{false, 0, frames};
    uint64_t span = 0;  // from base to the last frame
    if (!run_reads_inside(position, increment, forward, frames, sample, span)) return reach;
    reach.inside = true;
    const int64_t first = static_cast<int64_t>(position);
    const int64_t base = first & ~int64_t{1};
    const uint64_t step = forward ? (increment & ~uint64_t{1}) : increment + (increment & 1);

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

// The fraction's lowest bit is dropped at every frame, so a run may end a
// few units short of where the increment alone would take it.
template <bool kForward>
inline uint64_t step_position(uint64_t position, uint64_t increment) {
    position &= ~uint64_t{1};
    return kForward ? position + increment : position - increment;
}

// Frames on index -1, which only a loop starting at 0 leaves behind: data[0]
// stands in for the value before it, and nothing outside the data is read.
template <bool kForward>
uint64_t play_before_start(float* out, const int16_t* data, uint64_t position, uint64_t increment,
                           int32_t frames, RunGains& gains) {
    const int16_t pair[2] = {data[0], data[0]};
    for (int32_t done = 0; done < frames; ++done) {
        add_frame(out, interpolate(pair, position), gains.left, gains.right);
        gains.left += gains.step_left;
        gains.right += gains.step_right;
        position = step_position<kForward>(position, increment);
        out += 2;
    }
    return position;
}

// Frames [from, to) of a run; `out` points to frame `from`, and `data`
// holds `readable` values. A run without a ramp has the plan's gains, which
// `gains` holds too.
template <bool kForward, bool kRamping>
uint64_t play_frames(const RunPlan& plan, float* out, const int16_t* data, int64_t readable,
                     uint64_t position, int32_t from, int32_t to, const RunReach& reach, RunGains& gains) {
    const uint64_t increment = plan.increment;
    const int32_t lead_end = to < reach.lead ? to : reach.lead;
    if (from < lead_end) {
        position = play_before_start<kForward>(out, data, position, increment, lead_end - from, gains);
        out += 2 * (lead_end - from);
        from = lead_end;
    }
    const int32_t inside_end = to < reach.tail ? to : reach.tail;
    if (from < inside_end) {
        const int32_t frames = inside_end - from;
        if (kRamping) {
            position = mix_ramp_run(plan, out, data, readable, position, kForward, frames, gains.left,
                                    gains.right, gains.step_left, gains.step_right);
        } else {
            position = mix_constant_run(plan, out, data, readable, position, kForward, frames);
        }
        out += 2 * frames;
        from = inside_end;
    }
    if (from < to) position = play_before_start<kForward>(out, data, position, increment, to - from, gains);
    return position;
}

}  // namespace xm
