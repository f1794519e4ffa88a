#include "sequencer/song_start.h"

#include <algorithm>
#include <cstring>

#include "common/arithmetic.h"
#include "mixer/voice.h"
#include "sequencer/channel.h"

namespace xm {

namespace {
// Single-precision constants, evaluated in double: the tempo formula depends
// on their exact float values (0.4 is 0.4000000059604645).
constexpr float kMillisecondsPerSecond = 1000.0f;
constexpr float kTempoFactor = 0.4f;
constexpr float kSecondsPerMillisecond = 0.001f;
}  // namespace

void set_bpm(Module& module, int32_t bpm) {
    module.bpm = bpm;
    double samples = static_cast<double>(kMillisecondsPerSecond) /
                     (static_cast<double>(bpm) * static_cast<double>(kTempoFactor)) *
                     static_cast<double>(module.sequencer->mixer->mix_rate) *
                     static_cast<double>(kSecondsPerMillisecond);
    // A tempo of 0 or less would give a tick without frames, and the renderer
    // would call ticks without end; such a tick lasts one frame instead.
    if (!(samples >= 1.0)) {
        module.samples_per_tick = 1;
        return;
    }
    samples = std::min(samples, 2147483647.0);
    module.samples_per_tick = std::max<int32_t>(1, round_to_i32(samples));
}

void song_start(Module& module, SequencerState& state) {
    module.sequencer = &state;
    module.global_volume = module.initial_global_volume;
    module.next_order = -1;
    module.next_row = -1;
    module.speed = module.default_speed;
    module.row = 0;
    module.order_pos = 0;
    module.samples_left_in_tick = 0;
    module.tick = 0;
    module.pattern_delay_ticks = 0;
    set_bpm(module, module.default_bpm);

    // The loader refuses other channel counts; never touch a slot beyond 32.
    int count = std::clamp<int>(module.channel_count, 0, kChannelSlots);
    std::memset(static_cast<void*>(state.channels), 0, sizeof(Channel) * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) state.channels[i].voice = &state.mixer->voices[i];
}

}  // namespace xm
