#include "sequencer/tick_effects.h"

#include <algorithm>

#include "sequencer/envelope.h"
#include "sequencer/instrument_vibrato.h"
#include "sequencer/row_internals.h"
#include "sequencer/voice_update.h"

namespace xm {

namespace {

// `ticks` quiet later ticks of the channel: what the steps below come to
// when none of them acts. No note starts, so no sample is needed, and every
// one of the ticks sets the same pitch, so one voice update does.
void quiet_channel_ticks(Module& module, Channel& channel, int32_t ticks) {
    channel.volume_offset = 0;
    channel.period_offset = 0;
    channel.update_flags = 0;
    advance_instrument_vibrato(channel, channel.quiet_vibrato_sweep, channel.quiet_vibrato_rate, ticks);
    update_voice(channel, module.own_empty_sample, module);
}

void process_channel_tick(Module& module, Channel& channel, const PatternCell& cell) {
    if (channel.quiet_ticks != 0) {
        quiet_channel_ticks(module, channel, 1);
        return;
    }
    const Selection selection = select_instrument(module, channel);
    const Instrument& instrument = *selection.instrument;
    const Sample& sample = *selection.sample;

    channel.volume_offset = 0;
    channel.period_offset = 0;
    channel.update_flags = 0;

    // A released note without volume envelope was silenced on the row tick and stays so.
    if ((instrument.volume_envelope_type & kEnvelopeOn) && !channel.vol_env_done) {
        envelope_step(channel, instrument, Envelope::Volume);
    }
    if ((instrument.panning_envelope_type & kEnvelopeOn) && !channel.pan_env_done) {
        envelope_step(channel, instrument, Envelope::Panning);
    }
    if (channel.key_off) fade_out(channel, instrument);

    later_tick_volume_column(channel, cell.volume_column);
    LaterTick tick{module, channel, cell, sample};
    later_tick_effect(tick);

    instrument_vibrato(channel, instrument);
    update_voice(channel, sample, module);
}

}  // namespace

bool later_ticks_quiet(const Module& module) {
    // Asked after every tick of a seek: the marks first, as they mostly say no.
    const int count = channels_to_process(module);
    for (int i = 0; i < count; ++i) {
        if (module.sequencer->channels[i].quiet_ticks == 0) return false;
    }
    return row_cells(module, module.order_pos, module.sequencer->processed_row) != nullptr;
}

uint32_t channels_starting_notes(const Module& module) {
    const int count = channels_to_process(module);
    uint32_t starting = 0;
    for (int i = 0; i < count; ++i) {
        if (module.sequencer->channels[i].note_free_ticks == 0) starting |= uint32_t{1} << i;
    }
    return starting;
}

void process_quiet_ticks(Module& module, int32_t ticks) {
    const int count = channels_to_process(module);
    for (int i = 0; i < count; ++i) quiet_channel_ticks(module, module.sequencer->channels[i], ticks);
}

void process_tick(Module& module) {
    // The cells of the row that this row's first tick processed, also after a
    // pattern loop moved `row`.
    const PatternCell* cells = row_cells(module, module.order_pos, module.sequencer->processed_row);
    if (cells == nullptr) return;
    const int count = channels_to_process(module);
    for (int i = 0; i < count; ++i) process_channel_tick(module, module.sequencer->channels[i], cells[i]);
}

void tone_portamento(Channel& channel) {
    const int64_t step = kPeriodPerPortaStep * channel.porta_speed;
    if (channel.period < channel.porta_target) {
        channel.period = static_cast<int32_t>(std::min<int64_t>(channel.period + step, channel.porta_target));
    } else if (channel.period > channel.porta_target) {
        channel.period = static_cast<int32_t>(std::max<int64_t>(channel.period - step, channel.porta_target));
    }
    channel.update_flags |= UPDATE_FREQUENCY;
}

void volume_slide(Channel& channel) {
    const uint8_t memory = channel.vol_slide_memory;
    if (high_nibble(memory) != 0) {
        channel.volume = std::min(channel.volume + high_nibble(memory), kMaxVolume);
    } else if (low_nibble(memory) != 0) {
        channel.volume = std::max(channel.volume - low_nibble(memory), 0);
    }
    channel.update_flags |= UPDATE_VOLUME;
}

}  // namespace xm
