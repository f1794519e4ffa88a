// A read cursor over a length-prefixed module block: 4 bytes of little-endian
// length L, then the L bytes of the image. The stream never writes or owns it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xm {

constexpr int kSeekSet = 0;
constexpr int kSeekCurrent = 1;
constexpr int kSeekEnd = 2;

struct MemoryStream {
    const uint8_t* base;  // first byte of the image
    uint32_t length;
    int32_t position;  // 0..length
};

// The largest image a block can hold: its length is said in 32 bits.
constexpr uint64_t kMaxBlockImageSize = 0xFFFFFFFF;

// Copies a bare module image into a new length-prefixed block from the
// platform heap. Null when the image is larger than a block can say (4 GiB
// or more) or the heap refuses; release the block with platform_free.
void* make_module_block(const void* image, size_t size);

// Opens a stream over `block`; the length comes from its first four bytes.
MemoryStream stream_open(const void* block);
// Opens a stream over a bare image of `length` bytes, as over a block that
// held it.
MemoryStream stream_open_image(const void* image, uint32_t length);
void stream_read(void* destination, uint32_t count, MemoryStream* stream);
void stream_seek(MemoryStream* stream, int32_t offset, int origin);

}  // namespace xm
