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

#include "player/offline_render.h"

namespace {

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

void BM_RenderBlock(benchmark::State& state, std::string path) {
    const std::vector<uint8_t> image = read_file(path);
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
    std::vector<std::string> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(XM_SHARED_MODULES, error)) {
        if (entry.path().extension() == ".xm") paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    const std::string builtin = std::string(XM_SOURCE_DIR) + "/resources/tarvolin.xm";
    if (std::filesystem::exists(builtin)) paths.push_back(builtin);
    if (const char* extra = std::getenv("XM_BENCH_MODULES")) {
        std::string list = extra;
        size_t from = 0;
        while (from <= list.size()) {
            const size_t to = std::min(list.find(':', from), list.size());
            if (to > from) paths.push_back(list.substr(from, to - from));
            from = to + 1;
        }
    }
    for (const std::string& path : paths) add_module(path);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
