#include "sequencer/envelope.h"

namespace xm {

// TODO(sequencer): implement.
void envelope_step(Channel&, const Instrument&, Envelope) {}

}  // namespace xm
