/*
 * Borrows the process-wide engine to render a module without an output device. It sets up the
 * mixer and ring, starts the song, calls render_block in a loop and then takes the buffers away
 * again. Nothing else may use process_engine meanwhile, since its ring and playing module are
 * overwritten.
 */
#include "support/play_briefly.h"

#include <cstdint>

#include "mixer/voice_mixer.h"
#include "platform/heap.h"
#include "player/block_renderer.h"
#include "player/engine.h"
#include "player/output_device.h"
#include "sequencer/song_start.h"

namespace xm::test {

bool play_briefly(Module* module, int blocks) {
    mixer_init(process_engine.mixer, kOutputRate);
    // Must come before the allocations, which take their size from ring_frames.
    set_ring_geometry(process_engine.ring, kOutputRate);
    process_engine.ring.pcm_ring =
        alloc_zeroed_array<int16_t>(static_cast<size_t>(process_engine.ring.ring_frames) * 2);
    // Eight bytes a frame hold two floats; the 256 spare bytes leave room for the alignment below.
    process_engine.ring.mix_ring_allocation =
        platform_alloc_zeroed(static_cast<size_t>(process_engine.ring.ring_frames) * 8 + 256);
    bool ok = process_engine.ring.pcm_ring != nullptr && process_engine.ring.mix_ring_allocation != nullptr;
    if (ok) {
        uintptr_t address = reinterpret_cast<uintptr_t>(process_engine.ring.mix_ring_allocation);
        // Rounds up to a multiple of 16: 0x1008 becomes 0x1010. The unrounded pointer is kept for
        // the release.
        process_engine.ring.mix_ring = reinterpret_cast<float*>((address + 15) & ~uintptr_t{15});
        song_start(*module, process_engine.sequencer);
        process_engine.playing_module = module;
        process_engine.ring.write_block = 0;
        for (int i = 0; i < blocks; ++i) render_block(process_engine);
        process_engine.playing_module = nullptr;
    }
    // Runs on failure too, so one buffer is released when the other could not be allocated.
    platform_free(process_engine.ring.mix_ring_allocation);
    process_engine.ring.mix_ring_allocation = nullptr;
    process_engine.ring.mix_ring = nullptr;
    platform_free(process_engine.ring.pcm_ring);
    process_engine.ring.pcm_ring = nullptr;
    return ok;
}

}  // namespace xm::test
