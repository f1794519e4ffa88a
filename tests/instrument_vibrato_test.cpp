/*
 * Drives the automatic vibrato of an instrument one call at a time and checks what it leaves in
 * the channel. A call adds waveform value times depth, divided by 64, to the period offset, then
 * moves the position on by the rate. Position and sweep progress live in the channel between
 * calls, so tests either start from a fresh channel or reset just the offset. The sine table is
 * checked separately against its formula.
 */
#include "sequencer/instrument_vibrato.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "loader/module.h"
#include "sequencer/channel.h"
#include "sequencer/waveforms.h"

namespace xm {
namespace {

// The defaults isolate the waveform: rate 0 holds the position still, and sweep 0 gives the full
// depth from the first call.
Instrument vibrato_instrument(uint8_t type, uint8_t depth, uint8_t rate = 0, uint8_t sweep = 0) {
    Instrument instrument{};
    instrument.vibrato_type = type;
    instrument.vibrato_depth = depth;
    instrument.vibrato_rate = rate;
    instrument.vibrato_sweep = sweep;
    return instrument;
}

// The period offset that one call adds at a position.
int32_t offset_at(const Instrument& instrument, int32_t pos) {
    // A zeroed channel starts with offset 0, so what it holds after the call is the added part
    // alone.
    Channel channel{};
    channel.autovib_pos = pos;
    instrument_vibrato(channel, instrument);
    return channel.period_offset;
}

TEST(InstrumentVibrato, SineWithDepth64AtQuarterAndEighthCycles) {
    Instrument instrument = vibrato_instrument(0, 64);
    struct Case {
        int32_t pos;
        int32_t offset;
    };
    for (Case c : {Case{0, 0}, Case{64, 64}, Case{32, 45}, Case{192, -64}, Case{128, 0}}) {
        EXPECT_EQ(offset_at(instrument, c.pos), c.offset) << c.pos;
    }
}

TEST(InstrumentVibrato, SquareWithDepth1MovesByOneEitherWay) {
    Instrument instrument = vibrato_instrument(1, 1);
    // The smallest nonzero depth still shows: 64 x 1 / 64 = 1, and the sign flips at 128.
    for (int32_t pos = 0; pos < 256; ++pos) EXPECT_EQ(offset_at(instrument, pos), pos < 128 ? 1 : -1) << pos;
}

TEST(InstrumentVibrato, RampsRunBetweenTheirExtremes) {
    // With depth 64 the offset equals the waveform value.
    Instrument falling = vibrato_instrument(2, 64);
    Instrument rising = vibrato_instrument(3, 64);
    struct Case {
        int32_t pos;
        int32_t falling;
        int32_t rising;
    };
    // The falling ramp jumps between 127 and 128, the rising one between 128 and 129, so they do
    // not mirror each other there.
    for (Case c : {Case{128, 64, 64}, Case{127, -64, 63}, Case{0, 0, 0}, Case{255, 0, -1}, Case{129, 63, -64},
                   Case{64, -32, 32}}) {
        EXPECT_EQ(offset_at(falling, c.pos), c.falling) << c.pos;
        EXPECT_EQ(offset_at(rising, c.pos), c.rising) << c.pos;
    }
}

TEST(InstrumentVibrato, TypesAbove3UseTheWaveformOfTheirLowBits) {
    for (uint8_t type = 4; type < 16; ++type) {
        Instrument high = vibrato_instrument(type, 40);
        Instrument low = vibrato_instrument(type & 3, 40);
        // Type 6, for example, must match type 2 at each sampled position.
        for (int32_t pos = 0; pos < 256; pos += 7) EXPECT_EQ(offset_at(high, pos), offset_at(low, pos));
    }
}

TEST(InstrumentVibrato, SweepGrowsTheDepthLinearlyFromNothing) {
    Instrument instrument = vibrato_instrument(1, 64, 0, 4);
    Channel channel{};
    std::vector<int32_t> offsets;
    for (int tick = 0; tick < 8; ++tick) {
        // Calls add to the offset, so without this reset the list would hold running sums. At rate
        // 0 the square stays at 64, and tick n gives 64 x n / 4 = 16n until the sweep stops at 4.
        channel.period_offset = 0;
        instrument_vibrato(channel, instrument);
        offsets.push_back(channel.period_offset);
    }
    EXPECT_EQ(offsets, (std::vector<int32_t>{0, 16, 32, 48, 64, 64, 64, 64}));
    EXPECT_EQ(channel.autovib_sweep, 4);
}

TEST(InstrumentVibrato, OffsetIsAddedShiftedTowardMinusInfinity) {
    // Sine at 32 is 45: 45 x 3 = 135 -> 2; -45 x 3 at 224 = -135 -> -3.
    Instrument instrument = vibrato_instrument(0, 3);
    Channel channel{};
    channel.period_offset = 100;
    channel.autovib_pos = 32;
    instrument_vibrato(channel, instrument);
    EXPECT_EQ(channel.period_offset, 102);
    channel.period_offset = 100;
    channel.autovib_pos = 224;
    instrument_vibrato(channel, instrument);
    // Truncation toward zero would give 98 here.
    EXPECT_EQ(channel.period_offset, 97);
}

TEST(InstrumentVibrato, PositionAdvancesByTheRateAndWrapsAt256) {
    // Depth 0 keeps the offset out of play; the third step is 300 - 256 = 44.
    Instrument instrument = vibrato_instrument(0, 0, 100);
    Channel channel{};
    std::vector<int32_t> positions;
    for (int tick = 0; tick < 5; ++tick) {
        instrument_vibrato(channel, instrument);
        positions.push_back(channel.autovib_pos);
    }
    EXPECT_EQ(positions, (std::vector<int32_t>{100, 200, 44, 144, 244}));
}

TEST(InstrumentVibrato, AlwaysAsksForAFrequencyUpdate) {
    Channel channel{};
    instrument_vibrato(channel, empty_instrument);
    // Equality also shows that no other flag was raised.
    EXPECT_EQ(channel.update_flags, UPDATE_FREQUENCY);
    EXPECT_EQ(channel.period_offset, 0);
    EXPECT_EQ(channel.autovib_pos, 0);
}

// The table must equal the formula evaluated in double, and no entry may lie
// so close to a rounding tie that a last-bit difference of some sin could
// flip it.
TEST(InstrumentVibratoSine, TableEqualsTheFormulaWithRoomToSpare) {
    // The step is rounded to float first and then widened, so the formula uses exactly the float's
    // value.
    const double step = static_cast<double>(0.02454368770122528f);
    for (int32_t pos = 0; pos < 256; ++pos) {
        double w = std::sin(pos * step) * 64.0;
        EXPECT_EQ(instrument_vibrato_sine(pos), static_cast<int32_t>(std::nearbyint(w))) << pos;
        double fraction = std::fabs(w - std::trunc(w));
        EXPECT_GT(std::fabs(fraction - 0.5), 1e-9) << pos;
    }
}

}  // namespace
}  // namespace xm
