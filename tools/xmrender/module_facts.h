// The facts about a module that --info prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "loader/module.h"
#include "player/offline_render.h"
#include "player/song_names.h"

namespace xm::render {

// A header number as the file holds it and as the loaded song uses it.
struct HeaderValue {
    int64_t stored = 0;
    int64_t played = 0;
};

struct ModuleFacts {
    SongNames names;              // of the song, its instruments and samples
    std::vector<int32_t> orders;  // the patterns of the order list, as played
    HeaderValue channels;
    int32_t patterns = 0;  // as the file stores them
    HeaderValue instruments;
    int32_t samples = 0;
    HeaderValue song_length;
    HeaderValue restart_position;
    bool linear_frequencies = false;
    HeaderValue default_speed;
    HeaderValue default_bpm;
};

ModuleFacts module_facts(const uint8_t* image, size_t size, const Module& module);
// "m:ss.mmm" for a frame count at 44100 Hz.
std::string format_duration(int64_t frames, int32_t rate = 44100);
// How a pass ended, e.g. "returned to order 0 row 0".
std::string describe_pass_end(const SongPass& pass);
void print_facts(std::FILE* out, const ModuleFacts& facts, const SongPass& pass, int32_t rate = 44100);

}  // namespace xm::render
