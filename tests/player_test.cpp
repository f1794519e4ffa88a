// player_play and player_stop against the manual device: what is opened,
// started and released, in which order, and that nothing goes twice.
#include "player/player.h"

#include <gtest/gtest.h>

#include <vector>

#include "loader/xm_loader.h"
#include "platform/posix/wave_device_choice.h"
#include "player/engine.h"
#include "player/output_device.h"
#include "support/player_fixture.h"

namespace xm {
namespace {

using enum WaveCall;

// Reduces the recorded calls to their kinds, in call order, so that a test can compare a whole
// sequence since the last manual_wave_clear_calls at once.
std::vector<WaveCall> call_kinds() {
    std::vector<WaveCall> kinds;
    for (const WaveCallRecord& record : manual_wave_calls()) kinds.push_back(record.call);
    return kinds;
}

class PlayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        wave_select_device(WaveDeviceKind::manual);
        manual_wave_set_position(0);
        manual_wave_clear_calls();
        song = test::silent_song_block();
    }
    void TearDown() override {
        // The observer goes first, so the calls made by the clean-up below do not reach a callback
        // left by a test.
        manual_wave_set_observer(nullptr);
        test::stop_everything();
    }

    std::vector<uint8_t> song;
};

// What the player holds when the device is reset and when it is closed.
struct StopSnapshot {
    bool thread_ended;
    bool float_ring_released;
    bool pcm_ring_held;
};
// The observer is a lambda without captures, so it can only leave its snapshots in variables at
// namespace scope.
StopSnapshot at_reset;
StopSnapshot at_close;

// The thread counts as ended only when its handle is gone and mixer_exited is 1; either one alone
// is not enough.
StopSnapshot snapshot() {
    return {process_engine.mixer_thread_handle == nullptr && process_engine.mixer_exited.load() == 1,
            process_engine.ring.mix_ring_allocation == nullptr, process_engine.ring.pcm_ring != nullptr};
}

TEST_F(PlayerTest, StopEndsThreadAndFloatRingBeforeResetAndCloseAndReleasesPcmRingLast) {
    // Both snapshots start with every field false, so a reset or close that never comes fails the
    // checks below.
    at_reset = at_close = {};
    manual_wave_set_observer([](WaveCall call) {
        if (call == reset) at_reset = snapshot();
        if (call == close) at_close = snapshot();
    });
    Module* module = player_play(song.data());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(current_song, module);
    EXPECT_EQ(process_engine.playing_module, module);
    player_stop();

    // The whole life of one song: the buffer is prepared and written once, and unprepared before
    // the device is reset and closed.
    EXPECT_EQ(call_kinds(), (std::vector<WaveCall>{open, prepare, write, unprepare, reset, close}));
    EXPECT_TRUE(at_reset.thread_ended);
    EXPECT_TRUE(at_reset.float_ring_released);
    EXPECT_TRUE(at_reset.pcm_ring_held);
    EXPECT_TRUE(at_close.pcm_ring_held);
    EXPECT_EQ(process_engine.ring.pcm_ring, nullptr);
    EXPECT_EQ(process_engine.output_header.data, nullptr);
    EXPECT_EQ(process_engine.output_device, nullptr);
    EXPECT_EQ(current_song, nullptr);
    EXPECT_EQ(process_engine.playing_module, nullptr);
}

TEST_F(PlayerTest, NullBlockStopsWhatPlaysAndReturnsNull) {
    ASSERT_NE(player_play(song.data()), nullptr);
    // Dropping the calls of the start leaves only those that the null block causes.
    manual_wave_clear_calls();
    EXPECT_EQ(player_play(nullptr), nullptr);
    EXPECT_EQ(call_kinds(), (std::vector<WaveCall>{unprepare, reset, close}));
    EXPECT_EQ(current_song, nullptr);
    EXPECT_EQ(process_engine.ring.pcm_ring, nullptr);
}

TEST_F(PlayerTest, UnloadableBlockReturnsNullWithTheDeviceOpenUntilStop) {
    const std::vector<uint8_t> zero_length = {0, 0, 0, 0};
    // The first four bytes hold a length of 16 in little-endian order, and the resize to 20 adds
    // just those 16 bytes. The length is thus right and only the content is no module.
    std::vector<uint8_t> not_a_module = {16, 0, 0, 0};
    not_a_module.resize(20, 'x');
    for (const std::vector<uint8_t>* block :
         std::vector<const std::vector<uint8_t>*>{&zero_length, &not_a_module}) {
        manual_wave_clear_calls();
        EXPECT_EQ(player_play(block->data()), nullptr);
        EXPECT_EQ(current_song, nullptr);
        EXPECT_NE(process_engine.output_device, nullptr);
        EXPECT_EQ(process_engine.ring.pcm_ring, nullptr);
        // The device is opened before the block is loaded, so a failed load leaves an open behind
        // but no prepare or write.
        EXPECT_EQ(call_kinds(), (std::vector<WaveCall>{open}));

        player_stop();
        EXPECT_EQ(call_kinds(), (std::vector<WaveCall>{open, reset, close}));
        EXPECT_EQ(process_engine.output_device, nullptr);
    }
}

TEST_F(PlayerTest, FailedOpenLoadsNothing) {
    // The refused open is not recorded as a call, which is why the list is expected to be empty
    // below.
    manual_wave_fail_next_open();
    EXPECT_EQ(player_play(song.data()), nullptr);
    EXPECT_EQ(current_song, nullptr);
    EXPECT_EQ(process_engine.output_device, nullptr);
    EXPECT_TRUE(call_kinds().empty());
}

TEST_F(PlayerTest, RepeatedStopAndFailedPlayAfterStopReleaseNothingTwice) {
    ASSERT_NE(player_play(song.data()), nullptr);
    player_stop();
    manual_wave_clear_calls();
    player_stop();
    EXPECT_TRUE(call_kinds().empty());

    const std::vector<uint8_t> zero_length = {0, 0, 0, 0};
    EXPECT_EQ(player_play(zero_length.data()), nullptr);
    player_stop();
    player_stop();
    // Two stops follow the failed play, but only the first finds an open device, so reset and
    // close appear once.
    EXPECT_EQ(call_kinds(), (std::vector<WaveCall>{open, reset, close}));
    EXPECT_EQ(process_engine.ring.pcm_ring, nullptr);
}

TEST_F(PlayerTest, PlayWhilePlayingStopsTheCurrentSongFirst) {
    ASSERT_NE(player_play(song.data()), nullptr);
    Module* second = player_play(song.data());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(current_song, second);
    EXPECT_EQ(process_engine.playing_module, second);
    // The first song's device is closed before the second open; the player does not reuse it for
    // the new song.
    EXPECT_EQ(call_kinds(),
              (std::vector<WaveCall>{open, prepare, write, unprepare, reset, close, open, prepare, write}));
}

TEST_F(PlayerTest, PlayWithTheDeviceLeftOpenClosesItFirst) {
    const std::vector<uint8_t> zero_length = {0, 0, 0, 0};
    EXPECT_EQ(player_play(zero_length.data()), nullptr);
    ASSERT_NE(player_play(song.data()), nullptr);
    // The failed play left the device open, but nothing was prepared, so its stop has no unprepare
    // before the reset.
    EXPECT_EQ(call_kinds(), (std::vector<WaveCall>{open, reset, close, open, prepare, write}));
}

}  // namespace
}  // namespace xm
