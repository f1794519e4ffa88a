// Device playback on the manual device, whose position the test sets: what
// the ring holds ahead of the device, where a change while playing begins and
// what follows it, the frame a stop leaves the renderer at, the song's end,
// and a stall. The device is put ahead of the time since its start, so the
// first frame it may have taken is its position exactly. The ring is read
// when the device is reset at the stop, once the copying thread has ended.
#include "player/device_playback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "platform/posix/wave_device_choice.h"
#include "support/render_fixtures.h"

namespace xm::test {
namespace {

constexpr int32_t kRate = 44100;
constexpr int64_t kBlock = 884;  // 20 ms at 44,100 Hz, a multiple of 4
constexpr int64_t kRingBlocks = 100;
constexpr int64_t kTenthOfASecond = kRate / 10;
// Longer than the rendering thread sleeps between its turns.
constexpr auto kRenderTurn = std::chrono::milliseconds(600);

bool eventually(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Told on whichever thread renders the end.
std::atomic<int64_t> told_end{-2};
void remember_end(void*, int64_t frame) { told_end.store(frame); }

// The ring as the device holds it when reset.
const int16_t* written_ring = nullptr;
std::vector<int16_t> ring_at_reset;
void keep_ring(WaveCall call) {
    if (call == WaveCall::reset && written_ring != nullptr) {
        ring_at_reset.assign(written_ring, written_ring + 2 * kBlock * kRingBlocks);
    }
}

class DevicePlaybackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        wave_select_device(WaveDeviceKind::manual);
        manual_wave_set_position(0);
        manual_wave_clear_calls();
        manual_wave_set_observer(keep_ring);
        image_ = write_xm(melody_song());
        song_ = render_pcm(image_, 20 * kRate);
        ASSERT_TRUE(renderer_.open_image(image_.data(), image_.size()));
        told_end.store(-2);
        ring_at_reset.clear();
    }
    void TearDown() override {
        playback_.stop();
        manual_wave_set_observer(nullptr);
        written_ring = nullptr;
        wave_select_device(WaveDeviceKind::alsa);
    }

    void start(const PlaybackOptions& options = {}) {
        playback_.set_options(options);
        ASSERT_TRUE(playback_.start(renderer_));
        for (const WaveCallRecord& call : manual_wave_calls()) {
            if (call.call == WaveCall::write) written_ring = static_cast<const int16_t*>(call.header->data);
        }
        ASSERT_NE(written_ring, nullptr);
    }
    // Puts the device at `frame` and waits until the playback has seen it.
    void play_to(int64_t frame, int64_t heard) {
        manual_wave_set_position(static_cast<uint32_t>(frame * kBytesPerFrame));
        ASSERT_TRUE(eventually([&] { return playback_.heard_frame() == heard; }));
    }
    void play_to(int64_t frame) { play_to(frame, frame); }
    // Waits until the copying thread has polled the device a few times.
    static void let_it_copy() {
        const uint64_t queries = manual_wave_position_queries();
        ASSERT_TRUE(eventually([&] { return manual_wave_position_queries() >= queries + 4; }));
    }
    void stop() {
        playback_.stop();
        ASSERT_EQ(ring_at_reset.size(), static_cast<size_t>(2 * kBlock * kRingBlocks));
    }
    // Whether the ring held, for device block `block`, the song's frames from `frame`.
    bool held(int64_t block, int64_t frame) const {
        return std::memcmp(ring_at_reset.data() + 2 * (block % kRingBlocks) * kBlock,
                           song_.data() + 2 * frame, 4 * kBlock) == 0;
    }
    bool held_silence(int64_t block) const {
        const int16_t* values = ring_at_reset.data() + 2 * (block % kRingBlocks) * kBlock;
        for (int64_t i = 0; i < 2 * kBlock; ++i) {
            if (values[i] != 0) return false;
        }
        return true;
    }
    // The first block from the one at `frame` that was not the song going on.
    int64_t first_changed_block(int64_t frame) const {
        int64_t block = frame / kBlock;
        while (block < frame / kBlock + kRingBlocks && held(block, block * kBlock)) ++block;
        return block;
    }

