#include "mixer/sample_loop.h"

#include <cstdint>

#include "mixer/voice.h"

namespace xm {

namespace {

constexpr int64_t kIndexLimit = INT32_MAX;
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

bool apply_loop_mode(uint64_t& position, int32_t& direction, const Sample& sample) {
    if (sample.loop_mode != kLoopForward && sample.loop_mode != kLoopPingPong) return false;
    // A loop of no length, or one ending beyond what a signed 32-bit index
    // reaches, cannot be played; the loader makes neither, and the voice ends.
    if (sample.loop_length == 0 || loop_end(sample) > kIndexLimit) return false;
    if (sample.loop_mode == kLoopForward) return wrap_forward(position, sample);
    return mirror_ping_pong(position, direction, sample);
}

}  // namespace xm
