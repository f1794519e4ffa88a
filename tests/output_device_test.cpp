// The output ring and the mixer thread against the manual device: sizes and
// values handed to the device, the pre-render, which blocks the thread
// renders for a play position, and the stop.
#include "player/output_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "loader/xm_loader.h"
#include "mixer/voice.h"
#include "platform/posix/wave_device_choice.h"
#include "player/engine.h"
#include "support/player_fixture.h"

namespace xm {
namespace {

using test::logged_block_count;
using test::logged_blocks;
using test::wait_until;

// A block is 884 frames of 4 bytes, 3536 bytes in all. The position cases below are multiples of
// it, so it has to match the block size that output_open() picks at 44100 Hz.
constexpr uint32_t kBlockBytes = 884 * 4;
// 100 blocks x 3536 bytes, or 88400 frames x 4 bytes.
constexpr uint32_t kRingBytes = 353600;

// The range is half open: block_range(0, 3) gives 0, 1, 2, and equal bounds give an empty list.
std::vector<int32_t> block_range(int32_t first, int32_t end) {
    std::vector<int32_t> blocks;
    for (int32_t block = first; block < end; ++block) blocks.push_back(block);
    return blocks;
}

// Drops the headers and flags of the records, so that a whole call sequence can be compared with
// one list.
std::vector<WaveCall> call_kinds() {
    std::vector<WaveCall> kinds;
    for (const WaveCallRecord& record : manual_wave_calls()) kinds.push_back(record.call);
    return kinds;
}

// The tests share the global process_engine and the manual device, so both ends of a test put the
// device's switches back. module_ holds the song between start() and finish(), which lets TearDown
// release it even when an ASSERT has ended the test early.
class OutputDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        wave_select_device(WaveDeviceKind::manual);
        manual_wave_set_position(0);
        manual_wave_refuse_unprepare(false);
        manual_wave_clear_calls();
        test::set_tick_hook(nullptr);
        test::reset_block_log();
    }
    void TearDown() override {
        // The hook goes before finish(), which may have to stop a thread that is still rendering
        // and would call it. The observer stays until after finish(), because stopping and closing
        // can still make device calls.
        test::set_tick_hook(nullptr);
        finish();
        manual_wave_set_observer(nullptr);
        manual_wave_refuse_unprepare(false);
    }

    // Opens the device and starts the block-logging song; the log then holds
    // the pre-render.
    Module* start() {
        // EXPECT and not ASSERT: a fatal gtest assertion needs a function returning void, and this
        // one returns the module.
        EXPECT_TRUE(output_open(process_engine, kOutputRate));
        module_ = test::make_block_logging_module();
        EXPECT_TRUE(playback_start(process_engine, module_));
        return module_;
    }

    // Releases the song of start() (stopping it if it still plays) and
    // closes the device.
    void finish() {
        module_free(module_);
        // Cleared so that a second finish(), such as the one in TearDown after a test has called
        // it itself, does not free the song twice. A test without start() also gets here with
        // null.
        module_ = nullptr;
        test::stop_everything();
    }

    Module* module_ = nullptr;

    // Moves the play position and waits until the thread has finished the
    // catch-up it causes: two position queries later it has looked again.
    static void move_position_and_settle(uint32_t bytes) {
        manual_wave_set_position(bytes);
        // The count is read after the position has been set. Both queries waited for then see the
        // new position: the first one starts the catch-up, and the second comes when the rendering
        // is done. Counting before the set could include a query that still saw the old position.
        const uint64_t queries = manual_wave_position_queries();
        // In a helper a failed ASSERT returns from the helper alone; the calling test goes on to
        // its own checks.
        ASSERT_TRUE(wait_until([&] { return manual_wave_position_queries() >= queries + 2; }));
    }

    // The blocks logged after the pre-render.
    static std::vector<int32_t> blocks_after_pre_render() {
        std::vector<int32_t> blocks = logged_blocks();
        EXPECT_GE(blocks.size(), 100u);
        // A failed EXPECT_GE does not stop the function, so min() keeps the erase inside a log
        // shorter than 100 blocks.
        blocks.erase(blocks.begin(), blocks.begin() + std::min<size_t>(100, blocks.size()));
        return blocks;
    }
};

