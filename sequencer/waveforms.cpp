#include "sequencer/waveforms.h"

namespace xm {

namespace {

// First half cycle of the instrument vibrato sine; the second half is its
// negation (checked against the formula, entry by entry, in the tests).
constexpr int8_t kHalfSine[128] = {
    0,  2,  3,  5,  6,  8,  9,  11, 12, 14, 16, 17, 19, 20, 22, 23, 24, 26, 27, 29, 30, 32, 33, 34, 36, 37,
    38, 39, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 56, 57, 58, 59, 59, 60, 60, 61,
    61, 62, 62, 62, 63, 63, 63, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 63, 63, 63, 62, 62, 62, 61, 61,
    60, 60, 59, 59, 58, 57, 56, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41, 39, 38, 37,
    36, 34, 33, 32, 30, 29, 27, 26, 24, 23, 22, 20, 19, 17, 16, 14, 12, 11, 9,  8,  6,  5,  3,  2,
};

// |sin(2 p x 0.049087375) x 256| rounded, for p = 0..16; positions 17..32
// mirror these and negative positions take the value of -p.
constexpr int16_t kQuarterSineMagnitude[17] = {0,   25,  50,  74,  98,  121, 142, 162, 181,
                                               198, 213, 226, 237, 245, 251, 255, 256};

}  // namespace

int32_t instrument_vibrato_sine(int32_t pos) {
    int32_t index = pos & 255;
    return index < 128 ? kHalfSine[index] : -kHalfSine[index - 128];
}

int32_t sine_magnitude(int32_t pos) {
    int32_t distance = pos < 0 ? -pos : pos;
    // The magnitude repeats every 32 positions; positions beyond -32..31
    // never occur, and the folding keeps the lookup inside the table.
    distance &= 31;
    if (distance > 16) distance = 32 - distance;
    return kQuarterSineMagnitude[distance];
}

int32_t ramp_magnitude(int32_t pos) { return pos >= 0 ? 8 * pos : -8 * pos - 1; }

}  // namespace xm
