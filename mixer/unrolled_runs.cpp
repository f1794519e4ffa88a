#include "mixer/unrolled_runs.h"

#include <cstddef>

#include "mixer/run_kernels.h"
#include "mixer/sample_loop.h"
#include "mixer/voice.h"

namespace xm {

namespace {

// A stretch's last frame leaves a window of values after it in the copy, so
// the widest loop reads it as it reads the rest.
constexpr uint64_t kCopyReach = uint64_t{kUnrolledLoopValues - kSampleSlack} << 32;

// frames_to_boundary for the runs of one increment, most of them without a
// division. After a turn the distance to the loop end lies within about one
// increment of the loop length, so a run's frames differ from the previous
// division's quotient by at most one: three candidates, chosen by comparing
// the distance with their bounds. The division, a chain the next run waits
// on, is then only needed for distances outside those bounds.
class BoundaryCounter {
  public:
    explicit BoundaryCounter(uint64_t increment)
        : increment_(increment), divisor_(boundary_step(increment)) {}

    uint64_t frames(uint64_t distance) {
        // The quotient is the span divided by the divisor, rounded up: k
        // for spans in ((k - 1) x divisor, k x divisor].
        const uint64_t span = distance >> kBoundarySearchDrop;
        if ((distance >> 32) < kBoundarySearchValues && span > low_ && span <= high_) {
            return first_ + (span > middle_low_ ? 1 : 0) + (span > middle_high_ ? 1 : 0);
        }
        const uint64_t quotient = frames_to_boundary(distance, increment_);
        if (quotient != kBoundaryOutOfSight) {
            first_ = quotient > 1 ? quotient - 1 : 1;
            low_ = (first_ - 1) * divisor_;
            middle_low_ = first_ * divisor_;
            middle_high_ = middle_low_ + divisor_;
            high_ = middle_high_ + divisor_;
        }
        return quotient;
    }

  private:
    uint64_t increment_;
    uint64_t divisor_;
    // Spans in (low_, high_] give first_, first_ + 1 or first_ + 2.
    uint64_t first_ = 0;
    uint64_t low_ = 0;
    uint64_t middle_low_ = 0;
    uint64_t middle_high_ = 0;
    uint64_t high_ = 0;
};

inline bool inside_loop(uint64_t position, uint64_t start, uint64_t end) {
    return position >= start && position < end;
}

}  // namespace

UnrolledStretch plan_unrolled_stretch(uint64_t position, uint64_t increment, const Sample& sample,
                                      int32_t frames) {
    const uint64_t start = uint64_t{sample.loop_start} << 32;
    const uint64_t end = uint64_t{loop_end(sample)} << 32;
    UnrolledStretch stretch{0, position - start, position, false};
    // Any other loop end turns or ends the voice on the ordinary path.
    if (!turns_in_place(sample)) {
        stretch.blocked = true;
        return stretch;
    }
    const uint64_t length = uint64_t{sample.loop_length} << 32;
    const uint64_t stride = increment & ~uint64_t{1};
    BoundaryCounter counter(increment);
    uint64_t in_copy = stretch.copy_start;  // where the next run starts in the copy
    while (stretch.frames < frames) {
        const uint64_t from = stretch.position;
        // Just before the loop start, where a run ending short of the end
        // turns to, a frame reads the value before the loop, not the copy's.
        if (!inside_loop(from, start, end)) {
            stretch.blocked = true;
            break;
        }
        // The next run as the ordinary run path finds it.
        const int32_t left = frames - stretch.frames;
        const uint64_t to_boundary = counter.frames(end - from);
        const bool turns = to_boundary <= static_cast<uint64_t>(left);
        const int32_t count = turns ? static_cast<int32_t>(to_boundary) : left;
        const uint64_t after = position_after(from, increment, true, count);
        const uint64_t last = count >= 2 ? after - stride : from;  // the run's last frame
        // A frame on the loop-end value itself reads the value after it,
        // which the loop does not hold.
        if (last >= end) {
            stretch.blocked = true;
            break;
        }
        if (in_copy + (last - from) >= kCopyReach) break;  // the next stretch takes it
        stretch.frames += count;
        in_copy += after - from;
        stretch.position = after;
        if (!turns) break;
        // The turn: one loop length back where that lands before the end,
        // as turn_at_boundary has it; any other turn by turn_at_boundary.
        const uint64_t back = after - length;
        if (after >= length && back < end) {
            stretch.position = back;
        } else {
            int32_t direction = kDirectionForward;
            turn_at_boundary(stretch.position, direction, sample);
        }
    }
    return stretch;
}

int32_t mix_unrolled_runs(const RunPlan& plan, float* out, const Sample& sample, uint64_t& position,
                          int32_t frames) {
    int32_t done = 0;
    UnrolledStretch stretch = plan_unrolled_stretch(position, plan.increment, sample, frames);
    for (;;) {
        // The next stretch is planned before this one is mixed, so that the
        // chain of its runs overlaps the mixing.
        const bool last = stretch.blocked || stretch.frames == 0 || done + stretch.frames >= frames;
        UnrolledStretch next{};
        if (!last)
            next = plan_unrolled_stretch(stretch.position, plan.increment, sample,
                                         frames - done - stretch.frames);
        mix_constant_run(plan, out + 2 * static_cast<ptrdiff_t>(done), sample.unrolled_loop,
                         kUnrolledLoopValues, stretch.copy_start, true, stretch.frames);
        done += stretch.frames;
        position = stretch.position;
        if (last) break;
        stretch = next;
    }
    return done;
}

}  // namespace xm
