// Sample headers and sample data: everything is brought into one form at load
// time (16-bit values, counts in values, the loop-end partner stored), so the
// mixer needs no special case.
#include <bit>
#include <cstring>

#include "loader/loader_internals.h"

namespace xm::loader_detail {
namespace {

constexpr uint32_t kSampleHeaderSize = 40;
constexpr uint8_t kTypeForward = 0x01;
constexpr uint8_t kTypePingPong = 0x02;
constexpr uint8_t kType16Bit = 0x10;

}  // namespace

void read_sample_header(Sample* sample, LoadContext* context) {
    uint8_t h[kSampleHeaderSize];
    read_zero_filled(h, sizeof h, context);
    sample->length = le32(h);
    sample->loop_start = le32(h + 4);
    sample->loop_length = le32(h + 8);
    sample->volume = h[12];
    sample->finetune = static_cast<int8_t>(h[13]);
    const uint8_t type = h[14];

    sample->loop_mode = kLoopNone;
    sample->bits = 8;
    if (type & kTypeForward) sample->loop_mode = kLoopForward;
    if (type & kTypePingPong) sample->loop_mode = kLoopPingPong;
    if (type & kType16Bit) sample->bits = 16;
    if (sample->loop_mode == kLoopNone) {
        sample->loop_start = 0;
        sample->loop_length = sample->length;
    }
    if (sample->bits == 16) {
        sample->length >>= 1;
        sample->loop_start >>= 1;
        sample->loop_length >>= 1;
    }
    if (sample->loop_length == 0) {
        sample->loop_start = 0;
        sample->loop_length = sample->length;
        sample->loop_mode = kLoopNone;
    }
    // A loop may not run past the sample: it is cut at the end, or dropped when
    // it starts there, so the loop-end value stays inside the buffer.
    uint64_t end = static_cast<uint64_t>(sample->loop_start) + sample->loop_length;
    if (end > sample->length) {
        if (sample->loop_start >= sample->length) {
            sample->loop_mode = kLoopNone;
            sample->loop_start = 0;
            sample->loop_length = sample->length;
        } else {
            sample->loop_length = sample->length - sample->loop_start;
        }
    }

    sample->panning = h[15];
    sample->relative_note = static_cast<int8_t>(h[16]);
}

void read_sample_data(Sample* sample, LoadContext* context) {
    MemoryStream* stream = context->stream;
    const uint32_t length = sample->length;
    if (uint64_t{length} * (sample->bits / 8) > static_cast<uint64_t>(bytes_left(*context)))
        note_cut(context);
    int16_t* data = sample->data;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(data);
    // The buffer is zero-filled, so bytes the image does not have read as 0.
    if (sample->bits == 16) {
        stream_read(bytes, length * 2, stream);
        // The file's values are little-endian: in place already on such a host.
        if constexpr (std::endian::native != std::endian::little) {
            for (uint32_t i = 0; i < length; ++i) {
                data[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
            }
        }
        uint16_t sum = 0;
        for (uint32_t i = 0; i < length; ++i) {
            sum = static_cast<uint16_t>(sum + static_cast<uint16_t>(data[i]));
            data[i] = static_cast<int16_t>(sum);
        }
    } else {
        stream_read(bytes, length, stream);
        // The differences sum in 8 bits first; widening in place then runs
        // backwards, as value i lies at or after byte i.
        uint8_t sum = 0;
        for (uint32_t i = 0; i < length; ++i) {
            sum = static_cast<uint8_t>(sum + bytes[i]);
            bytes[i] = sum;
        }
        for (uint32_t i = length; i-- > 0;) {
            data[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[i]) << 8);
        }
    }
    sample->bits = 16;

    const uint32_t end = sample->loop_start + sample->loop_length;
    if (sample->loop_mode == kLoopForward) {
        data[end] = data[sample->loop_start];
    } else if (sample->loop_mode == kLoopPingPong) {
        data[end] = data[end - 1];
    }
}

}  // namespace xm::loader_detail
