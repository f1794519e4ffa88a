#include "sequencer/voice_update.h"

namespace xm {

// TODO(sequencer): implement.
void update_voice(Channel&, const Sample&, const Module&) {}
int32_t amiga_period(int32_t, int32_t) { return 0; }
double power(double, double) { return 0.0; }

}  // namespace xm
