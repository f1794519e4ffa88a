// Loading test modules: a raw byte builder for images written by hand, and
// loaders that hand back a module that releases itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "loader/xm_loader.h"
#include "tools/xmwriter/xm_writer.h"

namespace xm::test {

// Little-endian bytes, appended in order.
class Bytes {
  public:
    Bytes& u8(uint32_t v);
    Bytes& u16(uint32_t v);
    Bytes& u32(uint32_t v);
    Bytes& text(const std::string& s, size_t size);  // zero-padded or cut to size
    Bytes& raw(std::initializer_list<uint8_t> bytes);
    Bytes& zeros(size_t count);
    size_t size() const { return data_.size(); }
    const std::vector<uint8_t>& data() const { return data_; }

  private:
    std::vector<uint8_t> data_;
};

struct ModuleDeleter {
    void operator()(Module* module) const { module_free(module); }
};
using ModulePtr = std::unique_ptr<Module, ModuleDeleter>;

// Loads an image (wrapped into a block); null on failure, with `error` filled.
ModulePtr load_image(const std::vector<uint8_t>& image, LoadError* error = nullptr);
ModulePtr load_song(const XmSong& song, LoadError* error = nullptr);
// The reason a load of `image` fails, or "loaded" when it does not.
std::string load_failure(const std::vector<uint8_t>& image);

// A song that loads: `channels` channels, one order naming pattern 0, one
// empty pattern of 4 rows, no instruments.
XmSong minimal_song(uint16_t channels = 2);
// An instrument with one sample, its map all slot 0.
XmInstrumentDesc one_sample_instrument(const XmSampleDesc& sample);

// Reads a whole file; empty when it cannot be read.
std::vector<uint8_t> read_file(const std::string& path);

}  // namespace xm::test
