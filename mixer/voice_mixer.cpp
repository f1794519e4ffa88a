#include "mixer/voice_mixer.h"

namespace xm {

// TODO(mixer): implement.
Voice voice_table[kVoiceTableSize];
int32_t mix_rate;
int32_t ramp_length;
float ramp_length_inverse;

void mixer_init(int32_t) {}
void mix_voices(float*, int32_t) {}

}  // namespace xm
