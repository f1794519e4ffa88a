#include "loader/memory_stream.h"

#include <cstring>
#include <limits>

#include "platform/heap.h"

namespace xm {
namespace {

// The position is a signed 32-bit offset, so an image is read at most up to
// 2 GiB; no module comes near that.
int64_t readable_length(const MemoryStream& stream) {
    return stream.length > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())
               ? std::numeric_limits<int32_t>::max()
               : static_cast<int64_t>(stream.length);
}

}  // namespace

void* make_module_block(const void* image, size_t size) {
    // The length must fit the prefix, and the block must fit a size_t.
    if (uint64_t{size} > kMaxBlockImageSize || size > std::numeric_limits<size_t>::max() - 4) return nullptr;
    if (image == nullptr && size != 0) return nullptr;
    auto* block = static_cast<uint8_t*>(platform_alloc_zeroed(size + 4));
    if (block == nullptr) return nullptr;
    const uint32_t length = static_cast<uint32_t>(size);
    for (int i = 0; i < 4; ++i) block[i] = static_cast<uint8_t>(length >> (8 * i));
    if (size != 0) std::memcpy(block + 4, image, size);
    return block;
}

MemoryStream stream_open(const void* block) {
    if (block == nullptr) return MemoryStream{};
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    const uint32_t length = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                            static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return stream_open_image(bytes + 4, length);
}

MemoryStream stream_open_image(const void* image, uint32_t length) {
    return MemoryStream{static_cast<const uint8_t*>(image), length, 0};
}

void stream_read(void* destination, uint32_t count, MemoryStream* stream) {
    if (stream == nullptr) return;
    int64_t remaining = readable_length(*stream) - stream->position;
    if (remaining <= 0) return;
    uint32_t n = count < remaining ? count : static_cast<uint32_t>(remaining);
    int32_t old_position = stream->position;
    stream->position += static_cast<int32_t>(n);
    if (n != 0) std::memcpy(destination, stream->base + old_position, n);
}

void stream_seek(MemoryStream* stream, int32_t offset, int origin) {
    if (stream == nullptr) return;
    int64_t target;
    switch (origin) {
        case kSeekSet:
            target = offset;
            break;
        case kSeekCurrent:
            target = static_cast<int64_t>(stream->position) + offset;
            break;
        case kSeekEnd:
            target = static_cast<int64_t>(stream->length) + offset;
            break;
        default:
            return;
    }
    int64_t end = readable_length(*stream);
    if (target > end) target = end;
    // A target before the image holds at its first byte, so no read starts before base.
    if (target < 0) target = 0;
    stream->position = static_cast<int32_t>(target);
}

}  // namespace xm
