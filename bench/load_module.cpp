// Cost of loading a module, for every shared module, the built-in module and
// any extra files named in XM_BENCH_MODULES (separated by ':');
// bench/big_module.py writes a 1.3 MB one. BM_LoadModule loads the image in
// memory (load_from_image), BM_LoadModuleFromFile reads the file through the
// loader's source as xmrender does (load_from_source over pread, the file in
// the page cache); each then runs module_free. A module's storage is mapped
// afresh by every load, so its page faults (one per huge page for a large
// module) are in the figures, as in a fresh process; heap memory that parts
// outside the storage take is kept and reused from one iteration to the
// next (glibc would otherwise hand the top of its heap back after each
// free, depending on what ran before).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_modules.h"
#include "loader/xm_loader.h"

namespace {

void load_and_free(benchmark::State& state, const std::string& path, size_t size, auto&& load) {
    xm::LoadError error{};
    for (auto _ : state) {
        xm::Module* module = load(&error);
        if (module == nullptr) {
            state.SkipWithError((path + ": " + error.message).c_str());
            return;
        }
        benchmark::DoNotOptimize(module->patterns);
        xm::module_free(module);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
    state.counters["image_KB"] = static_cast<double>(size) / 1024.0;
}

void BM_LoadModule(benchmark::State& state, std::string path) {
    const std::vector<uint8_t> image = xm::bench::read_file(path);
    load_and_free(state, path, image.size(), [&](xm::LoadError* error) {
        return xm::load_from_image(image.data(), image.size(), error);
    });
}

bool read_at(void* context, uint64_t offset, void* destination, size_t count) {
    const int descriptor = *static_cast<int*>(context);
    auto* bytes = static_cast<uint8_t*>(destination);
    while (count > 0) {
        const ssize_t got = pread(descriptor, bytes, count, static_cast<off_t>(offset));
        if (got <= 0) return false;
        bytes += got;
        offset += static_cast<uint64_t>(got);
        count -= static_cast<size_t>(got);
    }
    return true;
}

void BM_LoadModuleFromFile(benchmark::State& state, std::string path) {
    int descriptor = open(path.c_str(), O_RDONLY);
    if (descriptor < 0) {
        state.SkipWithError((path + ": cannot open").c_str());
        return;
    }
    const auto size = static_cast<size_t>(std::filesystem::file_size(path));
    const xm::ModuleSource source{&descriptor, size, read_at};
    load_and_free(state, path, size,
                  [&](xm::LoadError* error) { return xm::load_from_source(source, error); });
    close(descriptor);
}

void add_module(const std::string& path) {
    const std::string name = std::filesystem::path(path).stem().string();
    benchmark::RegisterBenchmark(("BM_LoadModule/" + name).c_str(), BM_LoadModule, path)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_LoadModuleFromFile/" + name).c_str(), BM_LoadModuleFromFile, path)
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    for (const std::string& path : xm::bench::module_paths()) add_module(path);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
