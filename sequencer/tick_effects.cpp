#include "sequencer/tick_effects.h"

namespace xm {

// TODO(sequencer): implement.
void process_tick(Module&) {}
void tone_portamento(Channel&) {}
void volume_slide(Channel&) {}

}  // namespace xm
