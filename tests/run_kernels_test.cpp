#include "mixer/run_kernels.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace xm {
namespace {

constexpr uint64_t kOne = uint64_t{1} << 32;
constexpr double kFraction = static_cast<double>(4.656612873077393e-10f);

// The frame rule one frame at a time, as written: interpolate at the
// position, add value x gain into each element with an f32 store, clear the
// fraction's lowest bit, step by the increment; ramp gains then add steps.
struct Reference {
    uint64_t position;
    double gain_left;
    double gain_right;
};

Reference mix_reference(float* out, const int16_t* data, uint64_t position, uint64_t increment, bool forward,
                        int32_t frames, double gain_left, double gain_right, double step_left,
                        double step_right) {
    for (int32_t k = 0; k < frames; ++k) {
        const int32_t index = static_cast<int32_t>(static_cast<uint32_t>(position >> 32));
        const double s0 = data[index];
        const double s1 = data[index + 1];
        const double t = static_cast<double>(static_cast<uint32_t>(position) >> 1) * kFraction;
        const double value = s0 + t * (s1 - s0);
        out[2 * k] = static_cast<float>(static_cast<double>(out[2 * k]) + value * gain_left);
        out[2 * k + 1] = static_cast<float>(static_cast<double>(out[2 * k + 1]) + value * gain_right);
        gain_left += step_left;
        gain_right += step_right;
        position &= ~uint64_t{1};
        position = forward ? position + increment : position - increment;
    }
    return {position, gain_left, gain_right};
}

std::vector<RunKernel> available_kernels() {
    std::vector<RunKernel> kernels;
    for (RunKernel kernel : {RunKernel::kScalar, RunKernel::kSse2, RunKernel::kAvx2, RunKernel::kAvx512}) {
        if (run_kernel_available(kernel)) kernels.push_back(kernel);
    }
    return kernels;
}

struct RandomRun {
    bool forward;
    int32_t frames;
    uint64_t increment;
    uint64_t position;
    float gain_left;
    float gain_right;
    float step_left;
    float step_right;
};

// Runs that stay inside a sample of `length` values, with odd and even
// increments, long and short runs, extreme sample values and zero gains.
std::vector<RandomRun> random_runs(std::mt19937_64& rng, uint32_t length, int count) {
    std::vector<RandomRun> runs;
    while (static_cast<int>(runs.size()) < count) {
        RandomRun run{};
        run.forward = (rng() & 1) != 0;
        run.frames = static_cast<int32_t>(rng() % 400);
        run.increment = rng() % (uint64_t{6} * kOne);
        if (rng() % 4 == 0) run.increment &= ~uint64_t{0xFFFFFF};
        if (rng() % 3 == 0) run.increment |= 1;
        const uint64_t span = run.increment * static_cast<uint64_t>(run.frames + 1) + 4;
        const uint64_t limit = uint64_t{length - 2} << 32;
        if (span >= limit) continue;
        run.position = rng() % (limit - span);
        if (!run.forward) run.position += span;
        const auto volume = [&rng]() {
            return rng() % 4 == 0 ? 0.0f : static_cast<float>(rng() % 256) * 0.003921568859368563f;
        };
        run.gain_left = volume();
        run.gain_right = volume();
        run.step_left = static_cast<float>(static_cast<int>(rng() % 511) - 255) * 3.0e-5f;
        run.step_right = static_cast<float>(static_cast<int>(rng() % 511) - 255) * 3.0e-5f;
        runs.push_back(run);
    }
    return runs;
}

std::vector<int16_t> random_sample(std::mt19937_64& rng, uint32_t length) {
    std::vector<int16_t> data(length + 8, 0);
    for (uint32_t i = 0; i < length; ++i) {
        const uint64_t pick = rng() % 8;
        data[i] = pick == 0 ? int16_t{-32768} : pick == 1 ? int16_t{32767} : static_cast<int16_t>(rng());
    }
    return data;
}

std::vector<float> random_mix(std::mt19937_64& rng, int32_t frames) {
    std::vector<float> mix(2 * static_cast<size_t>(frames) + 8);
    for (float& value : mix) value = static_cast<float>(static_cast<int>(rng() % 200001) - 100000) * 0.37f;
    return mix;
}

TEST(RunKernels, ConstantRunsMatchTheFrameRuleBitForBitInEveryKernel) {
    std::mt19937_64 rng(20261222);
    const uint32_t length = 5000;
    const std::vector<int16_t> data = random_sample(rng, length);
    for (const RandomRun& run : random_runs(rng, length, 3000)) {
        const std::vector<float> start = random_mix(rng, run.frames);
        std::vector<float> expected = start;
        const Reference reference =
            mix_reference(expected.data(), data.data(), run.position, run.increment, run.forward, run.frames,
                          run.gain_left, run.gain_right, 0, 0);
        for (RunKernel kernel : available_kernels()) {
            std::vector<float> mix = start;
            const uint64_t position = mix_constant_run(
                mix.data(), data.data(), static_cast<int64_t>(data.size()), run.position, run.increment,
                run.forward, run.frames, run.gain_left, run.gain_right, kernel);
            ASSERT_EQ(position, reference.position) << "kernel " << static_cast<int>(kernel);
            // A run at gain 0 may leave a zero's sign alone where the rule
            // would flip it; every other element must be the same bits.
            for (size_t i = 0; i < mix.size(); ++i) {
                if (expected[i] == 0.0f && mix[i] == 0.0f) continue;
                uint32_t got;
                uint32_t want;
                std::memcpy(&got, &mix[i], 4);
                std::memcpy(&want, &expected[i], 4);
                ASSERT_EQ(got, want) << "kernel " << static_cast<int>(kernel) << " element " << i;
            }
        }
    }
}

// The mixer's gains are floats, but the wide loops take a shortcut only for
// gains with few enough bits; gains of every precision must still give the
// frame rule's bits, whichever way a loop goes.
TEST(RunKernels, ConstantRunsWithGainsOfEveryPrecisionMatchTheFrameRule) {
    const double gains[] = {
        1.0 / 3.0,                   // 53 bits
        0.1,                         // 53 bits, below 1
        1.0 + std::ldexp(1.0, -45),  // 46 bits
        1.0 + std::ldexp(1.0, -52),  // 53 bits, just above 1
        static_cast<double>(255.0f * 0.003921568859368563f),
        1e-30,
        static_cast<double>(1e-30f),  // a float's value: 24 bits
        12345.678,
        static_cast<double>(12345.678f),
        -0.75,
        0.0,
        0x1p-1000,  // scaled by 2^-31 it would lose bits as a subnormal
        -5e-324,
    };
    std::mt19937_64 rng(46);
    const uint32_t length = 4000;
    const std::vector<int16_t> data = random_sample(rng, length);
    const std::vector<RandomRun> runs = random_runs(rng, length, 40);
    for (double left : gains) {
        for (double right : gains) {
            for (const RandomRun& run : runs) {
                const std::vector<float> start = random_mix(rng, run.frames);
                std::vector<float> expected = start;
                const Reference reference =
                    mix_reference(expected.data(), data.data(), run.position, run.increment, run.forward,
                                  run.frames, left, right, 0, 0);
                for (RunKernel kernel : available_kernels()) {
                    std::vector<float> mix = start;
                    const uint64_t position = mix_constant_run(
                        mix.data(), data.data(), static_cast<int64_t>(data.size()), run.position,
                        run.increment, run.forward, run.frames, left, right, kernel);
                    ASSERT_EQ(position, reference.position);
                    ASSERT_EQ(std::memcmp(mix.data(), expected.data(), mix.size() * sizeof(float)), 0)
                        << "kernel " << static_cast<int>(kernel) << " gains " << left << ", " << right;
                }
            }
        }
    }
}

TEST(RunKernels, RampRunsMatchTheFrameRuleBitForBitInEveryKernel) {
    std::mt19937_64 rng(7);
    const uint32_t length = 3000;
    const std::vector<int16_t> data = random_sample(rng, length);
    for (const RandomRun& run : random_runs(rng, length, 3000)) {
        const std::vector<float> start = random_mix(rng, run.frames);
        std::vector<float> expected = start;
        const Reference reference =
            mix_reference(expected.data(), data.data(), run.position, run.increment, run.forward, run.frames,
                          run.gain_left, run.gain_right, run.step_left, run.step_right);
        for (RunKernel kernel : available_kernels()) {
            std::vector<float> mix = start;
            double gain_left = run.gain_left;
            double gain_right = run.gain_right;
            const uint64_t position = mix_ramp_run(
                mix.data(), data.data(), static_cast<int64_t>(data.size()), run.position, run.increment,
                run.forward, run.frames, gain_left, gain_right, run.step_left, run.step_right, kernel);
            ASSERT_EQ(position, reference.position);
            ASSERT_EQ(gain_left, reference.gain_left);
            ASSERT_EQ(gain_right, reference.gain_right);
            ASSERT_EQ(std::memcmp(mix.data(), expected.data(), mix.size() * sizeof(float)), 0)
                << "kernel " << static_cast<int>(kernel);
        }
    }
}

// Sample values that fill one page of memory exactly, between two pages that
// cannot be read: a load of any value before the first or after the last
// faults, masked loads too unless the mask leaves it out.
class GuardedValues {
  public:
    GuardedValues() {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* pages = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) return;
        base_ = static_cast<uint8_t*>(pages);
        page_ = page;
        mprotect(base_, page, PROT_NONE);
        mprotect(base_ + 2 * page, page, PROT_NONE);
    }
    ~GuardedValues() {
        if (base_ != nullptr) munmap(base_, 3 * page_);
    }
    GuardedValues(const GuardedValues&) = delete;
    GuardedValues& operator=(const GuardedValues&) = delete;