// The derived fields follow from the rate: 2 channels x 2 bytes = 4 bytes a frame, 44100 x 4 =
// 176400 bytes a second, and 88400 ring frames / 884 = 100 blocks. The inverse ramp length, 1/128,
// is a power of two and exact in a float, so plain equality holds.
TEST_F(OutputDeviceTest, OpenHandsTheDeviceSixteenBitStereoAndSizesTheRing) {
    ASSERT_TRUE(output_open(process_engine, 44100));
    const WaveFormat format = manual_wave_format();
    EXPECT_EQ(format.format_tag, 1);
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.samples_per_second, 44100u);
    EXPECT_EQ(format.average_bytes_per_second, 176400u);
    EXPECT_EQ(format.block_align, 4);
    EXPECT_EQ(format.bits_per_sample, 16);
    EXPECT_EQ(format.extra_size, 0);
    EXPECT_NE(process_engine.output_device, nullptr);
    EXPECT_EQ(process_engine.ring.block_frames, 884);
    EXPECT_EQ(process_engine.ring.ring_frames, 88400);
    EXPECT_EQ(block_count(process_engine.ring), 100);
    EXPECT_EQ(process_engine.mixer.mix_rate, 44100);
    EXPECT_EQ(process_engine.mixer.ramp_length, 128);
    EXPECT_EQ(process_engine.mixer.ramp_length_inverse, 0.0078125f);
}

TEST_F(OutputDeviceTest, FailedOpenLeavesRingMixerAndVoicesAsTheyWere) {
    // These values all differ from those of a successful open (884, 88400, 44100, 128, 1/128), so
    // a write made before the failure is noticed would show.
    process_engine.ring.block_frames = 12;
    process_engine.ring.ring_frames = 1200;
    process_engine.mixer.mix_rate = 8000;
    process_engine.mixer.ramp_length = 7;
    process_engine.mixer.ramp_length_inverse = 0.25f;
    // A nonzero pattern reveals voices that were cleared or set up too early. The later memcmp
    // compares raw bytes, padding included.
    std::memset(static_cast<void*>(process_engine.mixer.voices), 0x5A, sizeof process_engine.mixer.voices);
    std::vector<uint8_t> voices_before(sizeof process_engine.mixer.voices);
    std::memcpy(voices_before.data(), process_engine.mixer.voices, sizeof process_engine.mixer.voices);

    manual_wave_fail_next_open();
    EXPECT_FALSE(output_open(process_engine, 44100));

    EXPECT_EQ(process_engine.output_device, nullptr);
    EXPECT_EQ(process_engine.ring.block_frames, 12);
    EXPECT_EQ(process_engine.ring.ring_frames, 1200);
    EXPECT_EQ(process_engine.mixer.mix_rate, 8000);
    EXPECT_EQ(process_engine.mixer.ramp_length, 7);
    EXPECT_EQ(process_engine.mixer.ramp_length_inverse, 0.25f);
    EXPECT_EQ(
        std::memcmp(voices_before.data(), process_engine.mixer.voices, sizeof process_engine.mixer.voices),
        0);
    // The refused open leaves no record either, so nothing reached the device's log.
    EXPECT_TRUE(manual_wave_calls().empty());
}

TEST_F(OutputDeviceTest, StartFillsTheLoopingHeaderAndPreRendersTheWholeRingBeforeTheWrite) {
    // Static, because the observer lambda has no captures and can still reach a static local. The
    // start value -1 tells "no write came" from "written with nothing rendered".
    static int blocks_at_write;
    blocks_at_write = -1;
    manual_wave_set_observer([](WaveCall call) {
        if (call == WaveCall::write) blocks_at_write = logged_block_count();
    });
    start();

    EXPECT_EQ(call_kinds(), (std::vector<WaveCall>{WaveCall::open, WaveCall::prepare, WaveCall::write}));
    const std::vector<WaveCallRecord> calls = manual_wave_calls();
    EXPECT_EQ(calls[1].header, &process_engine.output_header);
    EXPECT_EQ(calls[1].flags, 12u);  // begin and end loop, as prepare found it
    EXPECT_EQ(calls[2].header, &process_engine.output_header);

    EXPECT_EQ(process_engine.output_header.data, process_engine.ring.pcm_ring);
    EXPECT_NE(process_engine.ring.pcm_ring, nullptr);
    EXPECT_EQ(process_engine.output_header.buffer_length, kRingBytes);
    EXPECT_EQ(process_engine.output_header.bytes_recorded, 0u);
    EXPECT_EQ(process_engine.output_header.user, 0u);
    EXPECT_EQ(process_engine.output_header.flags, 12u | WAVE_HEADER_PREPARED);
    EXPECT_EQ(process_engine.output_header.loops, 0xFFFFFFFFu);
    EXPECT_EQ(process_engine.output_header.next, nullptr);
    EXPECT_EQ(process_engine.output_header.reserved, 0u);

    // The mix ring starts at the first 16-byte boundary at or after the allocation, so at most 15
    // bytes in. The two pointers can differ, which is why both are kept.
    const auto allocation = reinterpret_cast<uintptr_t>(process_engine.ring.mix_ring_allocation);
    const auto aligned = reinterpret_cast<uintptr_t>(process_engine.ring.mix_ring);
    EXPECT_EQ(aligned % 16, 0u);
    EXPECT_GE(aligned, allocation);
    EXPECT_LT(aligned, allocation + 16);

    // Counted inside the write call itself. The log after start() could not tell whether the
    // blocks were rendered before or after the write.
    EXPECT_EQ(blocks_at_write, 100);
    EXPECT_EQ(logged_blocks(), block_range(0, 100));
    EXPECT_NE(process_engine.mixer_thread_handle, nullptr);
}

