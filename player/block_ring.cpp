/*
 * Sizes the output ring from the rate, then allocates and releases its 16-bit and float buffers
 * separately. The geometry has to be set first, since both allocations take their byte counts from
 * ring_frames.
 */
#include "player/block_ring.h"

#include "platform/heap.h"

namespace xm {

namespace {
constexpr size_t kMixRingSlack = 256;  // room to align mix_ring to 16 bytes
constexpr uintptr_t kMixRingAlignment = 16;
constexpr int32_t kRingRepeats = 2;  // the ring holds twice its nominal length
}  // namespace

void set_ring_geometry(BlockRing& ring, int32_t rate) {
    // Rounds the block up to a multiple of 4 frames: at 44100, 882 becomes 884 and the ring 88400
    // frames.
    ring.block_frames = (rate * kBlockMilliseconds / 1000 + 3) & ~3;
    // The final factor 2 makes the ring 100 blocks long, not 50.
    ring.ring_frames = (kRingMilliseconds / kBlockMilliseconds) * ring.block_frames * kRingRepeats;
}

bool allocate_pcm_ring(BlockRing& ring) {
    ring.pcm_ring =
        static_cast<int16_t*>(platform_alloc_zeroed(static_cast<size_t>(ring.ring_frames) * kBytesPerFrame));
    return ring.pcm_ring != nullptr;
}

bool allocate_mix_ring(BlockRing& ring) {
    ring.mix_ring_allocation =
        platform_alloc_zeroed(static_cast<size_t>(ring.ring_frames) * 2 * sizeof(float) + kMixRingSlack);
    if (ring.mix_ring_allocation == nullptr) return false;
    // Rounds up by at most 15 bytes, well inside the slack; only mix_ring_allocation may go to
    // platform_free.
    ring.mix_ring = reinterpret_cast<float*>(
        (reinterpret_cast<uintptr_t>(ring.mix_ring_allocation) + kMixRingAlignment - 1) &
        ~(kMixRingAlignment - 1));
    return true;
}

void release_pcm_ring(BlockRing& ring) {
    platform_free(ring.pcm_ring);
    ring.pcm_ring = nullptr;
}

void release_mix_ring(BlockRing& ring) {
    platform_free(ring.mix_ring_allocation);
    ring.mix_ring_allocation = nullptr;
    ring.mix_ring = nullptr;
}

}  // namespace xm
