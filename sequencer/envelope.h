// Volume and panning envelopes, one tick at a time.
#pragma once

#include "loader/module.h"
#include "sequencer/channel.h"

namespace xm {

enum class Envelope { Volume, Panning };

// 1.0 in the 16.16 fixed point of an envelope's value between its points.
constexpr int64_t kEnvelopeFixedOne = 65536;

// Steps one envelope of `channel` with the description in `instrument`.
void envelope_step(Channel& channel, const Instrument& instrument, Envelope envelope);

}  // namespace xm
