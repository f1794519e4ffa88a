// The one place that maps an effect command to what it does: on the row tick
// and on the ticks after it.
#include <algorithm>

#include "sequencer/periodic_effects.h"
#include "sequencer/row_internals.h"
#include "sequencer/row_processing.h"
#include "sequencer/song_start.h"
#include "sequencer/tick_effects.h"
#include "sequencer/voice_update.h"

namespace xm {

namespace {

constexpr int32_t kMaxGlobalVolume = 64;
// The floor for portamento up on later ticks; the fine slides of the row tick go through
// slide_unbounded instead.
constexpr int32_t kLowestPortaUpPeriod = 56;
constexpr uint32_t kOffsetUnit = 256;
constexpr int32_t kHighestBreakRow = 63;
// Parameters 0 to 31 set the speed, 32 to 255 the tempo.
constexpr uint8_t kFirstTempoParameter = 32;
constexpr uint8_t kTicksPerArpeggio = 3;

constexpr uint8_t kFrequencyAndTrigger = UPDATE_FREQUENCY | UPDATE_TRIGGER;
constexpr uint8_t kAllVoiceUpdates = UPDATE_FREQUENCY | UPDATE_VOLUME | UPDATE_PANNING | UPDATE_TRIGGER;

// The complement of a uint8_t is an int, so it is cast back before the mask is applied.
void clear_flags(Channel& channel, uint8_t flags) { channel.update_flags &= static_cast<uint8_t>(~flags); }

// An effect memory keeps the last nonzero parameter.
uint8_t remember(uint8_t& memory, uint8_t value) {
    // A parameter of 0 recalls the stored amount. Callers that ignore the result only store it,
    // for the later ticks to use.
    if (value != 0) memory = value;
    return memory;
}

// Each slide is limited only in the direction it moves. A value already above the limit is pulled
// down to it by slide_up, whatever the amount.
int32_t slide_up(int32_t value, int32_t amount, int32_t limit) { return std::min(value + amount, limit); }
int32_t slide_down(int32_t value, int32_t amount) { return std::max(value - amount, 0); }

// ---- Row tick ------------------------------------------------------------

void start_tone_portamento(Channel& channel) {
    // The pitch in target_period becomes the goal of the slide. Without the clearing of both flags
    // the voice would restart or jump to a new pitch on this tick, where tone_portamento is to
    // move it there on the later ticks.
    channel.porta_target = channel.target_period;
    clear_flags(channel, kFrequencyAndTrigger);
}

void set_vibrato(Channel& channel, uint8_t param) {
    // Speed and depth are remembered separately: 0x40 sets the speed to 4 and leaves the depth.
    // The row tick applies the vibrato at its present position without advancing it; vibrato_tick
    // does the advancing.
    if (high_nibble(param) != 0) channel.vibrato_speed = high_nibble(param);
    if (low_nibble(param) != 0) channel.vibrato_depth = low_nibble(param);
    vibrato(channel);
}

void set_tremolo(Channel& channel, uint8_t param) {
    // Only stores the two halves, each kept when its nibble is 0. The tremolo itself first runs in
    // later_tick_effect.
    if (high_nibble(param) != 0) channel.tremolo_speed = high_nibble(param);
    if (low_nibble(param) != 0) channel.tremolo_depth = low_nibble(param);
}

void set_panning(Channel& channel, int32_t panning) {
    // Takes the value as it is: limits are up to the caller.
    channel.panning = panning;
    channel.update_flags |= UPDATE_PANNING;
}

void set_volume(Channel& channel, int32_t volume) {
    // Stores without a limit, because the set-volume effect passes its whole parameter; the slides
    // limit their value before they call this.
    channel.volume = volume;
    channel.update_flags |= UPDATE_VOLUME;
}

void sample_offset(Channel& channel, const Sample& sample, uint8_t param) {
    // remember() does not fit here, as it takes a uint8_t reference and this memory is an int32_t.
    if (param != 0) channel.offset_memory = param;
    const uint32_t offset = static_cast<uint32_t>(channel.offset_memory) * kOffsetUnit;
    // Parameter 3 asks for offset 768. If that lies below loop_end, the voice starts there;
    // otherwise the trigger is withdrawn and a position reset is requested in its place. The
    // memory keeps the offset in both cases, so a later parameter of 0 asks for it again.
    if (offset < loop_end(sample)) {
        channel.voice->start_offset = offset;
    } else {
        clear_flags(channel, UPDATE_TRIGGER);
        channel.update_flags |= UPDATE_RESET_POSITION;
    }
}

void position_jump(Module& module, uint8_t param, bool& jump_seen) {
    // Overwrites the row of a break handled earlier, so the jump then lands on row 0. A target at
    // or past the song's end becomes order 0.
    module.next_row = 0;
    module.next_order = param < song_end(module) ? param : 0;
    jump_seen = true;
}

void pattern_break(Module& module, uint8_t param, bool jump_seen) {
    // The parameter is read as two decimal digits: 0x32 means row 32, not 50. 0x64 gives 64, which
    // is past the highest row allowed and becomes 0.
    const int32_t row = high_nibble(param) * 10 + low_nibble(param);
    module.next_row = row > kHighestBreakRow ? 0 : row;
    // After a jump the break changes only the row, so a jump to order 5 and a break to row 16
    // together lead to order 5, row 16. Counting from order_pos rather than next_order makes two
    // breaks on one row advance a single order.
    if (!jump_seen) module.next_order = module.order_pos + 1;
    if (module.next_order >= song_end(module)) module.next_order = 0;
}

void set_speed_or_tempo(Module& module, uint8_t param) {
    // 0x1F is speed 31, while 0x20 is tempo 32.
    if (param < kFirstTempoParameter) {
        module.speed = param;
    } else {
        set_bpm(module, param);
    }
}

void set_global_volume(Module& module, Channel& channel, uint8_t param) {
    // The volume belongs to the whole module, but only the channel with the command is flagged for
    // an update here.
    module.global_volume = std::min<int32_t>(param, kMaxGlobalVolume);
    channel.update_flags |= UPDATE_VOLUME;
}

void set_multi_retrigger(Channel& channel, uint8_t param) {
    // Zero keeps both halves, and any other value replaces both. 0x90 therefore stores an interval
    // of 0, with which multi_retrigger does nothing.
    if (param == 0) return;
    channel.retrig_volume = high_nibble(param);
    channel.retrig_interval = low_nibble(param);
}

void set_tremor(Channel& channel, uint8_t param) {
    // A parameter of 0 keeps the counts, and the tremor still runs.
    if (param != 0) {
        // The counts are one more than their nibbles: 0x21 gives 3 on and 2 off.
        channel.tremor_on = high_nibble(param) + 1;
        channel.tremor_off = low_nibble(param) + 1;
    }
    tremor(channel);
}

void extra_fine_portamento(Channel& channel, uint8_t param) {
    const uint8_t y = low_nibble(param);
    switch (high_nibble(param)) {
        // Up means a smaller period, hence the minus sign. These steps are single period units,
        // without the kPeriodPerPortaStep factor of the other portamentos, and each direction has
        // its own memory.
        case kExtraFinePortaUp:
            channel.period = slide_unbounded(channel.period, -remember(channel.xfine_up_memory, y));
            break;
        case kExtraFinePortaDown:
            channel.period = slide_unbounded(channel.period, remember(channel.xfine_down_memory, y));
            break;
        default:
            break;
    }
}

void note_delay_row_tick(RowTick& row) {
    Channel& channel = row.channel;
    // The row's note must not be heard yet, so the saved values replace what the row has put into
    // the channel and the pending voice updates are dropped. note_delay_tick starts the note on
    // its tick.
    channel.volume = row.saved_volume;
    channel.period = row.saved_period;
    channel.panning = row.saved_panning;
    clear_flags(channel, kAllVoiceUpdates);
}

void extended_row_tick(RowTick& row) {
    Channel& channel = row.channel;
    const uint8_t x = low_nibble(row.cell.effect_param);
    // The high nibble picks the command and the low one, 0 to 15, is its argument.
    switch (high_nibble(row.cell.effect_param)) {
        case kExtFinePortaUp:
            channel.period = slide_unbounded(
                channel.period, -kPeriodPerPortaStep * remember(channel.fine_porta_up_memory, x));
            break;
        case kExtFinePortaDown:
            channel.period = slide_unbounded(
                channel.period, kPeriodPerPortaStep * remember(channel.fine_porta_down_memory, x));
            break;
        case kExtVibratoWaveform:
            // Only the vibrato half of the byte changes here; the tremolo command further down
            // replaces the other half.
            channel.waveforms = static_cast<uint8_t>((channel.waveforms & 0xF0) | x);
            break;
        case kExtSetFinetune:
            // Kept in the sample: every later note of it, in every channel, uses it.
            row.sample.finetune = static_cast<int8_t>(x);
            break;
        case kExtPatternLoop:
            pattern_loop(row.module, channel, x);
            break;
        case kExtTremoloWaveform:
            channel.waveforms = static_cast<uint8_t>((channel.waveforms & 0x0F) | (x << 4));
            break;
        case kExtSetPanning:
            set_panning(channel, x * kPanningPerNibble);
            break;
        case kExtFineVolSlideUp:
            // Both fine volume slides share one memory: a slide up with argument 0 after a slide
            // down by 3 raises the volume by 3.
            set_volume(channel,
                       slide_up(channel.volume, remember(channel.fine_vol_slide_memory, x), kMaxVolume));
            break;
        case kExtFineVolSlideDown:
            set_volume(channel, slide_down(channel.volume, remember(channel.fine_vol_slide_memory, x)));
            break;
        case kExtNoteDelay:
            note_delay_row_tick(row);
            break;
        case kExtPatternDelay:
            // Uses the speed in force at this moment: at speed 6 an argument of 3 gives 18 ticks.
            row.module.pattern_delay_ticks = row.module.speed * x;
            break;
        default:  // E0x, E3x, E9x, ECx, EFx: nothing on the row tick
            break;
    }
}

// ---- Ticks after the first -----------------------------------------------

void arpeggio(LaterTick& tick) {
    const uint8_t param = tick.cell.effect_param;
    if (param == 0) return;
    Channel& channel = tick.channel;
    // With 0x47, tick 1 adds 4 semitones, tick 2 adds 7 and tick 3 is step 0 again, which writes
    // no offset but still requests a frequency update.
    const int32_t step = tick.module.tick % kTicksPerArpeggio;
    if (step != 0) {
        const int32_t semitones = step == 1 ? high_nibble(param) : low_nibble(param);
        if (tick.module.flags & kFlagLinearFrequencies) {
            channel.period_offset = semitones * kLinearPeriodPerNote;
        } else {
            // In this mode a semitone is not a fixed number of period units, so the offset is the
            // difference between two periods and depends on the note being played.
            const int32_t finetune = tick.sample.finetune;
            channel.period_offset = amiga_period(channel.real_note + semitones, finetune) -
                                    amiga_period(channel.real_note, finetune);
        }
    }
    channel.update_flags |= UPDATE_FREQUENCY;
}

void portamento_up(Channel& channel) {
    // The subtraction is done in 64 bits so that a very low period cannot overflow before the
    // floor is applied.
    const int64_t period =
        static_cast<int64_t>(channel.period) - kPeriodPerPortaStep * channel.porta_up_memory;
    channel.period = static_cast<int32_t>(std::max<int64_t>(period, kLowestPortaUpPeriod));
    // Drops what an arpeggio may have left, so that the slid period stands alone.
    channel.period_offset = 0;
    channel.update_flags |= UPDATE_FREQUENCY;
}

void portamento_down(Channel& channel) {
    // There is no limit here corresponding to the floor of portamento_up.
    channel.period = slide_unbounded(channel.period, kPeriodPerPortaStep * channel.porta_down_memory);
    channel.period_offset = 0;
    channel.update_flags |= UPDATE_FREQUENCY;
}

void vibrato_tick(Channel& channel) {
    // The present position is applied first and advanced afterwards, so the next tick gets the new
    // one.
    vibrato(channel);
    vibrato_advance(channel);
}

void global_volume_slide(Module& module) {
    const uint8_t memory = module.global_vol_slide_memory;
    // The high nibble wins: 0x35 raises by 3 and ignores the 5. The memory and the volume are the
    // module's, so each channel with this effect moves the volume once more in the same tick.
    if (high_nibble(memory) != 0) {
        module.global_volume = slide_up(module.global_volume, high_nibble(memory), kMaxGlobalVolume);
    } else if (low_nibble(memory) != 0) {
        module.global_volume = slide_down(module.global_volume, low_nibble(memory));
    }
    // No update flag: voices take the new global volume at their next volume update.
}

void panning_slide(Channel& channel) {
    const uint8_t memory = channel.pan_slide_memory;
    // As in the global slide, the high nibble takes precedence. The panning update is requested
    // even if the memory is 0 and nothing moves.
    if (high_nibble(memory) != 0) {
        channel.panning = slide_up(channel.panning, high_nibble(memory), kMaxPanning);
    } else if (low_nibble(memory) != 0) {
        channel.panning = slide_down(channel.panning, low_nibble(memory));
    }
    channel.update_flags |= UPDATE_PANNING;
}

void multi_retrigger(Channel& channel, int32_t tick) {
    // An interval of 0 must be caught before the modulo. An interval of 3 retriggers on ticks 3
    // and 6 of a row with 8 ticks.
    if (channel.retrig_interval == 0 || tick % channel.retrig_interval != 0) return;
    if (channel.retrig_volume != 0) {
        // retrigger_volume does not limit its result, which may be negative or too high, so it is
        // clamped here.
        channel.volume = std::clamp(retrigger_volume(channel.volume, channel.retrig_volume), 0, kMaxVolume);
        channel.update_flags |= UPDATE_VOLUME;
    }
    channel.update_flags |= UPDATE_TRIGGER;
}

void note_delay_tick(LaterTick& tick, uint8_t delay) {
    Channel& channel = tick.channel;
    // On every other later tick the pending updates are discarded, so nothing the channel changes
    // meanwhile reaches the voice. A delay longer than the row lasts therefore starts no note
    // here.
    if (tick.module.tick != delay) {
        clear_flags(channel, kAllVoiceUpdates);
        return;
    }
    note_reset(channel, tick.sample);
    channel.period = channel.target_period;
    channel.update_flags |= UPDATE_FREQUENCY;
    // Applied after note_reset, so that the volume column's values are not overwritten by the
    // reset.
    if (tick.cell.volume_column != 0) apply_volume_column(channel, tick.cell.volume_column);
    channel.update_flags |= UPDATE_TRIGGER;
}

void extended_later_tick(LaterTick& tick) {
    Channel& channel = tick.channel;
    const int32_t now = tick.module.tick;
    const uint8_t x = low_nibble(tick.cell.effect_param);
    switch (high_nibble(tick.cell.effect_param)) {
        case kExtRetrigger:
            // The test for 0 guards the modulo. An argument of 2 restarts the note on ticks 2, 4,
            // 6 and so on.
            if (x != 0 && now % x == 0)
                channel.update_flags |= UPDATE_FREQUENCY | UPDATE_VOLUME | UPDATE_TRIGGER;
            break;
        case kExtNoteCut:
            // The cut only sets the volume to 0, on one tick; the note is not released, and a
            // later volume command can make it audible again.
            if (now == x) set_volume(channel, 0);
            break;
        case kExtNoteDelay:
            note_delay_tick(tick, x);
            break;
        default:
            break;
    }
}

}  // namespace

// Settings take effect here at once, while most slides only store their parameter for
// later_tick_effect to use. Flow commands write next_order and next_row and leave the current
// position alone.
void row_tick_effect(RowTick& row) {
    Module& module = row.module;
    Channel& channel = row.channel;
    const uint8_t param = row.cell.effect_param;
    switch (row.cell.effect_type) {
        case kEffectPortaUp:
            remember(channel.porta_up_memory, param);
            break;
        case kEffectPortaDown:
            remember(channel.porta_down_memory, param);
            break;
        case kEffectTonePortamento:
            remember(channel.porta_speed, param);
            start_tone_portamento(channel);
            break;
        case kEffectVibrato:
            set_vibrato(channel, param);
            break;
        case kEffectTonePortaVolSlide:
            // The parameter belongs to the volume slide, so the portamento goes on with the speed
            // it already has.
            start_tone_portamento(channel);
            remember(channel.vol_slide_memory, param);
            break;
        case kEffectVibratoVolSlide:
            // Here too the parameter is the volume slide's; the vibrato uses its stored speed and
            // depth.
            remember(channel.vol_slide_memory, param);
            vibrato(channel);
            break;
        case kEffectTremolo:
            set_tremolo(channel, param);
            break;
        case kEffectSetPanning:
            set_panning(channel, param);
            break;
        case kEffectSampleOffset:
            sample_offset(channel, row.sample, param);
            break;
        case kEffectVolumeSlide:
            remember(channel.vol_slide_memory, param);
            break;
        case kEffectPositionJump:
            position_jump(module, param, row.jump_seen);
            break;
        case kEffectSetVolume:
            set_volume(channel, param);  // not limited to 64
            break;
        case kEffectPatternBreak:
            pattern_break(module, param, row.jump_seen);
            break;
        case kEffectExtended:
            extended_row_tick(row);
            break;
        case kEffectSetSpeed:
            set_speed_or_tempo(module, param);
            break;
        case kEffectSetGlobalVolume:
            set_global_volume(module, channel, param);
            break;
        case kEffectGlobalVolSlide:
            // This memory is in the module, so a parameter of 0 recalls the last value given in
            // any channel.
            remember(module.global_vol_slide_memory, param);
            break;
        case kEffectSetEnvelopePos:
            set_envelope_position(channel, row.instrument, param);
            break;
        case kEffectPanningSlide:
            // The check is written out because the update flag, too, is wanted only for a nonzero
            // parameter.
            if (param != 0) {
                channel.pan_slide_memory = param;
                channel.update_flags |= UPDATE_PANNING;
            }
            break;
        case kEffectMultiRetrig:
            set_multi_retrigger(channel, param);
            break;
        case kEffectTremor:
            set_tremor(channel, param);
            break;
        case kEffectExtraFinePorta:
            extra_fine_portamento(channel, param);
            break;
        default:  // arpeggio and key-off (taken before the envelopes) and unknown numbers
            break;
    }
}

void later_tick_volume_column(Channel& channel, uint8_t volume_column) {
    const uint8_t x = low_nibble(volume_column);
    switch (high_nibble(volume_column)) {
        case kVolumeColumnSlideDown:
            set_volume(channel, slide_down(channel.volume, x));
            break;
        case kVolumeColumnSlideUp:
            set_volume(channel, slide_up(channel.volume, x, kMaxVolume));
            break;
        case kVolumeColumnVibratoDepth:
            // Unlike set_vibrato, this stores a depth of 0 as well. The depth is the one the
            // vibrato effects use, so it outlasts the row.
            channel.vibrato_depth = x;
            vibrato_tick(channel);
            break;
        case kVolumeColumnPanSlideLeft:
            // Not limited here, in contrast to panning_slide.
            set_panning(channel, slide_unbounded(channel.panning, -x));
            break;
        case kVolumeColumnPanSlideRight:
            set_panning(channel, slide_unbounded(channel.panning, x));
            break;
        case kVolumeColumnTonePortamento:
            tone_portamento(channel);
            break;
        default:  // the set, fine-slide, speed and panning groups act on the row tick only
            break;
    }
}

bool volume_column_acts_later(uint8_t volume_column) {
    // Must name the same groups as later_tick_volume_column. A group handled there but left out
    // here could let its row pass as quiet, and its later ticks would then be skipped.
    switch (high_nibble(volume_column)) {
        case kVolumeColumnSlideDown:
        case kVolumeColumnSlideUp:
        case kVolumeColumnVibratoDepth:
        case kVolumeColumnPanSlideLeft:
        case kVolumeColumnPanSlideRight:
        case kVolumeColumnTonePortamento:
            return true;
        default:
            return false;
    }
}

bool effect_starts_note_later(uint8_t effect_type, uint8_t effect_param) {
    // The nibble selects a command only for the extended effect, so it is compared only together
    // with that type. Whatever is true here must also be true in effect_acts_later, because every
    // quiet row has to be free of later notes.
    const uint8_t kind = high_nibble(effect_param);
    return effect_type == kEffectMultiRetrig ||
           (effect_type == kEffectExtended && (kind == kExtRetrigger || kind == kExtNoteDelay));
}

bool effect_acts_later(uint8_t effect_type, uint8_t effect_param) {
    switch (effect_type) {
        case kEffectArpeggio:
            // Effect 0 with parameter 0 is an empty cell, and an arpeggio has no memory to recall.
            // The slides below count even with parameter 0, since their stored amount still acts.
            return effect_param != 0;
        case kEffectPortaUp:
        case kEffectPortaDown:
        case kEffectTonePortamento:
        case kEffectVibrato:
        case kEffectTonePortaVolSlide:
        case kEffectVibratoVolSlide:
        case kEffectTremolo:
        case kEffectVolumeSlide:
        case kEffectGlobalVolSlide:
        case kEffectPanningSlide:
        case kEffectMultiRetrig:
        case kEffectTremor:
            return true;
        case kEffectExtended:
            // As extended_later_tick reads them.
            switch (high_nibble(effect_param)) {
                case kExtRetrigger:
                case kExtNoteCut:
                case kExtNoteDelay:
                    return true;
                default:
                    return false;
            }
        default:
            return false;
    }
}

void later_tick_effect(LaterTick& tick) {
    Channel& channel = tick.channel;
    // Effects added to this switch also need an entry in effect_acts_later.
    switch (tick.cell.effect_type) {
        case kEffectArpeggio:
            arpeggio(tick);
            break;
        case kEffectPortaUp:
            portamento_up(channel);
            break;
        case kEffectPortaDown:
            portamento_down(channel);
            break;
        case kEffectTonePortamento:
            // Clears an offset left by an arpeggio before the slide moves the period itself.
            channel.period_offset = 0;
            tone_portamento(channel);
            break;
        case kEffectVibrato:
            vibrato_tick(channel);
            break;
        case kEffectTonePortaVolSlide:
            channel.period_offset = 0;
            tone_portamento(channel);
            volume_slide(channel);
            break;
        case kEffectVibratoVolSlide:
            vibrato_tick(channel);
            volume_slide(channel);
            break;
        case kEffectTremolo:
            tremolo(channel);
            break;
        case kEffectVolumeSlide:
            volume_slide(channel);
            break;
        case kEffectExtended:
            extended_later_tick(tick);
            break;
        case kEffectGlobalVolSlide:
            global_volume_slide(tick.module);
            break;
        case kEffectPanningSlide:
            panning_slide(channel);
            break;
        case kEffectMultiRetrig:
            multi_retrigger(channel, tick.module.tick);
            break;
        case kEffectTremor:
            tremor(channel);
            break;
        default:
            break;
    }
}

int32_t retrigger_volume(int32_t volume, uint8_t code) {
    // volume × multiply / divide + add, the division truncating toward zero.
    struct Change {
        int32_t add;
        int32_t multiply;
        int32_t divide;
    };
    static constexpr Change kChanges[16] = {
        {0, 1, 1}, {-1, 1, 1}, {-2, 1, 1}, {-4, 1, 1}, {-8, 1, 1}, {-16, 1, 1}, {0, 2, 3}, {0, 1, 2},
        {0, 1, 1}, {1, 1, 1},  {2, 1, 1},  {4, 1, 1},  {8, 1, 1},  {16, 1, 1},  {0, 3, 2}, {0, 2, 1},
    };
    // The mask keeps the index inside the 16 entries.
    const Change& change = kChanges[code & 0x0F];
    // Multiplying first keeps the precision: code 6 turns 50 into 100 / 3 = 33, and code 14 turns
    // 33 into 99 / 2 = 49. Code 5 turns 10 into -6, which the caller must clamp.
    return volume * change.multiply / change.divide + change.add;
}

}  // namespace xm
