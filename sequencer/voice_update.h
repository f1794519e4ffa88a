// Where channel state reaches the mixer, and the two pitch formulas.
#pragma once

#include <cstdint>

#include "loader/module.h"
#include "sequencer/channel.h"

namespace xm {

// Turns the channel's pending update flags into voice parameters.
void update_voice(Channel& channel, const Sample& sample, const Module& module);
// Amiga period of a 0-based note with a finetune of -128..127.
int32_t amiga_period(int32_t note, int32_t finetune);
// base^exponent; only ever called with base 2.
double power(double base, double exponent);

}  // namespace xm
