// The voice mixer's rules read plainly, one voice and one frame at a time,
// for the checks that hold the mixer to them; needs no test framework.
#pragma once

#include <cstdint>

#include "mixer/voice.h"

namespace xm::test {

// Ramps take the length and step of this output rate from now on.
void set_reference_rate(int32_t rate);
int32_t reference_ramp_frames();
// The step of a fresh ramp over a volume difference.
float reference_step(int32_t diff);
// One voice, run by run, frame by frame, as the rules read: adds its next
// `frames` frames into `out` and moves it on. Where the mixer deliberately
// departs from the letter for safety (a position already on or beyond its
// boundary meets it at once; increments of 256 values or more play just
// below), the reference does the same. False when a frame would read
// outside the data; the voice and the mix are then left part way.
bool reference_mix_voice(Voice& voice, float* out, int32_t frames);

}  // namespace xm::test
