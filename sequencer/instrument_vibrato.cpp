#include "sequencer/instrument_vibrato.h"

namespace xm {

// TODO(sequencer): implement.
void instrument_vibrato(Channel&, const Instrument&) {}

}  // namespace xm
