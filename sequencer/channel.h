// Per-channel sequencer state, and the sequencer's state of one engine: 32
// channel slots, channel i in slot i.
#pragma once

#include <cstdint>

#include "mixer/voice.h"

namespace xm {

constexpr int kChannelSlots = kMaxChannels;

// Voice updates pending for the current tick, consumed by update_voice.
constexpr uint8_t UPDATE_FREQUENCY = 1;
constexpr uint8_t UPDATE_VOLUME = 2;
constexpr uint8_t UPDATE_PANNING = 4;
constexpr uint8_t UPDATE_TRIGGER = 8;
constexpr uint8_t UPDATE_RESET_POSITION = 32;

struct Channel {
    uint8_t note;  // 0-based
    uint8_t update_flags;
    Voice* voice;
    int32_t period;
    int32_t volume;
    int32_t panning;
    int32_t volume_offset;
    int32_t period_offset;
    int32_t vol_env_tick;
    int32_t vol_env_point;
    int32_t vol_env_value_fixed;  // 16.16
    int32_t vol_env_value;
    int32_t vol_env_slope;  // 16.16 per tick
    uint8_t vol_env_done;
    int32_t pan_env_tick;
    int32_t pan_env_point;
    int32_t pan_env_value_fixed;  // 16.16
    int32_t pan_env_value;
    int32_t pan_env_slope;  // 16.16 per tick
    uint8_t pan_env_done;
    int32_t fadeout_volume;  // 0..65536
    int32_t autovib_pos;
    int32_t autovib_sweep;
    uint8_t key_off;
    uint8_t instrument;  // 0-based
    uint8_t real_note;
    int32_t target_period;
    uint8_t last_effect;
    int32_t offset_memory;
    uint8_t porta_down_memory;
    uint8_t porta_up_memory;
    uint8_t xfine_down_memory;
    uint8_t xfine_up_memory;
    uint8_t vol_slide_memory;
    uint8_t pan_slide_memory;
    uint8_t retrig_volume;
    uint8_t retrig_interval;
    int32_t porta_target;
    uint8_t porta_speed;
    int8_t vibrato_pos;
    uint8_t vibrato_speed;
    uint8_t vibrato_depth;
    int8_t tremolo_pos;
    uint8_t tremolo_speed;
    uint8_t tremolo_depth;
    uint8_t tremor_counter;
    uint8_t tremor_on;
    uint8_t tremor_off;
    int32_t loop_row;
    int32_t loop_count;
    uint8_t waveforms;  // low nibble vibrato, high nibble tremolo
    uint8_t fine_vol_slide_memory;
    uint8_t fine_porta_up_memory;
    uint8_t fine_porta_down_memory;
    // The last pitch update's input and the increment it gave (0: none yet),
    // so that a pitch that stays costs no frequency and no division.
    int64_t kept_pitch;
    int32_t kept_rate;
    uint64_t kept_increment;
    // The last volume product and the voice volume it rounds to; a zeroed
    // channel holds the true pair 0 -> 0.
    uint64_t kept_volume_product;
    int32_t kept_volume;
    // Set by the row tick when nothing but the instrument's vibrato
    // bookkeeping acts on the row's later ticks: no effect or volume-column
    // command, no running envelope, no fadeout and no vibrato depth. Those
    // ticks then go without the instrument, with its sweep and rate kept here.
    uint8_t quiet_ticks;
    uint8_t quiet_vibrato_sweep;
    uint8_t quiet_vibrato_rate;
    // Set by the row tick when no later tick of the row starts a note (no
    // retrigger or note delay): those ticks change the voice's volume,
    // panning and pitch only. Every quiet row is such a row.
    uint8_t note_free_ticks;
};

// What the sequencer keeps beside the Module's own playback state.
struct SequencerState {
    Channel channels[kChannelSlots];
    // The row whose cells the current row's first tick processed. The later
    // ticks of the row read these cells again, also after a pattern loop
    // moved `row`.
    int32_t processed_row;
    MixerState* mixer;  // the voices the channels play through
};

}  // namespace xm
