#include "support/play_briefly.h"

#include <cstdint>

#include "mixer/voice_mixer.h"
#include "platform/heap.h"
#include "player/block_renderer.h"
#include "player/output_device.h"
#include "sequencer/song_start.h"

namespace xm::test {

bool play_briefly(Module* module, int blocks) {
    mixer_init(kOutputRate);
    set_ring_geometry(kOutputRate);
    pcm_ring = alloc_zeroed_array<int16_t>(static_cast<size_t>(ring_frames) * 2);
    mix_ring_allocation = platform_alloc_zeroed(static_cast<size_t>(ring_frames) * 8 + 256);
    bool ok = pcm_ring != nullptr && mix_ring_allocation != nullptr;
    if (ok) {
        uintptr_t address = reinterpret_cast<uintptr_t>(mix_ring_allocation);
        mix_ring = reinterpret_cast<float*>((address + 15) & ~uintptr_t{15});
        song_start(*module);
        playing_module = module;
        write_block = 0;
        for (int i = 0; i < blocks; ++i) render_block();
        playing_module = nullptr;
    }
    platform_free(mix_ring_allocation);
    mix_ring_allocation = nullptr;
    mix_ring = nullptr;
    platform_free(pcm_ring);
    pcm_ring = nullptr;
    return ok;
}

}  // namespace xm::test
