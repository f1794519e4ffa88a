#include "sequencer/envelope.h"

#include <cstdint>

#include "common/arithmetic.h"

namespace xm {

namespace {

// One envelope's description in the instrument and its state in the channel.
struct EnvelopeView {
    const EnvelopePoint* points;  // kEnvelopePoints entries
    int32_t point_count;
    uint8_t type;
    int32_t sustain_point;
    int32_t loop_start;
    int32_t loop_end;
    int32_t& tick;
    int32_t& point;
    int32_t& value_fixed;  // 16.16
    int32_t& value;
    int32_t& slope;  // 16.16 per tick
    uint8_t& done;
    uint8_t update_bit;
};

EnvelopeView view(Channel& channel, const Instrument& instrument, Envelope envelope) {
    if (envelope == Envelope::Volume) {
        return {instrument.volume_envelope,
                instrument.volume_point_count,
                instrument.volume_envelope_type,
                instrument.volume_sustain_point,
                instrument.volume_loop_start,
                instrument.volume_loop_end,
                channel.vol_env_tick,
                channel.vol_env_point,
                channel.vol_env_value_fixed,
                channel.vol_env_value,
                channel.vol_env_slope,
                channel.vol_env_done,
                UPDATE_VOLUME};
    }
    return {instrument.panning_envelope,
            instrument.panning_point_count,
            instrument.panning_envelope_type,
            instrument.panning_sustain_point,
            instrument.panning_loop_start,
            instrument.panning_loop_end,
            channel.pan_env_tick,
            channel.pan_env_point,
            channel.pan_env_value_fixed,
            channel.pan_env_value,
            channel.pan_env_slope,
            channel.pan_env_done,
            UPDATE_PANNING};
}

// Safety limit: an index beyond the envelope array reads as a zero point,
// like the unused points inside it.
EnvelopePoint point_at(const EnvelopeView& e, int32_t index) {
    if (index < 0 || index >= kEnvelopePoints) return EnvelopePoint{0, 0};
    return e.points[index];
}

int32_t next_tick(int32_t tick) { return wrap_i32(static_cast<int64_t>(tick) + 1); }

}  // namespace

void envelope_step(Channel& channel, const Instrument& instrument, Envelope envelope) {
    EnvelopeView e = view(channel, instrument, envelope);
    channel.update_flags |= e.update_bit;

    // Past the last point (or at an index outside the array): the value holds.
    if (e.point < 0 || e.point >= e.point_count || e.point >= kEnvelopePoints) {
        e.value = sar(e.value_fixed, 16);
        e.tick = next_tick(e.tick);
        return;
    }

    if (point_at(e, e.point).tick != e.tick) {
        // Between two points.
        e.value_fixed = wrap_i32(static_cast<int64_t>(e.value_fixed) + e.slope);
        e.value = sar(e.value_fixed, 16);
        e.tick = next_tick(e.tick);
        return;
    }

    // Standing on point p. The checks run in the order loop, last point,
    // sustain: a loop end always jumps back, even at the last point.
    if ((e.type & kEnvelopeLoop) && e.point == e.loop_end) {
        e.point = e.loop_start;
        e.tick = point_at(e, e.point).tick;
    }
    EnvelopePoint here = point_at(e, e.point);
    if (e.point == e.point_count - 1) {
        e.value = here.value;
        e.done = 1;
        return;
    }
    if ((e.type & kEnvelopeSustain) && e.point == e.sustain_point && channel.key_off == 0) {
        e.value = here.value;
        return;
    }
    // Next segment: the fixed value restarts from the point, so every point
    // is reached with its exact value.
    EnvelopePoint next = point_at(e, e.point + 1);
    int64_t ticks = static_cast<int64_t>(next.tick) - here.tick;
    int64_t rise = (static_cast<int64_t>(next.value) - here.value) * kEnvelopeFixedOne;
    e.slope = ticks == 0 ? 0 : wrap_i32(rise / ticks);
    e.value_fixed = wrap_i32(static_cast<int64_t>(here.value) * kEnvelopeFixedOne);
    e.point = e.point + 1;
    e.value = here.value;
    e.tick = next_tick(e.tick);
}

}  // namespace xm
