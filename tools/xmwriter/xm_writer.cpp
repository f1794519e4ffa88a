/*
 * Builds the bytes of an XM module in memory from a description of the song. write_xm() emits the
 * fixed header, then the patterns, then the instruments, each followed by its sample headers and
 * sample data. Counts and sizes are worked out from the described content unless an optional field
 * overrides them. An override changes the number stored but not the data written, so an image can
 * be made to contradict itself. make_block() wraps a finished image in a module block.
 */
#include "tools/xmwriter/xm_writer.h"

#include <algorithm>

#include "loader/memory_stream.h"
#include "platform/heap.h"

namespace xm {
namespace {

// Appends little-endian values to a vector that it refers to but does not own, so the vector must
// outlive the writer. Values wider than their field lose the upper bits.
class ByteWriter {
  public:
    explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}
    void u8(uint32_t v) { out_.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v) {
        u8(v & 0xFF);
        u8((v >> 8) & 0xFF);
    }
    void u32(uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    // Writes `size` bytes of `text`, padded with zeros or cut off.
    void text(const std::string& text, size_t size) {
        for (size_t i = 0; i < size; ++i) u8(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
    }
    void bytes(const std::vector<uint8_t>& data) { out_.insert(out_.end(), data.begin(), data.end()); }
    void zeros(size_t count) { out_.insert(out_.end(), count, 0); }

  private:
    std::vector<uint8_t>& out_;
};

// Size 4, name 22, type 1 and sample count 2 bytes.
constexpr size_t kInstrumentFieldsWithoutSamples = 29;
// With a 96-entry note map, the fields written for an instrument with samples take 241 bytes. The
// resize in write_instrument() fills the rest with zeros.
constexpr uint32_t kDefaultInstrumentHeaderSize = 263;

// In the packed form a flag byte has bit 7 set and one of bits 0 to 4 for each nonzero field,
// which follow in order. Note 49 with instrument 1 and nothing else becomes 83 31 01, and an empty
// cell is the single byte 80.
void write_cell(ByteWriter& w, const XmCell& cell, XmCellCoding coding) {
    const uint8_t fields[5] = {cell.note, cell.instrument, cell.volume_column, cell.effect_type,
                               cell.effect_param};
    bool all_set = std::all_of(std::begin(fields), std::end(fields), [](uint8_t f) { return f != 0; });
    // With all five fields set, the flag byte would only add a sixth byte. The plain form needs a
    // note below 0x80, since a set top bit would read as a flag byte.
    if (coding == XmCellCoding::kFull || (all_set && cell.note < 0x80)) {
        for (uint8_t f : fields) w.u8(f);
        return;
    }
    uint8_t flag = 0x80;
    for (int bit = 0; bit < 5; ++bit) {
        if (fields[bit] != 0) flag |= static_cast<uint8_t>(1 << bit);
    }
    w.u8(flag);
    for (uint8_t f : fields) {
        if (f != 0) w.u8(f);
    }
}

void write_envelope_points(ByteWriter& w, const XmEnvelopeDesc& envelope) {
    // The file has room for exactly 12 points, so missing ones are written as defaults and extra
    // ones are dropped.
    for (size_t i = 0; i < 12; ++i) {
        XmEnvelopePoint p = i < envelope.points.size() ? envelope.points[i] : XmEnvelopePoint{};
        w.u16(p.tick);
        w.u16(p.value);
    }
}

uint8_t point_count(const XmEnvelopeDesc& envelope) {
    if (envelope.point_count_field) return *envelope.point_count_field;
    // Capped to match the 12 slots that write_envelope_points() fills.
    return static_cast<uint8_t>(std::min<size_t>(envelope.points.size(), 12));
}

uint8_t sample_type(const XmSampleDesc& sample) {
    if (sample.type_field) return *sample.type_field;
    // The loop kind goes in the low bits and 0x10 marks 16-bit data.
    return static_cast<uint8_t>(static_cast<uint8_t>(sample.loop) | (sample.sixteen_bit ? 0x10 : 0));
}

std::vector<uint8_t> sample_bytes(const XmSampleDesc& sample) {
    // Raw data goes out as it stands, without delta coding.
    if (sample.raw_data) return *sample.raw_data;
    return encode_sample_data(sample.values, sample.sixteen_bit);
}

void write_sample_header(ByteWriter& w, const XmSampleDesc& sample) {
    // The description counts loop points in sample values but the file counts bytes, so a loop
    // start of 100 is stored as 200 for 16-bit data. The length is already in bytes, as it is
    // measured on the encoded data.
    uint32_t unit = sample.sixteen_bit ? 2 : 1;
    uint32_t length = static_cast<uint32_t>(sample_bytes(sample).size());
    uint32_t loop_start = sample.loop == XmLoop::kNone ? 0 : sample.loop_start * unit;
    uint32_t loop_length = sample.loop == XmLoop::kNone ? 0 : sample.loop_length * unit;
    w.u32(sample.length_field.value_or(length));
    w.u32(sample.loop_start_field.value_or(loop_start));
    w.u32(sample.loop_length_field.value_or(loop_length));
    w.u8(sample.volume);
    w.u8(static_cast<uint8_t>(sample.finetune));
    w.u8(sample_type(sample));
    w.u8(sample.panning);
    w.u8(static_cast<uint8_t>(sample.relative_note));
    w.u8(0);  // reserved
    w.text(sample.name, 22);
}

void write_instrument(ByteWriter& out, const XmInstrumentDesc& instrument) {
    // Built apart from the output so that the resize below can cut or pad this header alone.
    std::vector<uint8_t> header;
    ByteWriter w(header);
    uint16_t sample_count =
        instrument.sample_count_field.value_or(static_cast<uint16_t>(instrument.samples.size()));
    uint32_t size = instrument.header_size.value_or(
        instrument.samples.empty() ? static_cast<uint32_t>(kInstrumentFieldsWithoutSamples)
                                   : kDefaultInstrumentHeaderSize);
    w.u32(size);
    w.text(instrument.name, 22);
    w.u8(instrument.type);
    w.u16(sample_count);
    // Depends on the samples described and not on the stored count, so overriding the count does
    // not add or remove these fields.
    if (!instrument.samples.empty()) {
        w.u32(instrument.sample_header_size);
        for (uint8_t slot : instrument.note_sample_map) w.u8(slot);
        write_envelope_points(w, instrument.volume_envelope);
        write_envelope_points(w, instrument.panning_envelope);
        w.u8(point_count(instrument.volume_envelope));
        w.u8(point_count(instrument.panning_envelope));
        w.u8(instrument.volume_envelope.sustain_point);
        w.u8(instrument.volume_envelope.loop_start);
        w.u8(instrument.volume_envelope.loop_end);
        w.u8(instrument.panning_envelope.sustain_point);
        w.u8(instrument.panning_envelope.loop_start);
        w.u8(instrument.panning_envelope.loop_end);
        w.u8(instrument.volume_envelope.type);
        w.u8(instrument.panning_envelope.type);
        w.u8(instrument.vibrato_type);
        w.u8(instrument.vibrato_sweep);
        w.u8(instrument.vibrato_depth);
        w.u8(instrument.vibrato_rate);
        w.u16(instrument.fadeout);
    }
    // Makes the header as long as its own size field says, whether that cuts fields off or adds
    // zeros.
    header.resize(size, 0);
    out.bytes(header);
    // The format puts all sample headers of an instrument before the data of its first sample,
    // hence two loops.
    for (const XmSampleDesc& sample : instrument.samples) write_sample_header(out, sample);
    for (const XmSampleDesc& sample : instrument.samples) out.bytes(sample_bytes(sample));
}

}  // namespace

// Writes exactly row_count x channel_count cells, so 64 rows of 4 channels give 256. Cells that
// the description lacks are written empty and surplus ones are ignored. kNoData yields no bytes,
// and so a computed packed size of 0.
std::vector<uint8_t> encode_cells(const XmPatternDesc& pattern, uint16_t channel_count) {
    std::vector<uint8_t> data;
    if (pattern.coding == XmCellCoding::kNoData) return data;
    ByteWriter w(data);
    size_t cells = static_cast<size_t>(pattern.row_count) * channel_count;
    for (size_t i = 0; i < cells; ++i) {
        write_cell(w, i < pattern.cells.size() ? pattern.cells[i] : XmCell{}, pattern.coding);
    }
    return data;
}

std::vector<uint8_t> encode_sample_data(const std::vector<int16_t>& values, bool sixteen_bit) {
    std::vector<uint8_t> data;
    ByteWriter w(data);
    int32_t previous = 0;
    for (int16_t value : values) {
        // Samples are stored as differences from the value before, starting from 0: 10, 13, 5
        // becomes 10, 3, -8. Keeping just the low bits is enough, because a reader's running sum
        // wraps in the same way: from 32767 to -32768 the stored delta is 1.
        uint32_t delta = static_cast<uint32_t>(value - previous);
        if (sixteen_bit) {
            w.u16(delta & 0xFFFF);
        } else {
            w.u8(delta & 0xFF);
        }
        previous = value;
    }
    return data;
}

std::vector<uint8_t> write_xm(const XmSong& song) {
    std::vector<uint8_t> image;
    ByteWriter w(image);
    // This part comes to 17 + 20 + 1 + 20 + 2 = 60 bytes, the offset from which the header size
    // counts.
    w.text("Extended Module: ", 17);
    w.text(song.name, 20);
    w.u8(0x1A);
    w.text(song.tracker_name, 20);
    w.u16(song.version);

    std::vector<uint8_t> header;
    ByteWriter h(header);
    // The size includes its own 4 bytes. Together with eight 16-bit fields and 256 orders, 276 is
    // the size that holds everything.
    h.u32(song.header_size);
    // Capped at the 256 order slots written below.
    h.u16(song.song_length_field.value_or(static_cast<uint16_t>(std::min<size_t>(song.orders.size(), 256))));
    h.u16(song.restart_position);
    h.u16(song.channel_count);
    h.u16(song.pattern_count_field.value_or(static_cast<uint16_t>(song.patterns.size())));
    h.u16(song.instrument_count_field.value_or(static_cast<uint16_t>(song.instruments.size())));
    h.u16(song.flags);
    h.u16(song.speed);
    h.u16(song.bpm);
    for (size_t i = 0; i < 256; ++i) h.u8(i < song.orders.size() ? song.orders[i] : 0);
    // The header size counts from offset 60; a smaller one cuts the header, a
    // larger one pads it, exactly as a reader that seeks to 60 + H sees it.
    header.resize(song.header_size, 0);
    w.bytes(header);

    for (const XmPatternDesc& pattern : song.patterns) {
        std::vector<uint8_t> cells = encode_cells(pattern, song.channel_count);
        // The pattern header's length: 4 for this field, 1 for the packing type, 2 for the rows
        // and 2 for the packed size.
        w.u32(9);
        w.u8(0);
        w.u16(pattern.row_count);
        w.u16(pattern.packed_size_field.value_or(static_cast<uint16_t>(cells.size())));
        w.bytes(cells);
    }
    for (const XmInstrumentDesc& instrument : song.instruments) write_instrument(w, instrument);
    return image;
}

std::vector<uint8_t> make_block(const void* image, size_t size) {
    auto* block = static_cast<uint8_t*>(make_module_block(image, size));
    if (block == nullptr) return {};
    // Copies the 4 bytes that precede the image along with it, so the block can be freed here and
    // the caller owns a plain vector. An empty result means that no block could be made.
    std::vector<uint8_t> bytes(block, block + 4 + size);
    platform_free(block);
    return bytes;
}

std::vector<uint8_t> make_block(const std::vector<uint8_t>& image) {
    return make_block(image.data(), image.size());
}

}  // namespace xm
