// Pieces of the XM loader shared by its files: little-endian fields, exact
// seeks, the memory budget of one load and the failure reason.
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

// Reads `count` bytes into `destination` after zeroing it, so bytes past the
// end of the image read as zeros.
void read_zero_filled(void* destination, uint32_t count, MemoryStream* stream);
// Moves to an exact offset from the image start, held to 0..length.
void seek_exact(MemoryStream* stream, int64_t target);

// Bytes of pattern cells and of sample data that one load has handed out.
struct LoadBudget {
    uint64_t cell_bytes = 0;
    uint64_t sample_bytes = 0;
};

void set_error(LoadError* error, const char* format, ...);

// Reads one 40-byte sample header into `sample` and brings it into the
// loaded form, all counts in values.
void read_sample_header(Sample* sample, MemoryStream* stream);
// Reads and decodes the data of one sample whose buffer exists.
void read_sample_data(Sample* sample, MemoryStream* stream);

}  // namespace xm::loader_detail
