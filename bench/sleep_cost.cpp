// CPU time of one 5 ms sleep of the platform layer, the mixer thread's poll
// interval. 200 of them a second are the floor of the thread's CPU share
// during playback, whatever rendering costs: CPU us per sleep x 0.02 = %.
#include <benchmark/benchmark.h>

#include "platform/sleep.h"

namespace {

void BM_Sleep5ms(benchmark::State& state) {
    for (auto _ : state) xm::sleep_ms(5);
}

}  // namespace

BENCHMARK(BM_Sleep5ms)->Iterations(400)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
