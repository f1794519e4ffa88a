#include "sequencer/periodic_effects.h"

namespace xm {

// TODO(sequencer): implement.
void tremor(Channel&) {}

}  // namespace xm
