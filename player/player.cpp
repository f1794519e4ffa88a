#include "player/player.h"

#include "loader/xm_loader.h"
#include "player/output_device.h"

namespace xm {

Module* current_song;

Module* player_play(const void* block) {
    // A song or an open device from an earlier call is ended first, as a stop
    // would end it, so nothing is opened or started twice.
    if (block == nullptr || current_song != nullptr || process_engine.output_device != nullptr) player_stop();
    if (block == nullptr) return nullptr;

    if (!output_open(process_engine, kOutputRate)) return nullptr;
    Module* module = load_from_memory(block);
    if (module == nullptr) return nullptr;  // the device stays open until player_stop
    current_song = module;
    playback_start(process_engine, current_song);
    return current_song;
}

void player_stop() {
    // Waits for the mixer thread and ends playback before the song goes.
    module_free(current_song);
    current_song = nullptr;
    // Only now, with the thread ended, does the device stop reading the ring.
    Engine& engine = process_engine;
    wave_reset(engine.output_device);
    wave_close(engine.output_device);
    engine.output_device = nullptr;
    release_pcm_ring(engine.ring);
    engine.output_header.data = nullptr;
}

}  // namespace xm
