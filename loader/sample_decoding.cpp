// Sample headers and sample data: everything is brought into one form at load
// time (16-bit values, counts in values, the loop-end partner stored), so the
// mixer needs no special case.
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
    const uint64_t wanted = uint64_t{length} * (sample->bits / 8);
    const int64_t left = bytes_left(*context);
    const uint32_t present = static_cast<uint32_t>(wanted <= static_cast<uint64_t>(left) ? wanted : left);
    if (present < wanted) note_cut(context);
    // One pass from the image into the buffer: the differences are summed
    // as they are read. Differences the image does not have are 0, so the
    // sum holds from there to the end.
    const uint8_t* bytes = stream->base + stream->position;
    stream->position += static_cast<int32_t>(present);
    int16_t* data = sample->data;
    uint32_t i = 0;
    if (sample->bits == 16) {
        uint16_t sum = 0;
        for (const uint32_t whole = present / 2; i < whole; ++i) {
            sum = static_cast<uint16_t>(sum + le16(bytes + 2 * i));
            data[i] = static_cast<int16_t>(sum);
        }
        // A value cut after its low byte keeps that byte.
        if (i < length && present % 2 != 0) {
            sum = static_cast<uint16_t>(sum + bytes[2 * i]);
            data[i++] = static_cast<int16_t>(sum);
        }
        for (; i < length; ++i) data[i] = static_cast<int16_t>(sum);
    } else {
        // The 8-bit sum, widened: every 8-bit value b is the 16-bit b x 256.
        uint8_t sum = 0;
        for (; i < present; ++i) {
            sum = static_cast<uint8_t>(sum + bytes[i]);
            data[i] = static_cast<int16_t>(static_cast<uint16_t>(sum) << 8);
        }
        for (; i < length; ++i) data[i] = static_cast<int16_t>(static_cast<uint16_t>(sum) << 8);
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
