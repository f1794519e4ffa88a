/*
 * Builds test images and turns them into loaded modules. A song description goes through write_xm
 * to an image, load_image wraps that with make_block, and load_from_memory gives the module, which
 * ModulePtr later frees. Images built with Bytes or read from a file enter the same path at
 * load_image.
 */
#include "support/module_loading.h"

#include <fstream>
#include <iterator>

namespace xm::test {

Bytes& Bytes::u8(uint32_t v) {
    data_.push_back(static_cast<uint8_t>(v));
    return *this;
}
// Bits above the low 16 are dropped: 0x1234 is appended as 34 12.
Bytes& Bytes::u16(uint32_t v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
Bytes& Bytes::u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
// With size 6, "abc" gives three letters and three zeros; a string of 6 or more letters fills the
// field with no zero at the end.
Bytes& Bytes::text(const std::string& s, size_t size) {
    for (size_t i = 0; i < size; ++i) u8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
    return *this;
}
Bytes& Bytes::raw(std::initializer_list<uint8_t> bytes) {
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return *this;
}
Bytes& Bytes::zeros(size_t count) {
    data_.insert(data_.end(), count, 0);
    return *this;
}

ModulePtr load_image(const std::vector<uint8_t>& image, LoadError* error) {
    // The block is a local that dies on return, so the module must not point into it.
    std::vector<uint8_t> block = make_block(image);
    return ModulePtr(load_from_memory(block.data(), error));
}

ModulePtr load_song(const XmSong& song, LoadError* error) { return load_image(write_xm(song), error); }

std::string load_failure(const std::vector<uint8_t>& image) {
    LoadError error{};
    ModulePtr module = load_image(image, &error);
    return module ? "loaded" : error.message;
}

XmSong minimal_song(uint16_t channels) {
    XmSong song;
    song.name = "test";
    song.channel_count = channels;
    song.orders = {0};
    XmPatternDesc pattern;
    pattern.row_count = 4;
    song.patterns.push_back(pattern);
    return song;
}

XmInstrumentDesc one_sample_instrument(const XmSampleDesc& sample) {
    XmInstrumentDesc instrument;
    instrument.name = "instrument";
    instrument.samples.push_back(sample);
    return instrument;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened and an empty file give the same result.
    if (!in) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace xm::test
