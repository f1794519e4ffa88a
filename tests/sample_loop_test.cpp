#include "mixer/sample_loop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace xm {
namespace {

constexpr uint64_t kOne = uint64_t{1} << 32;  // one value in 32.32

struct BoundaryCase {
    const char* name;
    uint64_t distance;
    uint64_t increment;
    uint64_t frames;
};

// Frames to the boundary, worked by hand from the distance and increment
// taken with 24 fraction bits, rounded up.
const BoundaryCase kBoundaryCases[] = {
    {"ten values at one per frame", 10 * kOne, kOne, 10},
    {"a unit below 2^-24 past ten values is dropped", 10 * kOne + 255, kOne, 10},
    {"2^-24 past ten values takes an eleventh frame", 10 * kOne + 256, kOne, 11},
    {"ten and a half values at one per frame", 10 * kOne + kOne / 2, kOne, 11},
    {"ten values at 1.5 per frame", 10 * kOne, kOne + kOne / 2, 7},
    {"nine values at 1.5 per frame, exactly six frames", 9 * kOne, kOne + kOne / 2, 6},
    {"less than 2^-24 away", 255, kOne, 0},
    {"an increment below 2^-24 counts as 2^-24", 3 * 256, 17, 3},
    {"2^20 values at 1/16 per frame, past 32-bit spans", uint64_t{1} << 52, kOne / 16, uint64_t{1} << 24},
    {"2^24 values or more are out of sight", uint64_t{1} << 56, kOne, kBoundaryOutOfSight},
};

TEST(FramesToBoundary, HandWorkedCases) {
    for (const BoundaryCase& c : kBoundaryCases) {
        EXPECT_EQ(frames_to_boundary(c.distance, c.increment), c.frames) << c.name;
    }
}

// ceil(span / step) in 128 bits, apart from the function's own arithmetic.
uint64_t frames_by_long_division(uint64_t distance, uint64_t increment) {
    if ((distance >> 32) >= (uint64_t{1} << 24)) return kBoundaryOutOfSight;
    const unsigned __int128 span = distance >> 8;
    unsigned __int128 step = (increment >> 8) & 0xFFFFFFFFu;
    if (step == 0) step = 1;
    return static_cast<uint64_t>((span + step - 1) / step);
}

TEST(FramesToBoundary, AgreesWithLongDivision) {
    std::mt19937_64 random(20261222);
    for (int i = 0; i < 200000; ++i) {
        // Boundaries up to 2^24 values away and increments up to 256 values
        // per frame, both spread over their magnitudes.
        const uint64_t distance = random() >> (8 + random() % 56);
        const uint64_t increment = random() >> (24 + random() % 40);
        ASSERT_EQ(frames_to_boundary(distance, increment), frames_by_long_division(distance, increment))
            << "distance " << distance << " increment " << increment;
    }
}

}  // namespace
}  // namespace xm
