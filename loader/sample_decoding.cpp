// Sample headers and sample data: everything is brought into one form at load
// time (16-bit values, counts in values, the loop-end partner stored), so the
// mixer needs no special case.
#include <cstring>

#include "loader/loader_internals.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define XM_WIDE_SUMS 1
#endif

namespace xm::loader_detail {

bool wide_sample_sums = true;

namespace {

constexpr uint8_t kTypeForward = 0x01;
constexpr uint8_t kTypePingPong = 0x02;
constexpr uint8_t kType16Bit = 0x10;

#if defined(__SSE2__)
// Running sums of the eight 16-bit lanes. The sum carried in from earlier
// lanes is added afterwards, and the carry grows by each group's total, so
// only one addition per group waits for the group before.
inline __m128i running_sums(__m128i x) {
    x = _mm_add_epi16(x, _mm_slli_si128(x, 2));
    x = _mm_add_epi16(x, _mm_slli_si128(x, 4));
    return _mm_add_epi16(x, _mm_slli_si128(x, 8));
}
inline __m128i last_lane_everywhere(__m128i x) {
    const __m128i high = _mm_shufflehi_epi16(x, 0xFF);
    return _mm_unpackhi_epi64(high, high);
}
#endif

#if defined(XM_WIDE_SUMS)
// Running sums of the 32 lanes of a 512-bit group: within each 128-bit
// quarter first, then each quarter adds the last sum of the one before it,
// and then of the one two before that.
__attribute__((target("avx512f,avx512bw"))) inline __m512i wide_running_sums(__m512i x) {
    x = _mm512_add_epi16(x, _mm512_bslli_epi128(x, 2));
    x = _mm512_add_epi16(x, _mm512_bslli_epi128(x, 4));
    x = _mm512_add_epi16(x, _mm512_bslli_epi128(x, 8));
    const __m512i last_before = _mm512_set_epi16(23, 23, 23, 23, 23, 23, 23, 23, 15, 15, 15, 15, 15, 15, 15,
                                                 15, 7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 0, 0, 0, 0, 0, 0);
    x = _mm512_mask_add_epi16(x, 0xFFFFFF00u, x, _mm512_permutexvar_epi16(last_before, x));
    const __m512i last_two_before = _mm512_set_epi16(15, 15, 15, 15, 15, 15, 15, 15, 7, 7, 7, 7, 7, 7, 7, 7,
                                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    return _mm512_mask_add_epi16(x, 0xFFFF0000u, x, _mm512_permutexvar_epi16(last_two_before, x));
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i wide_last_lane_everywhere(__m512i x) {
    return _mm512_permutexvar_epi16(_mm512_set1_epi16(31), x);
}

// sum_sixteen_bit and sum_eight_bit 32 values at a time, up to the last
// whole group; `*done` is where they stopped.
__attribute__((target("avx512f,avx512bw"))) uint16_t wide_sixteen_bit(const uint8_t* bytes, int16_t* values,
                                                                      uint32_t count, uint16_t sum,
                                                                      uint32_t* done) {
    __m512i carry = _mm512_set1_epi16(static_cast<int16_t>(sum));
    uint32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m512i sums = wide_running_sums(_mm512_loadu_si512(bytes + 2 * i));
        _mm512_storeu_si512(values + i, _mm512_add_epi16(sums, carry));
        carry = _mm512_add_epi16(carry, wide_last_lane_everywhere(sums));
    }
    *done = i;
    return i == 0 ? sum : static_cast<uint16_t>(values[i - 1]);
}

__attribute__((target("avx512f,avx512bw"))) uint8_t wide_eight_bit(const uint8_t* bytes, int16_t* values,
                                                                   uint32_t count, uint8_t sum,
                                                                   uint32_t* done) {
    __m512i carry = _mm512_set1_epi16(static_cast<int16_t>(sum << 8));
    uint32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m512i b =
            _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i)));
        const __m512i sums = wide_running_sums(_mm512_slli_epi16(b, 8));
        _mm512_storeu_si512(values + i, _mm512_add_epi16(sums, carry));
        carry = _mm512_add_epi16(carry, wide_last_lane_everywhere(sums));
    }
    *done = i;
    return i == 0 ? sum : static_cast<uint8_t>(static_cast<uint16_t>(values[i - 1]) >> 8);
}

// Asked once at start, as the cell decoder asks, for the same reasons.
bool detect_wide_sums() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}
const bool kSumsWide = detect_wide_sums();

bool sums_wide() { return kSumsWide; }
#endif

// The values of `count` 16-bit little-endian differences from `sum` on;
// `bytes` may be `values` itself, as every group is read before it is
// written. Returns the last sum.
uint16_t sum_sixteen_bit(const uint8_t* bytes, int16_t* values, uint32_t count, uint16_t sum) {
    uint32_t i = 0;
#if defined(XM_WIDE_SUMS)
    if (wide_sample_sums && count >= 32 && sums_wide()) {
        sum = wide_sixteen_bit(bytes, values, count, sum, &i);
        bytes += 2 * i;
        values += i;
        count -= i;
        i = 0;
    }
#endif
#if defined(__SSE2__)
    if (count >= 8) {
        __m128i carry = _mm_set1_epi16(static_cast<int16_t>(sum));
        for (; i + 8 <= count; i += 8) {
            const __m128i sums =
                running_sums(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 2 * i)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(values + i), _mm_add_epi16(sums, carry));
            carry = _mm_add_epi16(carry, last_lane_everywhere(sums));
        }
        sum = static_cast<uint16_t>(values[i - 1]);
    }
