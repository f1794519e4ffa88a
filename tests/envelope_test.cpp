/*
 * Checks envelope_step tick by tick on hand-built instruments, so that no module file is needed.
 * volume_instrument makes the point list, reset_channel the starting state, and volume_values
 * collects the value after each step. Position, slope and the done flag live in the Channel
 * between calls, so a second volume_values call on the same channel carries on where the first
 * stopped; several tests set key_off in between. The last tests skip the helper loop and call
 * envelope_step directly, to reach finished, out-of-range or panning states.
 */
#include "sequencer/envelope.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "loader/module.h"
#include "sequencer/channel.h"

namespace xm {
namespace {

struct Point {
    uint16_t tick;
    uint16_t value;
};

// Copies the points in order from slot 0 without a bound check, so a list must not exceed
// kEnvelopePoints. Sustain and loop arguments are point indexes, not ticks, and their defaults of
// 0 have no effect while the matching bit is missing from `type`.
Instrument volume_instrument(std::initializer_list<Point> points, uint8_t type, uint8_t sustain = 0,
                             uint8_t loop_start = 0, uint8_t loop_end = 0) {
    Instrument instrument{};
    int i = 0;
    for (Point p : points) instrument.volume_envelope[i++] = EnvelopePoint{p.tick, p.value};
    instrument.volume_point_count = static_cast<uint8_t>(i);
    instrument.volume_envelope_type = type;
    instrument.volume_sustain_point = sustain;
    instrument.volume_loop_start = loop_start;
    instrument.volume_loop_end = loop_end;
    return instrument;
}

// The state a note reset leaves behind.
Channel reset_channel() {
    Channel channel{};
    // The braces zero the rest, including position, slope, done and key_off.
    channel.vol_env_value = 64;
    channel.pan_env_value = 32;
    return channel;
}

// Steps the volume envelope `ticks` times the way the tick code does (not
// once it is done) and returns the value after every step.
std::vector<int32_t> volume_values(Channel& channel, const Instrument& instrument, int ticks) {
    std::vector<int32_t> values;
    for (int i = 0; i < ticks; ++i) {
        channel.update_flags = 0;
        if (!channel.vol_env_done) envelope_step(channel, instrument, Envelope::Volume);
        // Also recorded when the step was skipped, so a finished envelope shows up as its last
        // value repeated.
        values.push_back(channel.vol_env_value);
    }
    return values;
}

TEST(EnvelopeStep, FallingSegmentReachesEachValueAndFinishesOnTheLastPoint) {
    Instrument instrument = volume_instrument({{0, 64}, {10, 0}}, kEnvelopeOn);
    Channel channel = reset_channel();
    EXPECT_EQ(volume_values(channel, instrument, 10),
              (std::vector<int32_t>{64, 57, 51, 44, 38, 32, 25, 19, 12, 6}));
    // 64 x 65536 / 10 is 419430.4, cut to a whole number. The second value is (4194304 - 419430) /
    // 65536 = 57.6, read as 57. After ten steps the position is on tick 10, but its point is
    // handled only by the eleventh.
    EXPECT_EQ(channel.vol_env_slope, -419430);
    EXPECT_EQ(channel.vol_env_done, 0);
    EXPECT_EQ(volume_values(channel, instrument, 1), (std::vector<int32_t>{0}));
    EXPECT_EQ(channel.vol_env_done, 1);
    EXPECT_EQ(channel.vol_env_tick, 10);  // the last point does not advance the position
}

TEST(EnvelopeStep, SustainHoldsUntilKeyOffThenRunsToTheEnd) {
    Instrument instrument = volume_instrument({{0, 0}, {4, 64}, {8, 32}}, kEnvelopeOn | kEnvelopeSustain, 1);
    Channel channel = reset_channel();
    EXPECT_EQ(volume_values(channel, instrument, 12),
              (std::vector<int32_t>{0, 16, 32, 48, 64, 64, 64, 64, 64, 64, 64, 64}));
    EXPECT_EQ(channel.vol_env_tick, 4);
    EXPECT_EQ(channel.vol_env_point, 1);
    channel.key_off = 1;
    // The first step after key off still gives 64, as it leaves from tick 4. Then 32 / 4 = 8 is
    // lost per tick until 32 at tick 8 ends the envelope.
    EXPECT_EQ(volume_values(channel, instrument, 7), (std::vector<int32_t>{64, 56, 48, 40, 32, 32, 32}));
    EXPECT_EQ(channel.vol_env_done, 1);
}

TEST(EnvelopeStep, LoopJumpsBackOnTheLoopEndTickSoItsValueIsNeverProduced) {
    Instrument instrument =
        volume_instrument({{0, 0}, {4, 64}, {8, 32}}, kEnvelopeOn | kEnvelopeLoop, 0, 1, 2);
    Channel channel = reset_channel();
    std::vector<int32_t> expected = {0, 16, 32, 48};
    // Arriving at tick 8 goes back to tick 4 within the same step, so 40 is followed by 64 and a
    // cycle is four steps long, not five.
    for (int cycle = 0; cycle < 5; ++cycle) expected.insert(expected.end(), {64, 56, 48, 40});
    EXPECT_EQ(volume_values(channel, instrument, static_cast<int>(expected.size())), expected);
    EXPECT_EQ(channel.vol_env_done, 0);
}

TEST(EnvelopeStep, LoopAlsoRunsAfterKeyOffAndOverridesASustainOnTheLoopEnd) {
    Instrument instrument = volume_instrument({{0, 0}, {4, 64}, {8, 32}},
                                              kEnvelopeOn | kEnvelopeSustain | kEnvelopeLoop, 2, 1, 2);
    Channel channel = reset_channel();
    std::vector<int32_t> expected = {0, 16, 32, 48, 64, 56, 48, 40, 64, 56, 48, 40};
    // Point 2 is both sustain point and loop end. The jump wins there, and point 1, where it
    // lands, is no sustain point, so nothing holds even before key off.
    EXPECT_EQ(volume_values(channel, instrument, 12), expected);
    channel.key_off = 1;
    EXPECT_EQ(volume_values(channel, instrument, 4), (std::vector<int32_t>{64, 56, 48, 40}));
}

TEST(EnvelopeStep, SustainOnTheLoopStartHoldsAfterTheJump) {
    Instrument instrument = volume_instrument({{0, 0}, {4, 64}, {8, 32}},
                                              kEnvelopeOn | kEnvelopeSustain | kEnvelopeLoop, 1, 1, 2);
    Channel channel = reset_channel();
    // Tick 4 is reached first as the sustain point, so the loop end at tick 8 comes into play only
    // after key off.
    EXPECT_EQ(volume_values(channel, instrument, 7), (std::vector<int32_t>{0, 16, 32, 48, 64, 64, 64}));
    channel.key_off = 1;
    EXPECT_EQ(volume_values(channel, instrument, 8), (std::vector<int32_t>{64, 56, 48, 40, 64, 56, 48, 40}));
}

TEST(EnvelopeStep, LoopEndOnTheLastPointNeverFinishes) {
    Instrument instrument = volume_instrument({{0, 64}, {2, 0}}, kEnvelopeOn | kEnvelopeLoop, 0, 0, 1);
    Channel channel = reset_channel();
    // Tick 2 is the last point as well as the loop end. The jump to tick 0 comes before finishing,
    // so 0 is not output and done stays clear.
    EXPECT_EQ(volume_values(channel, instrument, 7), (std::vector<int32_t>{64, 32, 64, 32, 64, 32, 64}));
    EXPECT_EQ(channel.vol_env_done, 0);
}

TEST(EnvelopeStep, TwoPointsOnTheSameTickHoldTheFirstValue) {
    Instrument instrument = volume_instrument({{0, 10}, {5, 20}, {5, 40}, {9, 0}}, kEnvelopeOn);
    Channel channel = reset_channel();
    std::vector<int32_t> values = volume_values(channel, instrument, 300);
    EXPECT_EQ(std::vector<int32_t>(values.begin(), values.begin() + 5),
              (std::vector<int32_t>{10, 12, 14, 16, 18}));
    // At tick 5 the slope becomes 0 because the next point is no ticks away. The point {9, 0}
    // therefore has no effect, even long after tick 9.
    for (size_t i = 5; i < values.size(); ++i) ASSERT_EQ(values[i], 20) << i;
    EXPECT_EQ(channel.vol_env_slope, 0);
    EXPECT_EQ(channel.vol_env_done, 0);
}

TEST(EnvelopeStep, EveryStepSetsTheEnvelopesUpdateFlag) {
    Instrument instrument = volume_instrument({{0, 64}, {4, 0}}, kEnvelopeOn);
    Channel channel = reset_channel();
    for (int i = 0; i < 6; ++i) {
        channel.update_flags = 0;
        // Called without the done check of volume_values: the fifth step finishes the envelope at
        // tick 4, and the sixth must still set the flag, and no other.
        envelope_step(channel, instrument, Envelope::Volume);
        EXPECT_EQ(channel.update_flags, UPDATE_VOLUME) << i;
    }
}

TEST(EnvelopeStep, PanningUsesItsOwnPointsStateAndFlag) {
    Instrument instrument{};
    instrument.panning_envelope[0] = EnvelopePoint{0, 32};
    instrument.panning_envelope[1] = EnvelopePoint{4, 0};
    instrument.panning_point_count = 2;
    instrument.panning_envelope_type = kEnvelopeOn;
    // A volume envelope that would give other numbers if it were read.
    instrument.volume_envelope[0] = EnvelopePoint{0, 64};
    instrument.volume_envelope[1] = EnvelopePoint{4, 64};
    instrument.volume_point_count = 2;
    Channel channel = reset_channel();
    std::vector<int32_t> values;
    for (int i = 0; i < 5; ++i) {
        channel.update_flags = 0;
        envelope_step(channel, instrument, Envelope::Panning);
        EXPECT_EQ(channel.update_flags, UPDATE_PANNING);
        values.push_back(channel.pan_env_value);
    }
    EXPECT_EQ(values, (std::vector<int32_t>{32, 24, 16, 8, 0}));
    EXPECT_EQ(channel.pan_env_done, 1);
    EXPECT_EQ(channel.vol_env_value, 64);
    EXPECT_EQ(channel.vol_env_tick, 0);
    EXPECT_EQ(channel.vol_env_done, 0);
}

TEST(EnvelopeStep, PastTheLastPointTheValueHoldsAndThePositionMoves) {
    Instrument instrument = volume_instrument({{0, 64}, {4, 0}}, kEnvelopeOn);
    Channel channel = reset_channel();
    channel.vol_env_point = 2;  // as effect L leaves it beyond the points
    // The extra 5 is a fraction below one unit, which must drop out: the value read is 20. It
    // replaces the 64 from reset_channel, which shows that the value comes from this field.
    channel.vol_env_value_fixed = 20 * 65536 + 5;
    channel.vol_env_tick = 7;
    envelope_step(channel, instrument, Envelope::Volume);
    EXPECT_EQ(channel.vol_env_value, 20);
    EXPECT_EQ(channel.vol_env_tick, 8);
    EXPECT_EQ(channel.vol_env_point, 2);
    EXPECT_EQ(channel.update_flags, UPDATE_VOLUME);
}

TEST(EnvelopeStep, LargePointValuesWrapTheFixedValueButKeepThePointValue) {
    // 65535 x 65536 does not fit 32 bits: the fixed value wraps, the value is the point's own.
    Instrument instrument = volume_instrument({{0, 65535}, {1, 0}}, kEnvelopeOn);
    Channel channel = reset_channel();
    envelope_step(channel, instrument, Envelope::Volume);
    EXPECT_EQ(channel.vol_env_value, 65535);
    // 0xFFFF0000 is -65536 as a signed number. Taking the value from its upper half would give -1,
    // so at a point the value has to come from the point itself.
    EXPECT_EQ(channel.vol_env_value_fixed, static_cast<int32_t>(0xFFFF0000u));
    EXPECT_EQ(channel.vol_env_slope, 65536);  // -65535 x 65536 modulo 2^32
    envelope_step(channel, instrument, Envelope::Volume);
    EXPECT_EQ(channel.vol_env_value, 0);
    EXPECT_EQ(channel.vol_env_done, 1);
}

TEST(EnvelopeStep, PointIndexesAtTheEndOfTheArrayReadNothingBeyondIt) {
    // A state the loader's limits never produce: all 20 points in use and
    // the envelope standing on the last slots.
    Instrument instrument{};
    for (int i = 0; i < kEnvelopePoints; ++i) {
        instrument.volume_envelope[i] = EnvelopePoint{static_cast<uint16_t>(i * 2), 32};
    }
    instrument.volume_point_count = 255;
    instrument.volume_envelope_type = kEnvelopeOn | kEnvelopeLoop;
    instrument.volume_loop_start = 200;
    instrument.volume_loop_end = 255;
    Channel channel = reset_channel();
    // Slot 19 lies on tick 38, so the first step meets a point at once, with no slot after it.
    // Count and loop indexes also lie past the array.
    channel.vol_env_point = kEnvelopePoints - 1;
    channel.vol_env_tick = 38;
    for (int i = 0; i < 50; ++i) envelope_step(channel, instrument, Envelope::Volume);
    // Shows that the index did leave the array during the steps. The envelope values are not
    // checked here.
    EXPECT_GE(channel.vol_env_point, kEnvelopePoints);
}

}  // namespace
}  // namespace xm
