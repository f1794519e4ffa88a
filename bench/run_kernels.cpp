// Cost of one mixing run in each loop the processor has (one frame at a
// time, SSE2, AVX2, AVX-512): runs of 1 to 4096 frames, forward and
// backward, at constant gains and during a ramp. ns_per_run over short runs
// is the cost of a run besides its frames; ns_per_frame over long ones the
// cost of a frame.
#include "mixer/run_kernels.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t kValues = 1u << 16;
constexpr int kRunsPerIteration = 64;
constexpr uint32_t kNearValues = 2048;

std::vector<int16_t> make_values() {
    std::vector<int16_t> values(kValues + 8, 0);
    uint32_t state = 12345;
    for (uint32_t i = 0; i < kValues; ++i) {
        state = state * 1664525u + 1013904223u;
        values[i] = static_cast<int16_t>(state >> 16);
    }
    return values;
}

// About `frames` frames per run, each of the 64 runs of an iteration from
// its own start and with its own length (within an eighth of `frames`
// either way), as a voice's runs between turns vary; they follow one
// another.
void BM_Run(benchmark::State& state, xm::RunKernel kernel, bool forward, bool ramp) {
    if (!xm::run_kernel_available(kernel)) {
        state.SkipWithError("loop not available here");
        return;
    }
    const int32_t frames = static_cast<int32_t>(state.range(0));
    const std::vector<int16_t> values = make_values();
    const int64_t readable = static_cast<int64_t>(values.size());
    // About 1.5 values per frame, with an odd fraction.
    const uint64_t increment = (uint64_t{1} << 32) + 0x7F3A1235u;
    const double gain_left = static_cast<double>(100 * 0.003921568859368563f);
    const double gain_right = static_cast<double>(60 * 0.003921568859368563f);
    const double step = static_cast<double>(-40 * 0.003921568859368563f * (1.0f / 128.0f));
    const int32_t spread = frames / 8;
    int32_t lengths[kRunsPerIteration];
    uint64_t starts[kRunsPerIteration];
    size_t offsets[kRunsPerIteration];
    // A ring of about eight runs' mixes: a run reads none of what the runs
    // just before it wrote, which the processor may still hold back.
    const size_t longest = 2 * static_cast<size_t>(frames + spread);
    const size_t ring = 8 * longest;
    size_t frames_done = 0;
    for (int i = 0; i < kRunsPerIteration; ++i) {
        const uint64_t hash = static_cast<uint64_t>(i + 1) * 0x9E3779B97F4A7C15u;
        lengths[i] =
            frames - spread + static_cast<int32_t>((hash >> 40) % static_cast<uint64_t>(2 * spread + 1));
        const uint64_t span = increment * static_cast<uint64_t>(lengths[i] + 1);
        // Near one another, as the runs of a loop lie.
        starts[i] = hash % (uint64_t{kNearValues} << 32) + (uint64_t{kValues / 2} << 32);
        if (!forward) starts[i] += span;
        offsets[i] = frames_done * 2 % ring;
        frames_done += static_cast<size_t>(lengths[i]);
    }
    std::vector<float> out(ring + longest, 0.0f);
    // Planned once, as the mixer plans a voice's runs once per call.
    xm::RunPlan plan;
    xm::plan_runs(plan, increment, kernel);
    xm::plan_gains(plan, gain_left, gain_right);
    int round = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRunsPerIteration; ++i) {
            uint64_t position = starts[i];
            float* mix = out.data() + offsets[i];
            if (ramp) {
                double left = gain_left;
                double right = gain_right;
                position = xm::mix_ramp_run(plan, mix, values.data(), readable, position, forward, lengths[i],
                                            left, right, step, step);
                benchmark::DoNotOptimize(left);
            } else {
                position =
                    xm::mix_constant_run(plan, mix, values.data(), readable, position, forward, lengths[i]);
            }
            benchmark::DoNotOptimize(position);
        }
        benchmark::ClobberMemory();
        // Keep the sums small, as a cleared block would be.
        if ((++round & 63) == 0) out.assign(out.size(), 0.0f);
    }
    state.counters["ns_per_run"] =
        benchmark::Counter(kRunsPerIteration * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["ns_per_frame"] =
        benchmark::Counter(static_cast<double>(frames_done) * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void run_lengths(benchmark::internal::Benchmark* b) {
    for (int frames : {1, 3, 8, 13, 32, 100, 200, 400, 4096}) b->Arg(frames);
}

#define XM_KERNEL_BENCH(name, kernel)                                                                    \
    BENCHMARK_CAPTURE(BM_Run, name##_forward, xm::RunKernel::kernel, true, false)->Apply(run_lengths);   \
    BENCHMARK_CAPTURE(BM_Run, name##_backward, xm::RunKernel::kernel, false, false)->Apply(run_lengths); \
    BENCHMARK_CAPTURE(BM_Run, name##_ramp, xm::RunKernel::kernel, true, true)->Apply(run_lengths)

XM_KERNEL_BENCH(scalar, kScalar);
XM_KERNEL_BENCH(sse2, kSse2);
XM_KERNEL_BENCH(avx2, kAvx2);
XM_KERNEL_BENCH(avx512, kAvx512);

}  // namespace

BENCHMARK_MAIN();
