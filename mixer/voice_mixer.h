// The interpolating voice mixer: plays every bound voice into a float stereo
// buffer on the 16-bit scale.
#pragma once

#include <cstdint>

#include "mixer/voice.h"

namespace xm {

// Sets mix_rate and the ramp constants and initialises the whole voice table.
void mixer_init(int32_t rate);
// Adds `frames` stereo frames (left, right) of voices 0..63 into `out`.
void mix_voices(float* out, int32_t frames);

}  // namespace xm
