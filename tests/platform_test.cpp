// The POSIX platform layer: the null wave device and its capture, the thread
// services and the sleep.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "platform/address_sanitizer.h"
#include "platform/heap.h"
#include "platform/posix/wave_device_choice.h"
#include "platform/sleep.h"
#include "platform/thread.h"
#include "platform/wave_device.h"
#include "support/module_loading.h"
#include "support/player_fixture.h"

namespace xm {
namespace {

using test::wait_until;

constexpr uint32_t kLooping = WAVE_HEADER_BEGIN_LOOP | WAVE_HEADER_END_LOOP;

// 44100 frames x 4 bytes = 176400 bytes a second, so 1764 bytes last 10 ms; the buffer sizes and
// waits below build on that.
WaveFormat cd_format() { return WaveFormat{kWaveFormatPcm, 2, 44100, 176400, 4, 16, 0}; }

// The pattern repeats every 251 bytes, which divides neither the frame size nor the buffer lengths
// used here, so captured data shifted by a frame or cut at the wrong place does not match.
std::vector<uint8_t> pattern_bytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 % 251);
    return bytes;
}

using test::read_file;

// Reads little-endian. The top byte is cast first, because as a promoted int it would be shifted
// into the sign bit.
uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// The process id keeps test runs going on at the same time from sharing a file.
std::string temp_path(const char* name) {
    return std::string(::testing::TempDir()) + "xm_platform_" + std::to_string(getpid()) + "_" + name;
}

// Holds the one device and header of a test. TearDown closes whatever is still open, so a test
// that closes the device itself sets the handle to null to avoid a second close.
class NullDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        wave_select_device(WaveDeviceKind::null);
        // The capture path outlives a test; clearing it at both ends keeps one test from recording
        // into another's file.
        wave_set_capture_path(nullptr);
    }
    void TearDown() override {
        wave_close(device);
        wave_set_capture_path(nullptr);
    }

    void open_and_write(std::vector<uint8_t>& buffer, uint32_t flags, uint32_t loops) {
        ASSERT_TRUE(wave_open(&device, cd_format())) << wave_last_error();
        // A fresh header for each call: a test that plays several buffers would otherwise hand in
        // the prepared flag of the last one.
        header = WaveHeader{};
        header.data = buffer.data();
        header.buffer_length = static_cast<uint32_t>(buffer.size());
        header.flags = flags;
        header.loops = loops;
        ASSERT_TRUE(wave_prepare_header(device, &header));
        ASSERT_TRUE(wave_write(device, &header));
    }

    WaveHandle device = nullptr;
    WaveHeader header{};
};

TEST_F(NullDeviceTest, PositionStartsAtZeroAndGrowsInWholeFrames) {
    ASSERT_TRUE(wave_open(&device, cd_format()));
    EXPECT_STREQ(wave_last_error(), "");
    EXPECT_EQ(wave_get_position(device), 0u);
    std::vector<uint8_t> buffer(4000);
    // open_and_write() opens the device itself, so the one opened for the first checks is closed
    // here.
    wave_close(device);
    device = nullptr;
    open_and_write(buffer, kLooping, 0xFFFFFFFF);

    uint32_t last = 0;
    ASSERT_TRUE(wait_until([&] {
        const uint32_t now = wave_get_position(device);
        EXPECT_GE(now, last);
        EXPECT_EQ(now % 4, 0u);
        last = now;
        // 12000 bytes are three passes of about 23 ms each; a position that restarted with each
        // pass would fail the growth check above.
        return now > 3 * 4000;  // it grows across repetitions of the buffer
    }));
}

