// Songs mixed by the plain reference mixer: the real ticks, block by block
// as render_block runs them, with every voice mixed one frame at a time.
// Needs no test framework.
#pragma once

#include <cstdint>
#include <memory>

#include "loader/module.h"
#include "player/engine.h"

namespace xm::test {

// An engine that plays `module`, which stays the caller's, from the song
// start at `rate`; the reference mixer takes that rate's ramps from now on.
// Null when out of memory.
std::unique_ptr<Engine> reference_engine(Module& module, int32_t rate);
// The next block's mix, 2 x block_frames floats on the 16-bit scale, as
// render_block holds it before the conversion. False when a voice would read
// outside its data.
bool reference_block(Engine& engine, float* block);

}  // namespace xm::test