TEST_F(OutputDeviceTest, WriteBlockIsZeroRightAfterStart) {
    // The position stays at 0, so the thread renders nothing yet.
    start();
    move_position_and_settle(0);
    // The stop ends the thread before write_block is read, so the plain field is not read while
    // the thread may change it.
    ASSERT_TRUE(playback_stop(process_engine, process_engine.playing_module));
    // After block 99 the next block to render is block 0 again.
    EXPECT_EQ(process_engine.ring.write_block, 0);
    EXPECT_EQ(logged_blocks(), block_range(0, 100));
}

// One play position, counted in bytes since the start without wrapping at the ring's end, and the
// blocks the thread must render for it when write_block is 0.
struct PositionCase {
    uint32_t bytes;
    std::vector<int32_t> rendered;
};

class MixerCatchUpTest : public OutputDeviceTest, public ::testing::WithParamInterface<PositionCase> {};

// The play block is position / 4, modulo 88400 frames, divided by 884. The thread renders from
// write_block up to that block, leaving the play block itself alone. For 50 x 3536 + 2 = 176802
// bytes that is frame 44200 (the two odd bytes drop out), block 50, so blocks 0 to 49. A jump of
// exactly one ring lands on write_block and renders nothing.
TEST_P(MixerCatchUpTest, RendersEveryBlockThePositionHasLeftFromWriteBlockZero) {
    Module* module = start();
    move_position_and_settle(GetParam().bytes);
    ASSERT_TRUE(playback_stop(process_engine, module));
    EXPECT_EQ(blocks_after_pre_render(), GetParam().rendered);
}

INSTANTIATE_TEST_SUITE_P(Positions, MixerCatchUpTest,
                         ::testing::Values(PositionCase{kBlockBytes - 4, {}},  // still inside block 0
                                           PositionCase{kBlockBytes, {0}},     // frame 884: block 1
                                           PositionCase{kRingBytes,
                                                        {}},  // one whole repetition: block 0 again
                                           PositionCase{kRingBytes + kBlockBytes, {0}},
                                           PositionCase{50 * kBlockBytes + 2, block_range(0, 50)},
                                           // frame 1,073,741,823 is 35,423 into the ring, inside block 40
                                           PositionCase{0xFFFFFFFFu, block_range(0, 40)}));

TEST_F(OutputDeviceTest, PositionJumpsRenderEveryPassedBlockInOrderAcrossTheRingEnd) {
    Module* module = start();
    move_position_and_settle(kBlockBytes);
    move_position_and_settle(50 * kBlockBytes);
    // From block 50 to block 103 of the running count: 50 to 99, then 0 to 2 after the wrap. Each
    // of the three moves is shorter than the ring; a longer one would lose a whole lap of blocks.
    move_position_and_settle(kRingBytes + 3 * kBlockBytes);
    ASSERT_TRUE(playback_stop(process_engine, module));

    std::vector<int32_t> expected = block_range(0, 100);
    for (int32_t block : {0, 1, 2}) expected.push_back(block);
    EXPECT_EQ(blocks_after_pre_render(), expected);
    EXPECT_EQ(process_engine.ring.write_block, 3);
}

TEST_F(OutputDeviceTest, StopRequestedDuringACatchUpTakesEffectAfterIt) {
    static std::atomic<bool> in_catch_up;
    in_catch_up = false;
    // The hook is set after start(), so that the pre-rendered blocks do not use up its single
    // hold.
    Module* module = start();
    // The first block of the catch-up holds the thread until the stop is asked for.
    test::set_tick_hook([] {
        // exchange() returns the old value: false for the first block, which then waits, and true
        // for the later ones, which pass straight through.
        if (in_catch_up.exchange(true)) return;
        while (process_engine.stop_request.load(std::memory_order_acquire) == 0) sleep_ms(1);
    });
    manual_wave_set_position(10 * kBlockBytes);
    // The stop is requested once the thread is known to be inside the first block, hence in the
    // middle of the catch-up.
    ASSERT_TRUE(wait_until([] { return in_catch_up.load(); }));
    ASSERT_TRUE(playback_stop(process_engine, module));

    // The request arrives during block 0, yet blocks 1 to 9 are rendered too: the loop up to the
    // play position runs to its end before the request counts.
    EXPECT_EQ(blocks_after_pre_render(), block_range(0, 10));
    EXPECT_EQ(process_engine.ring.write_block, 10);
    EXPECT_EQ(process_engine.mixer_exited.load(), 1);
}

