/*
 * Checks what one pattern row does to the channels, their voices and the song. Each song is built
 * with SongBuilder and handed to start; then ticks runs whole ticks, or process_row and
 * apply_volume_column are called directly to see the row's work alone. Many songs have speed 1, so
 * that one tick is one row and no later tick of the row slides anything. Tests often change
 * channel or instrument fields after start or between ticks, so that a value being reset, kept or
 * taken from a memory can be told from one that was there already.
 */
#include "sequencer/row_processing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "sequencer/effects.h"
#include "support/sequencer_fixture.h"

namespace xm {
namespace {

using test::SampleSpec;
using test::SequencerTest;
using test::SongBuilder;

constexpr uint8_t kC4 = 49;  // 0-based note 48: linear period 7680 - 64 * 48 = 4608
// The two flags that a reset of volume and panning raises together; tests also use it as a mask to
// leave other flags out.
constexpr uint8_t kVolumeAndPanning = UPDATE_VOLUME | UPDATE_PANNING;

// has wants all the given flags and has_none wants none of them, so they are not opposites: with
// only UPDATE_VOLUME set, both are false for kVolumeAndPanning.
bool has(const Channel& channel, uint8_t flags) { return (channel.update_flags & flags) == flags; }
bool has_none(const Channel& channel, uint8_t flags) { return (channel.update_flags & flags) == 0; }

// Speed 1 makes every tick a row tick, so ticks(n) processes rows 0 .. n-1.
SongBuilder one_tick_rows(int channels = 1) { return std::move(SongBuilder(channels).linear().speed(1)); }

class RowProcessing : public SequencerTest {};

// Cells count notes and instruments from 1 and the channel from 0, so 49 and 1 become 48 and 0.
// The instrument has no envelope turned on, so its values stay where the reset puts them: 64 for
// volume, 32 for panning, and 65536 for the fadeout.
TEST_F(RowProcessing, NoteWithInstrumentTakesNoteSamplePeriodAndResetsTheChannel) {
    start(one_tick_rows()
              .pattern(4)
              .cell(0, 0, {kC4, 1, 0, 0, 0})
              .instrument()
              .sample({.volume = 40, .panning = 100})
              .build());
    ticks(1);
    const Channel& c = channel(0);
    EXPECT_EQ(c.note, 48);
    EXPECT_EQ(c.instrument, 0);
    EXPECT_EQ(c.real_note, 48);
    EXPECT_EQ(c.period, 4608);
    EXPECT_EQ(c.target_period, 4608);
    EXPECT_EQ(c.volume, 40);
    EXPECT_EQ(c.panning, 100);
    EXPECT_EQ(c.vol_env_value, 64);
    EXPECT_EQ(c.pan_env_value, 32);
    EXPECT_EQ(c.fadeout_volume, 65536);
    EXPECT_TRUE(has(c, UPDATE_TRIGGER | UPDATE_FREQUENCY | UPDATE_VOLUME | UPDATE_PANNING));
}

// The period is 7680 - 64 * real_note - finetune / 2. A finetune of 127 takes off 63 and one of
// -128 adds 64, because the division drops the fraction toward zero. The real note is kept in
// eight bits without a range check, so 244 gives 7680 - 15616 = -7936, a negative period.
TEST_F(RowProcessing, LinearPeriodAddsRelativeNoteInEightBitsAndHalvesFinetuneTowardZero) {
    struct Case {
        uint8_t note;
        int8_t relative_note;
        int8_t finetune;
        uint8_t real_note;
        int32_t period;
    };
    const Case cases[] = {
        {kC4, 0, 0, 48, 4608},
        {kC4, 2, -3, 50, 7680 - 64 * 50 + 1},  // -3 / 2 is -1
        {kC4, 0, 127, 48, 4608 - 63},
        {kC4, 0, -128, 48, 4608 + 64},
        {1, -12, 0, 244, 7680 - 64 * 244},  // 1 - 12 - 1 wraps to 244
        {96, 0, 0, 95, 7680 - 64 * 95},
    };
    for (const Case& k : cases) {
        start(one_tick_rows()
                  .pattern(1)
                  .cell(0, 0, {k.note, 1, 0, 0, 0})
                  .instrument()
                  .sample({.finetune = k.finetune, .relative_note = k.relative_note})
                  .build());
        ticks(1);
        EXPECT_EQ(channel(0).real_note, k.real_note) << int(k.note) << " " << int(k.relative_note);
        EXPECT_EQ(channel(0).period, k.period) << int(k.note) << " " << int(k.finetune);
        EXPECT_EQ(channel(0).target_period, k.period);
    }
}

TEST_F(RowProcessing, InstrumentWithoutNoteResetsVolumePanningAndEnvelopesWithoutRestarting) {
    start(one_tick_rows()
              .pattern(4)
              .cell(0, 0, {kC4, 1, 0, kEffectSetVolume, 10})
              .cell(1, 0, {0, 1, 0, 0, 0})
              .instrument()
              .sample({.volume = 40, .panning = 100})
              .build());
    ticks(1);
    EXPECT_EQ(channel(0).volume, 10);
    // These three values differ from what the sample and the reset give, so the checks below show
    // that the instrument number alone restores them.
    channel(0).panning = 7;
    channel(0).vol_env_value = 20;
    channel(0).key_off = 1;
    ticks(1);
    const Channel& c = channel(0);
    EXPECT_EQ(c.volume, 40);
    EXPECT_EQ(c.panning, 100);
    EXPECT_EQ(c.vol_env_value, 64);
    EXPECT_EQ(c.key_off, 0);
    EXPECT_EQ(c.period, 4608);
    EXPECT_TRUE(has_none(c, UPDATE_TRIGGER));
    EXPECT_TRUE(has(c, kVolumeAndPanning));
}

// Tone portamento can come from its own effect, from the volume column or from the effect that
// joins it with a volume slide. In all three the new note must not start; it only says where the
// period is to slide.
TEST_F(RowProcessing, TonePortamentoCellKeepsNoteInstrumentAndPeriodAndOnlySetsTheTarget) {
    struct Case {
        uint8_t volume_column;
        uint8_t effect;
        uint8_t param;
        uint8_t porta_speed;
    };
    // The volume column gives its low digit times 16, so 0xF3 means a speed of 0x30, while the
    // effect's parameter is the speed as it stands. In the third case the parameter belongs to the
    // volume slide, so the speed stays 0.
    for (const Case& k : {Case{0, kEffectTonePortamento, 0x10, 0x10}, Case{0xF3, 0, 0, 0x30},
                          Case{0, kEffectTonePortaVolSlide, 0x01, 0}}) {
        start(one_tick_rows()
                  .pattern(4)
                  .cell(0, 0, {kC4, 1, 0, 0, 0})
                  .cell(1, 0, {kC4 + 12, 2, k.volume_column, k.effect, k.param})
                  .instrument()
                  .sample({.volume = 40})
                  .instrument()
                  .sample({.volume = 20, .relative_note = 5})
                  .build());
        ticks(2);
        const Channel& c = channel(0);
        EXPECT_EQ(c.instrument, 0) << int(k.effect);
        EXPECT_EQ(c.note, 48);
        // With one tick per row there is no tick left to slide on, so the period is still that of
        // the first note.
        EXPECT_EQ(c.period, 4608);
        // The target comes from the new note with the current sample's relative note.
        EXPECT_EQ(c.target_period, 7680 - 64 * 60);
        // The new note is 60 counted from 0, so the target is 7680 - 3840 = 3840. The relative
        // note 5 of the second instrument would have given 7680 - 64 * 65 = 3520.
        EXPECT_EQ(c.porta_target, 7680 - 64 * 60);
        EXPECT_EQ(c.porta_speed, k.porta_speed);
        EXPECT_TRUE(has_none(c, UPDATE_TRIGGER));
        // The note reset takes the current sample, not the cell's instrument.
        EXPECT_EQ(c.volume, 40);
        EXPECT_TRUE(has(c, kVolumeAndPanning));
    }
}

TEST_F(RowProcessing, VolumeColumnOnTheRowTick) {
    struct Case {
        uint8_t byte;
        int32_t volume;
        int32_t panning;
        uint8_t flags;  // among UPDATE_VOLUME and UPDATE_PANNING
    };
    // 0x10 to 0x50 set the volume to the byte less 0x10, so 0x30 gives 32, and 0x55 is past that
    // range and does nothing. 0x6y and 0x8y lower the volume by y, 0x7y and 0x9y raise it. 0xC8
    // sets the panning to 8 * 16 = 128, 0xDy lowers it and 0xEy raises it. 0xA3 and 0xB4 touch
    // neither value.
    const Case cases[] = {
        {0x10, 0, 100, UPDATE_VOLUME},
        {0x30, 32, 100, UPDATE_VOLUME},
        {0x50, 64, 100, UPDATE_VOLUME},
        {0x05, 40, 100, 0},
        {0x55, 40, 100, 0},
        {0x65, 35, 100, UPDATE_VOLUME},
        {0x85, 35, 100, UPDATE_VOLUME},
        {0x75, 45, 100, UPDATE_VOLUME},
        {0x95, 45, 100, UPDATE_VOLUME},
        {0xC8, 40, 128, UPDATE_PANNING},
        {0xD3, 40, 97, UPDATE_PANNING},
        {0xE3, 40, 103, UPDATE_PANNING},
        {0xA3, 40, 100, 0},
        {0xB4, 40, 100, 0},
    };
    for (const Case& k : cases) {
        Channel c{};
        c.volume = 40;
        c.panning = 100;
        apply_volume_column(c, k.byte);
        EXPECT_EQ(c.volume, k.volume) << std::hex << int(k.byte);
        EXPECT_EQ(c.panning, k.panning) << std::hex << int(k.byte);
        // The masked flags must match exactly, so a flag raised without need fails as much as a
        // missing one.
        EXPECT_EQ(c.update_flags & kVolumeAndPanning, k.flags) << std::hex << int(k.byte);
    }
}

// 3 - 15 stops at 0 and 60 + 15 at 64, but 250 + 15 leaves a panning of 265 and 5 - 15 one of -10.
// Code that reads the panning after a row cannot count on 0 to 255.
TEST_F(RowProcessing, VolumeColumnSlidesAreHeldAndPanningSlidesAreNot) {
    Channel c{};
    c.volume = 3;
    apply_volume_column(c, 0x6F);
    EXPECT_EQ(c.volume, 0);
    c.volume = 60;
    apply_volume_column(c, 0x9F);
    EXPECT_EQ(c.volume, 64);
    c.panning = 250;
    apply_volume_column(c, 0xEF);
    EXPECT_EQ(c.panning, 265);
    c.panning = 5;
    apply_volume_column(c, 0xDF);
    EXPECT_EQ(c.panning, -10);
}

TEST_F(RowProcessing, VolumeColumnSetsVibratoAndTonePortamentoFields) {
    Channel c{};
    c.target_period = 1234;
    c.porta_speed = 7;
    // The flag is raised by hand so that the tone portamento below has a trigger to take away.
    c.update_flags = UPDATE_TRIGGER;
    apply_volume_column(c, 0xA3);
    apply_volume_column(c, 0xB4);
    EXPECT_EQ(c.vibrato_speed, 3);
    EXPECT_EQ(c.vibrato_depth, 4);
    // Even with a speed of 0 the command does its other work: it copies target_period to
    // porta_target and cancels the trigger.
    apply_volume_column(c, 0xF0);  // a speed of 0 keeps the speed
    EXPECT_EQ(c.porta_speed, 7);
    EXPECT_EQ(c.porta_target, 1234);
    EXPECT_TRUE(has_none(c, UPDATE_TRIGGER));
    // The low digit times 16 is the speed: 2 * 16 = 32.
    apply_volume_column(c, 0xF2);
    EXPECT_EQ(c.porta_speed, 32);
}

// The parameter goes into the channel as it is, so volumes up to 255 can stand there until some
// later step limits them.
TEST_F(RowProcessing, SetVolumeIsNotLimitedTo64) {
    start(one_tick_rows()
              .pattern(1)
              .cell(0, 0, {kC4, 1, 0, kEffectSetVolume, 0x80})
              .instrument()
              .sample()
              .build());
    ticks(1);
    EXPECT_EQ(channel(0).volume, 128);
    EXPECT_TRUE(has(channel(0), UPDATE_VOLUME));
}

// EAy raises the volume by y and EBy lowers it. The limit is applied to the result of a slide,
// which is how the 255 set in the first row comes down. The last row tells whose memory is used:
// 59 + 5 is 64, whereas the 1 of the earlier EA1 would give 60.
TEST_F(RowProcessing, FineVolumeSlidesClampTheResultAndShareOneMemory) {
    start(one_tick_rows()
              .pattern(5)
              .cell(0, 0, {kC4, 1, 0, kEffectSetVolume, 0xFF})
              .cell(1, 0, {0, 0, 0, kEffectExtended, 0xA1})
              .cell(2, 0, {0, 0, 0, kEffectExtended, 0xB5})
              .cell(3, 0, {0, 0, 0, kEffectExtended, 0xA0})
              .instrument()
              .sample()
              .build());
    ticks(2);
    EXPECT_EQ(channel(0).volume, 64);  // 255 + 1, held to 64
    ticks(1);
    EXPECT_EQ(channel(0).volume, 59);
    ticks(1);
    EXPECT_EQ(channel(0).volume, 64);  // EA0 takes the 5 of EB5
}

// The two hex digits are read as decimal ones, even when they are above 9: 0x1A is 10 + 10 = 20.
// 0x64 gives 64 and 0xFF gives 150 + 15 = 165, both above 63, so the row becomes 0. The row is not
// held to the pattern's length here: 63 is kept although the pattern has 4 rows.
TEST_F(RowProcessing, PatternBreakRowIsTenXPlusYOrZeroAbove63) {
    struct Case {
        uint8_t param;
        int32_t row;
    };
    for (Case k : {Case{0x64, 0}, Case{0x1A, 20}, Case{0x63, 63}, Case{0x00, 0}, Case{0xFF, 0}}) {
        start(one_tick_rows()
                  .orders({0, 0, 0})
                  .pattern(4)
                  .cell(0, 0, {0, 0, 0, kEffectPatternBreak, k.param})
                  .build());
        // Called directly so that next_row and next_order can be read as the effect leaves them,
        // with no row advance after it.
        process_row(song());
        EXPECT_EQ(song().next_row, k.row) << std::hex << int(k.param);
        EXPECT_EQ(song().next_order, 1);
    }
}

// The restart position is 1 so that it can be told from order 0: the break ignores it. The row of
// the parameter still counts.
TEST_F(RowProcessing, PatternBreakInTheLastOrderGoesToOrderZero) {
    start(one_tick_rows()
              .orders({0, 0, 0})
              .restart(1)
              .pattern(4)
              .cell(0, 0, {0, 0, 0, kEffectPatternBreak, 0x02})
              .build());
    song().order_pos = 2;
    process_row(song());
    EXPECT_EQ(song().next_order, 0);
    EXPECT_EQ(song().next_row, 2);
}

// Channels are processed from the first to the last, and both effects write the same two fields of
// the song, so the order of the channels decides the outcome.
TEST_F(RowProcessing, PositionJumpAndPatternBreakInOneRow) {
    struct Case {
        PatternCell first;   // channel 0
        PatternCell second;  // channel 1
        int32_t order;
        int32_t row;
    };
    const PatternCell b5{0, 0, 0, kEffectPositionJump, 0x05};
    const PatternCell d10{0, 0, 0, kEffectPatternBreak, 0x10};
    const PatternCell d22{0, 0, 0, kEffectPatternBreak, 0x22};
    const PatternCell b9{0, 0, 0, kEffectPositionJump, 0x09};  // not below the song length of 8
    // A break after a jump keeps the jump's order and sets only the row: 5 and 10. A jump after a
    // break sets the row back to 0. Two breaks move on by one order, not two, and the second one's
    // row wins. A jump past the end goes to order 0, and a break after it keeps that 0 too.
    const Case cases[] = {
        {b5, d10, 5, 10},  {d10, b5, 5, 0}, {b5, {}, 5, 0},
        {d10, d22, 1, 22}, {b9, {}, 0, 0},  {b9, d10, 0, 10},
    };
    for (const Case& k : cases) {
        start(SongBuilder(2)
                  .orders({0, 0, 0, 0, 0, 0, 0, 0})
                  .pattern(4)
                  .cell(0, 0, k.first)
                  .cell(0, 1, k.second)
                  .build());
        process_row(song());
        EXPECT_EQ(song().next_order, k.order) << int(k.first.effect_type) << " " << int(k.second.effect_type);
        EXPECT_EQ(song().next_row, k.row);
    }
}

// One effect sets two things: a parameter up to 0x1F is the speed, and from 0x20 on it is the
// tempo, which changes samples_per_tick and leaves the speed at 1. A speed of 0 is stored as it
// is.
TEST_F(RowProcessing, SetSpeedBelow32AndTempoFrom32) {
    start(one_tick_rows().pattern(1).cell(0, 0, {0, 0, 0, kEffectSetSpeed, 0x1F}).build());
    process_row(song());
    EXPECT_EQ(song().speed, 31);

    start(one_tick_rows().pattern(1).cell(0, 0, {0, 0, 0, kEffectSetSpeed, 0x20}).build());
    process_row(song());
    EXPECT_EQ(song().speed, 1);
    // 1000 / (32 * 0.4000000059604645) * 44100 * 0.0010000000474974513 = 3445.31...
    EXPECT_EQ(song().samples_per_tick, 3445);

    start(one_tick_rows().pattern(1).cell(0, 0, {0, 0, 0, kEffectSetSpeed, 0x00}).build());
    process_row(song());
    EXPECT_EQ(song().speed, 0);
}

// The delay is the low digit times the speed held when the effect is reached: 2 * 6 = 12. A speed
// of 3 set in a later channel comes too late to change it, but one set in an earlier channel gives
// 2 * 3 = 6.
TEST_F(RowProcessing, PatternDelayUsesTheSpeedAtItsPointOfTheRow) {
    struct Case {
        PatternCell first;
        PatternCell second;
        int32_t delay;
    };
    const PatternCell ee2{0, 0, 0, kEffectExtended, 0xE2};
    const PatternCell f03{0, 0, 0, kEffectSetSpeed, 0x03};
    for (const Case& k : {Case{ee2, {}, 12}, Case{ee2, f03, 12}, Case{f03, ee2, 6}}) {
        start(SongBuilder(2).speed(6).pattern(1).cell(0, 0, k.first).cell(0, 1, k.second).build());
        process_row(song());
        EXPECT_EQ(song().pattern_delay_ticks, k.delay);
    }
}

// 0x30 is 48 and is taken as it is, while 0xFF is 255 and is cut to 64. The cell has no note or
// instrument, so the volume flag comes from the effect.
TEST_F(RowProcessing, SetGlobalVolumeIsHeldTo64AndUpdatesTheChannelVolume) {
    for (auto [param, expected] : {std::pair{0x30, 48}, std::pair{0x40, 64}, std::pair{0xFF, 64}}) {
        start(
            one_tick_rows().pattern(1).cell(0, 0, {0, 0, 0, kEffectSetGlobalVolume, uint8_t(param)}).build());
        process_row(song());
        EXPECT_EQ(song().global_volume, expected);
        EXPECT_TRUE(has(channel(0), UPDATE_VOLUME));
    }
}

// The effect writes into the sample, which all channels share, so a note in channel 1 one row
// later hears it: finetune 4 lowers its period by 4 / 2 = 2. The note in the effect's own cell has
// its period already.
TEST_F(RowProcessing, SetFinetuneChangesTheSampleForLaterNotesInEveryChannel) {
    start(one_tick_rows(2)
              .pattern(4)
              .cell(0, 0, {kC4, 1, 0, kEffectExtended, 0x54})
              .cell(1, 1, {kC4, 1, 0, 0, 0})
              .instrument()
              .sample()
              .build());
    ticks(1);
    EXPECT_EQ(song().instruments[0].samples[0]->finetune, 4);
    EXPECT_EQ(channel(0).period, 4608);  // computed before the finetune changed
    ticks(1);
    EXPECT_EQ(channel(1).period, 4608 - 2);
}

TEST_F(RowProcessing, SampleOffsetWithinTheSampleWaitsInTheVoice) {
    // Without a note the offset waits in the voice for the next note start.
    start(one_tick_rows()
              .pattern(4)
              .cell(0, 0, {kC4, 1, 0, 0, 0})
              .cell(1, 0, {0, 0, 0, kEffectSampleOffset, 0x10})
              .cell(2, 0, {0, 0, 0, kEffectSampleOffset, 0x00})
              .instrument()
              .sample({.length = 5000})
              .build());
    // The parameter counts in steps of 256 samples: 0x10 * 256 = 4096, which lies within the 5000
    // of the sample.
    ticks(2);
    EXPECT_EQ(channel(0).offset_memory, 0x10);
    EXPECT_EQ(channel(0).voice->start_offset, 4096u);
    EXPECT_TRUE(has_none(channel(0), UPDATE_RESET_POSITION));
    // Cleared so that the 4096 found after the next row can only have been set again by that row,
    // whose parameter is 0.
    channel(0).voice->start_offset = 0;
    ticks(1);
    EXPECT_EQ(channel(0).voice->start_offset, 4096u);  // from the memory
}

TEST_F(RowProcessing, SampleOffsetWithANoteStartsTheNoteThere) {
    start(one_tick_rows()
              .pattern(1)
              .cell(0, 0, {kC4, 1, 0, kEffectSampleOffset, 0x03})
              .instrument()
              .sample({.length = 5000})
              .build());
    ticks(1);
    EXPECT_EQ(channel(0).voice->sample, song().instruments[0].samples[0]);
    // 3 * 256 = 768, so the voice starts at the offset and not at the beginning of the sample.
    EXPECT_EQ(channel(0).voice->position_int, 768);
}

// The sample is given no loop, so its end, 4096, serves as the limit. An offset of 0x10 * 256 =
// 4096 already fails, since the offset must lie below the limit.
TEST_F(RowProcessing, SampleOffsetAtOrBeyondTheLoopEndCancelsTheTriggerAndRewinds) {
    for (uint8_t param : {0x10, 0x20}) {  // 4096 is the loop end itself, 8192 beyond it
        start(one_tick_rows()
                  .pattern(4)
                  .cell(0, 0, {kC4, 1, 0, 0, 0})
                  .cell(1, 0, {kC4, 1, 0, kEffectSampleOffset, param})
                  .instrument()
                  .sample({.length = 4096})
                  .build());
        ticks(1);
        // The pointer is kept to show afterwards that the channel still has the same voice, which
        // a newly started note could have replaced.
        Voice* voice = channel(0).voice;
        voice->position_int = 500;  // as if the note had played on
        ticks(1);
        EXPECT_TRUE(has_none(channel(0), UPDATE_TRIGGER)) << int(param);
        EXPECT_TRUE(has(channel(0), UPDATE_RESET_POSITION));
        EXPECT_EQ(channel(0).voice, voice);  // no new note: the voice is rewound in place
        EXPECT_EQ(voice->position_int, 0);
        EXPECT_EQ(voice->start_offset, 0u);
    }
}

// On its row tick a delayed cell changes only target_period, to 7680 - 64 * 60 = 3840. The panning
// of 60 set by hand shows that the sample's 90 is not taken yet. The volume cannot show as much,
// since 0x30 in the volume column also means 32, so the flags are checked as well.
TEST_F(RowProcessing, NoteDelayKeepsTheChannelAsBeforeTheRowOnItsRowTick) {
    start(one_tick_rows()
              .pattern(4)
              .cell(0, 0, {kC4, 1, 0, kEffectSetVolume, 0x20})
              .cell(1, 0, {kC4 + 12, 1, 0x30, kEffectExtended, 0xD3})
              .instrument()
              .sample({.volume = 50, .panning = 90})
              .build());
    ticks(1);
    channel(0).panning = 60;
    ticks(1);
    const Channel& c = channel(0);
    EXPECT_EQ(c.volume, 32);
    EXPECT_EQ(c.period, 4608);
    EXPECT_EQ(c.panning, 60);
    EXPECT_EQ(c.target_period, 7680 - 64 * 60);
    EXPECT_TRUE(has_none(c, UPDATE_TRIGGER | UPDATE_VOLUME | UPDATE_PANNING));
}

TEST_F(RowProcessing, KeyOffWithoutVolumeEnvelopeSilencesAtOnce) {
    // A key-off note and the key-off effect must do the same. At speed 1 the effect acts on the
    // row tick whatever its parameter, here 0x33.
    for (PatternCell release :
         {PatternCell{kNoteKeyOff, 0, 0, 0, 0}, PatternCell{0, 0, 0, kEffectKeyOff, 0x33}}) {
        start(one_tick_rows()
                  .pattern(4)
                  .cell(0, 0, {kC4, 1, 0, 0, 0})
                  .cell(1, 0, release)
                  .instrument()
                  .sample()
                  .build());
        song().instruments[0].fadeout = 1000;
        ticks(2);
        const Channel& c = channel(0);
        EXPECT_EQ(c.key_off, 1);
        EXPECT_EQ(c.vol_env_value, 0);
        // The fadeout already runs in the tick that releases the key, so one step of 1000 is gone
        // by the time the tick ends.
        EXPECT_EQ(c.fadeout_volume, 65536 - 1000);
        EXPECT_TRUE(has(c, UPDATE_VOLUME));
        EXPECT_EQ(c.period, 4608);  // key-off is no note
    }
}

// Both points of the envelope lie at 64, so no tick can bring it to 0 by itself; a 0 here could
// only come from the key-off.
TEST_F(RowProcessing, KeyOffWithVolumeEnvelopeLeavesTheEnvelopeValue) {
    start(one_tick_rows()
              .pattern(4)
              .cell(0, 0, {kC4, 1, 0, 0, 0})
              .cell(1, 0, {kNoteKeyOff, 0, 0, 0, 0})
              .instrument()
              .sample()
              .build());
    Instrument& instrument = song().instruments[0];
    instrument.volume_envelope_type = kEnvelopeOn;
    instrument.volume_point_count = 2;
    instrument.volume_envelope[0] = {0, 64};
    instrument.volume_envelope[1] = {100, 64};
    ticks(2);
    EXPECT_EQ(channel(0).key_off, 1);
    EXPECT_NE(channel(0).vol_env_value, 0);
}

TEST_F(RowProcessing, TremoloOffsetStaysInTheVolumeWhenTheTremoloEnds) {
    struct Case {
        uint8_t next_effect;
        int32_t volume;
    };
    // The offset is added to the volume when the effect that follows is not a tremolo: 40 - 12 =
    // 28. A further tremolo drops it and keeps 40. The offset is 0 afterwards either way. The
    // volume slide has no memory yet and no tick to slide on, so it adds nothing of its own.
    for (Case k : {Case{0, 28}, Case{kEffectVolumeSlide, 28}, Case{kEffectTremolo, 40}}) {
        start(one_tick_rows()
                  .pattern(4)
                  .cell(0, 0, {kC4, 1, 0, kEffectTremolo, 0x48})
                  .cell(1, 0, {0, 0, 0, k.next_effect, 0})
                  .instrument()
                  .sample({.volume = 40})
                  .build());
        ticks(1);
        channel(0).volume_offset = -12;  // as a tremolo tick leaves it
        ticks(1);
        EXPECT_EQ(channel(0).volume, k.volume) << int(k.next_effect);
        EXPECT_EQ(channel(0).volume_offset, 0);
        EXPECT_EQ(channel(0).last_effect, k.next_effect);
    }
}

TEST_F(RowProcessing, EffectMemoriesKeepTheLastNonzeroParameter) {
    struct Case {
        uint8_t effect;
        uint8_t param;
        // A pointer to a member lets one loop check fields that differ from effect to effect.
        // Three of the effects share vol_slide_memory, and tone portamento has no separate memory:
        // its speed field serves as one.
        uint8_t Channel::*memory;
        uint8_t expected;  // after the parameter, then a parameter of 0
    };
    const Case cases[] = {
        {kEffectPortaUp, 0x12, &Channel::porta_up_memory, 0x12},
        {kEffectPortaDown, 0x34, &Channel::porta_down_memory, 0x34},
        {kEffectTonePortamento, 0x08, &Channel::porta_speed, 0x08},
        {kEffectVolumeSlide, 0x0F, &Channel::vol_slide_memory, 0x0F},
        {kEffectTonePortaVolSlide, 0x20, &Channel::vol_slide_memory, 0x20},
        {kEffectVibratoVolSlide, 0x03, &Channel::vol_slide_memory, 0x03},
        {kEffectPanningSlide, 0x40, &Channel::pan_slide_memory, 0x40},
    };
    for (const Case& k : cases) {
        start(one_tick_rows()
                  .pattern(4)
                  .cell(0, 0, {0, 0, 0, k.effect, k.param})
                  .cell(1, 0, {0, 0, 0, k.effect, 0})
                  .build());
        // The value is read only after the second row, whose parameter of 0 would have wiped it if
        // it were stored.
        ticks(2);
        EXPECT_EQ(channel(0).*k.memory, k.expected) << int(k.effect);
    }
}

// The value is set from channel 0, and the parameter of 0 comes in channel 1. It must leave the
// song's one memory as it is.
TEST_F(RowProcessing, GlobalVolumeSlideMemoryBelongsToTheSong) {
    start(one_tick_rows(2)
              .pattern(4)
              .cell(0, 0, {0, 0, 0, kEffectGlobalVolSlide, 0x21})
              .cell(1, 1, {0, 0, 0, kEffectGlobalVolSlide, 0x00})
              .build());
    ticks(2);
    EXPECT_EQ(song().global_vol_slide_memory, 0x21);
}

// Here the flag depends on the cell's own parameter on the row tick: 0 raises nothing, 0x30 raises
// it.
TEST_F(RowProcessing, PanningSlideOnlyUpdatesWithAParameter) {
    start(one_tick_rows().pattern(4).cell(0, 0, {0, 0, 0, kEffectPanningSlide, 0x00}).build());
    ticks(1);
    EXPECT_TRUE(has_none(channel(0), UPDATE_PANNING));
    start(one_tick_rows().pattern(4).cell(0, 0, {0, 0, 0, kEffectPanningSlide, 0x30}).build());
    ticks(1);
    EXPECT_TRUE(has(channel(0), UPDATE_PANNING));
}

TEST_F(RowProcessing, SettingsOfVibratoTremoloRetriggerAndTremor) {
    start(one_tick_rows(4)
              .pattern(4)
              .cell(0, 0, {0, 0, 0, kEffectVibrato, 0x48})
              .cell(0, 1, {0, 0, 0, kEffectTremolo, 0x35})
              .cell(0, 2, {0, 0, 0, kEffectMultiRetrig, 0x83})
              .cell(0, 3, {0, 0, 0, kEffectTremor, 0x21})
              .cell(1, 0, {0, 0, 0, kEffectVibrato, 0x00})
              .cell(1, 1, {0, 0, 0, kEffectTremolo, 0x00})
              .cell(1, 2, {0, 0, 0, kEffectMultiRetrig, 0x00})
              .cell(1, 3, {0, 0, 0, kEffectTremor, 0x00})
              .build());
    // The same values are expected after both rows, since the second has only parameters of 0. The
    // high digit goes to the first field of each pair and the low digit to the second. Tremor
    // stores each digit plus 1, so 0x21 gives 3 and 2, and a 0x00 must not turn them into 1 and 1.
    for (int row = 0; row < 2; ++row) {
        ticks(1);
        EXPECT_EQ(channel(0).vibrato_speed, 4);
        EXPECT_EQ(channel(0).vibrato_depth, 8);
        EXPECT_EQ(channel(1).tremolo_speed, 3);
        EXPECT_EQ(channel(1).tremolo_depth, 5);
        EXPECT_EQ(channel(2).retrig_volume, 8);
        EXPECT_EQ(channel(2).retrig_interval, 3);
        EXPECT_EQ(channel(3).tremor_on, 3);
        EXPECT_EQ(channel(3).tremor_off, 2);
    }
}

TEST_F(RowProcessing, ExtendedCommandsOnTheRowTick) {
    struct Case {
        uint8_t param;
        int32_t period;
        int32_t panning;
        uint8_t waveforms;
    };
    // Starting from period 4608, panning 128 and waveforms 0x00.
    const Case cases[] = {
        {0x13, 4608 - 12, 128, 0x00}, {0x23, 4608 + 12, 128, 0x00}, {0x46, 4608, 128, 0x06},
        {0x75, 4608, 128, 0x50},      {0x8F, 4608, 240, 0x00},      {0x3F, 4608, 128, 0x00},
    };
    for (const Case& k : cases) {
        start(one_tick_rows()
                  .pattern(1)
                  .cell(0, 0, {kC4, 1, 0, kEffectExtended, k.param})
                  .instrument()
                  .sample()
                  .build());
        ticks(1);
        EXPECT_EQ(channel(0).period, k.period) << std::hex << int(k.param);
        EXPECT_EQ(channel(0).panning, k.panning) << std::hex << int(k.param);
        EXPECT_EQ(channel(0).waveforms, k.waveforms) << std::hex << int(k.param);
    }
}

TEST_F(RowProcessing, FineAndExtraFinePortamentosHaveNoLimit) {
    struct Case {
        uint8_t effect;
        uint8_t param;
        int32_t period;
    };
    // From period 40: E1F lowers by 60, X1F by 15, X2y by y; memories when 0.
    for (Case k : {Case{kEffectExtended, 0x1F, -20}, Case{kEffectExtraFinePorta, 0x1F, 25},
                   Case{kEffectExtraFinePorta, 0x23, 43}, Case{kEffectExtraFinePorta, 0x33, 40}}) {
        // Keeps the command digit and clears the value, so the third row must fall back on the
        // memory: 0x1F becomes 0x10.
        const uint8_t repeat = k.param & 0xF0;
        start(one_tick_rows()
                  .pattern(4)
                  .cell(1, 0, {0, 0, 0, k.effect, k.param})
                  .cell(2, 0, {0, 0, 0, k.effect, repeat})
                  .build());
        ticks(1);
        // No note plays in this song; the period is set by hand, low enough for a slide of 60 to
        // take it below 0.
        channel(0).period = 40;
        ticks(1);
        EXPECT_EQ(channel(0).period, k.period) << int(k.effect) << " " << std::hex << int(k.param);
        // For E1F the step is -60, so the third row takes the period from -20 to -80. Neither row
        // stops at 0.
        const int32_t step = k.period - 40;
        ticks(1);
        // A step of 0 repeats the remembered one (X with another x does nothing).
        EXPECT_EQ(channel(0).period, k.period + step);
    }
}

// The loop in channel 0 moves song().row from 5 to 1 while the row is still being processed.
// Channel 1 must mark row 5 all the same, so the mark has to come from the row number as it was
// before the first channel.
TEST_F(RowProcessing, PatternLoopMarksTheProcessedRowEvenAfterALowerChannelLooped) {
    start(one_tick_rows(2)
              .pattern(8)
              .cell(5, 0, {0, 0, 0, kEffectExtended, 0x61})
              .cell(5, 1, {0, 0, 0, kEffectExtended, 0x60})
              .build());
    // Set by hand as if a mark had been met in row 2, which makes the loop come back to a row
    // other than 0.
    channel(0).loop_row = 2;
    song().row = 5;
    process_row(song());
    EXPECT_EQ(song().row, 1);  // one before the mark, so that the row advance enters the mark
    EXPECT_EQ(channel(0).loop_count, 1);
    EXPECT_EQ(channel(1).loop_row, 5);
}

TEST_F(RowProcessing, SetEnvelopePositionFindsTheSegmentAndItsValue) {
    struct Case {
        uint8_t position;
        int32_t point;
        int32_t value;
        int32_t value_fixed;  // checked while not done
        int32_t slope;
        uint8_t done;
    };
    // Points (0, 64), (10, 0), (20, 32).
    const Case cases[] = {
        {0, 1, 64, 64 * 65536, -419430, 0},
        {5, 1, 32, 64 * 65536 - 5 * 419430, -419430, 0},
        {15, 2, 15, 5 * 209715, 209715, 0},
        {20, 2, 31, 10 * 209715, 209715, 0},  // on a point's own tick the search stays before it
        {21, 3, 32, 0, 0, 1},
        {255, 3, 32, 0, 0, 1},
    };
    for (const Case& k : cases) {
        start(one_tick_rows()
                  .pattern(4)
                  .cell(0, 0, {kC4, 1, 0, 0, 0})
                  .cell(1, 0, {0, 0, 0, kEffectSetEnvelopePos, k.position})
                  .instrument()
                  .sample()
                  .build());
        Instrument& instrument = song().instruments[0];
        instrument.volume_envelope_type = kEnvelopeOn;
        instrument.volume_point_count = 3;
        instrument.volume_envelope[0] = {0, 64};
        instrument.volume_envelope[1] = {10, 0};
        instrument.volume_envelope[2] = {20, 32};
        ticks(2);
        const Channel& c = channel(0);
        EXPECT_EQ(c.vol_env_point, k.point) << int(k.position);
        EXPECT_EQ(c.vol_env_value, k.value) << int(k.position);
        EXPECT_EQ(c.vol_env_done, k.done) << int(k.position);
        // A finished envelope has no segment, so its tick, slope and fixed-point value are not
        // checked.
        if (k.done) continue;
        // The tick that carries the effect leaves the envelope at the very position asked for; it
        // does not step on from it.
        EXPECT_EQ(c.vol_env_tick, k.position);
        EXPECT_EQ(c.vol_env_slope, k.slope) << int(k.position);
        EXPECT_EQ(c.vol_env_value_fixed, k.value_fixed) << int(k.position);
    }
}

// The volume envelope has usable points but is not turned on, while the panning envelope is. The
// effect must look at the volume envelope's switch alone, so nothing moves and the value stays at
// 64.
TEST_F(RowProcessing, SetEnvelopePositionNeedsTheVolumeEnvelopeOn) {
    start(one_tick_rows()
              .pattern(1)
              .cell(0, 0, {kC4, 1, 0, kEffectSetEnvelopePos, 5})
              .instrument()
              .sample()
              .build());
    Instrument& instrument = song().instruments[0];
    instrument.volume_point_count = 2;
    instrument.volume_envelope[1] = {10, 0};
    instrument.panning_envelope_type = kEnvelopeOn;
    instrument.panning_point_count = 2;
    instrument.panning_envelope[1] = {10, 0};
    ticks(1);
    EXPECT_EQ(channel(0).vol_env_tick, 0);
    EXPECT_EQ(channel(0).vol_env_value, 64);
}

// Point values beyond the usual 64 make the fixed-point products overflow. The results expected
// here are those of 32-bit wrapping, so the arithmetic must wrap and not widen or clamp.
TEST_F(RowProcessing, SetEnvelopePositionWrapsLargeValuesAndStopsAtTheArrayEnd) {
    start(one_tick_rows()
              .pattern(4)
              .cell(0, 0, {0, 0, 0, kEffectSetEnvelopePos, 0})
              .cell(1, 0, {0, 0, 0, kEffectSetEnvelopePos, 255})
              .instrument()
              .sample()
              .build());
    Instrument& instrument = song().instruments[0];
    instrument.volume_envelope_type = kEnvelopeOn;
    instrument.volume_point_count = 2;
    instrument.volume_envelope[0] = {0, 65535};
    instrument.volume_envelope[1] = {1, 0};
    channel(0).vol_env_done = 1;  // only the effect moves this envelope
    ticks(1);
    // (0 - 65535 * 65536) / 1 = -4294901760, which is 65536 modulo 2^32.
    EXPECT_EQ(channel(0).vol_env_slope, 65536);
    EXPECT_EQ(channel(0).vol_env_value_fixed, -65536);  // 65535 * 65536 modulo 2^32
    EXPECT_EQ(channel(0).vol_env_value, -1);

    // A point count beyond the array: the search ends on its last point.
    instrument.volume_point_count = 25;
    // Each point has its own index as tick and value, so the value read back tells at which point
    // the search ended. Position 255 lies beyond all of them, and a search that trusted the count
    // of 25 would run past the array.
    for (int i = 0; i < kEnvelopePoints; ++i) instrument.volume_envelope[i] = {uint16_t(i), uint16_t(i)};
    // Set again because the first row's effect started the envelope, which would otherwise move in
    // the next tick too.
    channel(0).vol_env_done = 1;
    ticks(1);
    EXPECT_EQ(channel(0).vol_env_point, kEnvelopePoints - 1);
    EXPECT_EQ(channel(0).vol_env_value, kEnvelopePoints - 1);
    EXPECT_EQ(channel(0).vol_env_done, 1);
}

// The expected values come from the same song played with note 0 and not from fixed numbers, so
// the rest of the cell, with its instrument, volume and portamento, has its usual effect in both.
TEST_F(RowProcessing, NoteValuesAbove96PlayAsCellsWithoutNote) {
    auto play = [&](uint8_t note) {
        start(one_tick_rows()
                  .pattern(4)
                  .cell(0, 0, {kC4, 1, 0, 0, 0})
                  .cell(1, 0, {note, 1, 0x20, kEffectPortaUp, 0x04})
                  .instrument()
                  .sample({.volume = 40, .relative_note = 3})
                  .build());
        ticks(2);
        // The lambda returns a copy of the channel, so plain keeps its values while later calls of
        // start set up new songs.
        return channel(0);
    };
    const Channel plain = play(0);
    for (int note = 97; note <= 254; ++note) {
        const Channel c = play(uint8_t(note));
        EXPECT_EQ(c.note, plain.note) << note;
        EXPECT_EQ(c.real_note, plain.real_note) << note;
        EXPECT_EQ(c.period, plain.period) << note;
        EXPECT_EQ(c.target_period, plain.target_period) << note;
        EXPECT_EQ(c.volume, plain.volume) << note;
        EXPECT_EQ(c.key_off, 0) << note;
        EXPECT_EQ(c.update_flags, plain.update_flags) << note;
    }
}

// A cell that points at nothing still counts as a note: the trigger is raised, but volume and
// panning are 0. The real sample's relative note of 12 would give a period of 7680 - 64 * 60 =
// 3840, so 4608 shows that it was not used.
TEST_F(RowProcessing, MissingInstrumentOrSampleSelectsTheEmptyOnes) {
    // Instrument 5 of 1, and a note that the map sends to slot 16.
    for (auto [instrument, map_slot] : {std::pair{5, 0}, std::pair{1, 16}}) {
        start(one_tick_rows()
                  .pattern(1)
                  .cell(0, 0, {kC4, uint8_t(instrument), 0, 0, 0})
                  .instrument()
                  .sample({.volume = 40, .panning = 20, .relative_note = 12})
                  .build());
        // The map is indexed by the note counted from 0, so entry 48 belongs to the cell's note
        // 49.
        song().instruments[0].note_sample_map[48] = uint8_t(map_slot);
        ticks(1);
        EXPECT_EQ(channel(0).volume, 0);
        EXPECT_EQ(channel(0).panning, 0);
        EXPECT_EQ(channel(0).period, 4608);  // empty_sample: no relative note, no finetune
        EXPECT_TRUE(has(channel(0), UPDATE_TRIGGER));
    }
}

// With no pattern behind the order entry, the channels are left wholly alone and even their old
// update flags stay. The pending jump is still cleared: next_row and next_order become -1, which
// means that none is asked for.
TEST_F(RowProcessing, OrderEntryWithoutPatternProcessesNothing) {
    start(SongBuilder(2).orders({}).build());
    ASSERT_EQ(song().pattern_slot_count, 0);
    channel(0).volume = 33;
    channel(0).update_flags = 0xFF;
    song().next_row = 7;
    process_row(song());
    EXPECT_EQ(channel(0).volume, 33);
    EXPECT_EQ(channel(0).update_flags, 0xFF);
    EXPECT_EQ(song().next_row, -1);
    EXPECT_EQ(song().next_order, -1);
}

// The pattern's only note sits in row 3, its last, and row 4 is the first one past the end. The
// row is processed as if empty, so no flag is raised.
TEST_F(RowProcessing, RowBeyondThePatternReadsNoCells) {
    start(one_tick_rows().pattern(4).cell(3, 0, {kC4, 1, 0, 0, 0}).instrument().sample().build());
    song().row = 4;
    process_row(song());
    EXPECT_EQ(channel(0).update_flags, 0);
}

}  // namespace
}  // namespace xm
