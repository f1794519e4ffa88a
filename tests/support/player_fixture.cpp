/*
 * Supplies songs and a tick log for tests that watch playback from another thread. The logging
 * module's tick callback stores the ring's current write block in a fixed array and publishes it
 * by raising an atomic count, which the readers load before they copy. The silent and tone songs
 * take the normal way instead, through the XM writer into a loadable block.
 */
#include "support/player_fixture.h"

#include "loader/xm_loader.h"
#include "platform/heap.h"
#include "player/engine.h"
#include "player/output_device.h"
#include "player/player.h"
#include "tools/xmwriter/xm_writer.h"

namespace xm::test {

namespace {

constexpr int kLogCapacity = 1 << 16;
int32_t log_entries[kLogCapacity];
std::atomic<int> log_count{0};
std::atomic<TickHook> tick_hook{nullptr};

// A full log drops further entries, but the tick length is still set and the hook still runs.
void log_block_tick(Module& module) {
    const int index = log_count.load(std::memory_order_relaxed);
    if (index < kLogCapacity) {
        log_entries[index] = process_engine.ring.write_block;
        // Stored after the entry, with release: a reader that acquires the new count also sees the
        // entry it covers.
        log_count.store(index + 1, std::memory_order_release);
    }
    module.samples_per_tick = process_engine.ring.block_frames;
    // The hook is read once into a local, so clearing it from another thread cannot slip in
    // between the test and the call.
    if (TickHook hook = tick_hook.load()) hook();
}

}  // namespace

// Call this while no tick runs: a tick that has already read the old count would store it back
// plus one.
void reset_block_log() { log_count.store(0, std::memory_order_release); }

std::vector<int32_t> logged_blocks() {
    const int count = log_count.load(std::memory_order_acquire);
    return std::vector<int32_t>(log_entries, log_entries + count);
}

int logged_block_count() { return log_count.load(std::memory_order_acquire); }

void set_tick_hook(TickHook hook) { tick_hook.store(hook); }

Module* make_block_logging_module() {
    // No constructor runs, so the zero bytes are the starting value of every field not set below.
    auto* module = static_cast<Module*>(platform_alloc_zeroed(sizeof(Module)));
    module->default_bpm = 125;
    module->default_speed = 6;
    module->song_length = 1;
    module->tick_callback = log_block_tick;
    return module;
}

std::vector<uint8_t> silent_song_block() {
    XmSong song;
    song.name = "silent";
    song.channel_count = 2;
    song.orders = {0};
    song.patterns.resize(1);
    song.patterns[0].row_count = 4;
    return make_block(write_xm(song));
}

std::vector<uint8_t> tone_song_block() {
    XmSong song;
    song.name = "tone";
    song.channel_count = 2;
    song.orders = {0, 0};
    XmPatternDesc pattern;
    pattern.row_count = 16;
    pattern.cells.resize(16 * 2);
    for (int row = 0; row < 16; ++row) {
        // Even indexes are channel 0, odd ones channel 1. The notes climb from 37 to 48 over rows
        // 0 to 11 and start again at 37 on row 12.
        pattern.cells[row * 2] = XmCell{static_cast<uint8_t>(37 + row % 12), 1, 0, 0, 0};
        if (row % 4 == 0) pattern.cells[row * 2 + 1] = XmCell{static_cast<uint8_t>(25 + row), 1, 0x30, 0, 0};
    }
    song.patterns.push_back(pattern);
    XmSampleDesc square;
    square.name = "square";
    // One period is 32 values up and 32 down, and the loop covers all 64, so the tone never ends
    // by itself.
    for (int i = 0; i < 64; ++i) square.values.push_back(i < 32 ? 90 : -90);
    square.loop = XmLoop::kForward;
    square.loop_start = 0;
    square.loop_length = 64;
    XmInstrumentDesc instrument;
    instrument.name = "square";
    instrument.samples.push_back(square);
    song.instruments.push_back(instrument);
    return make_block(write_xm(song));
}

void stop_everything() {
    // A song started by playback_start directly is released like a song of player_play.
    if (current_song == nullptr && process_engine.playing_module != nullptr)
        module_free(process_engine.playing_module);
    player_stop();
}

}  // namespace xm::test
