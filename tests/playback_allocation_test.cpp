// A playback start whose ring cannot be allocated gives back what it took and
// renders nothing. This program brings its own heap, which the linker takes
// instead of the platform's, to refuse the allocation of a chosen size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "loader/xm_loader.h"
#include "platform/heap.h"
#include "platform/posix/wave_device_choice.h"
#include "player/engine.h"
#include "player/output_device.h"
#include "support/player_fixture.h"

namespace xm {
namespace {

// live goes up with each block handed out and down with each one freed, so two equal readings mean
// that nothing taken in between is still held.
struct HeapLog {
    long live = 0;
    size_t refused_size = 0;  // 0: refuse nothing
};
HeapLog heap_log;

}  // namespace

// The other allocation functions here come through this one, so a refusal also reaches memory
// asked for as pages. A request for 0 bytes takes 1, which keeps null as the sign of failure
// alone.
void* platform_alloc_zeroed(size_t bytes) {
    // A refused request returns before the count moves, so it needs no matching free.
    if (heap_log.refused_size != 0 && bytes == heap_log.refused_size) return nullptr;
    void* block = std::calloc(1, bytes == 0 ? 1 : bytes);
    if (block != nullptr) ++heap_log.live;
    return block;
}

void* platform_alloc(size_t bytes) { return platform_alloc_zeroed(bytes); }

void platform_free(void* block) {
    if (block == nullptr) return;
    --heap_log.live;
    std::free(block);
}

void* platform_alloc_pages(size_t bytes) { return platform_alloc_zeroed(bytes); }

void platform_prepare_pages(void*, size_t, void*, size_t) {}

void platform_free_pages(void* block, size_t) { platform_free(block); }

namespace {

TEST(PlaybackAllocationTest, StartWithoutARingReleasesWhatItTookAndRendersNothing) {
    // These are the ring sizes at 44100 Hz: 88400 frames * 4 bytes, and 88400 * 8 + 256. The
    // refusal compares sizes exactly, so a change of ring geometry must be carried over here or no
    // allocation is refused.
    constexpr size_t kPcmRingBytes = 353600;
    constexpr size_t kMixRingBytes = 707456;
    for (size_t refused : {kPcmRingBytes, kMixRingBytes}) {
        SCOPED_TRACE(refused);
        wave_select_device(WaveDeviceKind::manual);
        ASSERT_TRUE(output_open(process_engine, kOutputRate));
        manual_wave_clear_calls();
        test::reset_block_log();
        Module* module = test::make_block_logging_module();
        // Read after the device is open and the module loaded, so the comparison below covers only
        // what playback_start itself takes.
        const long live_before = heap_log.live;

        heap_log.refused_size = refused;
        EXPECT_FALSE(playback_start(process_engine, module));
        heap_log.refused_size = 0;

        EXPECT_EQ(heap_log.live, live_before);
        EXPECT_EQ(process_engine.ring.pcm_ring, nullptr);
        EXPECT_EQ(process_engine.output_header.data, nullptr);
        EXPECT_EQ(process_engine.ring.mix_ring_allocation, nullptr);
        EXPECT_EQ(process_engine.mixer_thread_handle, nullptr);
        EXPECT_EQ(process_engine.playing_module, nullptr);
        EXPECT_EQ(test::logged_block_count(), 0);
        for (const WaveCallRecord& record : manual_wave_calls()) EXPECT_NE(record.call, WaveCall::write);

        module_free(module);
        test::stop_everything();
        EXPECT_EQ(process_engine.output_device, nullptr);
    }
}

}  // namespace
}  // namespace xm
