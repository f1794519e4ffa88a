// The instrument's own vibrato, added to the channel's pitch every tick.
#pragma once

#include "loader/module.h"
#include "sequencer/channel.h"

namespace xm {

void instrument_vibrato(Channel& channel, const Instrument& instrument);

}  // namespace xm