// The loop count matters when the loop flags are set: three passes then make 5292 bytes. Without
// the flags the count of 3 is ignored, and a count of 0 with them still plays the buffer once.
TEST_F(NullDeviceTest, PlaysTheBufferLoopsTimesOrOnceWithoutLoopFlags) {
    struct Case {
        uint32_t flags;
        uint32_t loops;
        uint32_t total;
    };
    for (const Case& c : {Case{kLooping, 3, 3 * 1764}, Case{0, 3, 1764}, Case{kLooping, 0, 1764}}) {
        std::vector<uint8_t> buffer(1764);
        open_and_write(buffer, c.flags, c.loops);
        ASSERT_TRUE(wait_until([&] { return wave_get_position(device) >= c.total; }));
        // Two more buffer lengths of time, in which an extra pass would move the position beyond
        // the total.
        sleep_ms(20);
        EXPECT_EQ(wave_get_position(device), c.total);
        wave_close(device);
        device = nullptr;
    }
}

// A refused unprepare must leave the prepared flag set, since the device still plays from the
// buffer. The reset ends the playing and puts the position back to 0, and after it the same call
// succeeds.
TEST_F(NullDeviceTest, UnprepareIsRefusedWhilePlayingAndAcceptedAfterReset) {
    std::vector<uint8_t> buffer(4000);
    open_and_write(buffer, kLooping, 0xFFFFFFFF);
    EXPECT_NE(header.flags & WAVE_HEADER_PREPARED, 0u);
    EXPECT_FALSE(wave_unprepare_header(device, &header));
    EXPECT_NE(header.flags & WAVE_HEADER_PREPARED, 0u);
    wave_reset(device);
    EXPECT_EQ(wave_get_position(device), 0u);
    EXPECT_TRUE(wave_unprepare_header(device, &header));
    EXPECT_EQ(header.flags & WAVE_HEADER_PREPARED, 0u);
}

TEST_F(NullDeviceTest, CaptureHoldsExactlyThePlayedBytesInAWavFile) {
    const std::string path = temp_path("capture.wav");
    wave_set_capture_path(path.c_str());
    std::vector<uint8_t> buffer = pattern_bytes(17640);  // 100 ms
    open_and_write(buffer, kLooping, 3);
    ASSERT_TRUE(wait_until([&] { return wave_get_position(device) >= 3 * 17640u; }));
    wave_reset(device);
    // The file is read after the close, when its sizes and data are complete.
    wave_close(device);
    device = nullptr;

    const std::vector<uint8_t> file = read_file(path);
    // Removed before the checks, so a failing one does not leave the file behind.
    std::remove(path.c_str());
    ASSERT_EQ(file.size(), 44u + 3 * 17640);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    // The RIFF size leaves out its own 8 leading bytes: 44 + 52920 - 8 = 36 + 52920.
    EXPECT_EQ(u32_at(file, 4), 36u + 3 * 17640);
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32_at(file, 16), 16u);
    // Two 16-bit fields read as one 32-bit number: the format tag in the low half, the channel
    // count in the high half. Block align and bits per sample are checked the same way below.
    EXPECT_EQ(u32_at(file, 20), 1u | 2u << 16);  // PCM, two channels
    EXPECT_EQ(u32_at(file, 24), 44100u);
    EXPECT_EQ(u32_at(file, 28), 176400u);
    EXPECT_EQ(u32_at(file, 32), 4u | 16u << 16);  // block align, bits
    EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
    EXPECT_EQ(u32_at(file, 40), 3 * 17640u);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), buffer.begin(), buffer.end());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + 44));
}

TEST_F(NullDeviceTest, CaptureStopsAtTheReset) {
    const std::string path = temp_path("reset.wav");
    wave_set_capture_path(path.c_str());
    std::vector<uint8_t> buffer = pattern_bytes(8000);
    open_and_write(buffer, kLooping, 0xFFFFFFFF);
    // 20000 bytes are two and a half passes, so the capture has gone round the buffer before the
    // reset.
    ASSERT_TRUE(wait_until([&] { return wave_get_position(device) >= 20000; }));
    wave_reset(device);
    // Bytes the device no longer plays may change freely now.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    sleep_ms(30);
    wave_close(device);
    device = nullptr;

    const std::vector<uint8_t> file = read_file(path);
    std::remove(path.c_str());
    // A lower bound, because the device plays on between the last position query and the reset.
    // The real length comes from the file.
    ASSERT_GE(file.size(), 44u + 20000);
    const size_t played = file.size() - 44;
    EXPECT_EQ(played % 4, 0u);
    EXPECT_EQ(u32_at(file, 40), played);
    const std::vector<uint8_t> pattern = pattern_bytes(8000);
    for (size_t i = 0; i < played; ++i) {
        ASSERT_EQ(file[44 + i], pattern[i % 8000]) << "at byte " << i;
    }
}

