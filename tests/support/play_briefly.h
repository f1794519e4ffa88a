// Plays a loaded module for a few blocks through the real renderer, with the
// rings set up as playback sets them and released again afterwards. Shared by
// the fuzzer and the regression tests of what it found; needs no test framework.
#pragma once

#include <cstdint>

#include "loader/module.h"

namespace xm::test {

// Renders `blocks` blocks of `module` at 44,100 Hz. The module stays loaded.
// False when the rings could not be allocated.
bool play_briefly(Module* module, int blocks);

}  // namespace xm::test
