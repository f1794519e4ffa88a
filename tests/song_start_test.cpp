/*
 * Tests set_bpm, which turns a tempo into samples per tick, and song_start, which resets a
 * module's playback state and binds its channels to mixer voices. Both work on the global
 * process_engine, so the fixture sets the mixer up before each test and zeroes the channel table
 * after it. Each module is built by hand and pointed at the engine's sequencer before either call.
 */
#include "sequencer/song_start.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "loader/module.h"
#include "mixer/voice_mixer.h"
#include "player/engine.h"
#include "sequencer/channel.h"

namespace xm {
namespace {

class SongStart : public ::testing::Test {
  protected:
    // The expected tick lengths hold for this rate only: a tick lasts 2.5 / bpm seconds, so 44100
    // Hz gives 110250 / bpm samples, for instance 882 at 125.
    void SetUp() override { mixer_init(process_engine.mixer, 44100); }
    void TearDown() override {
        std::memset(static_cast<void*>(process_engine.sequencer.channels), 0,
                    sizeof process_engine.sequencer.channels);
    }
};

TEST_F(SongStart, SamplesPerTickAt44100Hz) {
    struct Case {
        int32_t bpm;
        int32_t samples;
    };
    // BPM 100: the single-precision factors lift the exact 1102.5 above the tie.
    for (Case c : {Case{125, 882}, Case{150, 735}, Case{255, 432}, Case{100, 1103}}) {
        // 110250 / 255 is about 432.35 and comes out as 432, so the result is rounded to nearest,
        // not up.
        Module module{};
        module.sequencer = &process_engine.sequencer;
        set_bpm(module, c.bpm);
        EXPECT_EQ(module.samples_per_tick, c.samples) << c.bpm;
    }
}

// A tick of zero or fewer samples would never use up any output, so even a zero or negative tempo
// must give at least one sample.
TEST_F(SongStart, TempoWithoutPositiveLengthStillGivesTicksAFrame) {
    for (int32_t bpm : {0, -1, -125}) {
        Module module{};
        module.sequencer = &process_engine.sequencer;
        set_bpm(module, bpm);
        EXPECT_GE(module.samples_per_tick, 1) << bpm;
    }
}

TEST_F(SongStart, ResetsThePlaybackState) {
    Module module{};
    module.sequencer = &process_engine.sequencer;
    // The playback fields start with values that differ from those expected afterwards, so a field
    // song_start forgot to set would show. The slide memory is the exception: 0x33 must survive
    // the call.
    module.samples_left_in_tick = 77;
    module.samples_per_tick = 5;
    module.global_volume = 10;
    module.global_vol_slide_memory = 0x33;
    module.tick = 5;
    module.speed = 31;
    module.row = 9;
    module.order_pos = 3;
    module.pattern_delay_ticks = 2;
    module.next_row = 4;
    module.next_order = 6;
    module.initial_global_volume = 48;
    module.default_speed = -2;  // sign-extended as it stands
    module.default_bpm = 150;
    module.channel_count = 4;
    song_start(module, process_engine.sequencer);
    EXPECT_EQ(module.samples_left_in_tick, 0);
    // Derived from default_bpm: 110250 / 150 = 735, replacing the 5 set above.
    EXPECT_EQ(module.samples_per_tick, 735);
    EXPECT_EQ(module.global_volume, 48);
    EXPECT_EQ(module.global_vol_slide_memory, 0x33);
    EXPECT_EQ(module.tick, 0);
    EXPECT_EQ(module.speed, -2);
    EXPECT_EQ(module.row, 0);
    EXPECT_EQ(module.order_pos, 0);
    EXPECT_EQ(module.pattern_delay_ticks, 0);
    // -1 means that no jump is pending; 0 would not do, as it is a valid row and order.
    EXPECT_EQ(module.next_row, -1);
    EXPECT_EQ(module.next_order, -1);
}

TEST_F(SongStart, ClearsAndBindsTheSongsChannelsOnly) {
    for (int16_t count : {1, 8, 32}) {
        std::memset(static_cast<void*>(process_engine.sequencer.channels), 0xAB,
                    sizeof process_engine.sequencer.channels);
        // The 0xAB fill marks slots that song_start did not write. Slots below the count must
        // equal a zeroed Channel with only its voice set, and the rest must still hold the fill
        // byte for byte.
        std::vector<uint8_t> untouched(sizeof(Channel), 0xAB);
        Module module{};
        module.sequencer = &process_engine.sequencer;
        module.default_bpm = 125;
        module.channel_count = count;
        song_start(module, process_engine.sequencer);
        for (int i = 0; i < kChannelSlots; ++i) {
            if (i < count) {
                Channel expected{};
                expected.voice = &process_engine.mixer.voices[i];
                EXPECT_EQ(std::memcmp(&process_engine.sequencer.channels[i], &expected, sizeof(Channel)), 0)
                    << count << ": " << i;
            } else {
                EXPECT_EQ(
                    std::memcmp(&process_engine.sequencer.channels[i], untouched.data(), sizeof(Channel)), 0)
                    << count << ": " << i;
            }
        }
    }
}

TEST_F(SongStart, ChannelCountOutsideTheSlotsTouchesNoSlotBeyondThem) {
    std::memset(static_cast<void*>(process_engine.sequencer.channels), 0xAB,
                sizeof process_engine.sequencer.channels);
    Module module{};
    module.sequencer = &process_engine.sequencer;
    module.default_bpm = 125;
    // The zero count has to come first, because its check needs the whole table still filled with
    // 0xAB; the count of 40 then overwrites the slots.
    module.channel_count = 0;
    song_start(module, process_engine.sequencer);
    std::vector<uint8_t> untouched(sizeof process_engine.sequencer.channels, 0xAB);
    EXPECT_EQ(std::memcmp(process_engine.sequencer.channels, untouched.data(),
                          sizeof process_engine.sequencer.channels),
              0);

    module.channel_count = 40;
    song_start(module, process_engine.sequencer);
    // Checks that the oversized count still binds each slot to the voice of the same index.
    for (int i = 0; i < kChannelSlots; ++i)
        EXPECT_EQ(process_engine.sequencer.channels[i].voice, &process_engine.mixer.voices[i]) << i;
}

TEST_F(SongStart, LeavesTheVoiceTableAlone) {
    // Voice 3 lies within the 8 channels being bound, so its values would be lost if binding a
    // channel also reset its voice.
    process_engine.mixer.voices[3].target_left = 99;
    process_engine.mixer.voices[3].position_int = 1234;
    Module module{};
    module.sequencer = &process_engine.sequencer;
    module.default_bpm = 125;
    module.channel_count = 8;
    song_start(module, process_engine.sequencer);
    EXPECT_EQ(process_engine.mixer.voices[3].target_left, 99);
    EXPECT_EQ(process_engine.mixer.voices[3].position_int, 1234);
}

}  // namespace
}  // namespace xm