// The caller refills each block as soon as the position has left it, as the
// mixer thread does, with the number of the block's next playing; the
// capture must hold every block as it was when it played.
TEST_F(NullDeviceTest, CaptureCopiesEveryBlockBeforeThePositionLetsTheCallerRefillIt) {
    const std::string path = temp_path("refill.wav");
    wave_set_capture_path(path.c_str());
    constexpr uint32_t kBlockBytes = 1764;  // 10 ms
    constexpr uint32_t kBlocks = 100;       // a second of ring: a stalled caller does not run dry
    // More than the 100 blocks of the ring, so the last 50 come from refilled blocks, and less
    // than 256, so each playing has its own byte value.
    constexpr uint32_t kPlayedBlocks = 150;
    std::vector<uint8_t> buffer(kBlockBytes * kBlocks);
    // For each block, the running number of the playing it is filled for: block 3 holds 3 on the
    // first pass and 103 on the second.
    std::vector<uint32_t> next_playing(kBlocks);
    for (uint32_t b = 0; b < kBlocks; ++b) {
        std::fill_n(buffer.begin() + b * kBlockBytes, kBlockBytes, static_cast<uint8_t>(b));
        next_playing[b] = b;
    }
    open_and_write(buffer, kLooping, 0xFFFFFFFF);
    uint32_t write_block = 0;
    ASSERT_TRUE(wait_until([&] {
        const uint32_t position = wave_get_position(device);
        // A position of 266000 bytes lies in playing 150, which is ring block 50.
        const uint32_t play_block = position / kBlockBytes % kBlocks;
        // Refills the blocks the position has passed and stops before the one now playing. Each
        // gets the number of its next pass, so a capture that copies a block too late records a
        // number 100 too high.
        while (write_block != play_block) {
            next_playing[write_block] += kBlocks;
            std::fill_n(buffer.begin() + write_block * kBlockBytes, kBlockBytes,
                        static_cast<uint8_t>(next_playing[write_block]));
            write_block = (write_block + 1) % kBlocks;
        }
        sleep_ms(2);
        return position >= kPlayedBlocks * kBlockBytes;
    }));
    wave_reset(device);
    wave_close(device);
    device = nullptr;

    const std::vector<uint8_t> file = read_file(path);
    std::remove(path.c_str());
    ASSERT_GE(file.size(), 44u + kPlayedBlocks * kBlockBytes);
    for (size_t i = 0; i < kPlayedBlocks * kBlockBytes; ++i) {
        // In the file the blocks simply count up: byte i belongs to playing i / 1764, across the
        // ring's end as well.
        ASSERT_EQ(file[44 + i], static_cast<uint8_t>(i / kBlockBytes)) << "at byte " << i;
    }
}

TEST_F(NullDeviceTest, UnwritableCaptureFileIsReportedAtTheFirstWrite) {
    // The capture begins with the first write, so that a player that fails
    // before it has a song to play leaves every file as it was.
    const std::string path = temp_path("missing-folder/capture.wav");
    wave_set_capture_path(path.c_str());
    std::vector<uint8_t> buffer(4096);
    // The helper asserts that open, prepare and write all succeed, so an unwritable capture file
    // does not keep the device from playing. The failure is reported through wave_capture_error()
    // alone.
    open_and_write(buffer, 0, 1);
    EXPECT_NE(std::string(wave_capture_error()).find(path), std::string::npos) << wave_capture_error();
}

