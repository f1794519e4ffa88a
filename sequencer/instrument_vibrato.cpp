#include "sequencer/instrument_vibrato.h"

#include <algorithm>

#include "common/arithmetic.h"
#include "sequencer/waveforms.h"

namespace xm {

namespace {

constexpr uint8_t kAutovibSine = 0;
constexpr uint8_t kAutovibSquare = 1;
constexpr uint8_t kAutovibFallingRamp = 2;
constexpr uint8_t kAutovibRisingRamp = 3;

int32_t waveform_value(uint8_t type, int32_t pos) {
    // Types above 3 have no waveform of their own and use that of their low two bits.
    switch (type & 3) {
        case kAutovibSine:
            return instrument_vibrato_sine(pos);
        case kAutovibSquare:
            return pos < 128 ? 64 : -64;
        case kAutovibFallingRamp:
            return sar(128 - ((pos + 128) & 255), 1);
        case kAutovibRisingRamp:
        default:
            return sar(128 - ((384 - pos) & 255), 1);
    }
}

}  // namespace

void instrument_vibrato(Channel& channel, const Instrument& instrument) {
    int32_t pos = channel.autovib_pos;
    // Most instruments have no vibrato: no waveform to look up.
    int32_t amount = instrument.vibrato_depth != 0
                         ? waveform_value(instrument.vibrato_type, pos) * instrument.vibrato_depth
                         : 0;
    // The sweep counter is used before it advances: the first tick after a
    // note reset adds nothing.
    if (instrument.vibrato_sweep != 0) amount = amount * channel.autovib_sweep / instrument.vibrato_sweep;
    channel.period_offset += sar(amount, 6);
    advance_instrument_vibrato(channel, instrument.vibrato_sweep, instrument.vibrato_rate);
}

void advance_instrument_vibrato(Channel& channel, uint8_t sweep, uint8_t rate) {
    if (channel.autovib_sweep < sweep) {
        channel.autovib_sweep += 1;
    } else {
        channel.autovib_sweep = sweep;
    }
    channel.autovib_pos += rate;
    if (channel.autovib_pos > 255) channel.autovib_pos -= 256;
    channel.update_flags |= UPDATE_FREQUENCY;
}

void advance_instrument_vibrato(Channel& channel, uint8_t sweep, uint8_t rate, int32_t ticks) {
    if (ticks < 1) return;
    // The counter climbs by one a tick up to the sweep, or drops to it at once.
    channel.autovib_sweep =
        channel.autovib_sweep < sweep
            ? static_cast<int32_t>(std::min<int64_t>(int64_t{channel.autovib_sweep} + ticks, sweep))
            : sweep;
    // The position starts at 0 and stays in 0..255, wrapping once a tick at most.
    channel.autovib_pos = static_cast<int32_t>((channel.autovib_pos + int64_t{ticks} * rate) % 256);
    channel.update_flags |= UPDATE_FREQUENCY;
}

}  // namespace xm
