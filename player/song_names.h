// The texts a module carries: the song's name and the names of its
// instruments and samples (where trackers keep the song's message).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "loader/module.h"

namespace xm {

struct SongNames {
    std::string song;
    std::string tracker;                            // the name of what wrote the file
    std::vector<std::string> instruments;           // one per instrument of the module
    std::vector<std::vector<std::string>> samples;  // per instrument, one per sample
};

// A fixed-size text field of the image: up to its first NUL, trailing spaces
// dropped, unprintable bytes shown as '?'; what lies beyond the image is not
// there.
std::string module_text(const uint8_t* image, size_t size, uint64_t offset, size_t length);

// Reads the names from the image that `module` was loaded from, walking the
// file as the loader does; a name the image does not hold stays "".
// Unprintable bytes show as '?', trailing spaces are dropped.
SongNames read_song_names(const uint8_t* image, size_t size, const Module& module);

}  // namespace xm