// Each record holds the header's flags from before the call acts on them: prepare sees the loop
// bits, and write and unprepare see the prepared bit as well. Open, reset and close have no header
// and record 0. The position query is counted separately, which is why six records are expected.
TEST(ManualDeviceTest, RecordsCallsInOrderWithTheFlagsTheyFound) {
    wave_select_device(WaveDeviceKind::manual);
    manual_wave_clear_calls();
    WaveHandle device = nullptr;
    ASSERT_TRUE(wave_open(&device, cd_format()));
    std::vector<uint8_t> buffer(400);
    WaveHeader header{};
    header.data = buffer.data();
    header.buffer_length = 400;
    header.flags = kLooping;
    wave_prepare_header(device, &header);
    wave_write(device, &header);
    manual_wave_set_position(1234);
    EXPECT_EQ(wave_get_position(device), 1234u);
    wave_unprepare_header(device, &header);
    wave_reset(device);
    wave_close(device);

    const std::vector<WaveCallRecord> calls = manual_wave_calls();
    ASSERT_EQ(calls.size(), 6u);
    using enum WaveCall;
    const WaveCall order[] = {open, prepare, write, unprepare, reset, close};
    const uint32_t flags[] = {0, kLooping, kLooping | WAVE_HEADER_PREPARED, kLooping | WAVE_HEADER_PREPARED,
                              0, 0};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].call, order[i]) << i;
        EXPECT_EQ(calls[i].flags, flags[i]) << i;
    }
    EXPECT_EQ(manual_wave_position_queries(), 1u);
    // The unprepare takes away its own bit and leaves the loop flags.
    EXPECT_EQ(header.flags, kLooping);

    manual_wave_fail_next_open();
    EXPECT_FALSE(wave_open(&device, cd_format()));
    EXPECT_STRNE(wave_last_error(), "");
    // The selected device outlives the test, so the manual one is not left in place.
    wave_select_device(WaveDeviceKind::alsa);
}

// Global, because the thread bodies are lambdas without captures. The tests that use it set it to
// 0 before they create their thread.
std::atomic<int> thread_steps{0};

TEST(ThreadTest, RunsTheBodyAndWaitReturnsAfterItsEnd) {
    thread_steps = 0;
    ThreadHandle thread = thread_create([](void*) { thread_steps.store(1); });
    ASSERT_NE(thread, nullptr);
    // Without the wait the new thread might not have run by the time of the check.
    thread_wait(thread);
    EXPECT_EQ(thread_steps.load(), 1);
    thread_wait(thread);  // a second wait returns at once
    thread_close(thread);
}

// The value 2 would mean that thread_exit() had returned to the body. The priority call may come
// while the thread runs or after it has ended, and must do no harm in either case.
TEST(ThreadTest, ExitEndsTheThreadWhereItIsCalled) {
    thread_steps = 0;
    ThreadHandle thread = thread_create([](void*) {
        thread_steps.store(1);
        thread_exit(0);
        thread_steps.store(2);
    });
    ASSERT_NE(thread, nullptr);
    thread_set_time_critical(thread);
    thread_wait(thread);
    thread_close(thread);
    EXPECT_EQ(thread_steps.load(), 1);
}

TEST(ThreadTest, ClosedHandleLeavesTheThreadRunningToItsEnd) {
    thread_steps = 0;
    ThreadHandle thread = thread_create([](void*) {
        while (thread_steps.load() == 0) sleep_ms(1);
        thread_steps.store(2);
    });
    ASSERT_NE(thread, nullptr);
    // Closed while the body still waits for a nonzero step, so the thread is certainly not
    // finished. The step that lets it go on is set afterwards.
    thread_close(thread);
    thread_steps.store(1);
    // With the handle gone there is nothing left to wait on, so the end is seen by polling.
    EXPECT_TRUE(wait_until([] { return thread_steps.load() == 2; }));
    // Null is accepted by all three handle functions.
    thread_wait(nullptr);
    thread_close(nullptr);
    thread_set_time_critical(nullptr);
}

