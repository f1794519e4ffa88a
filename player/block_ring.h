// The ring of output blocks: its geometry for an output rate, and the 16-bit
// and float rings that playback and offline rendering both fill.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xm {

constexpr int32_t kOutputRate = 44100;
constexpr int32_t kBlockMilliseconds = 20;
constexpr int32_t kRingMilliseconds = 1000;
constexpr int32_t kBytesPerFrame = 4;  // two 16-bit values
// The rates an engine renders at.
constexpr int32_t kLowestOutputRate = 8000;
constexpr int32_t kHighestOutputRate = 192000;

struct BlockRing {
    int32_t block_frames;
    int32_t ring_frames;
    int16_t* pcm_ring;          // ring_frames stereo frames, left first
    void* mix_ring_allocation;  // ring_frames * 8 + 256 bytes
    float* mix_ring;            // 16-byte aligned inside mix_ring_allocation
    int32_t write_block;
};

inline int32_t block_count(const BlockRing& ring) { return ring.ring_frames / ring.block_frames; }

// Sets block_frames and ring_frames for the output rate.
void set_ring_geometry(BlockRing& ring, int32_t rate);
// Allocates the zero-filled 16-bit ring; false when the heap refuses.
bool allocate_pcm_ring(BlockRing& ring);
// Allocates the zero-filled float ring and aligns mix_ring inside it.
bool allocate_mix_ring(BlockRing& ring);
// Each releases its ring once and forgets it; a second call does nothing.
void release_pcm_ring(BlockRing& ring);
void release_mix_ring(BlockRing& ring);

}  // namespace xm
