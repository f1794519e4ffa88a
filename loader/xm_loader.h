// The XM parser and the release of a loaded module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "loader/memory_stream.h"
#include "loader/module.h"

namespace xm {

// Why the last load_from_memory failed; "" after a success.
struct LoadError {
    char message[128];
    // After a success: where the image ended when it ended before the module
    // did ("the module ends after 900 bytes, inside pattern 2; ..."), else "".
    char note[192];
};

// A safety limit against hostile headers: a load fails when its pattern cells,
// or its decoded sample data, would take more than load_memory_limit bytes.
constexpr uint64_t kDefaultLoadMemoryLimit = uint64_t{256} << 20;
extern uint64_t load_memory_limit;

// Loads the length-prefixed block. Returns the module, or null when the block
// holds no loadable module; `error`, when given, then tells why.
Module* load_from_memory(const void* block, LoadError* error = nullptr);
// Loads a bare image of `size` bytes, read where it lies: the same rules and
// the same module as load_from_memory on a block holding the image. Null
// also for an image of 4 GiB or more, whose length no block can say.
Module* load_from_image(const void* image, size_t size, LoadError* error = nullptr);
// Where a load reads an image that is not in memory (a file): `read` copies
// `count` bytes from `offset` (offset + count <= size) into `destination`,
// false when they could not all be read.
struct ModuleSource {
    void* context;
    uint64_t size;  // bytes of the image
    bool (*read)(void* context, uint64_t offset, void* destination, size_t count);
};
// Loads the image that `source` reads, a stretch at a time: the same rules
// and the same module as load_from_image on the whole image, which is never
// held. Sample data goes straight into the samples' buffers and is decoded
// there. A failed read fails the load ("the module could not be read").
Module* load_from_source(const ModuleSource& source, LoadError* error = nullptr);
// Fills a zero-filled module from the stream; nonzero on success. After a
// failure the module is partly built and goes to module_free.
int module_load(Module* module, MemoryStream* stream, LoadError* error = nullptr);
// Stops playback, waits for the mixer thread and releases the module with
// everything it owns. False when given no module.
bool module_free(Module* module);

}  // namespace xm
