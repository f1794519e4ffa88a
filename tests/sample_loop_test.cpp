#include "mixer/sample_loop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "loader/module.h"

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

// The test without the division says yes from the boundary's own frame on.
TEST(BoundaryWithin, SwitchesAtTheBoundaryFrame) {
    for (const BoundaryCase& c : kBoundaryCases) {
        if (c.frames == kBoundaryOutOfSight) {
            EXPECT_FALSE(boundary_within(c.distance, c.increment, INT32_MAX)) << c.name;
            continue;
        }
        const auto frames = static_cast<int32_t>(c.frames);
        EXPECT_TRUE(boundary_within(c.distance, c.increment, frames)) << c.name;
        EXPECT_TRUE(boundary_within(c.distance, c.increment, frames + 7)) << c.name;
        if (frames > 0) {
            EXPECT_FALSE(boundary_within(c.distance, c.increment, frames - 1)) << c.name;
        }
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
        const uint64_t frames = frames_by_long_division(distance, increment);
        ASSERT_EQ(frames_to_boundary(distance, increment), frames)
            << "distance " << distance << " increment " << increment;
        const auto within = static_cast<int32_t>(random() % (uint64_t{1} << (random() % 31)));
        ASSERT_EQ(boundary_within(distance, increment, within), frames <= static_cast<uint64_t>(within))
            << "distance " << distance << " increment " << increment << " frames " << within;
    }
}

struct SkipCase {
    const char* name;
    uint64_t position;
    uint64_t increment;
    int32_t frames;
    bool skipped;
    uint64_t landed;  // the position after, as the runs one by one reach it
};

// A forward loop over values 10..17 of 40. Worked by hand from the runs.
const SkipCase kSkipCases[] = {
    // 1250 values on from 10: 156 whole loops and 2 values.
    {"1.25 values per frame land 2 values into the loop", 10 * kOne, kOne + kOne / 4, 1000, true, 12 * kOne},
    {"a landing on the loop start is left to the runs", 10 * kOne, kOne, 1000, false, 10 * kOne},
    // The search, blind below 2^-24, ends the run after 3 frames, 100 units
    // short of the end, and the turn takes it to 100 units before the loop
    // start, not to where the frames alone reach.
    {"a landing just short of the loop end is left to the runs", 15 * kOne - 100, kOne, 3, false,
     15 * kOne - 100},
    // From there every run of 8 frames ends 100 units short again; after 43
    // frames 7 more reach 100 units short of value 17.
    {"runs ending short all along land where the frames reach", 15 * kOne - 100, kOne, 50, true,
     17 * kOne - 100},
    {"the same 255 units short", 15 * kOne - 255, kOne, 3, false, 15 * kOne - 255},
    // Two frames of 1 + 254 units from 256 units before value 16 end 252
    // units past the loop end; the search would have taken a third frame
    // before turning, so the runs have not turned yet.
    {"a landing just past the loop start is left to the runs", 16 * kOne - 256, kOne + 254, 2, false,
     16 * kOne - 256},
    {"a position before the loop start", 10 * kOne - 1, kOne, 50, false, 10 * kOne - 1},
    {"increments below 2^-16 values per frame", 10 * kOne, kOne >> 17, 1000, false, 10 * kOne},
    {"more than 4 values per frame", 10 * kOne, 5 * kOne, 10, false, 10 * kOne},
};

TEST(SkipForwardLoop, LandsWhereTheRunsWouldOrLeavesItToThem) {
    std::vector<int16_t> values(40 + kSampleSlack, 0);
    Sample sample{};
    sample.data = values.data();
    sample.length = 40;
    sample.loop_mode = kLoopForward;
    sample.loop_start = 10;
    sample.loop_length = 8;
    for (const SkipCase& c : kSkipCases) {
        uint64_t position = c.position;
        EXPECT_EQ(skip_forward_loop(position, c.increment, sample, c.frames), c.skipped) << c.name;
        EXPECT_EQ(position, c.landed) << c.name;
    }
    sample.loop_mode = kLoopPingPong;
    uint64_t position = 10 * kOne;
    EXPECT_FALSE(skip_forward_loop(position, kOne + kOne / 4, sample, 1000)) << "a ping-pong loop";
}

// The position of a voice on a forward loop after `frames` frames, run by
// run and frame by frame as the rules read.
uint64_t position_run_by_run(uint64_t position, uint64_t increment, uint32_t start, uint32_t length,
                             int32_t frames) {
    const int64_t end = int64_t{start} + length;
    while (frames > 0) {
        const int64_t index = static_cast<int32_t>(static_cast<uint32_t>(position >> 32));
        const uint64_t distance = index >= end ? 0 : (static_cast<uint64_t>(end) << 32) - position;
        int32_t count = frames;
        bool turns = false;
        const uint64_t to_boundary = frames_by_long_division(distance, increment);
        if (to_boundary <= static_cast<uint64_t>(count)) {
            count = static_cast<int32_t>(to_boundary);
            turns = true;
        }
        for (int32_t k = 0; k < count; ++k) position = (position & ~uint64_t{1}) + increment;
        frames -= count;
        if (!turns) continue;
        int64_t turned = static_cast<int32_t>(static_cast<uint32_t>(position >> 32));
        do {
            turned -= length;
        } while (turned >= end);
        position =
            static_cast<uint64_t>(static_cast<uint32_t>(turned)) << 32 | static_cast<uint32_t>(position);
    }
    return position;
}

TEST(SkipForwardLoop, AgreesWithTheRunsOnRandomLoops) {
    std::mt19937_64 random(20261225);
    std::vector<int16_t> values(4000 + kSampleSlack, 0);
    int skipped = 0;
    for (int i = 0; i < 20000; ++i) {
        Sample sample{};
        sample.data = values.data();
        sample.length = 4000;
        sample.loop_mode = kLoopForward;
        sample.loop_start = static_cast<uint32_t>(random() % 1000);
        sample.loop_length = 1 + static_cast<uint32_t>(random() % (random() % 2 == 0 ? 16 : 3000));
        const uint64_t start = uint64_t{sample.loop_start} << 32;
        const uint64_t span = uint64_t{sample.loop_length} << 32;
        // Increments whose low bits the boundary search drops, or any; starts
        // anywhere in the loop, or a few steps and units from its end.
        uint64_t increment = random() % (uint64_t{3} << 32);
        if (random() % 2 == 0) increment = (increment & ~uint64_t{0xFF}) | (random() % 2 == 0 ? 0 : 0xFE);
        uint64_t position = start + random() % span;
        int32_t frames = 1 + static_cast<int32_t>(random() % 3000);
        if (random() % 2 == 0) {
            // A few units more or fewer than whole steps, and often a call
            // that ends just after them, near the loop end.
            const uint64_t steps = 1 + random() % 8;
            const uint64_t back = steps * increment + random() % 512 - 256;
            if (back > 0 && back <= span) position = start + span - back;
            if (random() % 2 == 0) frames = static_cast<int32_t>(steps + random() % 2);
        }
        uint64_t landed = position;
        if (!skip_forward_loop(landed, increment, sample, frames)) continue;
        ++skipped;
        ASSERT_EQ(landed,
                  position_run_by_run(position, increment, sample.loop_start, sample.loop_length, frames))
            << "loop " << sample.loop_start << "+" << sample.loop_length << " increment " << increment
            << " from " << position << " frames " << frames;
    }
    EXPECT_GT(skipped, 5000) << "many of these land far enough from the loop's ends to skip";
}

}  // namespace
}  // namespace xm
