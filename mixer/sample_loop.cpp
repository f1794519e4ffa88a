#include "mixer/sample_loop.h"

#include <cstdint>

#include "mixer/run_kernels.h"
#include "mixer/voice.h"

namespace xm {

namespace {

constexpr int64_t kIndexLimit = INT32_MAX;
// What the shortcut for silent voices on a forward loop takes on.
constexpr uint32_t kLoopSkipLimit = uint32_t{1} << 23;
constexpr uint64_t kSkipIncrementLow = uint64_t{1} << 16;
constexpr uint64_t kSkipIncrementHigh = uint64_t{4} << 32;
constexpr int32_t kSkipFramesLimit = int32_t{1} << 24;
// After skipping whole mirror pairs at most four pairs remain; more mirrors
// than this mean a position no run of a playable voice can leave behind.
constexpr int kMirrorLimit = 16;

// A forward loop: the loop length comes off the index until it lies before
// the loop end again; the fraction stays.
bool wrap_forward(uint64_t& position, const Sample& sample) {
    const int64_t start = sample.loop_start;
    const int64_t end = loop_end(sample);
    const int64_t length = sample.loop_length;
    int64_t index = int64_t{position_index(position)} - length;
    // The repeated subtraction, done at once: it stops at the one index in
    // [start, end) that differs from this one by whole loops.
    if (index >= end) index = start + (index - start) % length;
    position = make_position(static_cast<int32_t>(index), static_cast<uint32_t>(position));
    return true;
}

// One mirror at the loop start followed by one at the loop end moves the
// position by twice the loop length. A position several loops outside skips
// such pairs at once; the mirrors that follow give the same result as the
// whole series would.
void skip_mirror_pairs(uint64_t& position, int32_t direction, int64_t start, int64_t end, int64_t length) {
    const int64_t index = position_index(position);
    const int64_t outside = direction == kDirectionBackward ? start - index : index - end;
    const int64_t pairs = outside / (2 * length) - 2;
    if (pairs <= 0) return;
    const int64_t moved =
        direction == kDirectionBackward ? index + 2 * length * pairs : index - 2 * length * pairs;
    position = make_position(static_cast<int32_t>(moved), static_cast<uint32_t>(position));
}

// A ping-pong loop: the position is mirrored at the boundary it crossed, one
// 2^-32 unit short of the mirror image, and the direction turns; the two
// mirrors alternate until the position lies inside the loop.
bool mirror_ping_pong(uint64_t& position, int32_t& direction, const Sample& sample) {
    const int64_t start = sample.loop_start;
    const int64_t end = loop_end(sample);
    const uint64_t twice_start = uint64_t{sample.loop_start} << 33;
    const uint64_t twice_end = uint64_t{loop_end(sample)} << 33;
    skip_mirror_pairs(position, direction, start, end, sample.loop_length);
    bool at_start = direction == kDirectionBackward;
    for (int mirrors = 0; mirrors < kMirrorLimit; ++mirrors) {
        if (at_start) {
            position = twice_start - position - 1;
            direction = kDirectionForward;
            if (position_index(position) < end) return true;
        } else {
            position = twice_end - position - 1;
            direction = kDirectionBackward;
            if (position_index(position) >= start) return true;
        }
        at_start = !at_start;
    }
    return false;
}

}  // namespace

bool skip_forward_loop(uint64_t& position, uint64_t increment, const Sample& sample, int32_t frames) {
    // Where the bounds below hold: a loop inside the sample that the boundary
    // search always sees, at most 4 values per frame (so no run of the loop
    // reads past the data and the voice never ends), the boundary search's
    // increment at least 2^8, and few enough frames that nothing overflows.
    if (!turns_in_place(sample) || sample.data == nullptr || sample.loop_length >= kLoopSkipLimit ||
        loop_end(sample) > sample.length) {
        return false;
    }
    if (increment < kSkipIncrementLow || increment > kSkipIncrementHigh || frames < 1 ||
        frames > kSkipFramesLimit) {
        return false;
    }
    const uint64_t start = uint64_t{sample.loop_start} << 32;
    const uint64_t end = uint64_t{loop_end(sample)} << 32;
    const uint64_t length = uint64_t{sample.loop_length} << 32;
    if (position < start || position >= end) return false;
    const uint64_t reached = position_after(position, increment, true, frames);
    // Whole loops taken, from the integer part alone: floor(a / (L 2^32)) is
    // floor(floor(a / 2^32) / L), and that part stays below 2^27 for the
    // loops, frames and increments taken here, so a 32-bit division does.
    const uint32_t whole = static_cast<uint32_t>((reached - start) >> 32);
    const uint32_t turns = whole < sample.loop_length ? 0 : whole / sample.loop_length;
    const uint64_t landed = reached - turns * length;
    // A run ends at most 256 + its frames units short of the loop end, and a
    // frame lies less than 256 units per frame of its run beyond it.
    const uint64_t margin = 257 * (static_cast<uint64_t>(frames) + 1);
    if (landed - start < margin || end - landed <= margin) return false;
    position = landed;
    return true;
}

bool apply_loop_mode(uint64_t& position, int32_t& direction, const Sample& sample) {
    if (sample.loop_mode != kLoopForward && sample.loop_mode != kLoopPingPong) return false;
    // A loop of no length, or one ending beyond what a signed 32-bit index
    // reaches, cannot be played; the loader makes neither, and the voice ends.
    if (sample.loop_length == 0 || loop_end(sample) > kIndexLimit) return false;
    if (sample.loop_mode == kLoopForward) return wrap_forward(position, sample);
    return mirror_ping_pong(position, direction, sample);
}

}  // namespace xm