TEST_F(OutputDeviceTest, StopEndsTheThreadAndReleasesTheFloatRingButKeepsThePcmRing) {
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "device refuses the unprepare" : "device unprepares");
        // Empties the log between the rounds, so calls.back() below belongs to this round.
        manual_wave_clear_calls();
        manual_wave_refuse_unprepare(refuse);
        Module* module = start();
        ASSERT_TRUE(playback_stop(process_engine, module));

        EXPECT_EQ(process_engine.mixer_thread_handle, nullptr);
        EXPECT_EQ(process_engine.mixer_exited.load(), 1);
        EXPECT_EQ(process_engine.stop_request.load(), 1);
        EXPECT_EQ(process_engine.rendering_busy.load(), 0);
        EXPECT_EQ(process_engine.ring.mix_ring_allocation, nullptr);
        EXPECT_EQ(process_engine.ring.mix_ring, nullptr);
        EXPECT_NE(process_engine.ring.pcm_ring, nullptr);
        // The header still points into the PCM ring after the stop, so the ring has to outlive it.
        // The prepared flag is gone in both rounds, even when the device refused the unprepare.
        EXPECT_EQ(process_engine.output_header.data, process_engine.ring.pcm_ring);
        EXPECT_EQ(process_engine.output_header.flags & WAVE_HEADER_PREPARED, 0u);
        EXPECT_EQ(process_engine.playing_module, nullptr);
        const std::vector<WaveCallRecord> calls = manual_wave_calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().call, WaveCall::unprepare);
        EXPECT_EQ(calls.back().header, &process_engine.output_header);

        // Frees the song and closes the device, so that start() can open it again for the second
        // round.
        finish();
    }
}

TEST_F(OutputDeviceTest, StopWithoutAThreadDoesNotWaitForTheExitFlag) {
    // A flag that would never turn 1: a stop that waited on it would hang.
    process_engine.mixer_exited.store(0);
    Module* module = test::make_block_logging_module();
    // Succeeds although the module was not playing: the request is set, but with no thread handle
    // there is nothing to wait for and no device call to make.
    EXPECT_TRUE(playback_stop(process_engine, module));
    // Put back to 1 before the checks, so that the teardown does not meet the false 0.
    process_engine.mixer_exited.store(1);
    EXPECT_EQ(process_engine.stop_request.load(), 1);
    EXPECT_TRUE(manual_wave_calls().empty());
    // This song did not come from start(), so module_ does not hold it and finish() would not free
    // it.
    module_free(module);
}

TEST_F(OutputDeviceTest, StartAndStopWithoutAModuleChangeNothing) {
    // With the device open, the null module is the one reason left for the refusals below.
    ASSERT_TRUE(output_open(process_engine, kOutputRate));
    manual_wave_clear_calls();
    // Starts at 0, so that a stop request set before the module check would show.
    process_engine.stop_request.store(0);
    EXPECT_FALSE(playback_start(process_engine, nullptr));
    EXPECT_FALSE(playback_stop(process_engine, nullptr));
    EXPECT_EQ(process_engine.stop_request.load(), 0);
    EXPECT_EQ(process_engine.ring.pcm_ring, nullptr);
    EXPECT_EQ(process_engine.ring.mix_ring_allocation, nullptr);
    EXPECT_EQ(process_engine.mixer_thread_handle, nullptr);
    EXPECT_TRUE(manual_wave_calls().empty());
}

// Twenty rounds give the race between a new thread and the stop different timings. The released
// float ring shows why the wait matters: a thread still rendering would write into freed memory.
TEST_F(OutputDeviceTest, StopRightAfterStartWaitsForTheThreadItself) {
    // Whether or not the thread has run yet, the stop returns after its end.
    for (int round = 0; round < 20; ++round) {
        Module* module = start();
        ASSERT_TRUE(playback_stop(process_engine, module));
        EXPECT_EQ(process_engine.mixer_thread_handle, nullptr);
        EXPECT_EQ(process_engine.mixer_exited.load(), 1);
        EXPECT_EQ(process_engine.ring.mix_ring_allocation, nullptr);
        finish();
    }
}

}  // namespace
}  // namespace xm
