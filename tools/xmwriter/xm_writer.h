// Writes XM module images from a plain description, for tests, fixtures and
// the composer of the built-in module. Depends on nothing but the standard
// library. Every count and size field the reader trusts can be overridden, so
// hostile images are as easy to make as valid ones.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xm {

// One cell as the tracker shows it. Note 97 is key-off.
struct XmCell {
    uint8_t note = 0;
    uint8_t instrument = 0;
    uint8_t volume_column = 0;
    uint8_t effect_type = 0;
    uint8_t effect_param = 0;
};

enum class XmCellCoding : uint8_t {
    kPacked,  // like the tracker: full 5-byte form when all fields are set, else a flag byte
    kFull,    // every cell as 5 raw bytes (a note of 128 or more then reads as a flag byte)
    kNoData,  // packed size 0 and no cell data: every cell empty
};

struct XmPatternDesc {
    uint16_t row_count = 64;
    std::vector<XmCell> cells;  // row-major, row_count x channel_count; missing cells are empty
    XmCellCoding coding = XmCellCoding::kPacked;
    std::optional<uint16_t> packed_size_field;  // written instead of the true data size
};

struct XmEnvelopePoint {
    uint16_t tick = 0;
    uint16_t value = 0;
};

struct XmEnvelopeDesc {
    std::vector<XmEnvelopePoint> points;       // the first 12 are written
    std::optional<uint8_t> point_count_field;  // written instead of points.size()
    uint8_t sustain_point = 0;
    uint8_t loop_start = 0;
    uint8_t loop_end = 0;
    uint8_t type = 0;  // 1 on, 2 sustain, 4 loop
};

enum class XmLoop : uint8_t { kNone = 0, kForward = 1, kPingPong = 2 };

struct XmSampleDesc {
    std::string name;
    // Sample values; 8-bit samples use -128..127. The writer difference-codes them.
    std::vector<int16_t> values;
    bool sixteen_bit = false;
    XmLoop loop = XmLoop::kNone;
    uint32_t loop_start = 0;   // in values
    uint32_t loop_length = 0;  // in values
    uint8_t volume = 64;
    int8_t finetune = 0;
    uint8_t panning = 128;
    int8_t relative_note = 0;
    // Overrides for hostile images; byte counts exactly as they stand in the file.
    std::optional<uint32_t> length_field;
    std::optional<uint32_t> loop_start_field;
    std::optional<uint32_t> loop_length_field;
    std::optional<uint8_t> type_field;
    std::optional<std::vector<uint8_t>> raw_data;  // written instead of the coded values
};

struct XmInstrumentDesc {
    std::string name;
    uint8_t type = 0;
    std::vector<XmSampleDesc> samples;
    std::array<uint8_t, 96> note_sample_map{};
    XmEnvelopeDesc volume_envelope;
    XmEnvelopeDesc panning_envelope;
    uint8_t vibrato_type = 0;
    uint8_t vibrato_sweep = 0;
    uint8_t vibrato_depth = 0;
    uint8_t vibrato_rate = 0;
    uint16_t fadeout = 0;
    // Header size N; by default 263 with samples and 29 without. The header
    // fields are cut off or zero-padded to N bytes.
    std::optional<uint32_t> header_size;
    std::optional<uint16_t> sample_count_field;  // written instead of samples.size()
    uint32_t sample_header_size = 40;
};

struct XmSong {
    std::string name;
    std::string tracker_name = "xm_writer";
    uint16_t version = 0x0104;
    uint32_t header_size = 276;  // counted from offset 60; the bytes past the order table are zero
    uint16_t channel_count = 4;
    uint16_t restart_position = 0;
    uint16_t flags = 1;  // bit 0: linear frequency table
    uint16_t speed = 6;
    uint16_t bpm = 125;
    std::vector<uint8_t> orders;  // up to 256 written
    std::vector<XmPatternDesc> patterns;
    std::vector<XmInstrumentDesc> instruments;
    std::optional<uint16_t> song_length_field;       // written instead of orders.size()
    std::optional<uint16_t> pattern_count_field;     // written instead of patterns.size()
    std::optional<uint16_t> instrument_count_field;  // written instead of instruments.size()
};

// The XM image of `song`.
std::vector<uint8_t> write_xm(const XmSong& song);
// The coded cells of one pattern (what follows its 9-byte header).
std::vector<uint8_t> encode_cells(const XmPatternDesc& pattern, uint16_t channel_count);
// The stored sample bytes: differences of the values, 8- or 16-bit little-endian.
std::vector<uint8_t> encode_sample_data(const std::vector<int16_t>& values, bool sixteen_bit);
// An image as the length-prefixed block the player loads (make_module_block):
// 4 bytes of little-endian length, then the image. Empty when the image is
// too large for a block.
std::vector<uint8_t> make_block(const std::vector<uint8_t>& image);
std::vector<uint8_t> make_block(const void* image, size_t size);

}  // namespace xm
