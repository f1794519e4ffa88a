// One sounding instance of a sample, and the mixer's state: its voice table
// and settings.
#pragma once

#include <cstdint>

#include "loader/module.h"

namespace xm {

constexpr int kVoiceTableSize = 256;
constexpr int kMixedVoices = 64;                // entries 0..63 are bound and mixed
constexpr int kVoicePairOffset = kMaxChannels;  // entry i and i + 32 form a pair

constexpr int32_t kDirectionForward = 1;
constexpr int32_t kDirectionBackward = 2;

struct Voice {
    int32_t index;
    int32_t volume;         // 0..255 scale
    int32_t panning;        // 0..255, 255 all left
    uint32_t start_offset;  // in values, for the next note start
    const Sample* sample;   // null: idle
    int32_t target_left;
    int32_t target_right;
    int32_t position_int;
    uint32_t position_frac;  // 2^-32 units
    uint64_t increment;      // 32.32, a magnitude
    int32_t direction;
    int32_t ramp_target_left;
    int32_t ramp_target_right;
    int32_t current_left;   // 24.8
    int32_t current_right;  // 24.8
    float ramp_step_left;
    float ramp_step_right;
    int32_t ramp_remaining;
};

// Everything the mixer keeps between calls, for one engine.
struct MixerState {
    Voice voices[kVoiceTableSize];
    int32_t mix_rate;
    int32_t ramp_length;
    float ramp_length_inverse;
    // Voices whose bit is set advance as they would but add nothing: entries
    // i and i + 32 of a muted channel i.
    uint64_t muted_voices;
};

}  // namespace xm
