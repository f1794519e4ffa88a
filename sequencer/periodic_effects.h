// Vibrato, tremolo and tremor: the periodic channel effects.
#pragma once

#include "sequencer/channel.h"

namespace xm {

void vibrato(Channel& channel);
// The position step that callers of vibrato take on ticks after the first.
void vibrato_advance(Channel& channel);
void tremolo(Channel& channel);
void tremor(Channel& channel);

}  // namespace xm
