// Every tick of a row but the first.
#pragma once

#include "loader/module.h"
#include "sequencer/channel.h"

namespace xm {

void process_tick(Module& module);
void tone_portamento(Channel& channel);
void volume_slide(Channel& channel);

}  // namespace xm