#endif
    for (; i < count; ++i) {
        sum = static_cast<uint16_t>(sum + le16(bytes + 2 * i));
        values[i] = static_cast<int16_t>(sum);
    }
    return sum;
}

// The values of `count` 8-bit differences, each the high byte of its 16-bit
// value (b x 256): the 16-bit sum of those is the 8-bit sum times 256.
// `bytes` may lie in `values` at or past its byte `count`: a group of
// differences (16, or 32 where AVX-512 sums them) is read before its values
// (32 or 64 bytes) are written, which then end before the first difference
// not yet read. Returns the last 8-bit sum.
uint8_t sum_eight_bit(const uint8_t* bytes, int16_t* values, uint32_t count, uint8_t sum) {
    uint32_t i = 0;
#if defined(XM_WIDE_SUMS)
    if (wide_sample_sums && count >= 32 && sums_wide()) {
        sum = wide_eight_bit(bytes, values, count, sum, &i);
        bytes += i;
        values += i;
        count -= i;
        i = 0;
    }
#endif
#if defined(__SSE2__)
    if (count >= 16) {
        const __m128i zero = _mm_setzero_si128();
        __m128i carry = _mm_set1_epi16(static_cast<int16_t>(sum << 8));
        for (; i + 16 <= count; i += 16) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            const __m128i low = running_sums(_mm_unpacklo_epi8(zero, b));
            const __m128i high = running_sums(_mm_unpackhi_epi8(zero, b));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(values + i), _mm_add_epi16(low, carry));
            carry = _mm_add_epi16(carry, last_lane_everywhere(low));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(values + i + 8), _mm_add_epi16(high, carry));
            carry = _mm_add_epi16(carry, last_lane_everywhere(high));
        }
        sum = static_cast<uint8_t>(static_cast<uint16_t>(values[i - 1]) >> 8);
    }
#endif
    for (; i < count; ++i) {
        sum = static_cast<uint8_t>(sum + bytes[i]);
        values[i] = static_cast<int16_t>(static_cast<uint16_t>(sum) << 8);
    }
    return sum;
}

// The stored bytes of a sample: where they lie in an image in memory, or
// read from the source into the sample's own buffer. Sixteen-bit data goes
// to its start and is summed in place; 8-bit data goes past its first
// `length` + 16 bytes, far enough ahead that the wider values never
// overtake it (the buffer holds 2 x length + 16 bytes).
const uint8_t* stored_bytes(LoadContext* context, Sample* sample, uint32_t present) {
    if (context->source == nullptr) return context->image + context->position;
    uint8_t* buffer = reinterpret_cast<uint8_t*>(sample->data);
    uint8_t* bytes = sample->bits == 16 ? buffer : buffer + sample->length + 2 * kSampleSlack;
    fetch(context, context->position, bytes, present);
    return bytes;
}

}  // namespace

void read_sample_header(Sample* sample, LoadContext* context) {
    uint8_t h[kSampleHeaderSize];
    read_zero_filled(h, sizeof h, context);
    decode_sample_header(h, sample);
}

void decode_sample_header(const uint8_t* h, Sample* sample) {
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
    const uint32_t length = sample->length;
    const uint64_t wanted = uint64_t{length} * (sample->bits / 8);
    const int64_t left = bytes_left(*context);
    const uint32_t present = static_cast<uint32_t>(wanted <= static_cast<uint64_t>(left) ? wanted : left);
    if (present < wanted) note_cut(context);
    // One pass over the stored bytes: the differences are summed as they
    // are read. Differences the image does not have are 0, so the sum holds
    // from there to the end.
    const uint8_t* bytes = stored_bytes(context, sample, present);
    context->position += present;
    int16_t* data = sample->data;
    uint32_t i;
    if (sample->bits == 16) {
        i = present / 2;
        uint16_t sum = sum_sixteen_bit(bytes, data, i, 0);
        // A value cut after its low byte keeps that byte.
        if (i < length && present % 2 != 0) {
            sum = static_cast<uint16_t>(sum + bytes[2 * i]);
            data[i++] = static_cast<int16_t>(sum);
        }
        for (; i < length; ++i) data[i] = static_cast<int16_t>(sum);
    } else {
        const uint8_t sum = sum_eight_bit(bytes, data, present, 0);
        for (i = present; i < length; ++i) data[i] = static_cast<int16_t>(static_cast<uint16_t>(sum) << 8);
    }
    sample->bits = 16;
    // The slack may have held stored bytes.
    std::memset(data + length, 0, kSampleSlack * sizeof(int16_t));

    const uint32_t end = sample->loop_start + sample->loop_length;
    if (sample->loop_mode == kLoopForward) {
        data[end] = data[sample->loop_start];
    } else if (sample->loop_mode == kLoopPingPong) {
        data[end] = data[end - 1];
    }
}

}  // namespace xm::loader_detail
