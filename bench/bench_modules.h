// The modules the benchmarks run on: every shared module, the built-in
// module, and any extra files named in XM_BENCH_MODULES (separated by ':').
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace xm::bench {

// A file that cannot be opened comes back as an empty vector, just like an empty file, so callers
// can test only for emptiness.
inline std::vector<uint8_t> read_file(const std::string& path) {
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

inline std::vector<std::string> module_paths() {
    std::vector<std::string> paths;
    std::error_code error;
    // With the error code, a folder that cannot be opened yields an empty range instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(XM_SHARED_MODULES, error)) {
        if (entry.path().extension() == ".xm") paths.push_back(entry.path().string());
    }
    // Directory order is unspecified; sorting keeps the benchmark order stable. The built-in
    // module and the extras are appended afterwards, so they stay last.
    std::sort(paths.begin(), paths.end());
    const std::string builtin = std::string(XM_SOURCE_DIR) + "/resources/tarvolin.xm";
    if (std::filesystem::exists(builtin)) paths.push_back(builtin);
    if (const char* extra = std::getenv("XM_BENCH_MODULES")) {
        std::string list = extra;
        size_t from = 0;
        // Empty names are skipped: "a::b" gives a at 0, nothing at 2, b at 3, and from = 5 ends
        // the loop.
        while (from <= list.size()) {
            const size_t to = std::min(list.find(':', from), list.size());
            if (to > from) paths.push_back(list.substr(from, to - from));
            from = to + 1;
        }
    }
    return paths;
}

}  // namespace xm::bench
