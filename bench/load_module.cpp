// Cost of loading a module from its image in memory (load_from_image, then
// module_free), for every shared module, the built-in module and any extra
// files named in XM_BENCH_MODULES (separated by ':'); bench/big_module.py
// writes a 1.3 MB one. Freed memory is reused from one iteration to the next,
// so the figures leave out the page faults of a fresh process.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_modules.h"
#include "loader/xm_loader.h"

namespace {

void BM_LoadModule(benchmark::State& state, std::string path) {
    const std::vector<uint8_t> image = xm::bench::read_file(path);
    xm::LoadError error{};
    for (auto _ : state) {
        xm::Module* module = xm::load_from_image(image.data(), image.size(), &error);
        if (module == nullptr) {
            state.SkipWithError((path + ": " + error.message).c_str());
            return;
        }
        benchmark::DoNotOptimize(module->patterns);
        xm::module_free(module);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.size()));
    state.counters["image_KB"] = static_cast<double>(image.size()) / 1024.0;
}

void add_module(const std::string& path) {
    const std::string name = std::filesystem::path(path).stem().string();
    benchmark::RegisterBenchmark(("BM_LoadModule/" + name).c_str(), BM_LoadModule, path)
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
    for (const std::string& path : xm::bench::module_paths()) add_module(path);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
