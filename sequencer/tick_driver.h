// The song's per-tick operation, stored in every module's tick_callback.
#pragma once

#include "loader/module.h"

namespace xm {

void sequencer_tick(Module& module);

}  // namespace xm
