#include "mixer/unrolled_runs.h"

#include "mixer/run_kernels.h"
#include "mixer/sample_loop.h"
#include "mixer/voice.h"

namespace xm {

namespace {

// A stretch's last frame leaves a window of values after it in the copy, so
// the widest loop reads it as it reads the rest.
constexpr uint64_t kCopyReach = uint64_t{kUnrolledLoopValues - kSampleSlack} << 32;

// The next run of a forward-moving voice at `from`, inside a forward loop
// that ends at `end`, with `left` frames to go: as the ordinary run path
// finds it.
struct LoopRun {
    int32_t count;
    bool turns;     // the run reaches the loop end
    uint64_t last;  // the position of its last frame (its start when empty)
    uint64_t after;
};

inline LoopRun next_loop_run(uint64_t from, uint64_t end, uint64_t increment, int32_t left) {
    const uint64_t to_boundary = frames_to_boundary(end - from, increment);
    LoopRun run{left, to_boundary <= static_cast<uint64_t>(left), from, 0};
    if (run.turns) run.count = static_cast<int32_t>(to_boundary);
    run.last = position_after(from, increment, true, run.count - 1);
    run.after = position_after(from, increment, true, run.count);
    return run;
}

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
    uint64_t in_copy = stretch.copy_start;  // where the next run starts in the copy
    while (stretch.frames < frames) {
        const uint64_t from = stretch.position;
        // Just before the loop start, where a run ending short of the end
        // turns to, a frame reads the value before the loop, not the copy's.
        if (!inside_loop(from, start, end)) {
            stretch.blocked = true;
            break;
        }
        const LoopRun run = next_loop_run(from, end, increment, frames - stretch.frames);
        // A frame on the loop-end value itself reads the value after it,
        // which the loop does not hold.
        if (run.last >= end) {
            stretch.blocked = true;
            break;
        }
        if (in_copy + (run.last - from) >= kCopyReach) break;  // the next stretch takes it
        stretch.frames += run.count;
        in_copy += run.after - from;
        stretch.position = run.after;
        if (!run.turns) break;
        int32_t direction = kDirectionForward;
        turn_at_boundary(stretch.position, direction, sample);
    }
    return stretch;
}

int32_t mix_unrolled_runs(float* out, const Sample& sample, uint64_t& position, uint64_t increment,
                          int32_t frames, double gain_left, double gain_right) {
    int32_t done = 0;
    while (done < frames) {
        const UnrolledStretch stretch = plan_unrolled_stretch(position, increment, sample, frames - done);
        mix_constant_run(out + 2 * static_cast<int64_t>(done), sample.unrolled_loop, kUnrolledLoopValues,
                         stretch.copy_start, increment, true, stretch.frames, gain_left, gain_right);
        done += stretch.frames;
        position = stretch.position;
        if (stretch.blocked || stretch.frames == 0) break;
    }
    return done;
}

}  // namespace xm
