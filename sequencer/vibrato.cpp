/*
 * Bends the pitch by a waveform through period_offset, leaving channel.period itself alone;
 * vibrato only reads the wave position, and vibrato_advance moves it on separately.
 */
#include "common/arithmetic.h"
#include "sequencer/periodic_effects.h"
#include "sequencer/waveforms.h"

namespace xm {

namespace {

// Vibrato waveform in the low nibble: 0 sine, 1 ramp, 2 and 3 square.
int32_t vibrato_magnitude(uint8_t waveforms, int32_t pos) {
    switch (waveforms & 3) {
        case kWaveSine:
            return sine_magnitude(pos);
        case kWaveRamp:
            return ramp_magnitude(pos);
        default:
            return kSquareMagnitude;
    }
}

}  // namespace

void vibrato(Channel& channel) {
    int32_t pos = channel.vibrato_pos;
    // Sine position 8 at depth 4 gives 181 * 4 = 724, shifted to 22 and cut to 20, so
    // period_offset becomes -20.
    int32_t d = sar(vibrato_magnitude(channel.waveforms, pos) * channel.vibrato_depth, 5) & ~3;
    channel.period_offset = pos >= 0 ? -d : d;
    channel.update_flags |= UPDATE_FREQUENCY;
}

void vibrato_advance(Channel& channel) {
    channel.vibrato_pos = advance_wave_position(channel.vibrato_pos, channel.vibrato_speed);
}

}  // namespace xm
