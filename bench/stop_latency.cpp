// How long player_stop takes while a song plays on the null device: one
// catch-up at most, the mixer thread's 5 ms sleep and the 50 ms exit poll.
// The song plays for a while first (untimed), so the thread is in its loop.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_modules.h"
#include "platform/posix/wave_device_choice.h"
#include "platform/sleep.h"
#include "player/player.h"
#include "tools/xmwriter/xm_writer.h"

namespace {

std::vector<uint8_t> song_block() {
    const std::string path = std::string(XM_SHARED_MODULES) + "/vodovod--walk.xm";
    std::vector<uint8_t> image = xm::bench::read_file(path);
    if (image.empty()) {
        xm::XmSong song;
        song.orders = {0};
        song.patterns.resize(1);
        image = xm::write_xm(song);
    }
    return xm::make_block(image);
}

void BM_StopLatency(benchmark::State& state) {
    const std::vector<uint8_t> block = song_block();
    xm::wave_select_device(xm::WaveDeviceKind::null);
    const auto played_ms = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        if (xm::player_play(block.data()) == nullptr) {
            state.SkipWithError("the song does not play");
            break;
        }
        xm::sleep_ms(played_ms);
        state.ResumeTiming();
        xm::player_stop();
    }
}

// Played 0 ms (a stop right after the start) and 200 ms before the stop.
BENCHMARK(BM_StopLatency)->Arg(0)->Arg(200)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
