// Where a playing voice meets the end of its sample or of its loop, and what
// it does there. Positions are whole 32.32 values that wrap modulo 2^64, the
// integer part read as a signed 32-bit index.
#pragma once

#include <cstdint>

#include "loader/module.h"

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

// Distance in 2^-32 units from the position to the boundary ahead: the loop
// end moving forward, the loop start moving backward.
uint64_t distance_to_boundary(uint64_t position, bool forward, const Sample& sample);

// Output frames until the boundary is reached, rounded up, or
// kBoundaryOutOfSight for a boundary 2^24 values or more away.
uint64_t frames_to_boundary(uint64_t distance, uint64_t increment);

// Applies the sample's loop mode at the boundary just reached. Returns false
// when the sample ends there instead.
bool turn_at_boundary(uint64_t& position, int32_t& direction, const Sample& sample);

}  // namespace xm
