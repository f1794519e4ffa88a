// The wave output device: plays one 16-bit PCM buffer in an endless loop from
// its start and tells how many bytes it has played. The header record and the
// format mirror what a classic wave output interface takes, without its types.
#pragma once

#include <cstdint>

namespace xm {

// An open device; what it points to is the platform's own business.
struct WaveDevice;
using WaveHandle = WaveDevice*;

constexpr uint16_t kWaveFormatPcm = 1;

// The output format, field for field as a WAVEFORMATEX.
struct WaveFormat {
    uint16_t format_tag;
    uint16_t channels;
    uint32_t samples_per_second;
    uint32_t average_bytes_per_second;
    uint16_t block_align;
    uint16_t bits_per_sample;
    uint16_t extra_size;
};

// Header flag bits, with the values a WAVEHDR uses.
constexpr uint32_t WAVE_HEADER_PREPARED = 2;
constexpr uint32_t WAVE_HEADER_BEGIN_LOOP = 4;
constexpr uint32_t WAVE_HEADER_END_LOOP = 8;

// The loop count of a buffer that repeats until it is reset.
constexpr uint32_t kWaveEndlessLoops = 0xFFFFFFFF;

// One buffer handed to the device, field for field as a WAVEHDR (the same
// order and widths), so a platform may hand it on as it is. `next` and
// `reserved` belong to the device.
struct WaveHeader {
    void* data;
    uint32_t buffer_length;  // bytes
    uint32_t bytes_recorded;
    uintptr_t user;
    uint32_t flags;  // WAVE_HEADER_* bits
    uint32_t loops;  // repetitions of a looping buffer; kWaveEndlessLoops: endless
    WaveHeader* next;
    uintptr_t reserved;
};

// Opens the default output for `format`; true and *device set when it opened.
// On failure *device is left as it was.
bool wave_open(WaveHandle* device, const WaveFormat& format);
// Readies `header` for wave_write; sets WAVE_HEADER_PREPARED when it did.
bool wave_prepare_header(WaveHandle device, WaveHeader* header);
// Starts playing the prepared buffer from its first byte at once; with
// WAVE_HEADER_BEGIN_LOOP | WAVE_HEADER_END_LOOP it repeats `loops` times
// without a gap.
bool wave_write(WaveHandle device, WaveHeader* header);
// Bytes played since the write, growing across repetitions of the buffer;
// a 32-bit count that wraps. 0 before any write.
uint32_t wave_get_position(WaveHandle device);
// Releases what prepare readied. May refuse while the buffer still plays;
// clears WAVE_HEADER_PREPARED only when it did not refuse.
bool wave_unprepare_header(WaveHandle device, WaveHeader* header);
// Stops playback; afterwards the device no longer reads the buffer. Null
// does nothing.
void wave_reset(WaveHandle device);
// Releases the device; null releases nothing.
void wave_close(WaveHandle device);

}  // namespace xm
