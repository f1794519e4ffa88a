#include "common/arithmetic.h"
#include "sequencer/effects.h"
#include "sequencer/periodic_effects.h"
#include "sequencer/waveforms.h"

namespace xm {

namespace {

// Tremolo waveform in the high nibble: 0 sine, 1 ramp, 2 square, 3 sine.
int32_t tremolo_magnitude(uint8_t waveforms, int32_t pos) {
    switch ((waveforms >> 4) & 3) {
        case kWaveRamp:
            return ramp_magnitude(pos);
        case kWaveSquare:
            return kSquareMagnitude;
        default:
            return sine_magnitude(pos);
    }
}

}  // namespace

void tremolo(Channel& channel) {
    int32_t pos = channel.tremolo_pos;
    int32_t d = sar(channel.tremolo_depth * tremolo_magnitude(channel.waveforms, pos), 6);
    // The offset never takes the volume outside 0..64.
    if (pos >= 0) {
        channel.volume_offset = channel.volume + d > kMaxVolume ? kMaxVolume - channel.volume : d;
    } else {
        channel.volume_offset = channel.volume - d < 0 ? -channel.volume : -d;
    }
    channel.tremolo_pos = advance_wave_position(channel.tremolo_pos, channel.tremolo_speed);
    channel.update_flags |= UPDATE_VOLUME;
}

}  // namespace xm
