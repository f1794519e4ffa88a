// One engine: everything that playing or rendering a song keeps, in one
// record. Engines never share state, so several songs can play or render at
// once on different threads; the process-wide player is one of them.
#pragma once

#include <atomic>
#include <cstdint>

#include "loader/module.h"
#include "mixer/voice.h"
#include "mixer/voice_mixer.h"
#include "platform/thread.h"
#include "platform/wave_device.h"
#include "player/block_ring.h"
#include "player/tick_mark.h"
#include "sequencer/channel.h"

namespace xm {

// A seek records what each of a row's ticks left in the voices for at most
// this many ticks: a row at speed 31 with no pattern delay.
constexpr int32_t kMostRecordedTicks = 31;

struct Engine {
    Engine() { sequencer.mixer = &mixer; }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    MixerState mixer{};
    RunPlans run_plans;  // the mixer's, from block to block
    SequencerState sequencer{};
    BlockRing ring{};
    Module* playing_module = nullptr;
    // Order position (high 16 bits) and row (low 16 bits) of the song after
    // the last rendered block, for a display on another thread; it runs up to
    // the ring's length ahead of the sound.
    std::atomic<uint32_t> rendered_position{0};
    // When set (block_frames entries), each block records its ticks here.
    TickMark* tick_marks = nullptr;
    int32_t tick_mark_count = 0;

    WaveHandle output_device = nullptr;
    WaveHeader output_header{};  // describes ring.pcm_ring to the device
    // The hand-shake between the controlling thread and the mixer thread:
    // one writer each, whole bytes, seen in the order they were written.
    std::atomic<uint8_t> stop_request{0};
    std::atomic<uint8_t> rendering_busy{0};
    std::atomic<uint8_t> mixer_exited{1};
    ThreadHandle mixer_thread_handle = nullptr;
    // A seek's record of a row's ticks (see play_row_at_once).
    VoiceTick recorded_ticks[kMixedVoices][kMostRecordedTicks]{};
};

// The engine of player_play, player_stop and the dialog program.
extern Engine process_engine;

}  // namespace xm
