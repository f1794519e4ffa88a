// Renders one block of the output ring for the engine's playing module.
#pragma once

#include <cstdint>

#include "player/engine.h"

namespace xm {

// Fills block write_block of both rings, then advances write_block.
void render_block(Engine& engine);
// Runs the ticks and moves the voices on exactly as `blocks` calls of
// render_block would, and advances write_block as far, but mixes and converts
// nothing: the state after it is the state after those blocks. Only the last
// tick's mark is kept.
void skip_blocks(Engine& engine, int32_t blocks);
// Saturating, nearest-even conversion of 2 x frames floats to 16-bit values.
void clip_to_pcm16(int16_t* destination, const float* source, int32_t frames);

}  // namespace xm
