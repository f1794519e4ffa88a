/*
 * Runs vibrato, tremolo and tremor tick by tick on hand-built channels and compares the offsets
 * they leave with worked numbers. A wave position runs from -32 to 31 and its sign gives the
 * direction: the positive half lowers the vibrato's period offset but raises the tremolo's volume
 * offset. The low nibble of waveforms belongs to vibrato, the high one to tremolo. vibrato()
 * leaves its position to vibrato_advance(), while tremolo() moves its own. The wave magnitudes
 * behind both are checked separately, against a formula and listed values.
 */
#include "sequencer/periodic_effects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sequencer/channel.h"
#include "sequencer/waveforms.h"

namespace xm {
namespace {

constexpr uint8_t kSine = 0;
constexpr uint8_t kRamp = 1;
constexpr uint8_t kSquare = 2;

// The remaining fields start at zero. The waveform goes in as the whole byte, so a test can also
// set the high nibble.
Channel vibrato_channel(uint8_t waveform, int8_t pos, uint8_t depth, uint8_t speed = 0) {
    Channel channel{};
    channel.waveforms = waveform;
    channel.vibrato_pos = pos;
    channel.vibrato_depth = depth;
    channel.vibrato_speed = speed;
    return channel;
}

// The flags start at zero, so the equality also shows that no flag other than the frequency one is
// raised.
int32_t vibrato_offset(uint8_t waveform, int8_t pos, uint8_t depth) {
    Channel channel = vibrato_channel(waveform, pos, depth);
    channel.period_offset = 999;  // replaced, not added to
    vibrato(channel);
    EXPECT_EQ(channel.update_flags, UPDATE_FREQUENCY);
    EXPECT_EQ(channel.vibrato_pos, pos);  // the position is not advanced here
    return channel.period_offset;
}

// The positive half gives the negative offset. Positions 0 and -32 are the two zero crossings of
// the wave.
TEST(Vibrato, SineDepth15AtTheQuarterCycles) {
    // Effect 4F: depth 15; 256 x 15 >> 5 = 120.
    EXPECT_EQ(vibrato_offset(kSine, 16, 15), -120);
    EXPECT_EQ(vibrato_offset(kSine, -16, 15), 120);
    EXPECT_EQ(vibrato_offset(kSine, 0, 15), 0);
    EXPECT_EQ(vibrato_offset(kSine, -32, 15), 0);
}

// The bits are cleared on the magnitude, before the sign goes on: 26 becomes 24 and then -24,
// whereas masking -26 directly would give -28. The square cases show a magnitude of 255, since 255
// x 15 >> 5 = 119 -> 116, while 256 would give 120.
TEST(Vibrato, OffsetHasItsTwoLowestBitsCleared) {
    struct Case {
        uint8_t waveform;
        int8_t pos;
        uint8_t depth;
        int32_t offset;
    };
    for (Case c : {
             Case{kSine, 1, 15, -8},     // 25 x 15 >> 5 = 11 -> 8
             Case{kSine, 5, 7, -24},     // 121 x 7 >> 5 = 26 -> 24
             Case{kSine, -3, 1, 0},      // 74 >> 5 = 2 -> 0
             Case{kRamp, 31, 15, -116},  // 248 x 15 >> 5 = 116
             Case{kRamp, -1, 15, 0},     // 7 x 15 >> 5 = 3 -> 0
             Case{kRamp, -32, 15, 116},  // 255 x 15 >> 5 = 119 -> 116
             Case{kSquare, 3, 15, -116},
             Case{kSquare, -3, 15, 116},
         }) {
        EXPECT_EQ(vibrato_offset(c.waveform, c.pos, c.depth), c.offset)
            << int(c.waveform) << " " << int(c.pos);
    }
}

TEST(Vibrato, Waveform3IsASquareAndHighNibbleIsIgnored) {
    for (int8_t pos : {-32, -7, 0, 9, 31}) {
        EXPECT_EQ(vibrato_offset(3, pos, 8), vibrato_offset(kSquare, pos, 8)) << int(pos);
        EXPECT_EQ(vibrato_offset(0x41, pos, 8), vibrato_offset(kRamp, pos, 8))
            << int(pos);  // 4 keeps the position
        EXPECT_EQ(vibrato_offset(0x30, pos, 8), vibrato_offset(kSine, pos, 8)) << int(pos);
    }
}

// Passing 31 wraps to -32, that is, 64 is subtracted: 28 + 4 = 32 becomes -32, and 30 + 15 = 45
// becomes -19.
TEST(VibratoAdvance, StepsThrough64PositionsIn8BitArithmetic) {
    struct Case {
        int8_t pos;
        uint8_t speed;
        int8_t next;
    };
    for (Case c : {Case{0, 4, 4}, Case{28, 4, -32}, Case{31, 1, -32}, Case{-32, 15, -17}, Case{30, 15, -19},
                   Case{5, 0, 5}, Case{-1, 15, 14}}) {
        Channel channel = vibrato_channel(kSine, c.pos, 0, c.speed);
        vibrato_advance(channel);
        EXPECT_EQ(channel.vibrato_pos, c.next) << int(c.pos) << " + " << int(c.speed);
    }
}

TEST(VibratoAdvance, SpeedZeroKeepsTheOffsetOnEveryTick) {
    Channel channel = vibrato_channel(kSine, 7, 9, 0);
    std::vector<int32_t> offsets;
    for (int tick = 0; tick < 4; ++tick) {
        vibrato_advance(channel);
        vibrato(channel);
        offsets.push_back(channel.period_offset);
    }
    EXPECT_EQ(offsets, (std::vector<int32_t>{-44, -44, -44, -44}));  // 162 x 9 >> 5 = 45 -> 44
}

// Tremolo reads its waveform from the high nibble, hence the shift; vibrato's nibble stays 0.
Channel tremolo_channel(uint8_t waveform, int8_t pos, uint8_t depth, int32_t volume, uint8_t speed = 0) {
    Channel channel{};
    channel.waveforms = static_cast<uint8_t>(waveform << 4);
    channel.tremolo_pos = pos;
    channel.tremolo_depth = depth;
    channel.tremolo_speed = speed;
    channel.volume = volume;
    return channel;
}

// The swing is magnitude x depth >> 6, then cut so that volume plus offset stays within 0 to 64.
// With sine 16 and depth 8 it is 256 x 8 >> 6 = 32: volume 40 would reach 72, so the offset is 24.
// The volume flag is raised even when the offset comes out as 0.
TEST(Tremolo, OffsetIsHeldToTheVolumeRange) {
    struct Case {
        uint8_t waveform;
        int8_t pos;
        uint8_t depth;
        int32_t volume;
        int32_t offset;
    };
    for (Case c : {
             Case{kSine, 16, 8, 40, 24},    // d = 32, held to 64
             Case{kSine, -16, 8, 20, -20},  // held to 0
             Case{kSine, 16, 8, 20, 32},
             Case{kSine, -16, 8, 40, -32},
             Case{kSine, 16, 8, 32, 32},     // exactly 64 is not held
             Case{kRamp, 31, 15, 0, 58},     // 15 x 248 >> 6
             Case{kRamp, -32, 15, 64, -59},  // 15 x 255 >> 6
             Case{kSquare, -1, 4, 10, -10},  // 4 x 255 >> 6 = 15
             Case{kSine, 1, 1, 10, 0},
         }) {
        Channel channel = tremolo_channel(c.waveform, c.pos, c.depth, c.volume);
        tremolo(channel);
        EXPECT_EQ(channel.volume_offset, c.offset) << int(c.waveform) << " " << int(c.pos);
        EXPECT_EQ(channel.update_flags, UPDATE_VOLUME);
    }
}

// Vibrato treats 3 as a square, tremolo does not. Position 5 tells them apart: the sine gives 121
// x 15 >> 6 = 28, while a square would reach the limit of 32.
TEST(Tremolo, Waveform3IsASine) {
    for (int8_t pos : {-32, -20, -1, 0, 5, 16, 31}) {
        Channel three = tremolo_channel(3, pos, 15, 32);
        Channel sine = tremolo_channel(kSine, pos, 15, 32);
        tremolo(three);
        tremolo(sine);
        EXPECT_EQ(three.volume_offset, sine.volume_offset) << int(pos);
    }
}

// 28 + 6 = 34 wraps to -30, and the next call adds 6 again.
TEST(Tremolo, AdvancesItsOwnPosition) {
    Channel channel = tremolo_channel(kSine, 28, 8, 32, 6);
    tremolo(channel);
    EXPECT_EQ(channel.tremolo_pos, -30);
    tremolo(channel);
    EXPECT_EQ(channel.tremolo_pos, -24);
    EXPECT_EQ(channel.vibrato_pos, 0);
}

// The five-tick cycle runs on across the row boundary. The second row begins at tick 6, inside the
// second audible stretch, and silence still comes at ticks 8 and 9. Silence is an offset of minus
// the volume.
TEST(Tremor, T21IsThreeAudibleTicksThenTwoSilentOnes) {
    Channel channel{};
    channel.volume = 48;
    channel.tremor_on = 3;   // x + 1
    channel.tremor_off = 2;  // y + 1
    std::vector<int32_t> offsets;
    for (int tick = 0; tick < 12; ++tick) {  // two rows of speed 6
        channel.volume_offset = 0;
        channel.update_flags = 0;
        tremor(channel);
        EXPECT_EQ(channel.update_flags, UPDATE_VOLUME);
        offsets.push_back(channel.volume_offset);
    }
    EXPECT_EQ(offsets, (std::vector<int32_t>{0, 0, 0, -48, -48, 0, 0, 0, -48, -48, 0, 0}));
}

// The tables must equal the formula evaluated in double, and no entry may lie
// so close to a rounding tie that a last-bit difference of some sin could
// flip it.
TEST(WaveformMagnitude, SineTableEqualsTheFormulaWithRoomToSpare) {
    for (int32_t pos = -32; pos <= 31; ++pos) {
        double a = std::fabs(std::sin(2 * pos * 0.049087375) * 256.0);
        EXPECT_EQ(sine_magnitude(pos), static_cast<int32_t>(std::nearbyint(a))) << pos;
        // The distance from a fraction of exactly one half, where rounding would change direction.
        EXPECT_GT(std::fabs(a - std::floor(a) - 0.5), 1e-9) << pos;
    }
    // The first quarter wave as literals, a second check that does not depend on the library's
    // sin.
    const int32_t listed[17] = {0,   25,  50,  74,  98,  121, 142, 162, 181,
                                198, 213, 226, 237, 245, 251, 255, 256};
    for (int32_t pos = 0; pos <= 16; ++pos) EXPECT_EQ(sine_magnitude(pos), listed[pos]) << pos;
}

// Positions from 0 up give 8 x pos, negative ones -8 x pos - 1, so -32 gives 255 and still fits a
// byte.
TEST(WaveformMagnitude, Ramp) {
    struct Case {
        int32_t pos;
        int32_t magnitude;
    };
    for (Case c : {Case{0, 0}, Case{1, 8}, Case{31, 248}, Case{-1, 7}, Case{-2, 15}, Case{-32, 255}}) {
        EXPECT_EQ(ramp_magnitude(c.pos), c.magnitude) << c.pos;
    }
}

}  // namespace
}  // namespace xm
