// Pieces of the XM loader shared by its files: little-endian fields, exact
// seeks, the memory budget of one load, the part of the module being read
// and the failure reason.
#pragma once

#include <cstddef>
#include <cstdint>

#include "loader/memory_stream.h"
#include "loader/module.h"
#include "loader/xm_loader.h"

namespace xm::loader_detail {

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Bytes of pattern cells and of sample data that one load has handed out.
struct LoadBudget {
    uint64_t cell_bytes = 0;
    uint64_t sample_bytes = 0;
};

// The part of the module a load is reading, so that an image that ends early
// can be told about by the part it ends in.
enum class ModulePart : uint8_t { kHeader, kPattern, kInstrument, kSampleData };

struct PartPlace {
    ModulePart part = ModulePart::kHeader;
    int32_t number = 0;  // pattern (from 0) or instrument (from 1)
    int32_t sample = 0;  // slot from 1, for kSampleData
    int64_t start = 0;   // image offset where the part begins
};

// One load: its stream, budget and reason, and where the image ended when it
// ended before the module did.
struct LoadContext {
    MemoryStream* stream;
    LoadError* error;
    LoadBudget budget{};
    PartPlace place{};
    bool cut = false;
    PartPlace cut_place{};
};

// The offset past the last byte the stream can deliver: the position is a
// signed 32-bit offset, so at most 2 GiB of an image are read.
inline int64_t readable_end(const LoadContext& context) {
    return context.stream->length > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : context.stream->length;
}
inline int64_t bytes_left(const LoadContext& context) {
    return readable_end(context) - context.stream->position;
}

// From here on reads belong to `part`.
void enter_part(LoadContext* context, ModulePart part, int32_t number, int32_t sample = 0);
// Records, once, that the image ended in the part being read.
void note_cut(LoadContext* context);
// Tells where the image ended, into `text` ("inside pattern 3", ...).
void describe_cut(const LoadContext& context, char* text, size_t size);

// Reads `count` bytes into `destination` after zeroing it, so bytes past the
// end of the image read as zeros.
void read_zero_filled(void* destination, uint32_t count, LoadContext* context);
// Moves to an exact offset from the image start, held to 0..length.
void seek_exact(LoadContext* context, int64_t target);

void set_error(LoadError* error, const char* format, ...);

// Reads one 40-byte sample header into `sample` and brings it into the
// loaded form, all counts in values.
void read_sample_header(Sample* sample, LoadContext* context);
// Reads and decodes the data of one sample whose buffer exists.
void read_sample_data(Sample* sample, LoadContext* context);

}  // namespace xm::loader_detail
