// Effect L: moves the volume envelope to a given tick; the next tick's step
// continues from there.
#include <algorithm>

#include "common/arithmetic.h"
#include "sequencer/envelope.h"
#include "sequencer/row_internals.h"

namespace xm {

namespace {
constexpr int kFractionBits = 16;
}  // namespace

void set_envelope_position(Channel& channel, const Instrument& instrument, uint8_t position) {
    if (!(instrument.volume_envelope_type & kEnvelopeOn)) return;
    const EnvelopePoint* points = instrument.volume_envelope;
    // The loader keeps the count within the array; an empty envelope has no position to take.
    const int count = std::min<int>(instrument.volume_point_count, kEnvelopePoints);
    if (count == 0) return;

    // The search looks at the point after j, and never past the end of the array.
    int j = 0;
    while (j + 1 < kEnvelopePoints && position > points[j + 1].tick && j < count) ++j;
    channel.vol_env_point = j;
    if (j >= count - 1) {
        channel.vol_env_value = points[count - 1].value;
        channel.vol_env_done = 1;
        return;
    }

    channel.vol_env_done = 0;
    channel.vol_env_tick = position;
    const EnvelopePoint& from = points[j];
    const EnvelopePoint& to = points[j + 1];
    // 16.16 arithmetic taken exactly in 64 bits and kept modulo 2^32.
    const int64_t from_fixed = static_cast<int64_t>(from.value) * kEnvelopeFixedOne;
    const int64_t to_fixed = static_cast<int64_t>(to.value) * kEnvelopeFixedOne;
    const int64_t ticks = static_cast<int64_t>(to.tick) - from.tick;
    const int64_t slope = ticks == 0 ? 0 : (to_fixed - from_fixed) / ticks;
    channel.vol_env_slope = wrap_i32(slope);
    channel.vol_env_point = j + 1;
    channel.vol_env_value_fixed = wrap_i32(from_fixed + (static_cast<int64_t>(position) - from.tick) * slope);
    channel.vol_env_value = sar(channel.vol_env_value_fixed, kFractionBits);
}

}  // namespace xm
