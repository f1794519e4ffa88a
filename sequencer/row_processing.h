// The first tick of every row.
#pragma once

#include <cstdint>

#include "loader/module.h"
#include "sequencer/channel.h"

namespace xm {

void process_row(Module& module);
// Prepares a channel for a new note of `sample`.
void note_reset(Channel& channel, const Sample& sample);
// Row-tick meaning of a nonzero volume-column byte.
void apply_volume_column(Channel& channel, uint8_t volume_column);

}  // namespace xm