// Blocks of every size around the one from which the heap makes a block's
// pages present at once: each holds what was written into it, its
// neighbours keep theirs, and a zero-filled one starts as zeros.
TEST(HeapTest, BlocksHoldTheirBytesWhateverTheirSize) {
    // Size 0 is among them and must still give a pointer that is not null.
    const size_t sizes[] = {0, 1, 4095, 4096, 32767, 32768, 32769, 68016, (size_t{1} << 20) + 3};
    std::vector<uint8_t*> blocks;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        auto* block = static_cast<uint8_t*>(platform_alloc(sizes[i]));
        ASSERT_NE(block, nullptr) << sizes[i];
        // Each block gets its own nonzero value, so bytes spilled over from a neighbour, or pages
        // that came back zeroed, make the count fall short.
        std::memset(block, static_cast<int>(i + 1), sizes[i]);
        blocks.push_back(block);
    }
    auto* zeroed = static_cast<uint8_t*>(platform_alloc_zeroed(70000));
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(std::count(zeroed, zeroed + 70000, 0), 70000);
    // Checked after the last allocation, so that a later block overlapping an earlier one is
    // caught.
    for (size_t i = 0; i < std::size(sizes); ++i) {
        EXPECT_EQ(
            static_cast<size_t>(std::count(blocks[i], blocks[i] + sizes[i], static_cast<uint8_t>(i + 1))),
            sizes[i])
            << sizes[i];
        platform_free(blocks[i]);
    }
    platform_free(zeroed);
    platform_free(nullptr);
}

// Blocks of many records, on both sides of the sizes that take huge pages:
// each starts on a page, holds zeros at first and then whatever is written
// anywhere in it, leaves its neighbours alone, and is released whole without
// taking a neighbour with it.
TEST(HeapTest, PageBlocksHoldTheirBytesAndGoWhole) {
    if (kAddressSanitizer) GTEST_SKIP() << "records have blocks of their own under AddressSanitizer";
    constexpr size_t kMiB = size_t{1} << 20;
    // The sizes sit one byte below, on and above 1.5 MiB, on and above 2 MiB, and at about 2.6
    // MiB, where the block is a large page's worth plus a remainder.
    const size_t sizes[] = {0,
                            1,
                            4096,
                            3 * kMiB / 2 - 1,
                            3 * kMiB / 2,
                            3 * kMiB / 2 + 1,
                            2 * kMiB,
                            2 * kMiB + 1,
                            2 * kMiB + kMiB * 6 / 10};
    std::vector<uint8_t*> blocks;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        auto* block = static_cast<uint8_t*>(platform_alloc_pages(sizes[i]));
        ASSERT_NE(block, nullptr) << sizes[i];
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 4096, 0u) << sizes[i];
        EXPECT_EQ(static_cast<size_t>(std::count(block, block + sizes[i], 0)), sizes[i]) << sizes[i];
        // Prepares the second half of the block. Taking the size minus the rounded-down half
        // covers odd sizes too: for 1 byte it is offset 0 and length 1. The zeros are counted
        // before this call and the pattern is written after it.
        platform_prepare_pages(block, sizes[i], block + sizes[i] / 2, sizes[i] - sizes[i] / 2);
        std::memset(block, static_cast<int>(i + 1), sizes[i]);
        blocks.push_back(block);
    }
    // Every other block goes first: the rest must still hold their bytes.
    for (size_t i = 0; i < std::size(sizes); i += 2) platform_free_pages(blocks[i], sizes[i]);
    for (size_t i = 1; i < std::size(sizes); i += 2) {
        EXPECT_EQ(
            static_cast<size_t>(std::count(blocks[i], blocks[i] + sizes[i], static_cast<uint8_t>(i + 1))),
            sizes[i])
            << sizes[i];
        platform_free_pages(blocks[i], sizes[i]);
    }
    platform_free_pages(nullptr, 0);
}

// Checks the lower bound alone, since a busy system may wake the thread late. The steady clock
// does not jump when the system time is set, which could make a pause look too short.
TEST(SleepTest, PausesAtLeastTheGivenMilliseconds) {
    for (uint32_t ms : {0u, 1u, 5u, 20u}) {
        const auto start = std::chrono::steady_clock::now();
        sleep_ms(ms);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms));
    }
}

}  // namespace
}  // namespace xm
