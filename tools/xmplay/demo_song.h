// A short song made with the XM writer, played when no file is given.
#pragma once

#include <cstdint>
#include <vector>

namespace xm::xmplay {

// The XM image of the demo song.
std::vector<uint8_t> demo_song_image();

}  // namespace xm::xmplay
