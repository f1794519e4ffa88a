/*
 * Renders blocks into a ring whose buffers belong to the test and checks where ticks fall, which
 * frames are mixed and how floats become 16-bit values. The fixture sets up the shared
 * process_engine before each test with one voice whose output is its own frame number, so the
 * mixed data and the tick callback tell the time by the same voice. A test then adjusts
 * samples_left_in_tick, the tick length or the write block, calls render_block and compares. The
 * ClipToPcm16 tests need neither the fixture nor the engine.
 */
#include "player/block_renderer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "loader/module.h"
#include "mixer/voice_mixer.h"
#include "player/engine.h"
#include "player/output_device.h"

namespace xm {
namespace {

// What the tick callback saw: the frame (since the first block) at which each
// tick ran, read from a voice that moves one value per frame.
std::vector<int32_t> tick_frames;
// Zero leaves the module's tick length alone; another value is put in place by record_tick from
// within the first tick.
int32_t samples_per_tick_after_first_tick = 0;

// The voice moves one sample value per frame, so its integer position at the moment of the call is
// the number of frames mixed before this tick.
void record_tick(Module& module) {
    tick_frames.push_back(process_engine.mixer.voices[0].position_int);
    // The push above comes first, so a size of 1 means that this is the first tick.
    if (samples_per_tick_after_first_tick != 0 && tick_frames.size() == 1) {
        module.samples_per_tick = samples_per_tick_after_first_tick;
    }
}

// Rings at 44,100 Hz (100 blocks of 884 frames) and one voice at full volume
// on the left that plays the values 0, 1, 2, ...: the left value of every
// mixed frame is its frame number.
class BlockRenderer : public ::testing::Test {
  protected:
    // The geometry has to be set first, because ring_frames decides the size of both buffers. The
    // engine keeps plain pointers to the fixture's buffers, sample and module, so these must not
    // be resized or moved while a test runs.
    void SetUp() override {
        set_ring_geometry(process_engine.ring, 44100);
        mixer_init(process_engine.mixer, 44100);
        // Neither filler occurs in the blocks rendered here, so a place that still holds 0x5555 or
        // -1.0 was not written.
        pcm.assign(2 * static_cast<size_t>(process_engine.ring.ring_frames), 0x5555);
        floats.assign(2 * static_cast<size_t>(process_engine.ring.ring_frames), -1.0f);
        process_engine.ring.pcm_ring = pcm.data();
        process_engine.ring.mix_ring = floats.data();
        process_engine.ring.write_block = 0;

        ramp.resize(30000 + kSampleSlack, 0);
        // 30,000 values stay below the 16-bit limit of 32,767, so value and frame number agree,
        // and they cover 33 whole blocks of 884 frames.
        for (int32_t i = 0; i < 30000; ++i) ramp[i] = static_cast<int16_t>(i);
        sample.data = ramp.data();
        sample.length = 30000;
        sample.loop_length = 30000;
        sample.loop_mode = kLoopNone;
        Voice& voice = process_engine.mixer.voices[0];
        voice.sample = &sample;
        voice.direction = kDirectionForward;
        voice.target_left = voice.ramp_target_left = 255;
        // The current volume already stands at the target, 255 in units of 1/256, so no ramp bends
        // the first values and they can be compared exactly.
        voice.current_left = 255 * 256;

        // A fresh module has no samples left in its tick, so the first block begins with a tick
        // unless a test sets the count.
        module = Module{};
        module.samples_per_tick = 882;
        module.tick_callback = record_tick;
        process_engine.playing_module = &module;
        tick_frames.clear();
        samples_per_tick_after_first_tick = 0;
    }

    // process_engine outlives the fixture, so the pointers into it are cleared here, and
    // mixer_init resets the voice that refers to the sample.
    void TearDown() override {
        process_engine.ring.pcm_ring = nullptr;
        process_engine.ring.mix_ring = nullptr;
        process_engine.playing_module = nullptr;
        mixer_init(process_engine.mixer, 44100);
    }

