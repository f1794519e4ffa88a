#include "mixer/run_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define XM_HAVE_AVX2_KERNEL 1
#endif

#include "common/arithmetic.h"

namespace xm {

namespace {

// 2^-31 in single precision: scales the fraction without its lowest bit.
constexpr double kFractionScale = static_cast<double>(4.656612873077393e-10f);

// The wide loops form the interpolated value s0 + t (s1 - s0) as the exact
// integer X = s0 (2^31 - f) + s1 f, f being the fraction without its lowest
// bit, with unsigned 32 x 32 -> 64-bit multiplies, and multiply X by the
// gain scaled by 2^-31: that is the very double product value x gain, since
// scaling by a power of two changes no rounding. The sample values go in
// offset by 32768 to be unsigned; the offset, 32768 x 2^31 in X, comes off
// with the magic constant that turns X into a double: for |X| < 2^51 the
// bits of 1.5 x 2^52 + X are those of the integer 0x4338000000000000 + X.
constexpr uint64_t kMagicBits = 0x4338000000000000u;
constexpr double kMagicValue = 6755399441055744.0;  // 1.5 x 2^52
constexpr uint64_t kOffsetProduct = uint64_t{32768} << 31;

inline double interpolate_at(const int16_t* data, uint64_t position) {
    const int16_t* pair = data + static_cast<int32_t>(static_cast<uint32_t>(position >> 32));
    const double s0 = pair[0];
    const double s1 = pair[1];
    const double t = static_cast<double>(static_cast<uint32_t>(position) >> 1) * kFractionScale;
    return s0 + t * (s1 - s0);
}

// The gains of the next frame and their change per frame (0 outside a
// ramp). During a ramp every frame uses the gains and then adds the steps,
// one frame after the other, so the sums round as they would frame by frame.
struct Gains {
    double left;
    double right;
    double step_left;
    double step_right;
};

// One frame at a time, for the frames the wide loops leave over.
inline void add_frame(float* out, double value, double gain_left, double gain_right) {
    out[0] = to_f32(static_cast<double>(out[0]) + value * gain_left);
    out[1] = to_f32(static_cast<double>(out[1]) + value * gain_right);
}

// Two frames per iteration where no SIMD loop exists; the odd one apart.
template <bool kRamp>
void mix_scalar(float* out, const int16_t* data, uint64_t at, uint64_t stride, int32_t frames, Gains& gains) {
    int32_t k = 0;
    if (!kRamp) {
        for (; k + 2 <= frames; k += 2) {
            add_frame(out, interpolate_at(data, at), gains.left, gains.right);
            add_frame(out + 2, interpolate_at(data, at + stride), gains.left, gains.right);
            at += 2 * stride;
            out += 4;
        }
    }
    for (; k < frames; ++k) {
        add_frame(out, interpolate_at(data, at), gains.left, gains.right);
        if (kRamp) {
            gains.left += gains.step_left;
            gains.right += gains.step_right;
        }
        at += stride;
        out += 2;
    }
}

#if defined(__SSE2__)
inline __m128i load_pair(const int16_t* data, uint64_t position) {
    int32_t word;
    std::memcpy(&word, data + static_cast<int32_t>(static_cast<uint32_t>(position >> 32)), sizeof word);
    return _mm_cvtsi32_si128(word);
}

// Two frames per iteration, as the four-frame loop below.
template <bool kRamp>
int32_t mix_sse2(float* out, const int16_t* data, uint64_t at, uint64_t stride, int32_t frames,
                 Gains& gains) {
    const __m128d scale = _mm_set1_pd(kFractionScale);
    const __m128d constant_left = _mm_set1_pd(gains.left * kFractionScale);
    const __m128d constant_right = _mm_set1_pd(gains.right * kFractionScale);
    const __m128i offset = _mm_set1_epi32(static_cast<int>(0x80008000u));
    const __m128i low16 = _mm_set_epi32(0, 0xFFFF, 0, 0xFFFF);
    const __m128i whole = _mm_set_epi32(0, static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u));
    const __m128i magic = _mm_set1_epi64x(static_cast<long long>(kMagicBits - kOffsetProduct));
    const __m128d magic_value = _mm_set1_pd(kMagicValue);
    const __m128i zero = _mm_setzero_si128();
    __m128i positions = _mm_set_epi64x(static_cast<long long>(at + stride), static_cast<long long>(at));
    const __m128i advance = _mm_set1_epi64x(static_cast<long long>(2 * stride));
    // Locals, not the caller's record: the stores into the mix may alias it.
    double gain_left = gains.left;
    double gain_right = gains.right;
    const double step_left = gains.step_left;
    const double step_right = gains.step_right;
    int32_t done = 0;
    for (; done + 2 <= frames; done += 2) {
        const __m128i pairs =
            _mm_xor_si128(_mm_unpacklo_epi32(load_pair(data, at), load_pair(data, at + stride)), offset);
        at += 2 * stride;
        const __m128i words = _mm_unpacklo_epi32(pairs, zero);
        const __m128i s0 = _mm_and_si128(words, low16);
        const __m128i s1 = _mm_srli_epi64(words, 16);
        const __m128i f = _mm_srli_epi64(_mm_slli_epi64(positions, 32), 33);
        const __m128i x = _mm_add_epi64(_mm_mul_epu32(s0, _mm_sub_epi64(whole, f)), _mm_mul_epu32(s1, f));
        const __m128d value = _mm_sub_pd(_mm_castsi128_pd(_mm_add_epi64(x, magic)), magic_value);
        __m128d left = constant_left;
        __m128d right = constant_right;
        if (kRamp) {
            // The gains of the two frames, then those of the next pair.
            const double left1 = gain_left + step_left;
            const double right1 = gain_right + step_right;
            left = _mm_mul_pd(_mm_set_pd(left1, gain_left), scale);
            right = _mm_mul_pd(_mm_set_pd(right1, gain_right), scale);
            gain_left = left1 + step_left;
            gain_right = right1 + step_right;
        }
        const __m128 a = _mm_loadu_ps(out);
        const __m128d l = _mm_add_pd(_mm_cvtps_pd(_mm_shuffle_ps(a, a, 0x88)), _mm_mul_pd(value, left));
        const __m128d r = _mm_add_pd(_mm_cvtps_pd(_mm_shuffle_ps(a, a, 0xDD)), _mm_mul_pd(value, right));
        _mm_storeu_ps(out, _mm_unpacklo_ps(_mm_cvtpd_ps(l), _mm_cvtpd_ps(r)));
        positions = _mm_add_epi64(positions, advance);
        out += 4;
    }
    gains.left = gain_left;
    gains.right = gain_right;
    return done;
}
#endif

#if defined(XM_HAVE_AVX2_KERNEL)
// Four frames per iteration. Their values go through the lanes in the order
// 0, 2, 1, 3, so that an in-lane unpack puts two neighbouring frames side by
// side, left and right, as the mix holds them.
//
// Where a run moves at most two values per frame, the four frames of an
// iteration read within the eight values from the lowest index among them:
// one load fetches those, and a byte shuffle picks each frame's pair. Faster
// runs, and runs that come within eight values of the end of the data, load
// each frame's pair on its own.
constexpr uint64_t kWindowStrideLimit = uint64_t{2} << 32;
constexpr int64_t kWindowValues = 8;

// Whether the four-frame windows of a run stay inside the readable values.
bool windows_fit(uint64_t at, uint64_t stride, int32_t frames, int64_t readable) {
    const bool forward = static_cast<int64_t>(stride) >= 0;
    const uint64_t magnitude = forward ? stride : uint64_t{0} - stride;
    if (magnitude > kWindowStrideLimit) return false;
    const uint64_t highest = forward ? at + static_cast<uint64_t>(frames - 1) * stride : at;
    return int64_t{static_cast<int32_t>(static_cast<uint32_t>(highest >> 32))} + kWindowValues <= readable;
}

// Adds four frames whose values are `v` (lanes: frames 0, 2, 1, 3) with the
// gains `near` (frames 0 and 1, as left, right, left, right) and `far`.
__attribute__((target("avx2"))) inline void add_four(float* out, __m256d v, __m256d near, __m256d far) {
    const __m256d first = _mm256_unpacklo_pd(v, v);
    const __m256d second = _mm256_unpackhi_pd(v, v);
    const __m256d a = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(out)), _mm256_mul_pd(first, near));
    const __m256d b = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(out + 4)), _mm256_mul_pd(second, far));
    _mm_storeu_ps(out, _mm256_cvtpd_ps(a));
    _mm_storeu_ps(out + 4, _mm256_cvtpd_ps(b));
}

