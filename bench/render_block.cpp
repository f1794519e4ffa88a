// Cost of rendering whole blocks, sequencer and mixer together, through the
// offline renderer (the same render_block that playback runs). Every module
// in the shared folder, the built-in module, and any extra files named in
// XM_BENCH_MODULES (separated by ':') is one benchmark; each iteration renders
// one 20 ms block, and the song plays on from block to block.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_modules.h"
#include "loader/module.h"
#include "player/offline_render.h"

namespace {

void BM_RenderBlock(benchmark::State& state, std::string path) {
    const std::vector<uint8_t> image = xm::bench::read_file(path);
    auto renderer = std::make_unique<xm::OfflineRenderer>();
    if (image.empty() || !renderer->open_image(image.data(), image.size())) {
        state.SkipWithError(("cannot render " + path).c_str());
        return;
    }
    int64_t sum = 0;
    for (auto _ : state) {
        const int16_t* pcm = renderer->next_block();
        sum += pcm[0];
        benchmark::DoNotOptimize(sum);
    }
    const double frames = static_cast<double>(renderer->frames_per_block());
    state.counters["channels"] = renderer->module() != nullptr ? renderer->module()->channel_count : 0;
    state.counters["ns_per_frame"] = benchmark::Counter(
        frames * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["x_real_time"] =
        benchmark::Counter(frames / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
    renderer->close();
}

void add_module(const std::string& path) {
    const std::string name = std::filesystem::path(path).stem().string();
    benchmark::RegisterBenchmark(("BM_RenderBlock/" + name).c_str(), BM_RenderBlock, path);
}

}  // namespace

int main(int argc, char** argv) {
    for (const std::string& path : xm::bench::module_paths()) add_module(path);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
