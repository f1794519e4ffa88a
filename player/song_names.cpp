/*
 * Collects the song, tracker, instrument and sample names from a raw module image. The image is
 * walked by the sizes stored in it, past the header and the patterns to the instruments, while the
 * loaded module supplies the instrument and sample counts. Reads are bounded by the image size, so
 * a truncated image yields shorter or empty names.
 */
#include "player/song_names.h"

#include "loader/loader_internals.h"

namespace xm {

namespace {

using loader_detail::kHeaderStart;
using loader_detail::kSampleHeaderSize;
constexpr size_t kSongNameOffset = loader_detail::kMagicSize;  // the name follows the magic
constexpr size_t kNameLength = 20;
constexpr size_t kTrackerNameOffset = kSongNameOffset + kNameLength + 1;  // after the name's 0x1A
constexpr size_t kItemNameLength = 22;
constexpr size_t kInstrumentNameOffset = 4;
constexpr size_t kSampleNameOffset = 18;

}  // namespace

// Stops at a zero byte, after `length` bytes or at the image end. Trailing spaces go last, so the
// bytes "AB", 0x01, space give "AB?".
std::string module_text(const uint8_t* image, size_t size, uint64_t offset, size_t length) {
    std::string text;
    for (uint64_t i = offset; i < offset + length && i < size; ++i) {
        const uint8_t c = image[i];
        if (c == 0) break;
        text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

namespace {

// Little-endian: bytes 34 12 give 0x1234. A field not wholly inside the image reads as 0.
uint64_t u16_at(const uint8_t* image, size_t size, uint64_t offset) {
    return offset + 2 <= size ? uint64_t{image[offset]} | uint64_t{image[offset + 1]} << 8 : 0;
}

uint64_t u32_at(const uint8_t* image, size_t size, uint64_t offset) {
    return offset + 4 <= size ? u16_at(image, size, offset) | u16_at(image, size, offset + 2) << 16 : 0;
}

}  // namespace

SongNames read_song_names(const uint8_t* image, size_t size, const Module& module) {
    SongNames names;
    names.song = module_text(image, size, kSongNameOffset, kNameLength);
    names.tracker = module_text(image, size, kTrackerNameOffset, kNameLength);
    const int32_t instruments = module.instruments != nullptr ? module.instrument_count : 0;
    names.instruments.resize(static_cast<size_t>(instruments > 0 ? instruments : 0));
    names.samples.resize(names.instruments.size());

    uint64_t at = kHeaderStart + u32_at(image, size, kHeaderStart);
    const uint64_t patterns = u16_at(image, size, kHeaderStart + 10);
    for (uint64_t p = 0; p < patterns && at < size; ++p) {
        // The stored header size plus the packed data size at offset 7 leads to the next pattern.
        at += u32_at(image, size, at) + u16_at(image, size, at + 7);
    }
    for (int32_t i = 0; i < instruments; ++i) {
        const Instrument& instrument = module.instruments[i];
        names.instruments[i] = module_text(image, size, at + kInstrumentNameOffset, kItemNameLength);
        const uint64_t header_size = u32_at(image, size, at);
        uint64_t sample_at = at + header_size;
        uint64_t data = 0;
        for (int32_t s = 0; s < instrument.sample_count; ++s) {
            names.samples[i].push_back(
                module_text(image, size, sample_at + kSampleNameOffset, kItemNameLength));
            // All sample headers precede the sample data, so lengths are summed: two samples of
            // 100 and 50 bytes put the next instrument 150 bytes after the second header.
            data += u32_at(image, size, sample_at);
            sample_at += kSampleHeaderSize;
        }
        at = instrument.sample_count > 0 ? sample_at + data : at + header_size;
        // Later instruments keep their empty names and empty sample lists.
        if (at >= size) break;
    }
    return names;
}

}  // namespace xm
