// Every tick of a row but the first.
#pragma once

#include "loader/module.h"
#include "sequencer/channel.h"

namespace xm {

void process_tick(Module& module);
// Whether every channel goes the quiet way on the row's later ticks (see
// Channel::quiet_ticks).
bool later_ticks_quiet(const Module& module);
// `ticks` later ticks of such a row at once, as process_tick that many times.
void process_quiet_ticks(Module& module, int32_t ticks);
// The channels whose later ticks in the row may start a note (bit c:
// channel c; see Channel::note_free_ticks).
uint32_t channels_starting_notes(const Module& module);
void tone_portamento(Channel& channel);
void volume_slide(Channel& channel);

}  // namespace xm
