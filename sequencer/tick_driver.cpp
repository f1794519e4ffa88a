#include "sequencer/tick_driver.h"

namespace xm {

// TODO(sequencer): implement.
void sequencer_tick(Module&) {}

}  // namespace xm
