// The song's per-tick operation, stored in every module's tick_callback.
#pragma once

#include "loader/module.h"

namespace xm {

void sequencer_tick(Module& module);
// The ticks left in the row when sequencer_tick would play every one of them
// the quiet way on every channel; 0 otherwise.
int32_t quiet_ticks_left(const Module& module);
// `ticks` of those, up to all, as that many sequencer_tick calls.
void play_quiet_ticks(Module& module, int32_t ticks);
// The later ticks left in the row; 0 on its first tick.
int32_t later_ticks_left(const Module& module);

}  // namespace xm
