/*
 * Checks the block and ring sizes that set_ring_geometry derives from an output rate. Both tests
 * work on the ring of the shared process_engine and leave their last geometry in it.
 */
#include <gtest/gtest.h>

#include "player/engine.h"
#include "player/output_device.h"

namespace xm {
namespace {

TEST(RingGeometry, At44100HzTheRingHas100BlocksOf884Frames) {
    set_ring_geometry(process_engine.ring, 44100);
    EXPECT_EQ(process_engine.ring.block_frames, 884);
    EXPECT_EQ(process_engine.ring.ring_frames, 88400);
    EXPECT_EQ(block_count(process_engine.ring), 100);
    EXPECT_EQ(process_engine.ring.ring_frames * 4, 353600);        // bytes of the PCM ring
    EXPECT_EQ(process_engine.ring.ring_frames * 8 + 256, 707456);  // bytes of the float ring allocation
}

TEST(RingGeometry, BlocksAreRoundedUpToFourFrames) {
    struct Case {
        int32_t rate;
        int32_t block;
    };
    // A block is a fiftieth of a second: 22050 / 50 is 441, rounded up to 444. 11025 / 50 is
    // 220.5, which loses its half first and stays at 220.
    for (Case c : {Case{48000, 960}, Case{22050, 444}, Case{8000, 160}, Case{11025, 220}}) {
        set_ring_geometry(process_engine.ring, c.rate);
        EXPECT_EQ(process_engine.ring.block_frames, c.block) << c.rate;
        EXPECT_EQ(process_engine.ring.ring_frames, 100 * c.block) << c.rate;
    }
}

}  // namespace
}  // namespace xm
