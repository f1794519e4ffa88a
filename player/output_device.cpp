#include "player/output_device.h"

namespace xm {

int32_t block_frames;
int32_t ring_frames;
int16_t* pcm_ring;
void* mix_ring_allocation;
float* mix_ring;
int32_t write_block;
Module* playing_module;

std::atomic<uint8_t> stop_request{0};
std::atomic<uint8_t> rendering_busy{0};
std::atomic<uint8_t> mixer_exited{1};

void set_ring_geometry(int32_t rate) {
    block_frames = (rate * kBlockMilliseconds / 1000 + 3) & ~3;
    // The final factor 2 makes the ring 100 blocks long, not 50.
    ring_frames = (kRingMilliseconds / kBlockMilliseconds) * block_frames * 2;
}

// TODO(player): the device, playback start and stop, and the mixer thread.
bool output_open(int32_t) { return false; }
bool playback_start(Module*) { return false; }
bool playback_stop(Module*) { return false; }

}  // namespace xm