// Adds `frames` frames, four at a time; returns how many it added. Ramp
// gains come in closed form, gain + k x step for frame k: the caller has
// checked that every such sum is a double exactly, so these are the very
// sums of adding the step frame by frame.
template <bool kWindow, bool kRamp>
__attribute__((target("avx2"))) int32_t mix_avx2(float* out, const int16_t* data, uint64_t at,
                                                 uint64_t stride, int32_t frames, Gains& gains) {
    const __m256i whole = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    const __m256i magic = _mm256_set1_epi64x(static_cast<long long>(kMagicBits - kOffsetProduct));
    const __m256d magic_value = _mm256_set1_pd(kMagicValue);
    const __m256d start = _mm256_mul_pd(_mm256_set_pd(gains.right, gains.left, gains.right, gains.left),
                                        _mm256_set1_pd(kFractionScale));
    const __m256d steps =
        _mm256_mul_pd(_mm256_set_pd(gains.step_right, gains.step_left, gains.step_right, gains.step_left),
                      _mm256_set1_pd(kFractionScale));
    __m256d frame_near = _mm256_set_pd(1.0, 1.0, 0.0, 0.0);
    __m256d frame_far = _mm256_set_pd(3.0, 3.0, 2.0, 2.0);
    const __m256d frames_per_iteration = _mm256_set1_pd(4.0);

    const uint64_t s = stride;
    const bool forward = static_cast<int64_t>(stride) >= 0;
    const uint64_t magnitude = forward ? s : uint64_t{0} - s;
    // Window: lanes hold each frame's distance above the lowest of the four.
    const __m256i offsets =
        forward ? _mm256_set_epi64x(static_cast<long long>(3 * magnitude), static_cast<long long>(magnitude),
                                    static_cast<long long>(2 * magnitude), 0)
                : _mm256_set_epi64x(0, static_cast<long long>(2 * magnitude),
                                    static_cast<long long>(magnitude), static_cast<long long>(3 * magnitude));
    const __m256i pair_bytes = _mm256_set1_epi64x(0x0202);
    const __m256i first_value = _mm256_set1_epi64x(0x80800100);
    const __m256i next_value = _mm256_set1_epi64x(0x0202);
    const __m256i sign_flip = _mm256_set1_epi16(static_cast<short>(0x8000));
    uint64_t lowest = forward ? at : at + 3 * s;
    // Loads: every lane's own position.
    const __m128i word_flip = _mm_set1_epi32(static_cast<int>(0x80008000u));
    const __m256i low16 = _mm256_set1_epi64x(0xFFFF);
    __m256i positions = _mm256_set_epi64x(static_cast<long long>(at + 3 * s), static_cast<long long>(at + s),
                                          static_cast<long long>(at + 2 * s), static_cast<long long>(at));
    const __m256i advance = _mm256_set1_epi64x(static_cast<long long>(4 * s));

    int32_t done = 0;
    for (; done + 4 <= frames; done += 4) {
        __m256i s0;
        __m256i s1;
        __m256i fractions;
        if constexpr (kWindow) {
            const int16_t* window = data + static_cast<int32_t>(static_cast<uint32_t>(lowest >> 32));
            fractions =
                _mm256_add_epi64(_mm256_set1_epi64x(static_cast<long long>(lowest & 0xFFFFFFFFu)), offsets);
            const __m256i pick =
                _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(fractions, 32), pair_bytes), first_value);
            const __m256i values = _mm256_xor_si256(
                _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(window))),
                sign_flip);
            s0 = _mm256_shuffle_epi8(values, pick);
            s1 = _mm256_shuffle_epi8(values, _mm256_add_epi64(pick, next_value));
            lowest += 4 * s;
        } else {
            const int16_t* p0 = data + static_cast<int32_t>(static_cast<uint32_t>(at >> 32));
            const int16_t* p1 = data + static_cast<int32_t>(static_cast<uint32_t>((at + s) >> 32));
            const int16_t* p2 = data + static_cast<int32_t>(static_cast<uint32_t>((at + 2 * s) >> 32));
            const int16_t* p3 = data + static_cast<int32_t>(static_cast<uint32_t>((at + 3 * s) >> 32));
            at += 4 * s;
            const __m128i pairs =
                _mm_unpacklo_epi64(_mm_unpacklo_epi32(_mm_loadu_si32(p0), _mm_loadu_si32(p2)),
                                   _mm_unpacklo_epi32(_mm_loadu_si32(p1), _mm_loadu_si32(p3)));
            const __m256i words = _mm256_cvtepu32_epi64(_mm_xor_si128(pairs, word_flip));
            s0 = _mm256_and_si256(words, low16);
            s1 = _mm256_srli_epi64(words, 16);
            fractions = positions;
            positions = _mm256_add_epi64(positions, advance);
        }
        // X = s0 (2^31 - f) + s1 f in the low halves of the lanes.
        const __m256i f = _mm256_srli_epi32(fractions, 1);
        const __m256i x =
            _mm256_add_epi64(_mm256_mul_epu32(s0, _mm256_sub_epi32(whole, f)), _mm256_mul_epu32(s1, f));
        const __m256d value = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(x, magic)), magic_value);
        if constexpr (kRamp) {
            add_four(out, value, _mm256_add_pd(start, _mm256_mul_pd(frame_near, steps)),
                     _mm256_add_pd(start, _mm256_mul_pd(frame_far, steps)));
            frame_near = _mm256_add_pd(frame_near, frames_per_iteration);
            frame_far = _mm256_add_pd(frame_far, frames_per_iteration);
        } else {
            add_four(out, value, start, start);
        }
        out += 8;
    }
    if (kRamp && done > 0) {
        gains.left += static_cast<double>(done) * gains.step_left;
        gains.right += static_cast<double>(done) * gains.step_right;
    }
    return done;
}

