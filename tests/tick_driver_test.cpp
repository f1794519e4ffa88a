/*
 * Plays songs tick by tick through sequencer_tick and checks which rows are played, in what order
 * and for how many ticks. Most tests build a small song, start it, and compare the rows or row
 * lengths gathered by the fixture with a list written out by hand. The last two tests have no
 * expected list: they play random songs and module files and check after each tick that positions
 * and volumes stay in range. The sequencer state lives in the shared process_engine, so a song has
 * to be started before it is ticked.
 */
#include "sequencer/tick_driver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "player/engine.h"
#include "sequencer/effects.h"
#include "sequencer/row_internals.h"
#include "support/module_loading.h"
#include "support/sequencer_fixture.h"

namespace xm {
namespace {

using test::SequencerTest;
using test::SongBuilder;

struct Position {
    int32_t order;
    int32_t row;
    bool operator==(const Position&) const = default;
};
// gtest finds this operator and prints a failed comparison as (order,row) pairs.
std::ostream& operator<<(std::ostream& out, const Position& p) {
    return out << "(" << p.order << "," << p.row << ")";
}
using Positions = std::vector<Position>;

// Rows first..last of one order position.
Positions rows_of(int32_t order, int32_t first, int32_t last) {
    Positions positions;
    for (int32_t row = first; row <= last; ++row) positions.push_back({order, row});
    return positions;
}
// Joins runs of rows, so an expected list reads in playing order.
Positions operator+(Positions a, const Positions& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class TickDriver : public SequencerTest {
  protected:
    // Plays `count` rows and returns, for each, its order position and the
    // row whose cells its row tick processed.
    Positions play_rows(int count) {
        Positions positions;
        // The guard ends the loop after 100000 ticks. A song that stops reaching row ticks then
        // returns a short list and fails the comparison instead of hanging.
        for (int guard = 0; static_cast<int>(positions.size()) < count && guard < 100000; ++guard) {
            // Read before the tick, which moves the counter on: tick 0 means that the coming tick
            // is a row tick.
            const bool row_tick = song().tick == 0;
            ticks(1);
            if (row_tick) positions.push_back({song().order_pos, process_engine.sequencer.processed_row});
        }
        return positions;
    }
    // Plays `count` rows and returns how many ticks each lasted.
    std::vector<int> row_lengths(int count) {
        // Has to follow start() directly, because the first tick is counted as the first of a row.
        std::vector<int> lengths;
        ticks(1);  // the first row tick
        int length = 1;
        while (static_cast<int>(lengths.size()) < count) {
            // The counter is back at 0, so the row is complete and the next tick opens another.
            // That tick is played before the loop ends, so the song is left one tick into the row
            // after the last one measured.
            if (song().tick == 0) {
                lengths.push_back(length);
                length = 0;
            }
            ticks(1);
            ++length;
        }
        return lengths;
    }
};

// Order 0 names pattern 1, the only one with a cell, so volume 9 shows that the pattern was found
// through the order table. After the tick, row 1 is already set as the next row, with no order
// change pending.
TEST_F(TickDriver, FirstTickAfterSongStartIsTheRowTickOfOrderZeroRowZero) {
    start(SongBuilder(1)
              .speed(6)
              .orders({1, 0})
              .pattern(4)
              .pattern(4)
              .cell(0, 0, {0, 0, 0, kEffectSetVolume, 9})
              .build());
    ticks(1);
    EXPECT_EQ(song().order_pos, 0);
    EXPECT_EQ(song().row, 0);
    EXPECT_EQ(channel(0).volume, 9);
    EXPECT_EQ(song().tick, 1);
    EXPECT_EQ(song().next_row, 1);
    EXPECT_EQ(song().next_order, -1);
}

// The patterns have 2, 3 and 2 rows. The first pass takes 7 rows, the pass from restart position 1
// takes 5, and 3 more rows enter it again, which makes 15.
TEST_F(TickDriver, SongPlaysToItsEndAndGoesOnAtTheRestartPosition) {
    start(SongBuilder(1).speed(2).orders({0, 1, 2}).restart(1).pattern(2).pattern(3).pattern(2).build());
    EXPECT_EQ(play_rows(15), rows_of(0, 0, 1) + rows_of(1, 0, 2) + rows_of(2, 0, 1) + rows_of(1, 0, 2) +
                                 rows_of(2, 0, 1) + rows_of(1, 0, 2));
}

TEST_F(TickDriver, RestartPositionZeroLoopsFromTheStart) {
    start(SongBuilder(1).speed(1).orders({0, 1}).pattern(2).pattern(2).build());
    EXPECT_EQ(play_rows(8), rows_of(0, 0, 1) + rows_of(1, 0, 1) + rows_of(0, 0, 1) + rows_of(1, 0, 1));
}

TEST_F(TickDriver, RestartPositionOutsideTheSongGoesOnAtOrderZero) {
    // The first position past the end, one far beyond it, and a negative one.
    for (int16_t restart : {int16_t{2}, int16_t{200}, int16_t{-1}}) {
        start(SongBuilder(1).speed(1).orders({0, 1}).pattern(2).pattern(2).build());
        song().restart_position = restart;
        EXPECT_EQ(play_rows(6), rows_of(0, 0, 1) + rows_of(1, 0, 1) + rows_of(0, 0, 1)) << restart;
    }
}

TEST_F(TickDriver, RowLastsSpeedTicksAndSpeedSetInTheRowCountsAlready) {
    start(SongBuilder(2)
              .speed(6)
              .pattern(8)
              .cell(1, 0, {0, 0, 0, kEffectSetSpeed, 3})
              .cell(3, 1, {0, 0, 0, kEffectSetSpeed, 1})
              .build());
    // Row 1 sets speed 3 and lasts 3 ticks itself, as does row 2. Row 3 takes speed 1 from the
    // second channel, and row 4 keeps it.
    EXPECT_EQ(row_lengths(5), (std::vector<int>{6, 3, 3, 1, 1}));
}

TEST_F(TickDriver, SpeedZeroMakesEveryTickARowTick) {
    start(SongBuilder(1).speed(6).pattern(8).cell(1, 0, {0, 0, 0, kEffectSetSpeed, 0}).build());
    EXPECT_EQ(row_lengths(5), (std::vector<int>{6, 1, 1, 1, 1}));
    // Starting at speed 0 must work as well: three ticks play rows 0, 1 and 2, and the counter
    // stays at 0.
    start(SongBuilder(1).speed(0).pattern(8).build());
    ticks(3);
    EXPECT_EQ(song().row, 2);
    EXPECT_EQ(song().tick, 0);
}

TEST_F(TickDriver, PatternDelayLengthensItsRowOnly) {
    start(SongBuilder(1).speed(6).pattern(8).cell(1, 0, {0, 0, 0, kEffectExtended, 0xE2}).build());
    // A delay of 2 adds two more lengths of the row: 6 x (1 + 2) = 18 ticks. Row 2 is back at 6.
    EXPECT_EQ(row_lengths(4), (std::vector<int>{6, 18, 6, 6}));
}

TEST_F(TickDriver, PatternLoopPlaysItsRowsCountPlusOneTimes) {
    start(SongBuilder(1)
              .speed(1)
              .pattern(16)
              .cell(8, 0, {0, 0, 0, kEffectExtended, 0x60})
              .cell(12, 0, {0, 0, 0, kEffectExtended, 0x62})
              .build());
    // Rows 0 to 12 are 13 rows, and two repeats of rows 8 to 12 add 10, which makes 23. Play then
    // runs on past the loop with its count back at 0.
    EXPECT_EQ(play_rows(23), rows_of(0, 0, 12) + rows_of(0, 8, 12) + rows_of(0, 8, 12));
    EXPECT_EQ(play_rows(2), rows_of(0, 13, 14));
    EXPECT_EQ(channel(0).loop_count, 0);
}

TEST_F(TickDriver, PatternLoopCanRunAgainAfterItEnded) {
    start(SongBuilder(1)
              .speed(1)
              .pattern(4)
              .cell(1, 0, {0, 0, 0, kEffectExtended, 0x60})
              .cell(2, 0, {0, 0, 0, kEffectExtended, 0x61})
              .build());
    // The first pass plays 0 1 2 1 2 3. After the song restarts, row 2 jumps back to row 1 again,
    // so the finished loop left nothing behind that would suppress it.
    EXPECT_EQ(play_rows(10), rows_of(0, 0, 2) + rows_of(0, 1, 3) + rows_of(0, 0, 2) + rows_of(0, 1, 1));
}

TEST_F(TickDriver, JumpAndBreakTargetsAreEnteredAtTheNextRowTick) {
    struct Case {
        PatternCell first;
        PatternCell second;
        Position next;
    };
    const PatternCell b2{0, 0, 0, kEffectPositionJump, 0x02};
    const PatternCell d03{0, 0, 0, kEffectPatternBreak, 0x03};
    // Channels are processed in order, so the later effect has the last word. A break after a jump
    // keeps order 2 and sets row 3, while a jump after a break resets the row to 0. A break alone
    // goes to the next order.
    const Case cases[] = {
        {b2, d03, {2, 3}},
        {d03, b2, {2, 0}},
        {b2, {}, {2, 0}},
        {d03, {}, {1, 3}},
    };
    for (const Case& k : cases) {
        start(SongBuilder(2)
                  .speed(2)
                  .orders({0, 1, 1})
                  .pattern(8)
                  .cell(0, 0, k.first)
                  .cell(0, 1, k.second)
                  .pattern(8)
                  .build());
        EXPECT_EQ(play_rows(2), (Positions{{0, 0}, k.next}));
    }
}

TEST_F(TickDriver, BreakInTheLastOrderGoesToOrderZeroNotTheRestartPosition) {
    start(SongBuilder(1)
              .speed(1)
              .orders({0, 1})
              .restart(1)
              .pattern(4)
              .pattern(4)
              .cell(0, 0, {0, 0, 0, kEffectPatternBreak, 0x02})
              .build());
    // The break sits in order 1, the last one, and leads to order 0 row 2. Using the restart
    // position would have entered order 1 again.
    EXPECT_EQ(play_rows(8), (rows_of(0, 0, 3) + Positions{{1, 0}} + rows_of(0, 2, 3) + Positions{{1, 0}}));
}

TEST_F(TickDriver, BreakRowBeyondTheNextPatternEntersItsFirstRow) {
    // The target row exists in the 64-row pattern being left but not in the 16-row pattern being
    // entered, so the limit must come from the new pattern.
    start(SongBuilder(1)
              .speed(1)
              .orders({0, 1})
              .pattern(64)
              .cell(0, 0, {0, 0, 0, kEffectPatternBreak, 0x20})
              .pattern(16)
              .build());
    EXPECT_EQ(play_rows(3), (Positions{{0, 0}, {1, 0}, {1, 1}}));
}

TEST_F(TickDriver, OrderEntryWithoutPatternPlays64EmptyRows) {
    // A song length of 0: the only order entry names a pattern the table lacks.
    start(SongBuilder(1).speed(1).orders({}).build());
    // A volume that must survive, since empty rows change nothing.
    channel(0).volume = 33;
    EXPECT_EQ(play_rows(66), rows_of(0, 0, 63) + rows_of(0, 0, 1));
    EXPECT_EQ(channel(0).volume, 33);

    start(SongBuilder(1).speed(2).orders({0, 0}).pattern(2).build());
    // Set after build(), which would otherwise have made slots up to pattern 200 and left nothing
    // missing.
    song().order_table[1] = 200;
    EXPECT_EQ(play_rows(68), rows_of(0, 0, 1) + rows_of(1, 0, 63) + rows_of(0, 0, 1));
}

TEST_F(TickDriver, PatternWithoutRowsIsPassedWithoutReadingIt) {
    start(SongBuilder(1)
              .speed(1)
              .orders({0, 1})
              .pattern(0)
              .pattern(2)
              .cell(1, 0, {0, 0, 0, kEffectSetVolume, 7})
              .build());
    // The empty pattern still takes one row tick, reported as (0,0), on each pass. Volume 7 shows
    // that row 1 of the next pattern was read as usual.
    EXPECT_EQ(play_rows(4), (Positions{{0, 0}, {1, 0}, {1, 1}, {0, 0}}));
    EXPECT_EQ(channel(0).volume, 7);
}

// Plays `ticks` ticks and checks after each that the song stayed within its
// order list, its patterns and the channels' value ranges.
void expect_bounded_play(Module& song, int ticks, const std::string& name) {
    // A failed ASSERT leaves only this function; the calling test goes on with its next song.
    for (int i = 0; i < ticks; ++i) {
        const bool row_tick = song.tick == 0;
        sequencer_tick(song);
        ASSERT_GE(song.order_pos, 0) << name;
        // A song of length 0 still plays order 0, hence the lower limit of 1.
        ASSERT_LT(song.order_pos, std::max<int>(song.song_length, 1)) << name << " tick " << i;
        if (row_tick) {
            ASSERT_GE(process_engine.sequencer.processed_row, 0) << name;
            ASSERT_LT(process_engine.sequencer.processed_row, pattern_row_count(song, song.order_pos))
                << name << " tick " << i;
        }
        ASSERT_GE(song.global_volume, 0) << name;
        ASSERT_LE(song.global_volume, 64) << name;
        for (int c = 0; c < song.channel_count; ++c) {
            ASSERT_GE(process_engine.sequencer.channels[c].volume, 0)
                << name << " channel " << c << " tick " << i;
            // Wider than the 64 of the global volume, because random cells can set a channel's
            // volume from any byte.
            ASSERT_LE(process_engine.sequencer.channels[c].volume, 255)
                << name << " channel " << c << " tick " << i;
            ASSERT_GE(process_engine.sequencer.channels[c].fadeout_volume, 0) << name;
        }
    }
}

TEST_F(TickDriver, RandomCellsStayWithinTheSongAndTheValueRanges) {
    const Sample kept_empty_sample = empty_sample;  // E5x may write its finetune
    // The fixed seed gives the same sequence of numbers on each run, so a failing round can be
    // found again by its number.
    std::mt19937 random(12345);
    // Gives 0 to n - 1; n must be above 0, as it is the divisor.
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 20; ++round) {
        SongBuilder builder(8);
        builder.linear(round % 2 == 0).speed(1 + below(8)).orders({0, 1, 2, 1}).restart(below(4));
        for (int p = 0; p < 3; ++p) {
            // At least one row, because below(rows) needs a divisor above 0.
            const int rows = 1 + below(64);
            builder.pattern(rows);
            for (int i = 0; i < 300; ++i) {
                // Effects 0..35 with every parameter; notes, instruments and volume bytes over their range.
                builder.cell(below(rows), below(8),
                             {uint8_t(below(256)), uint8_t(below(130)), uint8_t(below(256)),
                              uint8_t(below(36)), uint8_t(below(256))});
            }
        }
        // The first sample may come out with length 0 and so without data; the second has a
        // ping-pong loop.
        for (int n = 0; n < 3; ++n) {
            builder.instrument()
                .sample({.length = uint32_t(below(3000)),
                         .volume = uint8_t(below(65)),
                         .finetune = int8_t(below(256) - 128),
                         .panning = below(256),
                         .relative_note = int8_t(below(256) - 128)})
                .sample({.length = 2000, .loop_start = 100, .loop_length = 500, .loop_mode = kLoopPingPong});
        }
        start(builder.build());
        for (int n = 0; n < 3; ++n) {
            Instrument& instrument = song().instruments[n];
            // Only slots 0 and 1 hold built samples, so many notes choose a slot beyond them.
            for (uint8_t& slot : instrument.note_sample_map) slot = uint8_t(below(20));
            instrument.fadeout = uint16_t(below(4096));
            instrument.vibrato_type = uint8_t(below(4));
            instrument.vibrato_depth = uint8_t(below(16));
            instrument.vibrato_rate = uint8_t(below(64));
            instrument.vibrato_sweep = uint8_t(below(32));
            instrument.volume_envelope_type = uint8_t(below(8));
            instrument.panning_envelope_type = uint8_t(below(8));
            // Between 2 and 12 points. The sustain and loop points below are drawn separately, so
            // they can lie past the last point, and a loop can end before it starts (start 1, end
            // 0).
            instrument.volume_point_count = instrument.panning_point_count = uint8_t(2 + below(11));
            instrument.volume_sustain_point = instrument.panning_sustain_point = uint8_t(below(12));
            instrument.volume_loop_start = instrument.panning_loop_start = uint8_t(below(2));
            instrument.volume_loop_end = instrument.panning_loop_end = uint8_t(below(12));
            for (int k = 0; k < kStoredEnvelopePoints; ++k) {
                // Point k falls between 8k and 8k + 7, so the positions always rise: point 1 lies
                // in 8 to 15, point 2 in 16 to 23.
                instrument.volume_envelope[k] = {uint16_t(k * 8 + below(8)), uint16_t(below(65))};
                instrument.panning_envelope[k] = {uint16_t(k * 8 + below(8)), uint16_t(below(65))};
            }
        }
        expect_bounded_play(song(), 5000, "round " + std::to_string(round));
    }
    // Reached even after a failed round, so later tests in this program get the shared sample back
    // unchanged.
    empty_sample = kept_empty_sample;
}

TEST_F(TickDriver, TestModulesPlayWithinTheirOrdersAndPatterns) {
    int played = 0;
    std::error_code ec;
    // With an error code, a missing folder gives an empty range instead of an exception, and the
    // test ends in the skip below.
    for (const auto& entry : std::filesystem::directory_iterator(XM_SHARED_MODULES, ec)) {
        if (entry.path().extension() != ".xm") continue;
        test::ModulePtr module = test::load_image(test::read_file(entry.path().string()));
        ASSERT_TRUE(module) << entry.path();
        // Started directly, as the module stays owned by this loop and is released after its turn.
        song_start(*module, process_engine.sequencer);
        expect_bounded_play(*module, 20000, entry.path().filename().string());
        ++played;
    }
    if (played == 0) GTEST_SKIP() << "no test modules in " << XM_SHARED_MODULES;
}

}  // namespace
}  // namespace xm
