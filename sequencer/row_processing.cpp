/*
 * Plays the first tick of a row. Each channel's cell sets instrument, pitch and volume, then
 * envelopes, fadeout, the effect and the instrument vibrato act, and the voice update comes last.
 * Channels run from the lowest up and share the Module, so what one channel's effect writes there
 * is visible to the channels after it. A fully processed channel records whether it is quiet,
 * which lets an empty cell on a following row take a short path. The order of steps matters,
 * because later ones overwrite or read what earlier ones set.
 */
#include "sequencer/row_processing.h"

#include <algorithm>

#include "sequencer/envelope.h"
#include "sequencer/instrument_vibrato.h"
#include "sequencer/row_internals.h"
#include "sequencer/voice_update.h"

namespace xm {

namespace {

constexpr int32_t kLinearPeriodOfNoteZero = 7680;
constexpr int32_t kFullFadeoutVolume = 65536;
constexpr int32_t kVolumeEnvelopeStart = 64;
constexpr int32_t kPanningEnvelopeCentre = 32;
constexpr uint8_t kWaveformKeepsPosition = 4;
constexpr uint8_t kPortaSpeedPerNibble = 16;

// Whether the row's later ticks can go the quiet way (see Channel), from the
// channel as the row tick leaves it; the row tick selects the instrument
// before anything else and nothing in it selects another.
void mark_quiet_ticks(Channel& channel, const Instrument& instrument, const PatternCell& cell) {
    // A finished envelope counts as stopped, because process_channel_row no longer steps it.
    const bool volume_envelope_runs =
        (instrument.volume_envelope_type & kEnvelopeOn) && !channel.vol_env_done;
    const bool panning_envelope_runs =
        (instrument.panning_envelope_type & kEnvelopeOn) && !channel.pan_env_done;
    // A released channel is never quiet: it has to pass through fade_out, which quiet_empty_row
    // leaves out.
    channel.quiet_ticks = !effect_acts_later(cell.effect_type, cell.effect_param) &&
                          !volume_column_acts_later(cell.volume_column) && !volume_envelope_runs &&
                          !panning_envelope_runs && channel.key_off == 0 && instrument.vibrato_depth == 0;
    channel.note_free_ticks = !effect_starts_note_later(cell.effect_type, cell.effect_param);
    // Copied into the channel so that the quiet path can advance the vibrato counters without
    // selecting the instrument again.
    channel.quiet_vibrato_sweep = instrument.vibrato_sweep;
    channel.quiet_vibrato_rate = instrument.vibrato_rate;
}

// An empty cell after a quiet row: of the steps below only the resets, the
// vibrato bookkeeping and the voice update act, and the row stays quiet. The
// last row's effect was no tremolo, for a tremolo is never quiet.
void quiet_empty_row(Module& module, Channel& channel) {
    channel.last_effect = 0;
    channel.volume_offset = 0;
    channel.period_offset = 0;
    channel.update_flags = UPDATE_FREQUENCY | UPDATE_VOLUME;
    advance_instrument_vibrato(channel, channel.quiet_vibrato_sweep, channel.quiet_vibrato_rate);
    update_voice(channel, module.own_empty_sample, module);
}

// Effect type 0 is also the arpeggio, so the parameter decides: type 0 with parameter 0x37 is not
// empty.
bool is_empty(const PatternCell& cell) {
    return cell.note == 0 && cell.instrument == 0 && cell.volume_column == 0 && cell.effect_type == 0 &&
           cell.effect_param == 0;
}

void process_channel_row(Module& module, Channel& channel, const PatternCell& cell, bool& jump_seen) {
    if (channel.quiet_ticks != 0 && is_empty(cell)) {
        quiet_empty_row(module, channel);
        return;
    }
    const bool tone_portamento_cell = is_tone_portamento_cell(cell);
    const bool has_note = cell_has_note(cell);
    // Cells count from 1 and the channel from 0. Beside a tone portamento the instrument number
    // does not switch instruments, yet it still causes the note_reset below, with the sample
    // already selected.
    if (cell.instrument != 0 && !tone_portamento_cell) channel.instrument = cell.instrument - 1;
    if (has_note && !tone_portamento_cell) channel.note = cell.note - 1;

    // Has to follow the two assignments above, since the lookup reads channel.instrument and
    // channel.note.
    const Selection selection = select_instrument(module, channel);
    const Instrument& instrument = *selection.instrument;
    Sample& sample = *selection.sample;
    // Taken before the tremolo offset and note_reset change the volume, so the row effect can get
    // back to the earlier values.
    const int32_t saved_volume = channel.volume;
    const int32_t saved_period = channel.period;
    const int32_t saved_panning = channel.panning;

    // The tremolo's last offset stays in the volume once the tremolo ends.
    if (channel.last_effect == kEffectTremolo && cell.effect_type != kEffectTremolo) {
        channel.volume += channel.volume_offset;
    }
    channel.last_effect = cell.effect_type;
    channel.volume_offset = 0;
    channel.update_flags = 0;

    if (has_note) {
        // channel.note picks the sample, while real_note sets the pitch: cell note 49 with
        // relative_note 12 gives 60, and channel.note is 48.
        channel.real_note = static_cast<uint8_t>(cell.note + sample.relative_note - 1);
        // Computed for a tone portamento too; there the period stays where it is and only the
        // target moves.
        channel.target_period = note_period(module, channel.real_note, sample.finetune);
        if (!tone_portamento_cell) channel.period = channel.target_period;
        // A tone portamento's own handling below takes the trigger away again.
        channel.update_flags = UPDATE_TRIGGER;
    }
    channel.period_offset = 0;
    channel.update_flags |= UPDATE_FREQUENCY | UPDATE_VOLUME;

    // Comes before the volume column, which may replace the sample's default volume, and before
    // the key-off test, because the reset clears key_off. An instrument number without a note
    // resets the channel but sets no trigger.
    if (cell.instrument != 0) note_reset(channel, sample);
    if (cell.volume_column != 0) apply_volume_column(channel, cell.volume_column);
    // Set before the envelopes step, so a volume envelope held at its sustain point is released on
    // this very tick.
    if (cell.note == kNoteKeyOff || cell.effect_type == kEffectKeyOff) channel.key_off = 1;

    if (instrument.volume_envelope_type & kEnvelopeOn) {
        if (!channel.vol_env_done) envelope_step(channel, instrument, Envelope::Volume);
    } else if (channel.key_off) {
        channel.vol_env_value = 0;  // a released note without volume envelope falls silent at once
    }
    if ((instrument.panning_envelope_type & kEnvelopeOn) && !channel.pan_env_done) {
        envelope_step(channel, instrument, Envelope::Panning);
    }
    if (channel.key_off) fade_out(channel, instrument);

    RowTick row{module,       channel,      cell,          instrument, sample,
                saved_volume, saved_period, saved_panning, jump_seen};
    row_tick_effect(row);

    // Adds to period_offset, so it must run after that was zeroed above.
    instrument_vibrato(channel, instrument);
    update_voice(channel, sample, module);
    mark_quiet_ticks(channel, instrument, cell);
}

}  // namespace

int32_t note_period(const Module& module, uint8_t real_note, int8_t finetune) {
    if (module.flags & kFlagLinearFrequencies) {
        // A higher note has a smaller period: note 48 with finetune 0 gives 7680 - 64 * 48 = 4608.
        // The division drops the fraction towards zero, so finetune 127 takes off 63 and -128 adds
        // 64, one whole note down.
        return kLinearPeriodOfNoteZero - kLinearPeriodPerNote * real_note - finetune / 2;
    }
    return amiga_period(real_note, finetune);
}

void fade_out(Channel& channel, const Instrument& instrument) {
    // Stops at 0. From 65536, a fadeout of 1024 reaches silence after 64 calls; a fadeout of 0
    // never lowers the volume.
    channel.fadeout_volume = std::max(channel.fadeout_volume - instrument.fadeout, 0);
    channel.update_flags |= UPDATE_VOLUME;
}

void process_row(Module& module) {
    // Cleared even when the row has no cells, so a jump left from an earlier row cannot linger.
    module.next_order = -1;
    module.next_row = -1;
    // A copy is needed because pattern_loop may change module.row while higher channels are still
    // waiting for their turn.
    module.sequencer->processed_row = module.row;
    const PatternCell* cells = row_cells(module, module.order_pos, module.row);
    if (cells == nullptr) return;

    bool jump_seen = false;
    const int count = channels_to_process(module);
    for (int i = 0; i < count; ++i)
        process_channel_row(module, module.sequencer->channels[i], cells[i], jump_seen);
}

void note_reset(Channel& channel, const Sample& sample) {
    channel.volume = sample.volume;
    channel.panning = sample.panning;

    // An instrument whose envelope is off never steps it, so these start values, 64 for volume and
    // 32 for panning, stay in force until something else writes them.
    channel.vol_env_value = kVolumeEnvelopeStart;
    channel.vol_env_point = 0;
    channel.vol_env_tick = 0;
    channel.vol_env_slope = 0;
    channel.vol_env_done = 0;

    channel.pan_env_value = kPanningEnvelopeCentre;
    channel.pan_env_point = 0;
    channel.pan_env_tick = 0;
    channel.pan_env_slope = 0;
    channel.pan_env_done = 0;

    channel.key_off = 0;
    channel.fadeout_volume = kFullFadeoutVolume;
    channel.autovib_sweep = 0;
    channel.autovib_pos = 0;

    // The low nibble belongs to the vibrato, the high one to the tremolo; values from 4 up keep
    // the position. With waveforms 0x40 the vibrato restarts and the tremolo runs on.
    if (low_nibble(channel.waveforms) < kWaveformKeepsPosition) channel.vibrato_pos = 0;
    if (high_nibble(channel.waveforms) < kWaveformKeepsPosition) channel.tremolo_pos = 0;

    channel.update_flags |= UPDATE_VOLUME | UPDATE_PANNING;
    channel.tremor_counter = 0;
}

void apply_volume_column(Channel& channel, uint8_t volume_column) {
    const uint8_t x = low_nibble(volume_column);
    // Tested as a range before the switch because 0x50 is a volume but 0x51..0x5F are not: 0x30
    // gives 32, 0x50 gives 64.
    if (volume_column >= kVolumeColumnSetFirst && volume_column <= kVolumeColumnSetLast) {
        channel.volume = volume_column - kVolumeColumnSetFirst;
        channel.update_flags |= UPDATE_VOLUME;
        return;
    }
    switch (high_nibble(volume_column)) {
        case kVolumeColumnSlideDown:
        case kVolumeColumnFineDown:
            channel.volume = std::max(channel.volume - x, 0);
            channel.update_flags |= UPDATE_VOLUME;
            break;
        case kVolumeColumnSlideUp:
        case kVolumeColumnFineUp:
            channel.volume = std::min(channel.volume + x, 64);
            channel.update_flags |= UPDATE_VOLUME;
            break;
        case kVolumeColumnVibratoSpeed:
            channel.vibrato_speed = x;
            break;
        case kVolumeColumnVibratoDepth:
            channel.vibrato_depth = x;
            break;
        case kVolumeColumnSetPanning:
            // The nibble reaches 240 at most, for 0xCF.
            channel.panning = x * kPanningPerNibble;
            channel.update_flags |= UPDATE_PANNING;
            break;
        case kVolumeColumnPanSlideLeft:
            // No limit here: the voice update holds the final panning.
            channel.panning = slide_unbounded(channel.panning, -x);
            channel.update_flags |= UPDATE_PANNING;
            break;
        case kVolumeColumnPanSlideRight:
            channel.panning = slide_unbounded(channel.panning, x);
            channel.update_flags |= UPDATE_PANNING;
            break;
        case kVolumeColumnTonePortamento:
            // A zero nibble keeps the earlier speed; 0xF3 sets 48.
            if (x != 0) channel.porta_speed = x * kPortaSpeedPerNibble;
            // If the cell has no note, target_period still holds the last note's period, so the
            // slide goes on towards it.
            channel.porta_target = channel.target_period;
            // Removes the trigger that the cell's note set earlier in process_channel_row, so the
            // note slides instead of starting anew.
            channel.update_flags &= static_cast<uint8_t>(~UPDATE_TRIGGER);
            break;
        default:  // 0x01..0x0F and 0x51..0x5F
            break;
    }
}

}  // namespace xm