bool detect_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

const bool kAvx2Present = detect_avx2();
#endif

// The exponent of the lowest power of two of which x (finite, not 0) is a
// whole multiple.
int quantum_exponent(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
    if (biased != 0) mantissa |= uint64_t{1} << 52;
    return (biased != 0 ? biased - 1075 : -1074) + __builtin_ctzll(mantissa);
}

template <bool kRamp>
void mix_wide(RunKernel kernel, float* out, const int16_t* data, int64_t readable, uint64_t at,
              uint64_t stride, int32_t frames, Gains& gains) {
    int32_t done = 0;
#if defined(XM_HAVE_AVX2_KERNEL)
    // The wide loop takes ramp gains in closed form, which only exact sums allow.
    const bool gains_fit = !kRamp || (ramp_sums_exact(gains.left, gains.step_left, frames) &&
                                      ramp_sums_exact(gains.right, gains.step_right, frames));
    if (kernel == RunKernel::kAvx2 && gains_fit) {
        done = windows_fit(at, stride, frames, readable)
                   ? mix_avx2<true, kRamp>(out, data, at, stride, frames, gains)
                   : mix_avx2<false, kRamp>(out, data, at, stride, frames, gains);
    }
#else
    (void)readable;
#endif
#if defined(__SSE2__)
    // Two of the last three frames (or every pair without AVX2) go two at a time.
    if (kernel != RunKernel::kScalar && frames - done >= 2) {
        done += mix_sse2<kRamp>(out + 2 * static_cast<int64_t>(done), data,
                                at + static_cast<uint64_t>(done) * stride, stride, frames - done, gains);
    }
#endif
    mix_scalar<kRamp>(out + 2 * static_cast<int64_t>(done), data, at + static_cast<uint64_t>(done) * stride,
                      stride, frames - done, gains);
}

