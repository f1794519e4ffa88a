// Helpers for tests of the output ring, the mixer thread and the control
// surface: a song whose every tick is one block long and logs the block it
// starts, writer-made module blocks, and a clean stop of whatever plays.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "loader/module.h"
#include "player/engine.h"

namespace xm::test {

// The blocks rendered since reset_block_log, in order; written by whichever
// thread renders.
void reset_block_log();
std::vector<int32_t> logged_blocks();
int logged_block_count();

// Called inside every logged tick, on the rendering thread, after the block
// is logged. Null: none.
using TickHook = void (*)();
void set_tick_hook(TickHook hook);

// A zero-filled module from the platform heap (module_free releases it) with
// no channels, whose tick callback logs process_engine.ring.write_block and makes the tick one
// block long, so each render_block calls it exactly once, at its first frame.
Module* make_block_logging_module();

// Length-prefixed blocks made with the XM writer.
std::vector<uint8_t> silent_song_block();  // 2 channels, one empty pattern
std::vector<uint8_t> tone_song_block();    // a looping square wave, notes changing every row

// Ends whatever plays or is open, whether started by player_play or by
// output_open and playback_start directly, and closes the device.
void stop_everything();

// Polls `done` every millisecond; false when it did not come true within
// `limit_ms` (a guard against a hang, not a timing check).
template <typename Predicate>
bool wait_until(Predicate done, int limit_ms = 60000);

}  // namespace xm::test

#include "platform/sleep.h"

template <typename Predicate>
bool xm::test::wait_until(Predicate done, int limit_ms) {
    for (int waited = 0; waited < limit_ms; ++waited) {
        if (done()) return true;
        xm::sleep_ms(1);
    }
    return done();
}
