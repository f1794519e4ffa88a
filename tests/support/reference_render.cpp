/*
 * Drives the real sequencer with the reference mixer in place of the real one. reference_engine
 * prepares an engine on the heap, and each reference_block call then mixes one block, calling the
 * module's tick whenever the previous tick's frames are used up. The unfinished part of a tick is
 * kept in the module between calls.
 */
#include "support/reference_render.h"

#include <algorithm>
#include <new>

#include "mixer/voice_mixer.h"
#include "player/block_ring.h"
#include "sequencer/song_start.h"
#include "support/reference_mixer.h"

namespace xm::test {

std::unique_ptr<Engine> reference_engine(Module& module, int32_t rate) {
    std::unique_ptr<Engine> engine(new (std::nothrow) Engine);
    if (engine == nullptr) return nullptr;
    mixer_init(engine->mixer, rate);
    set_ring_geometry(engine->ring, rate);
    engine->playing_module = &module;
    song_start(module, engine->sequencer);
    // The ramp length is shared, so an engine made at another rate changes it for earlier engines
    // too.
    set_reference_rate(rate);
    return engine;
}

// On the tick grid render_block keeps: every tick gets samples_per_tick
// frames across block boundaries.
bool reference_block(Engine& engine, float* block) {
    Module& module = *engine.playing_module;
    const int32_t block_frames = engine.ring.block_frames;
    // Cleared first because every voice adds to the block.
    std::fill(block, block + 2 * static_cast<size_t>(block_frames), 0.0f);
    int32_t done = 0;
    int32_t left = module.samples_left_in_tick;
    while (done < block_frames) {
        if (left <= 0) {
            module.tick_callback(module);
            // At least one frame, or the loop would never move on.
            left = std::max(module.samples_per_tick, 1);
        }
        // With 882-frame ticks and 512-frame blocks, the first block runs 512 frames and leaves
        // 370 for the second.
        const int32_t run = std::min(left, block_frames - done);
        for (int v = 0; v < kMixedVoices; ++v) {
            Voice& voice = engine.mixer.voices[v];
            if (voice.sample != nullptr &&
                !reference_mix_voice(voice, block + 2 * static_cast<size_t>(done), run))
                return false;
        }
        done += run;
        left -= run;
    }
    module.samples_left_in_tick = left;
    return true;
}

}  // namespace xm::test
