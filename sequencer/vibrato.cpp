#include "sequencer/periodic_effects.h"

namespace xm {

// TODO(sequencer): implement.
void vibrato(Channel&) {}
void vibrato_advance(Channel&) {}

}  // namespace xm
