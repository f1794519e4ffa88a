// Song start and tempo.
#pragma once

#include <cstdint>

#include "loader/module.h"

namespace xm {

// Resets the playback state, binds the module to `state` and clears and binds
// its channels to the voices of state.mixer.
void song_start(Module& module, SequencerState& state);
// samples_per_tick for a tempo in beats per minute at the mixer's rate.
void set_bpm(Module& module, int32_t bpm);

}  // namespace xm
