// Renders one block of the output ring for the playing module.
#pragma once

#include <atomic>
#include <cstdint>

namespace xm {

// Order position (high 16 bits) and row (low 16 bits) of the song after the
// last rendered block, for a display on another thread; it runs up to the
// ring's length ahead of the sound.
extern std::atomic<uint32_t> rendered_position;

// Fills block write_block of both rings, then advances write_block.
void render_block();
// Saturating, nearest-even conversion of 2 x frames floats to 16-bit values.
void clip_to_pcm16(int16_t* destination, const float* source, int32_t frames);

}  // namespace xm
