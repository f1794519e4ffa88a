#include "loader/memory_stream.h"

#include <cstring>
#include <limits>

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

MemoryStream stream_open(const void* block) {
    MemoryStream stream{};
    if (block == nullptr) return stream;
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    stream.base = bytes + 4;
    stream.length = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                    static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    stream.position = 0;
    return stream;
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
