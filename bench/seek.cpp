// Cost of an exact seek: to five minutes into every shared module and the
// built-in one, against rendering those five minutes. An iteration opens the
// song and seeks; render_over_seek is how many seeks fit into one render.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "player/offline_render.h"

namespace {

constexpr int64_t kTarget = int64_t{5} * 60 * 44100;

std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> image;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[65536];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            image.insert(image.end(), chunk, chunk + got);
        std::fclose(file);
    }
    return image;
}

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
    const std::vector<uint8_t> image = read_file(path);
    auto renderer = std::make_unique<xm::OfflineRenderer>();
    if (image.empty() || !renderer->open_image(image.data(), image.size())) {
        state.SkipWithError(("cannot render " + path).c_str());
        return;
    }
    const double render = seconds_to_render(image);
    double seeking = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        renderer->seek_frame(0);
        renderer->seek_frame(kTarget);
        seeking += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double seek = seeking / static_cast<double>(state.iterations());
    state.counters["render_ms"] = render * 1e3;
    state.counters["seek_ms"] = seek * 1e3;
    state.counters["render_over_seek"] = seek > 0.0 ? render / seek : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(XM_SHARED_MODULES, error)) {
        if (entry.path().extension() == ".xm") paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    const std::string builtin = std::string(XM_SOURCE_DIR) + "/resources/tarvolin.xm";
    if (std::filesystem::exists(builtin)) paths.push_back(builtin);
    for (const std::string& path : paths) {
        const std::string name = std::filesystem::path(path).stem().string();
        benchmark::RegisterBenchmark(("BM_SeekFiveMinutes/" + name).c_str(), BM_SeekFiveMinutes, path)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
