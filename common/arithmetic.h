// The arithmetic contract of the player: every place where precision or
// rounding decides the output goes through one of these helpers.
#pragma once

#include <cmath>
#include <cstdint>

namespace xm {

// Round to the nearest integer, ties to even, whatever the current rounding
// mode of the floating-point environment is. Truncation is the one
// conversion that ignores the mode, and the part it drops is exact in
// double; from 2^52 on every double is whole (NaN and the infinities come
// back as they are, as do whole values and zeros with their sign).
inline double round_half_even(double x) {
    if (!(std::fabs(x) < 4503599627370496.0)) return x;
    const auto whole = static_cast<int64_t>(x);
    const double dropped = x - static_cast<double>(whole);
    if (dropped > 0.5 || (dropped == 0.5 && (whole & 1) != 0)) return static_cast<double>(whole + 1);
    if (dropped < -0.5 || (dropped == -0.5 && (whole & 1) != 0)) return static_cast<double>(whole - 1);
    return dropped == 0.0 ? x : static_cast<double>(whole);
}

// Nearest-even rounding to a 32-bit integer; the caller keeps x in range.
inline int32_t round_to_i32(double x) { return static_cast<int32_t>(round_half_even(x)); }

// Right shift of a signed value that keeps the sign (floor division by 2^n).
inline int32_t sar(int32_t value, int bits) { return value >> bits; }
inline int64_t sar(int64_t value, int bits) { return value >> bits; }

// Rounds a double intermediate to the 32-bit float that is stored.
inline float to_f32(double x) { return static_cast<float>(x); }

// Two's complement wrap of an exact 64-bit result into 32 bits.
inline int32_t wrap_i32(int64_t x) { return static_cast<int32_t>(static_cast<uint32_t>(x)); }

}  // namespace xm
