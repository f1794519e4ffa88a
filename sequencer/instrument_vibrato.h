// The instrument's own vibrato, added to the channel's pitch every tick.
#pragma once

#include "loader/module.h"
#include "sequencer/channel.h"

namespace xm {

void instrument_vibrato(Channel& channel, const Instrument& instrument);
// The part that moves the sweep counter and the position on, as it is for
// every instrument, vibrato or not.
void advance_instrument_vibrato(Channel& channel, uint8_t sweep, uint8_t rate);
// The same `ticks` times over.
void advance_instrument_vibrato(Channel& channel, uint8_t sweep, uint8_t rate, int32_t ticks);

}  // namespace xm
