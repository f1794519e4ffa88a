// The one reader of module files for all tools: a file or standard input
// into a length-prefixed block, bounded by what the loader can take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace xm::cli {

// The memory stream reads no byte past 2 GiB - 1 of an image, so a larger
// input holds bytes the loader would silently leave out: the tools refuse
// it, from a regular file's size before reading and from a stream as soon
// as it passes the bound.
constexpr uint64_t kMaxModuleImageBytes = 0x7FFFFFFF;

struct ModuleInput {
    std::string name;  // for messages: the path, or "standard input" for "-"
    // 4 bytes of little-endian image length, then the image.
    std::unique_ptr<uint8_t[], void (*)(uint8_t*)> block{nullptr, nullptr};
    size_t image_size = 0;

    const uint8_t* image() const { return block.get() + 4; }
};

// Reads `path` ("-": standard input). False with `problem` set to a whole
// message (it begins with the input's name) when the input cannot be read,
// is too large, memory runs out, or a stream does not begin as an XM module
// (so an endless stream is not read to its bound first).
bool read_module_input(const std::string& path, ModuleInput& input, std::string& problem);

}  // namespace xm::cli
