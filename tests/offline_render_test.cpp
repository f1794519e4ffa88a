/*
 * Checks that songs rendered without an output device give repeatable PCM, and that measuring one
 * pass of a song finds its end and length. Fixture songs are turned into XM images by write_xm; an
 * image goes straight to a renderer, while measure_song_pass takes it as a block with its length
 * in front, built by make_block. Each renderer has an engine of its own, apart from
 * process_engine, and the tests rely on that when they run several at once. Expected PCM is not
 * stored: it comes from render_pcm on the same image.
 */
#include "player/offline_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/heap.h"
#include "player/output_device.h"
#include "support/render_fixtures.h"

namespace xm::test {
namespace {

TEST(OfflineRenderer, SetsUpTheRingsAsPlaybackDoesAndReleasesThem) {
    const std::vector<uint8_t> image = write_xm(melody_song());
    OfflineRenderer renderer;
    ASSERT_TRUE(renderer.open_image(image.data(), image.size())) << renderer.error();
    EXPECT_STREQ(renderer.error(), "");
    EXPECT_EQ(renderer.frames_per_block(), 884);
    const Engine& engine = renderer.engine();
    // The ring holds 100 blocks: 100 * 884 = 88400 frames.
    EXPECT_EQ(engine.ring.ring_frames, 88400);
    EXPECT_EQ(engine.playing_module, renderer.module());
    ASSERT_NE(engine.ring.pcm_ring, nullptr);
    ASSERT_NE(engine.ring.mix_ring_allocation, nullptr);
    const auto allocation = reinterpret_cast<uintptr_t>(engine.ring.mix_ring_allocation);
    const auto ring = reinterpret_cast<uintptr_t>(engine.ring.mix_ring);
    // mix_ring is the first 16-byte boundary at or after the start of its allocation, so the two
    // differ by 0 to 15 bytes: an allocation at 0x1008 gives a ring at 0x1010. Were the ring below
    // the allocation, the unsigned difference would wrap to a huge value and fail the last check
    // too.
    EXPECT_EQ(ring % 16, 0u);
    EXPECT_GE(ring, allocation);
    EXPECT_LT(ring - allocation, 16u);
    // The process-wide player is not involved.
    EXPECT_EQ(process_engine.ring.pcm_ring, nullptr);
    EXPECT_EQ(process_engine.playing_module, nullptr);

    // Every block is rendered into the ring's first block, past the ring's
    // length too.
    for (int k = 0; k < 101; ++k) {
        ASSERT_NE(renderer.next_block(), nullptr) << "block " << k;
        ASSERT_EQ(renderer.last_frames(), 884) << "block " << k;
        ASSERT_EQ(engine.ring.write_block, 1) << "block " << k;
    }
    // The total is 89284 frames, one block more than the ring holds, so the count must not wrap
    // with the ring.
    EXPECT_EQ(renderer.frames_rendered(), 101 * 884);

    renderer.close();
    EXPECT_FALSE(renderer.is_open());
    EXPECT_EQ(renderer.next_block(), nullptr);
}

TEST(OfflineRenderer, SongsRenderSideBySideAsTheyDoAlone) {
    const std::vector<uint8_t> melody = write_xm(melody_song());
    const std::vector<uint8_t> jump = write_xm(jump_back_song());
    const std::vector<int16_t> melody_alone = render_pcm(melody, 3 * 44100);
    const std::vector<int16_t> jump_alone = render_pcm(jump, 3 * 44100);
    OfflineRenderer first;
    OfflineRenderer second;
    OfflineRenderer third;
    ASSERT_TRUE(first.open_image(melody.data(), melody.size())) << first.error();
    ASSERT_TRUE(second.open_image(jump.data(), jump.size())) << second.error();
    ASSERT_TRUE(third.open_image(melody.data(), melody.size())) << third.error();
    // A pass measured meanwhile leaves them alone too.
    SongPass pass{};
    const std::vector<uint8_t> block = make_block(jump);
    EXPECT_TRUE(measure_song_pass(block.data(), 1000000, &pass));
    std::vector<int16_t> a(melody_alone.size());
    std::vector<int16_t> b(jump_alone.size());
    std::vector<int16_t> c(melody_alone.size());
    // Interleaved in pieces of different lengths.
    for (int64_t done = 0; done < 3 * 44100;) {
        // The last piece is shorter: 132300 frames make 132 pieces of 1000 and one of 300. For the
        // melody, 1000 is no multiple of the 884-frame block, so the first read takes one block
        // and 116 frames of the next, and the rest has to be kept for the following read.
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(1000, 3 * 44100 - done));
        ASSERT_EQ(first.read(a.data() + 2 * done, n), n);
        ASSERT_EQ(second.read(b.data() + 2 * done, n), n);
        ASSERT_EQ(third.read(c.data() + 2 * done, n / 2), n / 2);
        // Taking n - n / 2 makes the two reads add up to n even if n is odd. Offsets are doubled
        // because a frame is two values.
        ASSERT_EQ(third.read(c.data() + 2 * (done + n / 2), n - n / 2), n - n / 2);
        done += n;
    }
    EXPECT_EQ(a, melody_alone);
    EXPECT_EQ(b, jump_alone);
    EXPECT_EQ(c, melody_alone);
}

TEST(OfflineRenderer, FailedOpenGivesTheLoadersReasonAndHoldsNothing) {
    const std::string text = "this is not a module at all, just some text of some length";
    OfflineRenderer renderer;
    EXPECT_FALSE(renderer.open_image(text.data(), text.size()));
    EXPECT_STREQ(renderer.error(), "not an XM module");
    // The same renderer is used again after a failed open, and this failure too must leave a
    // reason and no module.
    EXPECT_FALSE(renderer.open(nullptr));
    EXPECT_STRNE(renderer.error(), "");
    EXPECT_EQ(renderer.module(), nullptr);
}

TEST(OfflineRenderer, ReopeningStartsTheSongAfresh) {
    const std::vector<uint8_t> image = write_xm(melody_song());
    const std::vector<int16_t> first = render_pcm(image, 3 * 44100);
    const std::vector<int16_t> second = render_pcm(image, 3 * 44100);
    ASSERT_EQ(first.size(), size_t{2} * 3 * 44100);
    EXPECT_EQ(first, second);
    bool sounds = false;
    // Two silent renders would also compare equal, so at least one value has to differ from zero.
    for (int16_t value : first) sounds = sounds || value != 0;
    EXPECT_TRUE(sounds);
}

TEST(OfflineRenderer, BlockFromImageEqualsLengthPrefixedBlock) {
    const std::vector<uint8_t> image = write_xm(melody_song());
    void* block = make_module_block(image.data(), image.size());
    ASSERT_NE(block, nullptr);
    // The block is four bytes longer than the image, for the length in front. The temporary vector
    // from make_block lives until the end of this statement, so its data stays valid during the
    // comparison.
    EXPECT_EQ(std::memcmp(block, make_block(image).data(), image.size() + 4), 0);
    platform_free(block);
}

struct PassCase {
    const char* name;
    XmSong song;
    PassEnd end;
    int32_t order;
    int32_t row;
    int64_t frames;
};

TEST(SongPass, EndsWhenPlayReturnsToAPlayedRow) {
    const PassCase cases[] = {
        {"jump back", jump_back_song(), PassEnd::kReturned, 1, 0, 8 * kFramesPerRow},
        {"pattern loop", pattern_loop_song(), PassEnd::kReturned, 0, 0, 16 * kFramesPerRow},
        {"restart position", restart_song(), PassEnd::kReturned, 1, 0, 4 * kFramesPerRow + 2 * 6 * 735},
        {"break beyond the pattern", break_beyond_song(), PassEnd::kReturned, 0, 0, 8 * kFramesPerRow},
    };
    for (const PassCase& c : cases) {
        const std::vector<uint8_t> block = make_block(write_xm(c.song));
        SongPass pass{};
        LoadError error{};
        // The cap is 79380000 frames, 30 minutes at 44100 a second, far enough away that these
        // songs end by returning and not by the cap.
        ASSERT_TRUE(measure_song_pass(block.data(), int64_t{30} * 60 * 44100, &pass, &error))
            << error.message;
        EXPECT_EQ(pass.end, c.end) << c.name;
        EXPECT_EQ(pass.order, c.order) << c.name;
        EXPECT_EQ(pass.row, c.row) << c.name;
        EXPECT_EQ(pass.frames, c.frames) << c.name;
    }
}

TEST(SongPass, StopsAtTheCap) {
    struct CapCase {
        const char* name;
        XmSong song;
        int64_t cap;
    };
    // The first song returns after 8 rows when given room, as the test above shows, so its cap has
    // to cut the pass short. The second is still not back at its end after 200 rows.
    const CapCase cases[] = {
        {"cap inside the pass", jump_back_song(), 1000},
        {"loop never finished", stuck_loop_song(), 200 * kFramesPerRow},
    };
    for (const CapCase& c : cases) {
        const std::vector<uint8_t> block = make_block(write_xm(c.song));
        SongPass pass{};
        // Reaching the cap is a result and not a failure: the call returns true, and the frames
        // must equal the cap exactly, not a count rounded to whole blocks.
        ASSERT_TRUE(measure_song_pass(block.data(), c.cap, &pass));
        EXPECT_EQ(pass.end, PassEnd::kCap) << c.name;
        EXPECT_EQ(pass.frames, c.cap) << c.name;
    }
}

TEST(SongPass, MeasuringLeavesNoTraceInTheNextRender) {
    const std::vector<uint8_t> image = write_xm(melody_song());
    const std::vector<int16_t> before = render_pcm(image, 2 * 44100);
    const std::vector<uint8_t> block = make_block(image);
    SongPass pass{};
    ASSERT_TRUE(measure_song_pass(block.data(), int64_t{30} * 60 * 44100, &pass));
    // Ending by return shows that a full pass was played before the second render, so state left
    // over from it would have had its chance to show.
    EXPECT_EQ(pass.end, PassEnd::kReturned);
    EXPECT_EQ(render_pcm(image, 2 * 44100), before);
}

TEST(SongPass, ReportsTheLoadersReason) {
    const std::string text = "Extended Module: but cut off";
    // Only the first three bytes, "Ext", go into the block, so the loader runs out inside the
    // header and its message counts 3 bytes.
    const std::vector<uint8_t> block = make_block(text.data(), 3);
    SongPass pass{};
    LoadError error{};
    EXPECT_FALSE(measure_song_pass(block.data(), 1000, &pass, &error));
    EXPECT_STREQ(error.message, "the module ends after 3 bytes, inside its header");
}

}  // namespace
}  // namespace xm::test
