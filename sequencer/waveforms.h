// Waveform values of the instrument vibrato and of the vibrato and tremolo
// effects, as integer tables so that no platform's sin decides them.
#pragma once

#include <cstdint>

namespace xm {

// round(sin(pos x pi/128) x 64) for a position 0..255, with pi/128 taken as
// the float 0.02454368770122528; -64..64.
int32_t instrument_vibrato_sine(int32_t pos);

// The waveforms that effects E4x and E7x choose (low two bits; 3 is sine for
// the tremolo and square for the vibrato).
constexpr uint8_t kWaveSine = 0;
constexpr uint8_t kWaveRamp = 1;
constexpr uint8_t kWaveSquare = 2;

// Magnitudes 0..256 of the vibrato and tremolo waveforms at a position -32..31.
int32_t sine_magnitude(int32_t pos);
int32_t ramp_magnitude(int32_t pos);
constexpr int32_t kSquareMagnitude = 255;

// Vibrato and tremolo positions step in 8-bit signed arithmetic and run
// through -32..31.
inline int8_t advance_wave_position(int8_t pos, uint8_t speed) {
    int8_t next = static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint8_t>(pos) + speed));
    if (next > 31) next = static_cast<int8_t>(next - 64);
    return next;
}

}  // namespace xm
