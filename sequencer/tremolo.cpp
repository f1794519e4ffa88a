#include "sequencer/periodic_effects.h"

namespace xm {

// TODO(sequencer): implement.
void tremolo(Channel&) {}

}  // namespace xm
