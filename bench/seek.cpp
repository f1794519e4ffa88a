// Cost of an exact seek: to five minutes into every module the benchmarks
// take (bench_modules.h), against rendering those five minutes. An iteration
// seeks from the song start; render_over_seek is how many seeks fit into one
// render, both timed by their fastest run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_modules.h"
#include "player/offline_render.h"

namespace {

constexpr int64_t kTarget = int64_t{5} * 60 * 44100;

double seconds_to_render(const std::vector<uint8_t>& image) {
    auto renderer = std::make_unique<xm::OfflineRenderer>();
    if (!renderer->open_image(image.data(), image.size())) return 0.0;
    const auto start = std::chrono::steady_clock::now();
    int64_t sum = 0;
    for (int64_t done = 0; done < kTarget; done += renderer->last_frames()) sum += renderer->next_block()[0];
    benchmark::DoNotOptimize(sum);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SeekFiveMinutes(benchmark::State& state, std::string path) {
    const std::vector<uint8_t> image = xm::bench::read_file(path);
    auto renderer = std::make_unique<xm::OfflineRenderer>();
    if (image.empty() || !renderer->open_image(image.data(), image.size())) {
        state.SkipWithError(("cannot render " + path).c_str());
        return;
    }
    // The fastest of a few renders and of the seeks: on a shared machine the
    // slow runs measure the neighbours.
    double render = seconds_to_render(image);
    for (int i = 0; i < 4; ++i) render = std::min(render, seconds_to_render(image));
    double seek = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        renderer->seek_frame(0);
        renderer->seek_frame(kTarget);
        seek =
            std::min(seek, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["render_ms"] = render * 1e3;
    state.counters["seek_ms"] = seek * 1e3;
    state.counters["render_over_seek"] = seek > 0.0 ? render / seek : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
    for (const std::string& path : xm::bench::module_paths()) {
        const std::string name = std::filesystem::path(path).stem().string();
        benchmark::RegisterBenchmark(("BM_SeekFiveMinutes/" + name).c_str(), BM_SeekFiveMinutes, path)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