    int16_t* data() const { return base_ == nullptr ? nullptr : reinterpret_cast<int16_t*>(base_ + page_); }
    size_t size() const { return page_ / sizeof(int16_t); }

  private:
    uint8_t* base_ = nullptr;
    size_t page_ = 0;
};

// The distance from the first frame's position to the last frame's (both
// without their lowest bit): position_after of one frame fewer, from 0.
uint64_t run_span(uint64_t increment, bool forward, int32_t frames) {
    if (frames < 2) return 0;
    const uint64_t after = position_after(0, increment, forward, frames - 1);
    return forward ? after : uint64_t{0} - after;
}

// Where a run lies in the data: its first or last frame on the data's first
// or last pair of values.
enum class Reach { kForwardToLast, kForwardFromFirst, kBackwardFromLast, kBackwardToFirst };

// Runs of every length up to five steps of the widest loop, slow, fast and
// at the widest loop's window limit of four values per frame (and just
// above it), starting or ending on the first or last pair of the data: the
// wide loops must fetch nothing outside the data (the guard pages around it
// fault at any such read), leave every element around the run alone and
// still give the frame rule's bits, their last frames under masks included.
TEST(RunKernels, RunsAtBothEndsOfTheDataMatchTheFrameRuleAtEveryLength) {
    std::mt19937_64 rng(1222);
    const GuardedValues guarded;
    ASSERT_NE(guarded.data(), nullptr);
    // None of the values 0, the last ones neither, so that a value left
    // unread shows.
    const std::vector<int16_t> values = random_sample(rng, static_cast<uint32_t>(guarded.size()));
    std::copy(values.begin(), values.begin() + static_cast<ptrdiff_t>(guarded.size()), guarded.data());
    for (size_t i = 0; i < guarded.size(); ++i) guarded.data()[i] |= 1;
    const int16_t* data = guarded.data();
    const int64_t readable = static_cast<int64_t>(guarded.size());
    const uint64_t last_pair = static_cast<uint64_t>(readable - 2) << 32;  // reads the last two values
    const uint64_t increments[] = {kOne / 7 + 1, kOne / 2, kOne + 12345, 2 * kOne - 1, 2 * kOne,
                                   3 * kOne + 5, 4 * kOne, 4 * kOne + 2, 4 * kOne + 3};
    const Reach reaches[] = {Reach::kForwardToLast, Reach::kForwardFromFirst, Reach::kBackwardFromLast,
                             Reach::kBackwardToFirst};
    for (uint64_t increment : increments) {
        for (int32_t frames = 1; frames <= 40; ++frames) {
            for (Reach reach : reaches) {
                const bool forward = reach == Reach::kForwardToLast || reach == Reach::kForwardFromFirst;
                const uint64_t span = run_span(increment, forward, frames);
                if (span + 4 >= last_pair) continue;
                uint64_t position = 0;
                switch (reach) {
                    case Reach::kForwardToLast:  // the last frame 2 units into the last pair
                        position = last_pair - span + 2;
                        break;
                    case Reach::kForwardFromFirst:
                        position = 3;
                        break;
                    case Reach::kBackwardFromLast:
                        position = last_pair + 0xFFFFFFFEu;
                        break;
                    case Reach::kBackwardToFirst:  // the last frame 2 units into the first pair
                        position = span + 2;
                        break;
                }
                // Elements around the run are in the mix too, and must stay.
                const std::vector<float> start = random_mix(rng, frames + 8);
                std::vector<float> expected = start;
                const Reference reference = mix_reference(expected.data() + 8, data, position, increment,
                                                          forward, frames, 0.25, 0.5, 0.0078125, -0.0078125);
                std::vector<float> constant = start;
                mix_reference(constant.data() + 8, data, position, increment, forward, frames, 0.25, 0.5, 0,
                              0);
                for (RunKernel kernel : available_kernels()) {
                    std::vector<float> mix = start;
                    EXPECT_EQ(mix_constant_run(mix.data() + 8, data, readable, position, increment, forward,
                                               frames, 0.25, 0.5, kernel),
                              reference.position);
                    EXPECT_EQ(mix, constant) << "kernel " << static_cast<int>(kernel) << " frames " << frames;
                    mix = start;
                    double left = 0.25;
                    double right = 0.5;
                    mix_ramp_run(mix.data() + 8, data, readable, position, increment, forward, frames, left,
                                 right, 0.0078125, -0.0078125, kernel);
                    EXPECT_EQ(mix, expected) << "kernel " << static_cast<int>(kernel) << " frames " << frames;
                    EXPECT_EQ(left, reference.gain_left);
                    EXPECT_EQ(right, reference.gain_right);
                }
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

// A plan serves every run of a voice in a call: runs of both directions and
// any length one after the other, with the gains changed between some.
TEST(RunKernels, OnePlanServesRunsOfBothDirectionsAndNewGains) {
    std::mt19937_64 rng(5150);
    const uint32_t length = 4000;
    const std::vector<int16_t> data = random_sample(rng, length);
    const int64_t readable = static_cast<int64_t>(data.size());
    const uint64_t increments[] = {kOne / 3, kOne + 0x7F3A1235u, 3 * kOne + 1, 5 * kOne + 7};
    for (uint64_t increment : increments) {
        for (RunKernel kernel : available_kernels()) {
            RunPlan plan;
            plan_runs(plan, increment, kernel);
            double left = 0.3;
            double right = 0.7;
            plan_gains(plan, left, right);
            for (int run = 0; run < 60; ++run) {
                if (run % 7 == 3) {
                    left = static_cast<float>(rng() % 256) * 0.003921568859368563f;
                    right = static_cast<float>(rng() % 256) * 0.003921568859368563f;
                    plan_gains(plan, left, right);
                }
                const bool forward = (rng() & 1) != 0;
                const int32_t frames = static_cast<int32_t>(rng() % 300);
                const uint64_t span = run_span(increment, forward, frames) + 4;
                const uint64_t limit = static_cast<uint64_t>(readable - 2) << 32;
                uint64_t position = rng() % (limit - span);
                if (!forward) position += span;
                const std::vector<float> start = random_mix(rng, frames);
                std::vector<float> expected = start;
                const Reference reference = mix_reference(expected.data(), data.data(), position, increment,
                                                          forward, frames, left, right, 0, 0);
                std::vector<float> mix = start;
                EXPECT_EQ(
                    mix_constant_run(plan, mix.data(), data.data(), readable, position, forward, frames),
                    reference.position);
                EXPECT_EQ(mix, expected) << "kernel " << static_cast<int>(kernel) << " run " << run;
                // A ramp on the same plan leaves its constant gains as they are.
                mix = start;
                expected = start;
                double ramp_left = left;
                double ramp_right = right;
                const Reference ramp =
                    mix_reference(expected.data(), data.data(), position, increment, forward, frames, left,
                                  right, -0.001953125, 0.0009765625);
                mix_ramp_run(plan, mix.data(), data.data(), readable, position, forward, frames, ramp_left,
                             ramp_right, -0.001953125, 0.0009765625);
                EXPECT_EQ(mix, expected) << "kernel " << static_cast<int>(kernel) << " run " << run;
                EXPECT_EQ(ramp_left, ramp.gain_left);
                EXPECT_EQ(ramp_right, ramp.gain_right);
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

// Ramps whose sums are inexact, or whose gains scaled by 2^-31 would be,
// leave the wide loops' closed form to the frame loop; every step, tiny or
// with every bit, must give the frame rule's bits.
TEST(RunKernels, RampsWithStepsOfEveryScaleMatchTheFrameRule) {
    const double gains[] = {0.0, 0.5, 1.0 / 3.0, static_cast<double>(100 * 0.003921568859368563f)};
    const double steps[] = {
        0.0,        static_cast<double>(-40 * 0.003921568859368563f * (1.0f / 128.0f)),
        1.0 / 3.0,   // sums that round
        0x1p-1000,   // exact sums, but scaled they would be subnormal
        -0x1p-1070,  // a subnormal step
    };
    std::mt19937_64 rng(64);
    const uint32_t length = 3000;
    const std::vector<int16_t> data = random_sample(rng, length);
    const std::vector<RandomRun> runs = random_runs(rng, length, 30);
    for (double gain : gains) {
        for (double step : steps) {
            for (const RandomRun& run : runs) {
                const std::vector<float> start = random_mix(rng, run.frames);
                std::vector<float> expected = start;
                const Reference reference =
                    mix_reference(expected.data(), data.data(), run.position, run.increment, run.forward,
                                  run.frames, gain, gain, step, -step);
                for (RunKernel kernel : available_kernels()) {
                    std::vector<float> mix = start;
                    double left = gain;
                    double right = gain;
                    mix_ramp_run(mix.data(), data.data(), static_cast<int64_t>(data.size()), run.position,
                                 run.increment, run.forward, run.frames, left, right, step, -step, kernel);
                    ASSERT_EQ(std::memcmp(mix.data(), expected.data(), mix.size() * sizeof(float)), 0)
                        << "kernel " << static_cast<int>(kernel) << " gain " << gain << " step " << step;
                    ASSERT_EQ(left, reference.gain_left);
                    ASSERT_EQ(right, reference.gain_right);
                }
            }
        }
    }
}

TEST(RunKernels, RampSumsAreExactOnlyWhenEveryStepFitsADouble) {
    struct Case {
        double gain;
        double step;
        int32_t frames;
        bool exact;
    };
    const float third = 100.0f * 0.003921568859368563f;
    const float ramp_step = -100.0f * 0.003921568859368563f * (1.0f / 128.0f);
    const Case cases[] = {
        {0.5, 0.0, 1000, true},                 // nothing is added
        {third, ramp_step, 128, true},          // a ramp as the mixer sets one up
        {0.0, ramp_step, 128, true},            // a fade-in from silence
        {1.0, std::ldexp(1.0, -51), 1, true},   // 1 + 2^-51 is a double
        {1.0, std::ldexp(1.0, -60), 1, false},  // 1 + 2^-60 is not
        {std::ldexp(1.0, 40), 0.75, 3, true},   // 2^40 + 2.25 needs 43 bits
        {std::ldexp(1.0, 52), 0.5, 1, false},   // 2^52 + 0.5 needs 54
        {-0.0, 0.25, 4, false},                 // -0 + 0 x step would lose the sign
        // Floats' values: 1 + 2^-23 + 2^50 needs 74 bits, 1 + 1024 x 2^-23 24.
        {1.0 + std::ldexp(1.0, -23), std::ldexp(1.0, 40), 1024, false},
        {1.0 + std::ldexp(1.0, -23), std::ldexp(1.0, -23), 1024, true},
        {std::ldexp(1.0, -30), -1.0, 1 << 21, true},  // 2^-30 - 2^21 needs 51 bits
        {std::ldexp(1.0, -32), 1.0, 1 << 21, false},  // 2^-32 + 2^21 needs 54
        {INFINITY, 0.25, 4, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ramp_sums_exact(c.gain, c.step, c.frames), c.exact) << c.gain << " + k x " << c.step;
    }
}

TEST(RunKernels, PositionAfterFollowsTheClearedLowestBit) {
    struct Case {
        uint64_t position;
        uint64_t increment;
        bool forward;
        int32_t frames;
        uint64_t expected;
    };
    // Worked by hand: an odd increment loses one unit per step after the
    // first forward and gains one backward; an even one steps exactly.
    const Case cases[] = {
        {kOne + 1, 3, true, 0, kOne + 1},
        {kOne + 1, 3, true, 1, kOne + 3},
        {kOne + 1, 3, true, 3, kOne + 7},               // 1 -> 0+3=3 -> 2+3=5 -> 4+3=7
        {kOne + 5, 4, true, 3, kOne + 16},              // 5 -> 4+4=8 -> 12 -> 16
        {kOne + 9, 3, false, 3, kOne - 3},              // 9 -> 8-3=5 -> 4-3=1 -> 0-3
        {10 * kOne, kOne + 1, false, 2, 8 * kOne - 3},  // -> 9 kOne - 1 -> 9 kOne - 2 - (kOne + 1)
    };
    for (const Case& c : cases) {
        EXPECT_EQ(position_after(c.position, c.increment, c.forward, c.frames), c.expected);
    }
}

TEST(RunKernels, ZeroGainRunWritesNothingAndMovesOn) {
    std::vector<int16_t> data(64, 1000);
    std::vector<float> mix(2 * 20, 1.5f);
    for (RunKernel kernel : available_kernels()) {
        const uint64_t position = mix_constant_run(mix.data(), data.data(), static_cast<int64_t>(data.size()),
                                                   2 * kOne, kOne / 2, true, 20, 0.0, 0.0, kernel);
        EXPECT_EQ(position, 12 * kOne);
        for (float value : mix) EXPECT_EQ(value, 1.5f);
    }
}

}  // namespace
}  // namespace xm