    // Every frame of the block was mixed once: left = its frame number.
    void expect_block_holds_frames(int32_t block, int32_t first_frame) {
        // Both buffers hold left and right values in turn: frame 0 of block 1 has its left value
        // at index 2 x 884 = 1768. The right side must be silent, as the voice has volume on the
        // left only.
        for (int32_t i = 0; i < process_engine.ring.block_frames; ++i) {
            const size_t at = 2 * (static_cast<size_t>(block) * process_engine.ring.block_frames + i);
            ASSERT_EQ(floats[at], static_cast<float>(first_frame + i)) << "frame " << i;
            ASSERT_EQ(floats[at + 1], 0.0f) << "frame " << i;
            ASSERT_EQ(pcm[at], first_frame + i) << "frame " << i;
            ASSERT_EQ(pcm[at + 1], 0) << "frame " << i;
        }
    }

    std::vector<int16_t> pcm;
    std::vector<float> floats;
    std::vector<int16_t> ramp;
    Sample sample{};
    Module module{};
};

TEST_F(BlockRenderer, FirstBlocksAfterASongStartSplitTicksAcrossTheBlockBoundary) {
    render_block(process_engine);
    // Ticks at frames 0 and 882: mixes of 882 and 2 frames, 880 carried over.
    EXPECT_EQ(tick_frames, (std::vector<int32_t>{0, 882}));
    // 882 frames of the second tick less the 2 that still fitted into the block.
    EXPECT_EQ(module.samples_left_in_tick, 880);
    EXPECT_EQ(process_engine.ring.write_block, 1);
    expect_block_holds_frames(0, 0);

    render_block(process_engine);
    // 880 frames finish the tick, a tick at block frame 880, then 4 frames.
    EXPECT_EQ(tick_frames, (std::vector<int32_t>{0, 882, 884 + 880}));
    // 884 - 880 = 4 frames of the new tick are used, and 882 - 4 = 878 remain.
    EXPECT_EQ(module.samples_left_in_tick, 878);
    EXPECT_EQ(process_engine.ring.write_block, 2);
    expect_block_holds_frames(1, 884);
}

// 1000 frames are left and the block takes 884 of them, so no tick runs and 116 stay for the next
// block.
TEST_F(BlockRenderer, TickLongerThanTheBlockMixesItWholeWithoutATick) {
    module.samples_left_in_tick = 1000;
    render_block(process_engine);
    EXPECT_TRUE(tick_frames.empty());
    EXPECT_EQ(module.samples_left_in_tick, 116);
    expect_block_holds_frames(0, 0);
}

// Exactly one block is left in the tick. The count reaches 0 at the block's end, and the tick that
// is then due must not run before the next block is rendered.
TEST_F(BlockRenderer, BlockEndingOnATickBoundaryLeavesTheTickToTheNextBlock) {
    module.samples_left_in_tick = 884;
    render_block(process_engine);
    EXPECT_TRUE(tick_frames.empty());
    EXPECT_EQ(module.samples_left_in_tick, 0);
    render_block(process_engine);
    // A tick at the block's first frame, another 882 frames later.
    EXPECT_EQ(tick_frames, (std::vector<int32_t>{884, 884 + 882}));
    // 882 + 2 = 884, so the second tick has used 2 frames of its 882.
    EXPECT_EQ(module.samples_left_in_tick, 880);
    expect_block_holds_frames(1, 884);
}

// The first tick shortens the tick length to 100 while it runs. A length read before the callback
// would put the second tick at frame 882 instead of 100.
TEST_F(BlockRenderer, TickLengthIsReadAfterTheTickRan) {
    samples_per_tick_after_first_tick = 100;
    render_block(process_engine);
    EXPECT_EQ(tick_frames, (std::vector<int32_t>{0, 100, 200, 300, 400, 500, 600, 700, 800}));
    // The tick at frame 800 gets the last 84 frames of the block, and 100 - 84 = 16 remain.
    EXPECT_EQ(module.samples_left_in_tick, 16);
}

// A length of 0 must still move the render forward, or the block would never fill. Counted as one
// frame, it gives 884 ticks, the last at frame 883.
TEST_F(BlockRenderer, TickWithoutFramesStillLastsOneFrame) {
    module.samples_per_tick = 0;
    render_block(process_engine);
    EXPECT_EQ(tick_frames.size(), 884u);
    EXPECT_EQ(tick_frames.back(), 883);
    EXPECT_EQ(module.samples_left_in_tick, 0);
    expect_block_holds_frames(0, 0);
}

// The ring has 100 blocks, so 99 is the last index and 0 follows it. The 5000 frames left keep
// ticks out of the block.
TEST_F(BlockRenderer, LastBlockOfTheRingWrapsTheWriteIndex) {
    process_engine.ring.write_block = 99;
    module.samples_left_in_tick = 5000;
    render_block(process_engine);
    EXPECT_EQ(process_engine.ring.write_block, 0);
    // The block's place in the ring does not matter to the voice, which begins at its frame 0 here
    // too.
    expect_block_holds_frames(99, 0);
    // Block 0 was not touched.
    EXPECT_EQ(floats[0], -1.0f);
    EXPECT_EQ(pcm[0], 0x5555);
}

// Without a sample the voice adds nothing, so zeros can come only from the clearing; otherwise the
// -1.0 filler would remain.
TEST_F(BlockRenderer, BlockIsClearedBeforeMixing) {
    process_engine.mixer.voices[0].sample = nullptr;
    process_engine.ring.write_block = 3;
    render_block(process_engine);
    const size_t first = 2 * 3 * static_cast<size_t>(process_engine.ring.block_frames);
    for (size_t i = 0; i < 2 * static_cast<size_t>(process_engine.ring.block_frames); ++i) {
        ASSERT_EQ(floats[first + i], 0.0f) << i;
        ASSERT_EQ(pcm[first + i], 0) << i;
    }
    // The last value of block 2 and the first of block 4 keep the filler, so the clearing stops at
    // the borders of block 3.
    EXPECT_EQ(floats[first - 1], -1.0f);
    EXPECT_EQ(floats[first + 2 * process_engine.ring.block_frames], -1.0f);
}

// Ties go to the even neighbour before the limits apply: 32766.5 gives 32766, while 32767.5 would
// give 32768 and is held at 32767. A NaN comes out as -32768.
TEST(ClipToPcm16, RoundsToNearestEvenAndSaturates) {
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float value;
        int16_t pcm;
    };
    // The last five lie beyond what a 32-bit conversion holds, or are no
    // number at all.
    const Case cases[] = {
        {1000.4f, 1000},   {2.5f, 2},           {3.5f, 4},           {-0.5f, 0},
        {0.5f, 0},         {1.5f, 2},           {-1.5f, -2},         {-2.5f, -2},
        {32767.5f, 32767}, {32766.5f, 32766},   {-32768.5f, -32768}, {-40000.0f, -32768},
        {40000.0f, 32767}, {-32767.6f, -32768}, {0.0f, 0},           {-1000.6f, -1001},
        {3.0e9f, 32767},   {-3.0e9f, -32768},   {kInfinity, 32767},  {-kInfinity, -32768},
        {kNan, -32768},
    };
    constexpr int kCases = sizeof cases / sizeof cases[0];
    // Lengths that use only the scalar tail, only whole groups of 8 or 16
    // values, and mixes of them.
    for (int32_t frames : {1, 3, 4, 5, 8, 11, 12, 16, 19, 884}) {
        std::vector<float> source(2 * static_cast<size_t>(frames));
        // The 21 cases repeat through the buffer. As 21 shares no factor with 8 or 16, the longest
        // length brings each case to each place within a group.
        for (size_t i = 0; i < source.size(); ++i) source[i] = cases[i % kCases].value;
        // Four extra values behind the end catch a group-wise write that runs too far.
        std::vector<int16_t> destination(source.size() + 4, 0x1234);
        clip_to_pcm16(destination.data(), source.data(), frames);
        for (size_t i = 0; i < source.size(); ++i) {
            EXPECT_EQ(destination[i], cases[i % kCases].pcm) << frames << " frames, value " << source[i];
        }
        for (size_t i = source.size(); i < destination.size(); ++i) EXPECT_EQ(destination[i], 0x1234);
    }
}

// Zero and negative frame counts and a null pointer on either side must leave the destination as
// it was.
TEST(ClipToPcm16, NoFramesOrNoBufferWritesNothing) {
    const std::vector<float> source(16, 100.0f);
    std::vector<int16_t> destination(16, 0x1234);
    for (int32_t frames : {0, -1, -8}) clip_to_pcm16(destination.data(), source.data(), frames);
    clip_to_pcm16(destination.data(), nullptr, 8);
    EXPECT_EQ(destination, std::vector<int16_t>(16, 0x1234));
    clip_to_pcm16(nullptr, source.data(), 8);  // must not crash
}

}  // namespace
}  // namespace xm
