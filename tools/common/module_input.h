// The one reader of module files for all tools: a file or standard input
// into a length-prefixed block, bounded by what the loader can take; or a
// regular file kept open for the loader to read piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "loader/xm_loader.h"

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
    // A regular file that open_module_input keeps open instead of reading
    // it: its size and time of change when opened, and why a read of it
    // failed (an errno, or kBecameShorter).
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{nullptr, nullptr};
    uint64_t file_size = 0;
    int64_t file_changed_ns = 0;
    int read_error = 0;

    const uint8_t* image() const { return block.get() + 4; }
};

constexpr int kBecameShorter = -1;

// Reads `path` ("-": standard input). False with `problem` set to a whole
// message (it begins with the input's name) when the input cannot be read,
// is too large, memory runs out, or a stream does not begin as an XM module
// (so an endless stream is not read to its bound first).
bool read_module_input(const std::string& path, ModuleInput& input, std::string& problem);
// The same, but a regular file is only opened and kept in `input.file`, to
// be read piece by piece by the loader, so that its image is never held
// whole; its bytes are those of its size when it was opened.
bool open_module_input(const std::string& path, ModuleInput& input, std::string& problem);
// The loader's source over the open file of `input`.
ModuleSource module_source(ModuleInput& input);
// Reads the whole image of the open file into `input.block`, for what needs
// the image itself; false with `problem` set when it cannot be read or the
// file is not as it was when it was opened. True at once with a block.
bool read_file_image(ModuleInput& input, std::string& problem);
// The message for a failed read of the open file.
std::string read_problem(const ModuleInput& input);

// Loads the song of an opened input, from its file or from its block. Null
// with `problem` set to a whole message; `note` tells where a file that
// ends early ended. Inline, so each tool takes the loader it is linked with.
inline Module* load_module_input(ModuleInput& input, std::string& note, std::string& problem) {
    LoadError error{};
    Module* module = input.file != nullptr ? load_from_source(module_source(input), &error)
                                           : load_from_image(input.image(), input.image_size, &error);
    if (module == nullptr) {
        problem = input.read_error != 0 ? read_problem(input) : input.name + ": " + error.message;
        return nullptr;
    }
    note = error.note;
    return module;
}

}  // namespace xm::cli
