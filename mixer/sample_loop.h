// Where a playing voice meets the end of its sample or of its loop, and what
// it does there. Positions are whole 32.32 values that wrap modulo 2^64, the
// integer part read as a signed 32-bit index.
#pragma once

#include <cstdint>

#include "loader/module.h"
#include "mixer/voice.h"

namespace xm {

// Returned by frames_to_boundary when the boundary is too far to look for.
constexpr uint64_t kBoundaryOutOfSight = ~uint64_t{0};

// Index of the sample value a position lies on.
inline int32_t position_index(uint64_t position) {
    return static_cast<int32_t>(static_cast<uint32_t>(position >> 32));
}

inline uint64_t make_position(int32_t index, uint32_t fraction) {
    return uint64_t{static_cast<uint32_t>(index)} << 32 | fraction;
}

// A voice's position as one value, and the value stored back into it.
inline uint64_t voice_position(const Voice& voice) {
    return make_position(voice.position_int, voice.position_frac);
}

inline void set_voice_position(Voice& voice, uint64_t position) {
    voice.position_int = position_index(position);
    voice.position_frac = static_cast<uint32_t>(position);
}

constexpr uint64_t kBoundarySearchValues = uint64_t{1} << 24;
constexpr int kBoundarySearchDrop = 8;  // distance and increment taken with 24 fraction bits

// Distance in 2^-32 units from the position to the boundary ahead: the loop
// end moving forward, the loop start moving backward.
inline uint64_t distance_to_boundary(uint64_t position, bool forward, const Sample& sample) {
    const int64_t index = position_index(position);
    // A position already on or beyond the boundary meets it at once. Only a
    // run cut short by a ramp end just after a crossing leaves one there; the
    // plain difference would wrap and let the voice run off its data.
    if (forward) {
        const uint32_t end = loop_end(sample);
        if (index >= int64_t{end}) return 0;
        return (uint64_t{end} << 32) - position;
    }
    const uint64_t start = uint64_t{sample.loop_start} << 32;
    if (index < int64_t{sample.loop_start} || position == start) return 0;
    return position - start;
}

// The increment as the boundary search takes it, with 24 fraction bits. An
// increment below 2^-24 values per frame counts as 2^-24, so the division
// is defined and a run stops at or before the boundary.
inline uint64_t boundary_step(uint64_t increment) {
    const uint64_t step = (increment >> kBoundarySearchDrop) & 0xFFFFFFFFu;
    return step == 0 ? 1 : step;
}

// Output frames until the boundary is reached, rounded up, or
// kBoundaryOutOfSight for a boundary 2^24 values or more away.
inline uint64_t frames_to_boundary(uint64_t distance, uint64_t increment) {
    if ((distance >> 32) >= kBoundarySearchValues) return kBoundaryOutOfSight;
    const uint64_t span = distance >> kBoundarySearchDrop;
    const uint64_t step = boundary_step(increment);
    // A near boundary (the common case of short loops) fits a 32-bit
    // division, which is much cheaper than a 64-bit one.
    if (span <= 0xFFFFFFFFu) {
        const uint32_t narrow = static_cast<uint32_t>(span);
        const uint32_t divisor = static_cast<uint32_t>(step);
        return narrow / divisor + (narrow % divisor != 0 ? 1 : 0);
    }
    return span / step + (span % step != 0 ? 1 : 0);
}

// Whether frames_to_boundary(distance, increment) is at most `frames`
// (0 or more), found without its division: ceil(a / b) <= n is a <= n b.
inline bool boundary_within(uint64_t distance, uint64_t increment, int32_t frames) {
    if ((distance >> 32) >= kBoundarySearchValues) return false;
    // Below 2^31 x 2^32: no overflow.
    return (distance >> kBoundarySearchDrop) <= static_cast<uint64_t>(frames) * boundary_step(increment);
}

// Whether no run that starts within the next `frames` frames and ends with
// them meets the boundary, wherever the frames are cut into runs: each frame
// moves at most increment + 1 units, so a later start sees the boundary at
// most step + 2 spans a frame nearer than one search from here does.
inline bool boundary_clear(uint64_t distance, uint64_t increment, int32_t frames) {
    return (distance >> kBoundarySearchDrop) >
           static_cast<uint64_t>(frames) * (boundary_step(increment) + 2) + 2;
}

// Applies the sample's loop mode at the boundary just reached. Returns false
// when the sample ends there instead.
bool apply_loop_mode(uint64_t& position, int32_t& direction, const Sample& sample);

// Whether the sample is a forward loop that a turn can take: not empty, and
// ending within what a signed 32-bit index reaches. At any other loop end the
// voice turns by its loop mode or ends.
inline bool turns_in_place(const Sample& sample) {
    return sample.loop_mode == kLoopForward && sample.loop_length != 0 && loop_end(sample) <= INT32_MAX;
}

// The same, with the common turns done in place: a forward loop's one loop
// length back, and a ping-pong loop's one mirror that brings the position
// back inside (a position that needs more came from farther than a loop
// length outside, where skipping pairs of mirrors could apply).
inline bool turn_at_boundary(uint64_t& position, int32_t& direction, const Sample& sample) {
    if (turns_in_place(sample)) {
        const int64_t index = int64_t{position_index(position)} - sample.loop_length;
        if (index < int64_t{loop_end(sample)}) {
            position = make_position(static_cast<int32_t>(index), static_cast<uint32_t>(position));
            return true;
        }
    } else if (sample.loop_mode == kLoopPingPong && sample.loop_length != 0 &&
               loop_end(sample) <= INT32_MAX) {
        if (direction == kDirectionBackward) {
            const uint64_t mirrored = (uint64_t{sample.loop_start} << 33) - position - 1;
            if (position_index(mirrored) < int64_t{loop_end(sample)}) {
                position = mirrored;
                direction = kDirectionForward;
                return true;
            }
        } else {
            const uint64_t mirrored = (uint64_t{loop_end(sample)} << 33) - position - 1;
            if (position_index(mirrored) >= int64_t{sample.loop_start}) {
                position = mirrored;
                direction = kDirectionBackward;
                return true;
            }
        }
    }
    return apply_loop_mode(position, direction, sample);
}

// Moves a forward-moving voice that reads nothing (both gains 0) on by
// `frames` frames on a forward loop at once, where the runs one by one would
// land on the same position; returns false, leaving the position, where
// they must be followed. Runs and turns only ever take whole loop lengths
// off the position that the frames alone reach, and after every run it lies
// no more than about 257 units per frame outside the loop; so a landing
// farther than that inside the loop is the only one they can reach.
bool skip_forward_loop(uint64_t& position, uint64_t increment, const Sample& sample, int32_t frames);

}  // namespace xm
