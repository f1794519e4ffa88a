// Playback with its real mixer thread on the null device, which follows a
// clock: many play/stop cycles, and a real-time capture that must equal the
// song rendered block after block without a thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "loader/xm_loader.h"
#include "platform/heap.h"
#include "platform/posix/wave_device_choice.h"
#include "platform/sleep.h"
#include "player/block_renderer.h"
#include "player/engine.h"
#include "player/output_device.h"
#include "player/player.h"
#include "sequencer/song_start.h"
#include "support/module_loading.h"
#include "support/player_fixture.h"
#include "tools/xmwriter/xm_writer.h"

namespace xm {
namespace {

constexpr uint32_t kBytesPerSecond = 176400;

using test::read_file;

// A real song from the shared modules, so the mixer has work; the writer-made
// tone song when the folder is missing.
std::vector<uint8_t> busy_song_block() {
    const std::vector<uint8_t> image = read_file(std::string(XM_SHARED_MODULES) + "/vodovod--walk.xm");
    if (image.empty()) return test::tone_song_block();
    return make_block(image);
}

// The song's first `bytes` of PCM, rendered block after block from a fresh
// song start on this thread, the way playback renders them.
std::vector<uint8_t> render_directly(const std::vector<uint8_t>& block, size_t bytes) {
    std::vector<uint8_t> pcm;
    wave_select_device(WaveDeviceKind::manual);
    if (!output_open(process_engine, kOutputRate)) return pcm;
    Module* module = load_from_memory(block.data());
    if (module == nullptr) return pcm;
    song_start(*module, process_engine.sequencer);
    process_engine.playing_module = module;
    process_engine.ring.pcm_ring = static_cast<int16_t*>(
        platform_alloc_zeroed(static_cast<size_t>(process_engine.ring.ring_frames) * 4));
    process_engine.ring.mix_ring_allocation =
        platform_alloc_zeroed(static_cast<size_t>(process_engine.ring.ring_frames) * 8 + 256);
    process_engine.ring.mix_ring = reinterpret_cast<float*>(
        (reinterpret_cast<uintptr_t>(process_engine.ring.mix_ring_allocation) + 15) & ~uintptr_t{15});
    process_engine.ring.write_block = 0;
    const size_t block_bytes = static_cast<size_t>(process_engine.ring.block_frames) * 4;
    while (pcm.size() < bytes) {
        const auto* start = reinterpret_cast<const uint8_t*>(process_engine.ring.pcm_ring) +
                            process_engine.ring.write_block * block_bytes;
        render_block(process_engine);
        pcm.insert(pcm.end(), start, start + block_bytes);
    }
    module_free(module);  // releases the float ring too
    player_stop();        // closes the device and releases the PCM ring
    pcm.resize(bytes);
    return pcm;
}

class PlayerThreadedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        wave_select_device(WaveDeviceKind::null);
        wave_set_capture_path(nullptr);
    }
    void TearDown() override {
        test::stop_everything();
        wave_set_capture_path(nullptr);
    }
};

TEST_F(PlayerThreadedTest, ManyPlayStopCyclesEndCleanly) {
    const std::vector<uint8_t> song = test::tone_song_block();
    for (int cycle = 0; cycle < 200; ++cycle) {
        Module* module = player_play(song.data());
        ASSERT_NE(module, nullptr) << "cycle " << cycle;
        // Stops right away, within the first sleep, and after a catch-up or two.
        const uint32_t waits[] = {0, 3, 11, 27};
        sleep_ms(waits[cycle % 4]);
        player_stop();
        ASSERT_EQ(process_engine.mixer_thread_handle, nullptr);
        ASSERT_EQ(process_engine.mixer_exited.load(), 1);
        ASSERT_EQ(current_song, nullptr);
        ASSERT_EQ(process_engine.ring.mix_ring_allocation, nullptr);
        ASSERT_EQ(process_engine.ring.pcm_ring, nullptr);
        ASSERT_EQ(process_engine.output_device, nullptr);
    }
}

TEST_F(PlayerThreadedTest, CaptureOfTenSecondsEqualsTheSongRenderedBlockAfterBlock) {
    const std::vector<uint8_t> song = busy_song_block();
    const size_t ten_seconds = 10 * kBytesPerSecond;
    const std::string path =
        std::string(::testing::TempDir()) + "xm_threaded_capture_" + std::to_string(getpid()) + ".wav";
    wave_set_capture_path(path.c_str());

    ASSERT_NE(player_play(song.data()), nullptr);
    ASSERT_TRUE(test::wait_until(
        [&] { return wave_get_position(process_engine.output_device) >= ten_seconds + kBytesPerSecond / 10; },
        120000));
    player_stop();
    wave_set_capture_path(nullptr);
    const std::vector<uint8_t> file = read_file(path);
    std::remove(path.c_str());
    ASSERT_GE(file.size(), 44 + ten_seconds);
    const std::vector<uint8_t> captured(file.begin() + 44,
                                        file.begin() + 44 + static_cast<ptrdiff_t>(ten_seconds));

    const std::vector<uint8_t> reference = render_directly(song, ten_seconds);
    ASSERT_EQ(reference.size(), ten_seconds);
    size_t first_difference = 0;
    while (first_difference < ten_seconds && captured[first_difference] == reference[first_difference]) {
        ++first_difference;
    }
    EXPECT_EQ(first_difference, ten_seconds) << "first differing byte, in block " << first_difference / 3536;
    size_t audible = 0;
    for (uint8_t byte : reference) audible += byte != 0;
    EXPECT_GT(audible, ten_seconds / 4) << "the song should not be silent";
}

}  // namespace
}  // namespace xm
