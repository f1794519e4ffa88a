// Song start and tempo.
#pragma once

#include <cstdint>

#include "loader/module.h"

namespace xm {

// Resets the playback state and clears and binds the module's channels.
void song_start(Module& module);
// samples_per_tick for a tempo in beats per minute at mix_rate.
void set_bpm(Module& module, int32_t bpm);

}  // namespace xm
