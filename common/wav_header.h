// The canonical 44-byte header of a WAV file, as both the capture of the
// silent device and the renderer's files begin.
#pragma once

#include <cstdint>
#include <cstring>

namespace xm {

constexpr uint32_t kWavHeaderBytes = 44;
constexpr uint16_t kWavFormatPcm = 1;
constexpr uint16_t kWavFormatFloat = 3;

struct WavLayout {
    uint16_t format_tag;  // kWavFormatPcm or kWavFormatFloat
    uint16_t channels;
    uint32_t rate;
    uint16_t bits_per_sample;
};

namespace wav_detail {

inline void put_u16(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

inline void put_u32(uint8_t* out, uint32_t value) {
    put_u16(out, value & 0xFFFF);
    put_u16(out + 2, value >> 16);
}

}  // namespace wav_detail

// The RIFF size saturates where the data leaves no room for the rest.
inline void write_wav_header(uint8_t out[kWavHeaderBytes], const WavLayout& layout, uint32_t data_bytes) {
    using wav_detail::put_u16;
    using wav_detail::put_u32;
    const uint32_t frame_bytes = uint32_t{layout.channels} * layout.bits_per_sample / 8;
    std::memcpy(out, "RIFF", 4);
    put_u32(out + 4, data_bytes > 0xFFFFFFFFu - 36 ? 0xFFFFFFFFu : data_bytes + 36);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    put_u32(out + 16, 16);
    put_u16(out + 20, layout.format_tag);
    put_u16(out + 22, layout.channels);
    put_u32(out + 24, layout.rate);
    put_u32(out + 28, layout.rate * frame_bytes);
    put_u16(out + 32, frame_bytes);
    put_u16(out + 34, layout.bits_per_sample);
    std::memcpy(out + 36, "data", 4);
    put_u32(out + 40, data_bytes);
}

}  // namespace xm