uint64_t signed_stride(uint64_t increment, bool forward) {
    const uint64_t magnitude = interpolation_stride(increment, forward);
    return forward ? magnitude : uint64_t{0} - magnitude;
}

}  // namespace

bool ramp_sums_exact(double gain, double step, int32_t frames) {
    if (step == 0.0) return true;
    if (!std::isfinite(gain) || !std::isfinite(step) || (gain == 0.0 && std::signbit(gain))) return false;
    int quantum = quantum_exponent(step);
    if (gain != 0.0) quantum = std::min(quantum, quantum_exponent(gain));
    // Every sum is a whole multiple of 2^quantum, and those below 2^(quantum
    // + 53) are doubles; the bound below may round low, so one bit is spare.
    const double bound = std::fabs(gain) + static_cast<double>(frames) * std::fabs(step);
    const int limit = quantum + 52;
    if (limit > 1023) return true;    // beyond every finite bound
    if (limit < -1022) return false;  // sums that small are left to the frame loop
    const uint64_t bits = static_cast<uint64_t>(limit + 1023) << 52;
    double power;
    std::memcpy(&power, &bits, sizeof power);
    return bound < power;
}

bool run_kernel_available(RunKernel kernel) {
    switch (kernel) {
        case RunKernel::kScalar:
            return true;
        case RunKernel::kSse2:
#if defined(__SSE2__)
            return true;
#else
            return false;
#endif
        case RunKernel::kAvx2:
#if defined(XM_HAVE_AVX2_KERNEL)
            return kAvx2Present;
#else
            return false;
#endif
    }
    return false;
}

