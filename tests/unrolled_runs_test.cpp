#include "mixer/unrolled_runs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "loader/module.h"

namespace xm {
namespace {

constexpr uint64_t kOne = uint64_t{1} << 32;  // one value in 32.32

// 40 values with a forward loop over values 10..17 (loop end 18), its copy
// laid out as the loader lays it out.
struct LoopedSample {
    std::vector<int16_t> values = std::vector<int16_t>(40 + kSampleSlack + kUnrolledLoopValues, 0);
    Sample sample{};

    LoopedSample() {
        for (int i = 0; i < 40; ++i) values[i] = static_cast<int16_t>(100 * i);
        sample.data = values.data();
        sample.length = 40;
        sample.loop_mode = kLoopForward;
        sample.loop_start = 10;
        sample.loop_length = 8;
        values[18] = values[10];
        unroll_loop(sample, values.data() + 40 + kSampleSlack);
    }
};

TEST(UnrolledLoop, TheCopyRepeatsTheLoopFromItsStart) {
    const LoopedSample looped;
    ASSERT_NE(looped.sample.unrolled_loop, nullptr);
    for (int j = 0; j < kUnrolledLoopValues; ++j) {
        ASSERT_EQ(looped.sample.unrolled_loop[j], 100 * (10 + j % 8)) << "value " << j;
    }
}

struct StretchCase {
    const char* name;
    uint64_t position;
    uint64_t increment;
    int32_t frames;
    int32_t stretch_frames;
    uint64_t position_after;
    bool blocked;
};

// Worked by hand for the loop over values 10..17. A run that reaches the
// loop end turns by 8 values; the stretch goes on while every frame of it
// lies inside the loop and inside the copy.
const StretchCase kStretchCases[] = {
    {"runs of 8 whole values, the last cut after 4 frames", 10 * kOne, kOne, 100, 100, 14 * kOne, false},
    {"a run ending on a turn ends with it", 10 * kOne, kOne, 16, 16, 10 * kOne, false},
    {"half values, cut before the loop end", 12 * kOne + kOne / 2, kOne / 2, 5, 5, 15 * kOne, false},
    // 127 runs of 8 frames end 1016 values into the copy, where the next
    // run's last frame would leave no window of 8 values after it.
    {"the copy's reach ends the stretch on a turn", 10 * kOne, kOne, 2000, 1016, 10 * kOne, false},
    // 3 values and 100 units from the end at one value per frame: the
    // search, blind below 2^-24, gives 3 frames, which end 100 units short,
    // and the turn leaves the position before the loop start.
    {"a run ending short of the loop end", 15 * kOne - 100, kOne, 50, 3, 10 * kOne - 100, true},
    // Two increments of 1 + 254 units from the end: the search finds 3
    // frames, the third of which would lie on the loop-end value.
    {"a run reaching onto the loop-end value", 16 * kOne - 508, kOne + 254, 50, 0, 16 * kOne - 508, true},
    {"a position before the loop start", 10 * kOne - 1, kOne, 50, 0, 10 * kOne - 1, true},
    {"a position on the loop end", 18 * kOne, kOne, 50, 0, 18 * kOne, true},
};

TEST(UnrolledLoop, StretchesGoAsFarAsTheyReadWhatTheRunsRead) {
    const LoopedSample looped;
    for (const StretchCase& c : kStretchCases) {
        const UnrolledStretch stretch =
            plan_unrolled_stretch(c.position, c.increment, looped.sample, c.frames);
        EXPECT_EQ(stretch.frames, c.stretch_frames) << c.name;
        EXPECT_EQ(stretch.position, c.position_after) << c.name;
        EXPECT_EQ(stretch.blocked, c.blocked) << c.name;
        EXPECT_EQ(stretch.copy_start, c.position - 10 * kOne) << c.name;
    }
}

TEST(UnrolledLoop, MixingAStretchReadsTheLoopAcrossItsTurns) {
    const LoopedSample looped;
    // Whole values from 16: 16, 17, then 10, 11, ... at gain 1 both sides.
    uint64_t position = 16 * kOne;
    std::vector<float> out(2 * 20, 0.0f);
    const double gain = static_cast<double>(255 * 0.003921568859368563f);
    RunPlan plan;
    plan_runs(plan, kOne);
    plan_gains(plan, gain, gain);
    EXPECT_EQ(mix_unrolled_runs(plan, out.data(), looped.sample, position, 20), 20);
    EXPECT_EQ(position, 12 * kOne);
    for (int k = 0; k < 20; ++k) {
        const float expected = static_cast<float>(100 * (10 + (k + 6) % 8) * gain);
        EXPECT_EQ(out[2 * k], expected) << "frame " << k;
        EXPECT_EQ(out[2 * k + 1], expected) << "frame " << k;
    }
}

}  // namespace
}  // namespace xm
