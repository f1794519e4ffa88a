// The output device, the ring of output blocks and the mixer thread that
// keeps the ring ahead of the device, for one engine.
#pragma once

#include <cstdint>

#include "loader/module.h"
#include "player/engine.h"

namespace xm {

// The format every output of the player takes: 16-bit stereo PCM at `rate`.
WaveFormat output_format(int32_t rate);
// Opens the device for 16-bit stereo at `rate`, sizes the ring and sets up
// the mixer; false (and nothing changed) when the device does not open.
bool output_open(Engine& engine, int32_t rate);
// Starts the song, pre-renders the whole ring, starts the device and the
// mixer thread. False when given no module or when a buffer is missing.
bool playback_start(Engine& engine, Module* module);
// Ends the mixer thread and releases the float ring; the PCM ring stays until
// the device is reset. False when given no module.
bool playback_stop(Engine& engine, Module* module);
// The body of the mixer thread: keeps every block the device has left
// rendered until stop_request is set.
void mixer_thread(Engine& engine);

}  // namespace xm
