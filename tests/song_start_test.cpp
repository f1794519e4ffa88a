#include "sequencer/song_start.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "loader/module.h"
#include "mixer/voice_mixer.h"
#include "sequencer/channel.h"

namespace xm {
namespace {

class SongStart : public ::testing::Test {
  protected:
    void SetUp() override { mixer_init(44100); }
    void TearDown() override { std::memset(static_cast<void*>(channels), 0, sizeof channels); }
};

TEST_F(SongStart, SamplesPerTickAt44100Hz) {
    struct Case {
        int32_t bpm;
        int32_t samples;
    };
    // BPM 100: the single-precision factors lift the exact 1102.5 above the tie.
    for (Case c : {Case{125, 882}, Case{150, 735}, Case{255, 432}, Case{100, 1103}}) {
        Module module{};
        set_bpm(module, c.bpm);
        EXPECT_EQ(module.samples_per_tick, c.samples) << c.bpm;
    }
}

TEST_F(SongStart, TempoWithoutPositiveLengthStillGivesTicksAFrame) {
    for (int32_t bpm : {0, -1, -125}) {
        Module module{};
        set_bpm(module, bpm);
        EXPECT_GE(module.samples_per_tick, 1) << bpm;
    }
}

TEST_F(SongStart, ResetsThePlaybackState) {
    Module module{};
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
    song_start(module);
    EXPECT_EQ(module.samples_left_in_tick, 0);
    EXPECT_EQ(module.samples_per_tick, 735);
    EXPECT_EQ(module.global_volume, 48);
    EXPECT_EQ(module.global_vol_slide_memory, 0x33);
    EXPECT_EQ(module.tick, 0);
    EXPECT_EQ(module.speed, -2);
    EXPECT_EQ(module.row, 0);
    EXPECT_EQ(module.order_pos, 0);
    EXPECT_EQ(module.pattern_delay_ticks, 0);
    EXPECT_EQ(module.next_row, -1);
    EXPECT_EQ(module.next_order, -1);
}

TEST_F(SongStart, ClearsAndBindsTheSongsChannelsOnly) {
    for (int16_t count : {1, 8, 32}) {
        std::memset(static_cast<void*>(channels), 0xAB, sizeof channels);
        std::vector<uint8_t> untouched(sizeof(Channel), 0xAB);
        Module module{};
        module.default_bpm = 125;
        module.channel_count = count;
        song_start(module);
        for (int i = 0; i < kChannelSlots; ++i) {
            if (i < count) {
                Channel expected{};
                expected.voice = &voice_table[i];
                EXPECT_EQ(std::memcmp(&channels[i], &expected, sizeof(Channel)), 0) << count << ": " << i;
            } else {
                EXPECT_EQ(std::memcmp(&channels[i], untouched.data(), sizeof(Channel)), 0)
                    << count << ": " << i;
            }
        }
    }
}

TEST_F(SongStart, ChannelCountOutsideTheSlotsTouchesNoSlotBeyondThem) {
    std::memset(static_cast<void*>(channels), 0xAB, sizeof channels);
    Module module{};
    module.default_bpm = 125;
    module.channel_count = 0;
    song_start(module);
    std::vector<uint8_t> untouched(sizeof channels, 0xAB);
    EXPECT_EQ(std::memcmp(channels, untouched.data(), sizeof channels), 0);

    module.channel_count = 40;
    song_start(module);
    for (int i = 0; i < kChannelSlots; ++i) EXPECT_EQ(channels[i].voice, &voice_table[i]) << i;
}

TEST_F(SongStart, LeavesTheVoiceTableAlone) {
    voice_table[3].target_left = 99;
    voice_table[3].position_int = 1234;
    Module module{};
    module.default_bpm = 125;
    module.channel_count = 8;
    song_start(module);
    EXPECT_EQ(voice_table[3].target_left, 99);
    EXPECT_EQ(voice_table[3].position_int, 1234);
}

}  // namespace
}  // namespace xm