// XM_MIXER_KERNEL_LIMIT (0 scalar, 1 SSE2) caps the choice in a build made to
// compare whole renders across the loops.
#if !defined(XM_MIXER_KERNEL_LIMIT)
#define XM_MIXER_KERNEL_LIMIT 2
#endif

RunKernel best_run_kernel() {
    if (XM_MIXER_KERNEL_LIMIT >= 2 && run_kernel_available(RunKernel::kAvx2)) return RunKernel::kAvx2;
    if (XM_MIXER_KERNEL_LIMIT >= 1 && run_kernel_available(RunKernel::kSse2)) return RunKernel::kSse2;
    return RunKernel::kScalar;
}

const RunKernel run_kernel = best_run_kernel();

uint64_t mix_constant_run(float* out, const int16_t* data, int64_t readable, uint64_t position,
                          uint64_t increment, bool forward, int32_t frames, double gain_left,
                          double gain_right, RunKernel kernel) {
    if (frames <= 0) return position;
    const uint64_t result = position_after(position, increment, forward, frames);
    // Gain 0 adds +0 or -0 to every element, which changes no element's
    // value (at most the sign of a zero, which the PCM does not keep).
    if (gain_left == 0.0 && gain_right == 0.0) return result;
    Gains gains{gain_left, gain_right, 0.0, 0.0};
    mix_wide<false>(kernel, out, data, readable, position & ~uint64_t{1}, signed_stride(increment, forward),
                    frames, gains);
    return result;
}

uint64_t mix_ramp_run(float* out, const int16_t* data, int64_t readable, uint64_t position,
                      uint64_t increment, bool forward, int32_t frames, double& gain_left, double& gain_right,
                      double step_left, double step_right, RunKernel kernel) {
    if (frames <= 0) return position;
    const uint64_t result = position_after(position, increment, forward, frames);
    Gains gains{gain_left, gain_right, step_left, step_right};
    mix_wide<true>(kernel, out, data, readable, position & ~uint64_t{1}, signed_stride(increment, forward),
                   frames, gains);
    gain_left = gains.left;
    gain_right = gains.right;
    return result;
}

}  // namespace xm
