/*
 * Checks, tick by tick, what pattern effects, volume column commands, fadeout and the tick
 * shortcuts do to a channel and its voice. Most tests build a small song, start it, play ticks and
 * compare the channel after each tick with worked values; a few call an effect function on a bare
 * Channel. A row's first tick, tick 0, reads the cells, and the later ticks carry on its running
 * effects, so many tests play tick 0 first and only then overwrite a field, since the row tick
 * would set it from the note. The last three tests sweep a grid of cells and compare a shortcut
 * with the plain way, or with the state the row tick left.
 */
#include "sequencer/tick_effects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "sequencer/effects.h"
#include "sequencer/tick_driver.h"
#include "support/sequencer_fixture.h"

namespace xm {
namespace {

using test::ModulePtr;
using test::SequencerTest;
using test::SongBuilder;

// A cell's note number is one above the note index that the period formula uses: 49 stands for
// note 48, and 7680 - 64 * 48 = 4608.
constexpr uint8_t kC4 = 49;  // linear period 4608

// True only if all the given bits are set, so a combined mask asks for each of them. Tests that
// want none of several flags mask update_flags and compare with 0 instead, because a false result
// here could still mean that some are set.
bool has(const Channel& channel, uint8_t flags) { return (channel.update_flags & flags) == flags; }

// Adds recording helpers to the sequencer fixture. The helpers play ticks as they go, so two calls
// in a row continue the same song: the second one's first value belongs to the tick after the
// first one's last.
class TickEffects : public SequencerTest {
  protected:
    // Runs `count` ticks and records `probe` after each of them.
    std::vector<int32_t> record(int count, const std::function<int32_t()>& probe) {
        std::vector<int32_t> values;
        for (int i = 0; i < count; ++i) {
            // The probe runs after the tick, so entry i is what tick i left behind when recording
            // starts on a row tick.
            ticks(1);
            values.push_back(probe());
        }
        return values;
    }
    // Ticks on which `flags` reached the voice update of channel 0.
    std::vector<int32_t> ticks_with(int count, uint8_t flags) {
        std::vector<int32_t> hits;
        for (int i = 0; i < count; ++i) {
            // The tick number is read before playing because ticks(1) moves it on; read
            // afterwards, each hit would carry the number of the tick to come.
            const int32_t now = song().tick;
            ticks(1);
            if (has(channel(0), flags)) hits.push_back(now);
        }
        return hits;
    }
    // A speed-6 song whose row 0 holds `cell` in channel 0, played by a
    // sample of volume 40 and panning 128.
    Module& one_row(PatternCell cell, bool linear = true) {
        // The cell's fields are note, instrument, volume column, effect and parameter, in that
        // order. Volume 40 and panning 128 lie inside their ranges, so a slide either way shows
        // before it meets a limit. Each call starts a fresh song, which lets a test loop over
        // parameters without carrying state from one case to the next.
        return start(SongBuilder(1)
                         .linear(linear)
                         .speed(6)
                         .pattern(4)
                         .cell(0, 0, cell)
                         .instrument()
                         .sample({.volume = 40, .panning = 128})
                         .build());
    }
};

using Values = std::vector<int32_t>;

// Parameter 0x37 asks for 3 and 7 semitones, and a semitone is 64 linear units: 3 * 64 = 192 and 7
// * 64 = 448. The step follows the tick modulo 3, so tick 3 is back at 0. Only the offset moves;
// the period itself must stay at the note's, or the pitch would be lost when the effect ends.
TEST_F(TickEffects, ArpeggioCyclesBaseNoteAndTwoSemitoneOffsets) {
    one_row({kC4, 1, 0, kEffectArpeggio, 0x37});
    EXPECT_EQ(record(6, [&] { return channel(0).period_offset; }), (Values{0, 192, 448, 0, 192, 448}));
    EXPECT_EQ(channel(0).period, 4608);
}

TEST_F(TickEffects, ArpeggioUnderTheAmigaTableTakesPeriodDifferences) {
    one_row({kC4, 1, 0, kEffectArpeggio, 0x37}, false);
    // Amiga periods of notes 48, 51 and 55: 1712, 1440 and 1143.
    EXPECT_EQ(record(6, [&] { return channel(0).period_offset; }), (Values{0, -272, -569, 0, -272, -569}));
}

TEST_F(TickEffects, ArpeggioZeroChangesNothing) {
    one_row({kC4, 1, 0, kEffectArpeggio, 0x00});
    EXPECT_EQ(record(6, [&] { return channel(0).period_offset; }), (Values{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(channel(0).period, 4608);
}

// Each later tick takes off four times the parameter: 4 * 8 = 32, so 120 goes to 88 and then 56,
// where it is held. The period is planted after the row tick, which has by then set it from the
// note.
TEST_F(TickEffects, PortamentoUpStopsAt56) {
    one_row({kC4, 1, 0, kEffectPortaUp, 0x08});
    ticks(1);
    channel(0).period = 120;
    EXPECT_EQ(record(5, [&] { return channel(0).period; }), (Values{88, 56, 56, 56, 56}));
    EXPECT_TRUE(has(channel(0), UPDATE_FREQUENCY));
}

// The limit acts on the result of the step, not only on a period that crosses it: 50 - 32 = 18
// comes back up to 56.
TEST_F(TickEffects, PortamentoUpLiftsAPeriodBelow56To56) {
    one_row({kC4, 1, 0, kEffectPortaUp, 0x08});
    ticks(1);
    channel(0).period = 50;
    ticks(1);
    EXPECT_EQ(channel(0).period, 56);
}

// Parameter 0xFF adds 4 * 255 = 1020 per tick. Portamento up has a floor at 56, but this direction
// has no matching ceiling, and the five steps run on to 65100 without being held.
TEST_F(TickEffects, PortamentoDownHasNoLimit) {
    one_row({kC4, 1, 0, kEffectPortaDown, 0xFF});
    ticks(1);
    channel(0).period = 60000;
    EXPECT_EQ(record(5, [&] { return channel(0).period; }), (Values{61020, 62040, 63060, 64080, 65100}));
}

// Calls tone_portamento on a zeroed Channel, with no song or voice behind it. Speed 0x10 moves 4 *
// 16 = 64 per call. From 4608 toward 4500 the first call gives 4544; the next would give 4480,
// past the target, so it lands on 4500. The last case starts on its target and must neither move
// nor oscillate.
TEST_F(TickEffects, TonePortamentoMovesFourTimesItsSpeedAndStopsOnTheTarget) {
    struct Case {
        int32_t period;
        int32_t target;
        Values periods;
    };
    const Case cases[] = {
        {4608, 4416, {4544, 4480, 4416, 4416}},
        {4416, 4608, {4480, 4544, 4608, 4608}},
        {4608, 4500, {4544, 4500, 4500, 4500}},
        {4500, 4500, {4500, 4500, 4500, 4500}},
    };
    for (const Case& k : cases) {
        Channel c{};
        c.period = k.period;
        c.porta_target = k.target;
        c.porta_speed = 0x10;
        Values periods;
        for (int i = 0; i < 4; ++i) {
            // Cleared before each call so that the flag check below proves this very call set it,
            // even when the period was already on the target.
            c.update_flags = 0;
            tone_portamento(c);
            periods.push_back(c.period);
            EXPECT_TRUE(has(c, UPDATE_FREQUENCY));
        }
        EXPECT_EQ(periods, k.periods) << k.period << " to " << k.target;
    }
}

// The new note under a tone portamento becomes a target and doesn't replace the period: the row
// tick leaves 4608 in place, and the slide of 4 * 16 = 64 begins on tick 1. The first six ticks
// play row 0, which supplies the period to slide from.
TEST_F(TickEffects, TonePortamentoCellSlidesTowardTheNewNote) {
    start(SongBuilder(1)
              .linear()
              .speed(6)
              .pattern(4)
              .cell(0, 0, {kC4, 1, 0, 0, 0})
              .cell(1, 0, {kC4 + 3, 0, 0, kEffectTonePortamento, 0x10})
              .instrument()
              .sample()
              .build());
    ticks(6);
    // Note 51: 7680 - 64 * 51 = 4416, reached on the third tick.
    EXPECT_EQ(record(6, [&] { return channel(0).period; }), (Values{4608, 4544, 4480, 4416, 4416, 4416}));
}

// The high nibble picks the command and the low one the amount, here 5: 6 slides down, 7 up, 8 and
// 9 are the fine forms. The plain slides already act on the row tick, so the first value is 35 or
// 45 and not 40. In the 0x75 case, 60 + 5 = 65 is held to 64.
TEST_F(TickEffects, VolumeColumnSlideActsOnEveryTickAndFineSlideOnlyOnTheRowTick) {
    struct Case {
        uint8_t byte;
        Values volumes;
    };
    for (const Case& k : {Case{0x65, {35, 30, 25, 20, 15, 10}}, Case{0x85, {35, 35, 35, 35, 35, 35}},
                          Case{0x75, {45, 50, 55, 60, 64, 64}}, Case{0x95, {45, 45, 45, 45, 45, 45}}}) {
        one_row({kC4, 1, k.byte, 0, 0});
        EXPECT_EQ(record(6, [&] { return channel(0).volume; }), k.volumes) << std::hex << int(k.byte);
    }
}

// Commands E and D add and subtract their low nibble, here 15, on each tick. 250 goes to 265 and 5
// goes to -10, so code that reads a channel's panning must cope with values outside 0 to 255. The
// panning slide effect, tested further down, does hold its result to that range.
TEST_F(TickEffects, VolumeColumnPanningSlidesHaveNoLimit) {
    one_row({kC4, 1, 0xEF, 0, 0});
    ticks(1);
    channel(0).panning = 250;
    EXPECT_EQ(record(5, [&] { return channel(0).panning; }), (Values{265, 280, 295, 310, 325}));
    one_row({kC4, 1, 0xDF, 0, 0});
    ticks(1);
    channel(0).panning = 20;
    EXPECT_EQ(record(3, [&] { return channel(0).panning; }), (Values{5, -10, -25}));
    EXPECT_TRUE(has(channel(0), UPDATE_PANNING));
}

TEST_F(TickEffects, VolumeColumnVibratoSetsTheDepthAndRunsTheVibratoAtAStillPosition) {
    // Command B gives a depth of 4 but no speed, so the position doesn't advance and the five
    // offsets are equal. The position is put at 16 by hand since the sine is 0 at position 0 and
    // the offset would show nothing.
    one_row({kC4, 1, 0xB4, 0, 0});
    ticks(1);
    channel(0).vibrato_pos = 16;  // sine magnitude 256: (256 * 4) >> 5 = 32
    EXPECT_EQ(record(5, [&] { return channel(0).period_offset; }), (Values{-32, -32, -32, -32, -32}));
    EXPECT_EQ(channel(0).vibrato_depth, 4);
}

TEST_F(TickEffects, VibratoRunsOnTheRowTickAndAdvancesOnlyOnTheLaterTicks) {
    // Parameter 0x4F means speed 4 and depth 15. The cell has no note, so the position planted
    // before the first tick is the one the row tick reads.
    one_row({0, 0, 0, kEffectVibrato, 0x4F});
    channel(0).vibrato_pos = 16;
    // Sine magnitudes 256 at 16 and 237 at 20: (256 x 15) >> 5 = 120, (237 x 15) >> 5 = 111, less its low
    // bits 108.
    EXPECT_EQ(record(1, [&] { return channel(0).period_offset; }), Values{-120});
    EXPECT_EQ(channel(0).vibrato_pos, 16);
    // The offset is worked out before the position moves: tick 1 still reads position 16 and then
    // steps to 20, tick 2 reads 20 and steps to 24. Advancing first would shift the whole sequence
    // by one tick.
    EXPECT_EQ(record(2, [&] { return channel(0).period_offset; }), (Values{-120, -108}));
    EXPECT_EQ(channel(0).vibrato_pos, 24);
}

TEST_F(TickEffects, VolumeColumnTonePortamentoSlidesOnTheLaterTicks) {
    start(SongBuilder(1)
              .linear()
              .speed(4)
              .pattern(4)
              .cell(0, 0, {kC4, 1, 0, 0, 0})
              .cell(1, 0, {kC4 - 1, 0, 0xF1, 0, 0})  // speed 16: 64 per tick, target 4672
              .instrument()
              .sample()
              .build());
    ticks(4);
    EXPECT_EQ(record(4, [&] { return channel(0).period; }), (Values{4608, 4672, 4672, 4672}));
}

// The slide reads the stored parameter, not the cell. The high nibble is the upward amount and
// wins when both are set: 0x55 takes 40 to 45. Results are held to 0 to 64, so 60 + 15 gives 64
// and 10 - 15 gives 0. A memory of 0 changes nothing but still raises the volume flag.
TEST_F(TickEffects, VolumeSlideTakesUpBeforeDownAndHoldsTheResult) {
    struct Case {
        uint8_t memory;
        int32_t volume;
        int32_t expected;
    };
    const Case cases[] = {
        {0x50, 40, 45}, {0x05, 40, 35}, {0x55, 40, 45},  {0x00, 40, 40},
        {0xF0, 60, 64}, {0x0F, 10, 0},  {0x10, 255, 64},  // a volume from effect C comes back to 64
    };
    for (const Case& k : cases) {
        Channel c{};
        c.vol_slide_memory = k.memory;
        c.volume = k.volume;
        volume_slide(c);
        EXPECT_EQ(c.volume, k.expected) << std::hex << int(k.memory);
        EXPECT_TRUE(has(c, UPDATE_VOLUME));
    }
}

// The plain slide and the two combined effects must share one volume behaviour: nothing on the row
// tick, then 3 down on each of the five later ticks, 40 to 25.
TEST_F(TickEffects, VolumeSlideWithToneOrVibrato) {
    for (uint8_t effect : {kEffectVolumeSlide, kEffectTonePortaVolSlide, kEffectVibratoVolSlide}) {
        one_row({kC4, 1, 0, effect, 0x03});
        EXPECT_EQ(record(6, [&] { return channel(0).volume; }), (Values{40, 37, 34, 31, 28, 25}))
            << int(effect);
    }
}

// The hit on tick 0 is the cell's own note start, as the 0x90 case shows: an interval of 0 never
// retriggers, yet tick 0 is there. After that the tick must be a multiple of the interval, so 3
// gives tick 3 alone, tick 6 already being the next row.
TEST_F(TickEffects, RetriggerEveryXTicks) {
    struct Case {
        uint8_t param;
        Values ticks;
    };
    for (const Case& k : {Case{0x93, {0, 3}}, Case{0x92, {0, 2, 4}}, Case{0x90, {0}}}) {
        one_row({kC4, 1, 0, kEffectExtended, k.param});
        EXPECT_EQ(ticks_with(6, UPDATE_TRIGGER), k.ticks) << std::hex << int(k.param);
    }
}

// These cells hold no note, so no trigger comes on tick 0. The low nibble is the interval and the
// high one the volume code: 0x03 and 0x83 must retrigger alike, and 0x50, with interval 0, not at
// all.
TEST_F(TickEffects, MultiRetriggerEveryIntervalTicks) {
    struct Case {
        uint8_t param;
        Values ticks;
    };
    for (const Case& k : {Case{0x03, {3}}, Case{0x83, {3}}, Case{0x02, {2, 4}}, Case{0x50, {}}}) {
        one_row({0, 0, 0, kEffectMultiRetrig, k.param});
        EXPECT_EQ(ticks_with(6, UPDATE_TRIGGER), k.ticks) << std::hex << int(k.param);
    }
}

// Codes 1 to 5 subtract 1, 2, 4, 8 and 16, and 9 to 13 add the same amounts. Code 6 takes two
// thirds, 7 a half, 14 three halves and 15 double, with fractions dropped: 31 * 2 / 3 gives 20 and
// 33 * 3 / 2 gives 49. The result is held to 0 to 64. Code 0 skips the volume step altogether, so
// a 255 survives it, while code 8 runs the step with no change and so brings 255 to 64.
TEST_F(TickEffects, MultiRetriggerVolumeCodes) {
    struct Case {
        uint8_t code;
        int32_t volume;
        int32_t expected;
        bool volume_update;
    };
    const Case cases[] = {
        {0, 40, 40, false},   {1, 40, 39, true},  {2, 40, 38, true},  {3, 40, 36, true},  {4, 40, 32, true},
        {5, 40, 24, true},    {6, 40, 26, true},  {7, 40, 20, true},  {8, 40, 40, true},  {9, 40, 41, true},
        {10, 40, 42, true},   {11, 40, 44, true}, {12, 40, 48, true}, {13, 40, 56, true}, {14, 40, 60, true},
        {15, 40, 64, true},   {5, 10, 0, true},   {7, 33, 16, true},  {14, 33, 49, true}, {6, 31, 20, true},
        {0, 255, 255, false},  // no change, no limit
        {8, 255, 64, true},    // no change, but held to 64
    };
    for (const Case& k : cases) {
        one_row({0, 0, 0, kEffectMultiRetrig, uint8_t(k.code << 4 | 3)});
        ticks(3);
        // Planted right before the retrigger, after ticks 0 to 2, so that nothing but the code
        // under test acts on it.
        channel(0).volume = k.volume;
        ticks(1);  // tick 3
        EXPECT_EQ(channel(0).volume, k.expected) << int(k.code) << " " << k.volume;
        EXPECT_EQ(has(channel(0), UPDATE_VOLUME), k.volume_update) << int(k.code);
        EXPECT_TRUE(has(channel(0), UPDATE_TRIGGER));
    }
}

// The cut compares the tick with the low nibble on later ticks only. 0xC3 silences from tick 3,
// and nothing restores the volume within the row. 0xC0 never matches because the row tick makes no
// cut, and 0xC6 and 0xCF ask for ticks that a speed-6 row doesn't reach.
TEST_F(TickEffects, NoteCutOnTickXOnly) {
    struct Case {
        uint8_t param;
        Values volumes;
    };
    for (const Case& k : {Case{0xC3, {40, 40, 40, 0, 0, 0}}, Case{0xC0, {40, 40, 40, 40, 40, 40}},
                          Case{0xC6, {40, 40, 40, 40, 40, 40}}, Case{0xCF, {40, 40, 40, 40, 40, 40}}}) {
        one_row({kC4, 1, 0, kEffectExtended, k.param});
        EXPECT_EQ(record(6, [&] { return channel(0).volume; }), k.volumes) << std::hex << int(k.param);
    }
}

TEST_F(TickEffects, NoteDelayStartsTheNoteOnTickX) {
    start(SongBuilder(1)
              .linear()
              .speed(6)
              .pattern(4)
              .cell(0, 0, {kC4, 1, 0, 0, 0})
              .cell(1, 0, {kC4 + 12, 1, 0x20, kEffectExtended, 0xD3})
              .instrument()
              .sample({.volume = 50, .panning = 90})
              .build());
    ticks(6);
    // Moved off the sample's 90 so that the later check can tell a panning reset by the delayed
    // note from one left alone.
    channel(0).panning = 60;
    const Voice* first_voice = channel(0).voice;
    for (int tick = 0; tick < 6; ++tick) {
        ticks(1);
        const Channel& c = channel(0);
        // Cell note 61 is note 60: 7680 - 64 * 60 = 3840. The delayed start resets volume and
        // panning from the sample and then applies the volume column, so 0x20 gives 0x20 - 0x10 =
        // 16 and not the sample's 50. The other order would lose the column.
        if (tick == 3) {
            EXPECT_TRUE(has(c, UPDATE_TRIGGER | UPDATE_FREQUENCY | UPDATE_VOLUME | UPDATE_PANNING));
            EXPECT_EQ(c.period, 3840);
            EXPECT_EQ(c.volume, 16);  // the volume column after the note reset
            EXPECT_EQ(c.panning, 90);
            EXPECT_NE(c.voice, first_voice);  // the old note moved to the pair entry
        } else {
            // None of the three flags may appear on another tick: the row tick must not start the
            // note early, and the ticks after 3 must not start it again. The voice keeps its old
            // binding before tick 3 and the new one from then on.
            EXPECT_EQ(c.update_flags & (UPDATE_TRIGGER | UPDATE_VOLUME | UPDATE_PANNING), 0) << tick;
            EXPECT_EQ(c.voice == first_voice, tick < 3) << tick;
        }
        if (tick < 3) {
            EXPECT_EQ(c.period, 4608) << tick;
            EXPECT_EQ(c.volume, 50) << tick;
            EXPECT_EQ(c.panning, 60) << tick;
        }
    }
}

// The delay keeps the note back on the row tick, and the later ticks count from 1, so a delay of 0
// is never met. The volume column goes with the note and has no effect either, and the channel
// stays on the voice it was bound to before the first tick.
TEST_F(TickEffects, NoteDelayZeroNeverSoundsAndUpdatesNoVolumeOrPanning) {
    one_row({kC4, 1, 0x20, kEffectExtended, 0xD0});
    const Voice* voice = channel(0).voice;
    for (int i = 0; i < 6; ++i) {
        ticks(1);
        EXPECT_EQ(channel(0).update_flags & (UPDATE_TRIGGER | UPDATE_VOLUME | UPDATE_PANNING), 0) << i;
    }
    EXPECT_EQ(channel(0).voice, voice);
}

// Channel 0 sets the global volume to 0x30 = 48 on the row tick, and channel 1 slides it on the
// five later ones. The high nibble wins, so 0xF1 adds 15 and its low 1 is ignored: 48, 63, then 78
// held to 64. With 0x0F, 3 - 15 is held to 0. The slide raises no volume flag on its own channel.
TEST_F(TickEffects, GlobalVolumeSlideUpFirstAndHeld) {
    struct Case {
        uint8_t param;
        Values volumes;
    };
    for (const Case& k : {Case{0x20, {48, 50, 52, 54, 56, 58}}, Case{0x03, {48, 45, 42, 39, 36, 33}},
                          Case{0x0F, {48, 33, 18, 3, 0, 0}}, Case{0xF1, {48, 63, 64, 64, 64, 64}}}) {
        start(SongBuilder(2)
                  .speed(6)
                  .pattern(1)
                  .cell(0, 0, {0, 0, 0, kEffectSetGlobalVolume, 0x30})
                  .cell(0, 1, {0, 0, 0, kEffectGlobalVolSlide, k.param})
                  .build());
        EXPECT_EQ(record(6, [&] { return song().global_volume; }), k.volumes) << std::hex << int(k.param);
        EXPECT_EQ(channel(1).update_flags & UPDATE_VOLUME, 0);
    }
}

TEST_F(TickEffects, GlobalVolumeSlideReachesAVoiceOnlyAtItsNextVolumeUpdate) {
    // Channel 0 slides the global volume down by 4 per tick; channel 1 plays a
    // plain note, channel 2 a note with a running volume envelope.
    start(SongBuilder(3)
              .linear()
              .speed(6)
              .pattern(4)
              .cell(0, 0, {0, 0, 0, kEffectGlobalVolSlide, 0x04})
              .cell(0, 1, {kC4, 1, 0, 0, 0})
              .cell(0, 2, {kC4, 2, 0, 0, 0})
              .instrument()
              .sample({.volume = 64})
              .instrument()
              .sample({.volume = 64})
              .build());
    Instrument& enveloped = song().instruments[1];
    enveloped.volume_envelope_type = kEnvelopeOn;
    enveloped.volume_point_count = 2;
    // Both points have the same value, so the envelope never changes the level; it only makes
    // channel 2 update its volume on each tick. The setup comes before the first tick so that the
    // note starts with the envelope on.
    enveloped.volume_envelope[0] = {0, 64};
    enveloped.volume_envelope[1] = {1000, 64};
    ticks(1);
    // 64 x 64 x 65536 x 64 x 255 / 2^35 = 127.5, rounded to even 128.
    EXPECT_EQ(channel(1).voice->volume, 128);
    EXPECT_EQ(channel(2).voice->volume, 128);
    ticks(1);
    // One later tick has run: 64 - 4 = 60. Channel 2 already follows it, while channel 1 keeps the
    // level worked out at its note start.
    EXPECT_EQ(song().global_volume, 60);
    EXPECT_EQ(channel(1).voice->volume, 128);
    EXPECT_EQ(channel(2).voice->volume, 120);  // 127.5 x 60 / 64 = 119.53
    ticks(5);                                  // through tick 5 and the next row tick
    // Row 0 has five later ticks, so the slide totals 5 * 4 = 20 and 64 falls to 44. Row 1 has no
    // slide, and its row tick is where channel 1 takes the new value over.
    EXPECT_EQ(song().global_volume, 44);
    EXPECT_EQ(channel(1).voice->volume, 88);  // 127.5 x 44 / 64 = 87.66
}

// The high nibble moves the panning up and the low one down, with the result held to 0 to 255: 240
// + 15 reaches 255 and stays, and 5 - 15 gives 0. The flag must be set even on ticks where the
// limit leaves the value unchanged.
TEST_F(TickEffects, PanningSlideUpFirstHeldAndAlwaysUpdated) {
    struct Case {
        uint8_t param;
        int32_t panning;
        Values pannings;
    };
    for (const Case& k :
         {Case{0x20, 128, {128, 130, 132, 134, 136, 138}}, Case{0x03, 128, {128, 125, 122, 119, 116, 113}},
          Case{0xF0, 240, {240, 255, 255, 255, 255, 255}}, Case{0x0F, 20, {20, 5, 0, 0, 0, 0}}}) {
        one_row({kC4, 1, 0, kEffectPanningSlide, k.param});
        ticks(1);
        channel(0).panning = k.panning;
        // The first entry is the planted value and not a reading, which keeps the list in step
        // with the six ticks of the row.
        Values pannings{k.panning};
        for (int i = 1; i < 6; ++i) {
            ticks(1);
            pannings.push_back(channel(0).panning);
            EXPECT_TRUE(has(channel(0), UPDATE_PANNING));
        }
        EXPECT_EQ(pannings, k.pannings) << std::hex << int(k.param);
    }
}

// Each nibble counts one more tick than its value: 2 + 1 audible and 1 + 1 silent, a cycle of
// five. Row 1 has parameter 0, which takes up the stored 0x21, and its first tick is the seventh
// recorded one. The count has to run on there, since restarting it at the row would put the next
// silence one tick late. The silent offset of -40 cancels the volume of 40.
TEST_F(TickEffects, TremorCountsAcrossRowsAndRowTicks) {
    // T21: three audible ticks, two silent ones, on every tick.
    start(SongBuilder(1)
              .linear()
              .speed(6)
              .pattern(4)
              .cell(0, 0, {kC4, 1, 0, kEffectTremor, 0x21})
              .cell(1, 0, {0, 0, 0, kEffectTremor, 0x00})
              .instrument()
              .sample({.volume = 40})
              .build());
    EXPECT_EQ(record(12, [&] { return channel(0).volume_offset; }),
              (Values{0, 0, 0, -40, -40, 0, 0, 0, -40, -40, 0, 0}));
}

// The fade starts from 65536 and already acts on the key-off's row tick: 65536 - 20000 = 45536.
// The fourth step would go below zero and is held at 0. The fifth tick belongs to the next, empty
// row, where the volume flag is still raised.
TEST_F(TickEffects, FadeoutRunsOnEveryTickAfterKeyOff) {
    start(SongBuilder(1)
              .speed(4)
              .pattern(4)
              .cell(0, 0, {kC4, 1, 0, 0, 0})
              .cell(1, 0, {kNoteKeyOff, 0, 0, 0, 0})
              .instrument()
              .sample()
              .build());
    song().instruments[0].fadeout = 20000;
    ticks(4);
    EXPECT_EQ(record(5, [&] { return channel(0).fadeout_volume; }), (Values{45536, 25536, 5536, 0, 0}));
    EXPECT_TRUE(has(channel(0), UPDATE_VOLUME));
}

// Without a volume envelope there is nothing to carry the release, so the voice must be at 0 from
// the first tick of the key-off row and not fade out over several ticks.
TEST_F(TickEffects, ReleasedNoteWithoutVolumeEnvelopeIsSilentFromTheKeyOffRowTick) {
    start(SongBuilder(1)
              .speed(4)
              .pattern(4)
              .cell(0, 0, {kC4, 1, 0, 0, 0})
              .cell(1, 0, {kNoteKeyOff, 0, 0, 0, 0})
              .instrument()
              .sample()
              .build());
    ticks(4);
    EXPECT_EQ(channel(0).voice->volume, 128);
    EXPECT_EQ(record(4, [&] { return channel(0).voice->volume; }), (Values{0, 0, 0, 0}));
}

TEST_F(TickEffects, LaterTicksReadTheRowThatTheRowTickProcessedAfterAPatternLoop) {
    // Row 2 loops back to row 0 (E61 without a mark); its volume slide in
    // channel 1 still runs on the row's later ticks.
    start(SongBuilder(2)
              .speed(6)
              .pattern(4)
              .cell(0, 1, {kC4, 1, 0, 0, 0})
              .cell(2, 0, {0, 0, 0, kEffectExtended, 0x61})
              .cell(2, 1, {0, 0, 0x62, 0, 0})
              .instrument()
              .sample({.volume = 40})
              .build());
    ticks(12);
    // Column 0x62 slides down by 2 on the row tick as well, so the first value is 38 and the five
    // later ticks go on to 28.
    EXPECT_EQ(record(6, [&] { return channel(1).volume; }), (Values{38, 36, 34, 32, 30, 28}));
    // The loop leaves the row at -1, so that the step to the next row lands on 0. Later ticks
    // therefore can't look their cell up through this field; they need the row that the row tick
    // processed.
    EXPECT_EQ(song().row, -1);
    ticks(1);
    EXPECT_EQ(song().row, 0);
    EXPECT_EQ(channel(1).volume, 40);
}

// What these effects do belongs to the row tick, so after it the period, volume and panning must
// stand still. The last three entries are bare effect numbers with no named constant here.
TEST_F(TickEffects, OtherEffectsDoNothingOnLaterTicks) {
    for (uint8_t effect :
         {kEffectSetPanning, kEffectSampleOffset, kEffectSetVolume, kEffectSetSpeed, kEffectSetGlobalVolume,
          kEffectSetEnvelopePos, kEffectExtraFinePorta, uint8_t{18}, uint8_t{30}, uint8_t{40}}) {
        one_row({kC4, 1, 0, effect, 0x11});
        ticks(1);
        // A copy, not a reference, since the ticks below would change a reference along with the
        // channel. The speed is read after the row tick too, because the set-speed case changes it
        // to 0x11 = 17 and the loop has to cover the whole longer row.
        const Channel before = channel(0);
        const int32_t speed = song().speed;
        for (int i = 1; i < speed; ++i) {
            ticks(1);
            EXPECT_EQ(channel(0).period, before.period) << int(effect);
            EXPECT_EQ(channel(0).volume, before.volume) << int(effect);
            EXPECT_EQ(channel(0).panning, before.panning) << int(effect);
            EXPECT_EQ(channel(0).update_flags & (UPDATE_TRIGGER | UPDATE_VOLUME | UPDATE_PANNING), 0)
                << int(effect);
        }
    }
}

// The kinds of instrument that the quiet-tick tests play every cell on.
struct QuietKind {
    // A depth of 0 gives no audible vibrato even if sweep and rate are set, but its counters may
    // still move, which is why some kinds have those two without a depth.
    uint8_t vibrato_depth;
    uint8_t vibrato_sweep;
    uint8_t vibrato_rate;
    bool volume_envelope;
    bool panning_envelope;
    uint8_t note;  // of the cell under test, beside its effect
};
// In order: a plain instrument, a vibrato without depth, an audible vibrato, a volume envelope, a
// panning envelope, a key-off in the tested row (97) and a new note there. A note of 0 leaves the
// note of row 0 playing.
constexpr QuietKind kQuietKinds[] = {{0, 0, 0, false, false, 0},      {0, 3, 7, false, false, 0},
                                     {4, 2, 9, false, false, 0},      {0, 0, 5, true, false, 0},
                                     {0, 0, 0, false, true, 0},       {0, 5, 3, false, false, 97},
                                     {0, 0, 0, false, false, kC4 + 3}};
// One value from each group of volume column commands, since some act only on the row tick and
// others on the later ticks too.
constexpr uint8_t kQuietVolumeColumns[] = {0x00, 0x20, 0x65, 0x73, 0x85, 0x94,
                                           0xA3, 0xB2, 0xC8, 0xD1, 0xE2, 0xF4};

// A speed-4 song: a note in row 0 of every channel, and in row 1 of channel
// 0 the cell under test, all played by one instrument of the given kind.
ModulePtr quiet_case_song(int channels, const QuietKind& kind, int effect, uint8_t param,
                          uint8_t volume_column) {
    SongBuilder builder(channels);
    // Even effect numbers play under the linear table and odd ones under the Amiga table, which
    // covers both without doubling the sweep. Speed 4 and three rows make 12 ticks, with row 2
    // empty after the cell under test.
    builder.linear(effect % 2 == 0).speed(4).pattern(3);
    for (int c = 0; c < channels; ++c) builder.cell(0, c, {static_cast<uint8_t>(kC4 + c), 1, 0x30, 0, 0});
    // The instrument column is 0 here, so the cell itself doesn't reset volume and panning from
    // the sample. The forward loop keeps the voice from running off the sample's end.
    ModulePtr song = builder.cell(1, 0, {kind.note, 0, volume_column, static_cast<uint8_t>(effect), param})
                         .instrument()
                         .sample({.loop_length = 200, .loop_mode = kLoopForward, .volume = 40})
                         .build();
    Instrument& instrument = song->instruments[0];
    instrument.vibrato_depth = kind.vibrato_depth;
    instrument.vibrato_sweep = kind.vibrato_sweep;
    instrument.vibrato_rate = kind.vibrato_rate;
    // Small against the full 65536, so after a key-off the fade is still under way when the test
    // ends.
    instrument.fadeout = 300;
    if (kind.volume_envelope) {
        instrument.volume_envelope_type = kEnvelopeOn;
        instrument.volume_point_count = 2;
        instrument.volume_envelope[0] = {0, 64};
        // The last point is at tick 5, so a 12-tick run covers both the slope and the stretch
        // beyond it. The panning envelope below ends at 6 for the same reason.
        instrument.volume_envelope[1] = {5, 10};
    }
    if (kind.panning_envelope) {
        instrument.panning_envelope_type = kEnvelopeOn;
        instrument.panning_point_count = 2;
        instrument.panning_envelope[0] = {0, 10};
        instrument.panning_envelope[1] = {6, 50};
    }
    return song;
}

// The bytes of a channel and its voice; each run's module is its own, so a
// voice's sample is told only by being there.
std::vector<uint8_t> channel_state(Channel kept) {
    // Works on copies, so the playing voice isn't touched. The channel must have a voice, as the
    // pointer is read without a check.
    Voice voice = *kept.voice;
    // Static, so that its address is the same on each call; the pointer's bytes are part of the
    // comparison, and a local would make equal states differ.
    static const Sample kThere{};
    if (voice.sample != nullptr) voice.sample = &kThere;
    // The voice's contents are appended below, so its address is dropped from the channel's bytes.
    // The channel comes first: a differing offset below sizeof(Channel) is in the channel, one
    // above it in the voice.
    kept.voice = nullptr;
    std::vector<uint8_t> state(sizeof kept + sizeof voice);
    std::memcpy(state.data(), &kept, sizeof kept);
    std::memcpy(state.data() + sizeof kept, &voice, sizeof voice);
    return state;
}

// Returns a.size() if the two agree throughout, which is what the callers compare with. The second
// vector must be at least as long as the first, because only the first one's end is checked.
size_t first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return static_cast<size_t>(std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin());
}

// The row tick marks a row's later ticks quiet where nothing but the
// instrument vibrato's bookkeeping acts on them, and those ticks, and the
// next row's tick if its cell is empty, then skip the rest. Every cell below
// plays twice, once so and once with the mark taken away before each tick:
// channel and voice must agree after every tick, and the quiet way must
// have been taken.
TEST_F(TickEffects, QuietLaterTicksLeaveWhatTheFullStepsLeave) {
    int quiet_ticks = 0;
    for (const QuietKind& kind : kQuietKinds) {
        for (int effect = 0; effect < 38; ++effect) {
            // The extended effects' kinds too, each with a parameter.
            for (uint8_t param :
                 {uint8_t{0x00}, uint8_t{0x11}, uint8_t{0x23}, uint8_t{0x51}, uint8_t{0x62}, uint8_t{0x93},
                  uint8_t{0xA3}, uint8_t{0xC2}, uint8_t{0xD2}, uint8_t{0xE2}, uint8_t{0xF3}}) {
                for (uint8_t volume_column : kQuietVolumeColumns) {
                    std::vector<std::vector<uint8_t>> states[2];
                    for (int run = 0; run < 2; ++run) {
                        mixer_init(process_engine.mixer, 44100);  // each run from the same voices
                        Module& song = start(quiet_case_song(1, kind, effect, param, volume_column));
                        for (int tick = 0; tick < 12; ++tick) {
                            // Taken away before each tick, since the row tick sets the mark anew
                            // and clearing it once would last only until the next row.
                            if (run == 1) channel(0).quiet_ticks = 0;
                            // Counted before the tick is played, because the tick itself may use
                            // up the mark. Only the first run and only later ticks count, so the
                            // total measures how often the shortcut was open.
                            if (run == 0 && song.tick != 0 && channel(0).quiet_ticks != 0) ++quiet_ticks;
                            ticks(1);
                            Channel kept = channel(0);
                            // The two runs differ in this field on purpose, so it is left out of
                            // the comparison.
                            kept.quiet_ticks = 0;
                            states[run].push_back(channel_state(kept));
                        }
                    }
                    for (size_t tick = 0; tick < states[0].size(); ++tick) {
                        const size_t at = first_difference(states[0][tick], states[1][tick]);
                        ASSERT_EQ(at, states[0][tick].size())
                            << "tick " << tick << " byte " << at << " (channel " << sizeof(Channel) << ")"
                            << " effect " << effect << " param " << int(param) << " volume column "
                            << int(volume_column) << " note " << int(kind.note) << " depth "
                            << int(kind.vibrato_depth);
                    }
                }
            }
        }
    }
    // Guards against an empty success: if the mark were never set, both runs would take the full
    // steps and agree trivially.
    EXPECT_GT(quiet_ticks, 1000);
}

// The row tick marks a row's later ticks note-free where none of them starts
// a note; a seek then plays them with no voice moved between them. Over
// every cell below, the voice that a marked row's tick leaves must keep its
// binding, sample, position and direction through the row's later ticks,
// the fields that a voice's moves change and a note start sets.
TEST_F(TickEffects, NoteFreeTicksKeepTheVoicesNote) {
    // Pointers can be compared directly here, unlike in channel_state, because both snapshots come
    // from the same run of the same module.
    struct Held {
        const Voice* voice;
        const Sample* sample;
        int32_t position_int;
        uint32_t position_frac;
        int32_t direction;
    };
    auto hold = [](const Channel& channel) {
        const Voice& voice = *channel.voice;
        return Held{channel.voice, voice.sample, voice.position_int, voice.position_frac, voice.direction};
    };
    int note_free_ticks = 0;
    int unmarked_rows = 0;
    for (const QuietKind& kind : kQuietKinds) {
        for (int effect = 0; effect < 38; ++effect) {
            for (uint8_t param : {uint8_t{0x00}, uint8_t{0x11}, uint8_t{0x37}, uint8_t{0x92}, uint8_t{0xC2},
                                  uint8_t{0xD2}, uint8_t{0xE2}}) {
                for (uint8_t volume_column : kQuietVolumeColumns) {
                    mixer_init(process_engine.mixer, 44100);
                    Module& song = start(quiet_case_song(1, kind, effect, param, volume_column));
                    bool marked = false;
                    Held held{};
                    for (int tick = 0; tick < 14; ++tick) {
                        // Read before the tick is played, as the tick moves the number on.
                        const bool row_tick = song.tick == 0;
                        ticks(1);
                        if (row_tick) {
                            // The row tick decides the mark for the ticks that follow, so it is
                            // read after that tick. The snapshot is taken at the same point: a
                            // note that starts on the row tick itself is allowed and becomes the
                            // state to keep.
                            marked = channel(0).note_free_ticks != 0;
                            if (!marked) ++unmarked_rows;
                            held = hold(channel(0));
                            continue;
                        }
                        // An unmarked row promises nothing; a retrigger or a delayed note may
                        // start there.
                        if (!marked) continue;
                        ++note_free_ticks;
                        const Held now = hold(channel(0));
                        const std::string what =
                            "effect " + std::to_string(effect) + " param " + std::to_string(param) +
                            " volume column " + std::to_string(volume_column) + " depth " +
                            std::to_string(kind.vibrato_depth) + " tick " + std::to_string(tick);
                        ASSERT_EQ(now.voice, held.voice) << what;
                        ASSERT_EQ(now.sample, held.sample) << what;
                        ASSERT_EQ(now.position_int, held.position_int) << what;
                        ASSERT_EQ(now.position_frac, held.position_frac) << what;
                        ASSERT_EQ(now.direction, held.direction) << what;
                    }
                }
            }
        }
    }
    // Both outcomes must turn up often. A mark that was never set would leave nothing to compare,
    // and one that was set on each row would show that rows with retriggers and delays weren't
    // told apart.
    EXPECT_GT(note_free_ticks, 50000);
    EXPECT_GT(unmarked_rows, 500);
}

// Where every channel's later ticks are quiet, a seek plays the rest of the
// row at once. Every cell below plays twice, once so (in two steps, the
// first of half the ticks left) and once tick by tick: the song's tick, and
// every channel and voice, must agree after each step.
TEST_F(TickEffects, QuietTicksAtOnceLeaveWhatTickByTickLeaves) {
    int at_once = 0;
    for (const QuietKind& kind : kQuietKinds) {
        for (int effect = 0; effect < 38; ++effect) {
            // E2 delays the row by two rows' ticks.
            for (uint8_t param : {uint8_t{0x00}, uint8_t{0x11}, uint8_t{0xE2}, uint8_t{0xF3}}) {
                for (uint8_t volume_column : kQuietVolumeColumns) {
                    std::vector<int32_t> steps;  // ticks a step, from the first run
                    std::vector<std::vector<uint8_t>> states[2];
                    for (int run = 0; run < 2; ++run) {
                        mixer_init(process_engine.mixer, 44100);
                        // Two channels, because the rest of a row can be played at once only if it
                        // is quiet in both. Channel 1 has just its note in row 0.
                        Module& song = start(quiet_case_song(2, kind, effect, param, volume_column));
                        // The first run chooses the step sizes and ends when the song leaves its
                        // first order, or after 40 steps for a cell that keeps it there. The
                        // second replays exactly those sizes, so the snapshots pair up one to one.
                        for (size_t step = 0;
                             run == 0 ? song.order_pos == 0 && step < 40 : step < steps.size(); ++step) {
                            int32_t count = 1;
                            if (run == 0) {
                                const int32_t left = quiet_ticks_left(song);
                                // With 3 ticks left, an even number of steps so far gives 3 / 2 =
                                // 1 and an odd number gives all 3. The lower bound of 1 matters
                                // when a single tick is left, since 1 / 2 would be a step of 0 and
                                // the song would not move.
                                if (left > 0) count = steps.size() % 2 == 0 ? std::max(left / 2, 1) : left;
                                steps.push_back(count);
                            } else {
                                count = steps[step];
                            }
                            // The count must not exceed what quiet_ticks_left reports, and the
                            // choice above keeps to that. Where nothing is quiet, the first run
                            // plays one ordinary tick, so row ticks always go the normal way.
                            if (run == 0 && quiet_ticks_left(song) > 0) {
                                play_quiet_ticks(song, count);
                                at_once += count;
                            } else {
                                ticks(count);
                            }
                            // The song's tick and pattern delay take the first 8 bytes, so a
                            // difference at a lower offset than 8 is in the song's counters and
                            // not in a channel.
                            std::vector<uint8_t> state(2 * sizeof(int32_t));
                            std::memcpy(state.data(), &song.tick, sizeof(int32_t));
                            std::memcpy(state.data() + sizeof(int32_t), &song.pattern_delay_ticks,
                                        sizeof(int32_t));
                            for (int c = 0; c < 2; ++c) {
                                // The quiet_ticks field is kept in the bytes this time, so playing
                                // ticks at once must also leave the same count behind as playing
                                // them singly.
                                const std::vector<uint8_t> part = channel_state(channel(c));
                                state.insert(state.end(), part.begin(), part.end());
                            }
                            states[run].push_back(state);
                        }
                    }
                    for (size_t step = 0; step < states[0].size(); ++step) {
                        const size_t at = first_difference(states[0][step], states[1][step]);
                        ASSERT_EQ(at, states[0][step].size())
                            << "step " << step << " of " << steps[step] << " ticks, byte " << at << " effect "
                            << effect << " param " << int(param) << " volume column " << int(volume_column)
                            << " note " << int(kind.note) << " depth " << int(kind.vibrato_depth);
                    }
                }
            }
        }
    }
    // Shows that play_quiet_ticks was really used; without it both runs would have played tick by
    // tick.
    EXPECT_GT(at_once, 5000);
}

}  // namespace
}  // namespace xm