    std::vector<uint8_t> image_;
    std::vector<int16_t> song_;
    OfflineRenderer renderer_;
    DevicePlayback playback_;
};

TEST_F(DevicePlaybackTest, RingHoldsTheSongAheadOfTheDeviceAcrossItsTurns) {
    start();
    // More than two turns of the ring, in steps shorter than what is staged.
    int64_t frame = 0;
    for (int64_t step : {30001, 35000, 34000, 33000, 35000, 33000}) {
        frame += step;
        play_to(frame);
        std::this_thread::sleep_for(kRenderTurn);
    }
    let_it_copy();
    EXPECT_EQ(playback_.stalls(), 0u);
    stop();
    for (int64_t block = frame / kBlock; block < frame / kBlock + kRingBlocks; ++block) {
        ASSERT_TRUE(held(block, block * kBlock)) << "block " << block;
    }
    EXPECT_EQ(renderer_.frames_rendered(), frame);
}

TEST_F(DevicePlaybackTest, SeekWhilePlayingBeginsWithinATenthOfASecondAndIsExact) {
    start();
    const int64_t at = 66000;
    play_to(at);
    const int64_t target = 10 * kRate + 123;
    ASSERT_TRUE(playback_.seek_frame(target));
    let_it_copy();
    stop();
    // The song going on, past the block playing, then the song from the target.
    const int64_t changed = first_changed_block(at);
    EXPECT_GT(changed * kBlock, at);
    EXPECT_LE(changed * kBlock - at, kTenthOfASecond);
    for (int64_t block = changed; block < at / kBlock + kRingBlocks; ++block) {
        ASSERT_TRUE(held(block, target + (block - changed) * kBlock)) << "block " << block;
    }
    // Stopped before the change was heard: back where the device was.
    EXPECT_EQ(renderer_.frames_rendered(), at);
}

TEST_F(DevicePlaybackTest, AfterASeekTheRingGoesOnFromTheTarget) {
    start();
    const int64_t at = 66000;
    play_to(at);
    const int64_t target = 10 * kRate + 123;
    ASSERT_TRUE(playback_.seek_frame(target));
    let_it_copy();
    // 30 blocks on, within what was staged.
    const int64_t later = at + 30 * kBlock;
    manual_wave_set_position(static_cast<uint32_t>(later * kBytesPerFrame));
    let_it_copy();
    stop();
    // Where the change began, found from the block playing now.
    int64_t changed = at / kBlock + 1;
    while (changed * kBlock <= at + kTenthOfASecond &&
           !held(later / kBlock, target + (later / kBlock - changed) * kBlock)) {
        ++changed;
    }
    ASSERT_LE(changed * kBlock - at, kTenthOfASecond);
    for (int64_t block = later / kBlock; block < later / kBlock + kRingBlocks; ++block) {
        ASSERT_TRUE(held(block, target + (block - changed) * kBlock)) << "block " << block;
    }
    EXPECT_EQ(renderer_.frames_rendered(), target + later - changed * kBlock);
}

TEST_F(DevicePlaybackTest, ChangeNotYetHeardAtTheStopLeavesTheOldSound) {
    start();
    play_to(50000);
    ASSERT_TRUE(playback_.seek_by(5 * kRate));
    stop();
    EXPECT_EQ(renderer_.frames_rendered(), 50000);
    EXPECT_TRUE(held(50000 / kBlock, 50000 / kBlock * kBlock));
}

TEST_F(DevicePlaybackTest, MuteWhilePlayingSilencesFromTheBlockItBegins) {
    start();
    const int64_t at = 40000;
    play_to(at);
    ASSERT_TRUE(playback_.set_muted_channels(0xF));
    let_it_copy();
    stop();
    const int64_t changed = first_changed_block(at);
    EXPECT_GT(changed * kBlock, at);
    EXPECT_LE(changed * kBlock - at, kTenthOfASecond);
    for (int64_t block = changed; block < at / kBlock + kRingBlocks; ++block) {
        ASSERT_TRUE(held_silence(block)) << "block " << block;
    }
    EXPECT_EQ(renderer_.muted_channels(), 0xFu);
    EXPECT_EQ(renderer_.frames_rendered(), at);
}

TEST_F(DevicePlaybackTest, RingHoldsSilenceAfterTheEnd) {
    PlaybackOptions options;
    options.end_frame = 30000;
    options.sound_end = remember_end;
    start(options);
    // Told at the start, as the end lies in the first ring.
    EXPECT_EQ(told_end.load(), 30000);
    play_to(29000);
    EXPECT_FALSE(playback_.finished());
    stop();
    // Stopped before the end: the sound ends where the device stood.
    EXPECT_EQ(told_end.load(), 29000);
    const int64_t last = 30000 / kBlock;
    EXPECT_EQ(std::memcmp(ring_at_reset.data() + 2 * last * kBlock, song_.data() + 2 * last * kBlock,
                          4 * (30000 - last * kBlock)),
              0);
    for (int64_t i = 2 * (30000 - last * kBlock); i < 2 * kBlock; ++i) {
        ASSERT_EQ(ring_at_reset[2 * last * kBlock + i], 0) << i;
    }
    EXPECT_TRUE(held_silence(last + 1));
    EXPECT_EQ(renderer_.frames_rendered(), 29000);
}

TEST_F(DevicePlaybackTest, EndIsHeardAndToldAtTheStop) {
    PlaybackOptions options;
    options.end_frame = 30000;
    options.sound_end = remember_end;
    start(options);
    play_to(29000);
    EXPECT_FALSE(playback_.finished());
    manual_wave_set_position(30000 * kBytesPerFrame);
    EXPECT_TRUE(eventually([&] { return playback_.finished(); }));
    // A stop after the end tells the end, not the frame the device reached.
    manual_wave_set_position(31000 * kBytesPerFrame);
    stop();
    EXPECT_EQ(told_end.load(), 30000);
    EXPECT_EQ(renderer_.frames_rendered(), 30000);
}

TEST_F(DevicePlaybackTest, NewEndWhilePlayingMovesTheSoundsEnd) {
    PlaybackOptions options;
    options.end_frame = 30000;
    options.sound_end = remember_end;
    start(options);
    play_to(10000);
    ASSERT_TRUE(playback_.set_end_frame(-1));
    // No end now: the song plays on past where it ended.
    EXPECT_EQ(told_end.load(), -1);
    std::this_thread::sleep_for(kRenderTurn);
    play_to(45000);
    std::this_thread::sleep_for(kRenderTurn);
    play_to(80000);
    EXPECT_FALSE(playback_.finished());
    ASSERT_TRUE(playback_.set_end_frame(100000));
    EXPECT_EQ(told_end.load(), 100000);
    let_it_copy();
    stop();
    for (int64_t block = 80000 / kBlock; block < 100000 / kBlock; ++block) {
        ASSERT_TRUE(held(block, block * kBlock)) << "block " << block;
    }
    EXPECT_TRUE(held_silence(100000 / kBlock + 1));
    EXPECT_EQ(playback_.options().end_frame, 100000);
}

TEST_F(DevicePlaybackTest, NoChangeOnceTheSoundHasEnded) {
    PlaybackOptions options;
    options.end_frame = 20000;
    start(options);
    play_to(19000);
    manual_wave_set_position(21000 * kBytesPerFrame);
    ASSERT_TRUE(eventually([&] { return playback_.finished(); }));
    EXPECT_FALSE(playback_.seek_frame(0));
    EXPECT_FALSE(playback_.set_muted_channels(1));
}

TEST_F(DevicePlaybackTest, DeviceThatRunsPastTheRingIsAStall) {
    start();
    play_to(20000);
    // Three seconds on at once: more than the ring holds.
    manual_wave_set_position((20000 + 3 * kRate) * kBytesPerFrame);
    ASSERT_TRUE(eventually([&] { return playback_.stalls() == 1; }));
    EXPECT_GE(playback_.repeated_frames(), kRate / 2);
    EXPECT_LE(playback_.repeated_frames(), 3 * kRate);
}

TEST_F(DevicePlaybackTest, ChangesWhenNotPlayingAreRefused) {
    EXPECT_FALSE(playback_.seek_frame(100));
    EXPECT_FALSE(playback_.set_muted_channels(1));
    EXPECT_TRUE(playback_.set_end_frame(5000));
    EXPECT_EQ(playback_.options().end_frame, 5000);
    EXPECT_EQ(renderer_.frames_rendered(), 0);
}

}  // namespace
}  // namespace xm::test
