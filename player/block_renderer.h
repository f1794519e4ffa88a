// Renders one block of the output ring for the playing module.
#pragma once

#include <cstdint>

namespace xm {

// Fills block write_block of both rings, then advances write_block.
void render_block();
// Saturating, nearest-even conversion of 2 x frames floats to 16-bit values.
void clip_to_pcm16(int16_t* destination, const float* source, int32_t frames);

}  // namespace xm
