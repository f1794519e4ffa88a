// Shared by row processing, tick effects and the tick driver: where a row's
// cells are, which instrument and sample a channel plays, and the effect
// dispatch of the row tick and the later ticks.
#pragma once

#include <cstdint>

#include "common/arithmetic.h"
#include "loader/module.h"
#include "sequencer/channel.h"
#include "sequencer/effects.h"

namespace xm {

// Rows of the pattern that order position `order_pos` names. An order entry
// without a pattern in the table plays as 64 empty rows.
int32_t pattern_row_count(const Module& module, int32_t order_pos);
// First cell of `row` in the pattern of `order_pos`, or null when there are
// no cells to read (no pattern, no cell array, no channels, row outside).
const PatternCell* row_cells(const Module& module, int32_t order_pos, int32_t row);
// Channels that row and tick processing visit: never more than the slots.
int channels_to_process(const Module& module);
// Order positions that the song's jumps may reach: never beyond the table.
int32_t song_end(const Module& module);

// A note of 1..96; key-off and values above 96 are no note.
inline bool cell_has_note(const PatternCell& cell) { return cell.note >= 1 && cell.note <= kHighestNote; }
// Effect 3 or 5, or a tone portamento in the volume column: the cell's note
// becomes the portamento's target instead of starting.
inline bool is_tone_portamento_cell(const PatternCell& cell) {
    return cell.effect_type == kEffectTonePortamento || cell.effect_type == kEffectTonePortaVolSlide ||
           high_nibble(cell.volume_column) == kVolumeColumnTonePortamento;
}

// Periods and pannings that slide without a limit wrap as a 32-bit register
// would after hours of sliding, instead of overflowing.
inline int32_t slide_unbounded(int32_t value, int32_t delta) {
    return wrap_i32(static_cast<int64_t>(value) + delta);
}

// Period of a 0-based note under the module's frequency table.
int32_t note_period(const Module& module, uint8_t real_note, int8_t finetune);
// One tick of fadeout after key-off.
void fade_out(Channel& channel, const Instrument& instrument);

// Panning set from one nibble (effect E8x, volume column Px): 16 a step.
constexpr int32_t kPanningPerNibble = 16;

// The instrument and sample that a channel's `instrument` and `note` select.
struct Selection {
    const Instrument* instrument;
    Sample* sample;  // not const: effect E5x writes its finetune
};
// The song's own stand-in takes the place of the shared empty_sample.
Selection select_instrument(Module& module, const Channel& channel);

// What the row tick's effect needs besides the channel.
struct RowTick {
    Module& module;
    Channel& channel;
    const PatternCell& cell;
    const Instrument& instrument;
    Sample& sample;
    // Channel volume, period and panning before the row touched them.
    int32_t saved_volume;
    int32_t saved_period;
    int32_t saved_panning;
    // Set once a channel's position jump has been processed in this row.
    bool& jump_seen;
};

// What a later tick's effect needs besides the channel.
struct LaterTick {
    Module& module;
    Channel& channel;
    const PatternCell& cell;
    const Sample& sample;
};

void row_tick_effect(RowTick& row);
void later_tick_volume_column(Channel& channel, uint8_t volume_column);
void later_tick_effect(LaterTick& tick);
// Whether the two above do anything for this cell.
bool volume_column_acts_later(uint8_t volume_column);
bool effect_acts_later(uint8_t effect_type, uint8_t effect_param);
// Whether the effect starts a note on a later tick.
bool effect_starts_note_later(uint8_t effect_type, uint8_t effect_param);

// Effect E6x with its value x.
void pattern_loop(Module& module, Channel& channel, uint8_t count);
// Effect L: moves the volume envelope to tick `position`.
void set_envelope_position(Channel& channel, const Instrument& instrument, uint8_t position);
// Volume after a multi-retrigger with volume code `code` (0..15), not yet held to 0..64.
int32_t retrigger_volume(int32_t volume, uint8_t code);

}  // namespace xm
