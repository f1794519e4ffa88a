#include "mixer/run_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(XM_HAVE_AVX2_TARGET)
#include <immintrin.h>
#define XM_HAVE_AVX2_KERNEL 1
#endif

#include "common/arithmetic.h"

namespace xm {

namespace {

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
// The low bits of a double's significand that a float's value leaves zero.
constexpr uint64_t kBelowFloat = (uint64_t{1} << 29) - 1;

inline double interpolate_at(const int16_t* data, uint64_t position) {
    return interpolate(data + static_cast<int32_t>(static_cast<uint32_t>(position >> 32)), position);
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
    const __m128d scale = _mm_set1_pd(static_cast<double>(kFractionScale));
    const __m128d constant_left = _mm_set1_pd(gains.left * static_cast<double>(kFractionScale));
    const __m128d constant_right = _mm_set1_pd(gains.right * static_cast<double>(kFractionScale));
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
// Four frames per step. Where a run moves at most two values per frame, the
// four frames of a step read within the eight values from the lowest index
// among them: one load fetches those, and a byte shuffle picks each frame's
// pair. Faster runs, and runs that come within eight values of the end of
// the data, load each frame's pair on its own.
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

#define XM_AVX2 __attribute__((target("avx2,fma")))

// The four-frame loops fold the magic constant into the sample values: each
// value enters the multiplies as the 32-bit word w = value + 32768 + B, with
// B = 0x86700000. B's low half is zero, so w is the value's 16 bits xor
// kBiasWord. Then w0 (2^31 - f) + w1 f = X + 2^46 + B x 2^31, and B x 2^31 is
// kMagicBits: the sum is at once the bits of the double kBiasedZero + X,
// exact for 0 <= X + 2^46 < 2^47.
constexpr int kBiasWord = static_cast<int>(0x86708000u);
constexpr double kBiasedZero = kMagicValue + 70368744177664.0;  // 1.5 x 2^52 + 2^46

// kBiasedZero + X = w0 (2^31 - f) + w1 f for the four lanes (words in the
// low 32 bits, the only ones the multiplies read; fractions in bits 1 to 31),
// as doubles.
XM_AVX2 inline __m256d biased_values(__m256i w0, __m256i w1, __m256i fractions) {
    const __m256i whole = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    const __m256i f = _mm256_srli_epi32(fractions, 1);
    return _mm256_castsi256_pd(
        _mm256_add_epi64(_mm256_mul_epu32(w0, _mm256_sub_epi32(whole, f)), _mm256_mul_epu32(w1, f)));
}

// The values of a run four frames at a time, through one window load.
class WindowReader {
  public:
    XM_AVX2 WindowReader(const int16_t* data, uint64_t at, uint64_t stride) : data_(data) {
        const bool forward = static_cast<int64_t>(stride) >= 0;
        const uint64_t lowest = forward ? at : at + 3 * stride;
        const uint64_t step = 4 * stride;
        index_ = static_cast<int32_t>(static_cast<uint32_t>(lowest >> 32));
        fraction_ = static_cast<uint32_t>(lowest);
        step_index_ = static_cast<int32_t>(static_cast<uint32_t>(step >> 32));
        step_fraction_ = static_cast<uint32_t>(step);
        const uint64_t m = forward ? stride : uint64_t{0} - stride;
        // Each lane's distance above the lowest of the four frames.
        offsets_ = forward ? _mm256_set_epi64x(static_cast<long long>(3 * m), static_cast<long long>(m),
                                               static_cast<long long>(2 * m), 0)
                           : _mm256_set_epi64x(0, static_cast<long long>(2 * m), static_cast<long long>(m),
                                               static_cast<long long>(3 * m));
    }

    XM_AVX2 __m256d next() {
        // A frame's pair starts `index` values into the window, `index` being
        // byte 4 of its 64-bit lane of fractions. The first shuffle copies
        // that byte into bytes 0, 1, 4 and 5 of the lane; doubled and offset
        // they pick the pair's first value into the lane's low half and its
        // second into the high half, and 0x80 in the other bytes zeroes them.
        const __m256i index_bytes = _mm256_set_epi64x(kIndexHigh, kIndexLow, kIndexHigh, kIndexLow);
        const __m256i pair_bytes = _mm256_set1_epi64x(static_cast<long long>(0x8080030280800100u));
        const __m256i bias = _mm256_set1_epi32(kBiasWord);
        const int16_t* window = data_ + index_;
        // The fraction goes to the lanes through memory: a broadcast from
        // memory is a load alone, one from a general register two vector
        // operations, and vector operations are what bounds this loop. The
        // slot is local: one in the reader would keep the whole reader, its
        // position too, in memory.
        const uint64_t fraction = fraction_;
        double slot;
        std::memcpy(&slot, &fraction, sizeof fraction);
        const __m256i fractions = _mm256_add_epi64(_mm256_castpd_si256(_mm256_broadcast_sd(&slot)), offsets_);
        const __m256i index = _mm256_shuffle_epi8(fractions, index_bytes);
        const __m256i pick = _mm256_add_epi8(_mm256_add_epi8(index, index), pair_bytes);
        const __m256i values =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(window)));
        // The position in two parts, the fraction's carry moving the index:
        // an add and an add with carry.
        const uint32_t moved = fraction_ + step_fraction_;
        index_ += step_index_ + (moved < fraction_ ? 1 : 0);
        fraction_ = moved;
        const __m256i pairs = _mm256_xor_si256(_mm256_shuffle_epi8(values, pick), bias);
        return biased_values(pairs, _mm256_srli_epi64(pairs, 32), fractions);
    }

  private:
    // Byte shuffles work within 16 bytes: byte 4 of the upper 64-bit lane
    // of each half is byte 12 there.
    static constexpr long long kIndexLow = static_cast<long long>(0x8080040480800404u);
    static constexpr long long kIndexHigh = static_cast<long long>(0x80800C0C80800C0Cu);

    const int16_t* data_;
    intptr_t index_;  // of the lowest frame's first value
    uint32_t fraction_;
    intptr_t step_index_;
    uint32_t step_fraction_;
    __m256i offsets_;
};

// The values of a run four frames at a time, each frame's pair loaded alone.
class PairReader {
  public:
    XM_AVX2 PairReader(const int16_t* data, uint64_t at, uint64_t stride)
        : data_(data), at_(at), stride_(stride) {
        positions_ =
            _mm256_set_epi64x(static_cast<long long>(at + 3 * stride), static_cast<long long>(at + stride),
                              static_cast<long long>(at + 2 * stride), static_cast<long long>(at));
        advance_ = _mm256_set1_epi64x(static_cast<long long>(4 * stride));
    }

    XM_AVX2 __m256d next() {
        const __m256i bias = _mm256_set1_epi32(kBiasWord);
        // Frames 0, 2, 1, 3, each pair widened to two 32-bit words.
        const __m128i pairs =
            _mm_unpacklo_epi64(_mm_unpacklo_epi32(load(0), load(2)), _mm_unpacklo_epi32(load(1), load(3)));
        const __m256i words = _mm256_xor_si256(_mm256_cvtepu16_epi32(pairs), bias);
        const __m256i fractions = positions_;
        at_ += 4 * stride_;
        positions_ = _mm256_add_epi64(positions_, advance_);
        return biased_values(words, _mm256_srli_epi64(words, 32), fractions);
    }

  private:
    XM_AVX2 __m128i load(uint64_t frame) const {
        return _mm_loadu_si32(data_ +
                              static_cast<int32_t>(static_cast<uint32_t>((at_ + frame * stride_) >> 32)));
    }

    const int16_t* data_;
    uint64_t at_;
    uint64_t stride_;
    __m256i positions_;
    __m256i advance_;
};

// Whether kBiasedZero x gain x 2^-31 is a double exactly, checked cheaply:
// it is when the gain is 0 or a float's value (24 significant bits, 31 with
// kBiasedZero's 7) far from underflow and overflow, as the mixer's gains
// are. Then a fused multiply-add of the biased value with the scaled gain and
// the negated bias product rounds once, at value x gain, as the frame rule
// does. Other gains take the plain product.
inline bool product_fuses(double gain) {
    uint64_t bits;
    std::memcpy(&bits, &gain, sizeof bits);
    const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
    return gain == 0.0 || ((bits & kBelowFloat) == 0 && exponent > 100 && exponent < 1900);
}

// Adds four frames at a time; the values come with the lanes in frame order
// 0, 2, 1, 3, so that an in-lane unpack puts two neighbouring frames side by
// side, left and right, as the mix holds them. Ramp gains move on by
// 4 x step per step: the caller has checked that gain + k x step is a double
// exactly for every frame k of the run, so no sum rounds and these are the
// very gains of adding the step frame by frame. kFused takes the products
// with one fused multiply-add from the biased values, which product_fuses
// has allowed for both gains; otherwise the bias comes off first.
template <bool kRamp, bool kFused>
class FourFrameAdder {
  public:
    XM_AVX2 FourFrameAdder(float* out, const Gains& gains) : out_(out) {
        const __m256d scale = _mm256_set1_pd(static_cast<double>(kFractionScale));
        const __m256d start =
            _mm256_mul_pd(_mm256_set_pd(gains.right, gains.left, gains.right, gains.left), scale);
        const __m256d steps = _mm256_mul_pd(
            _mm256_set_pd(gains.step_right, gains.step_left, gains.step_right, gains.step_left), scale);
        near_ = start;
        far_ = start;
        if constexpr (kFused) bias_ = _mm256_mul_pd(_mm256_set1_pd(-kBiasedZero), start);
        if constexpr (kRamp) {
            near_ = _mm256_add_pd(start, _mm256_mul_pd(_mm256_set_pd(1.0, 1.0, 0.0, 0.0), steps));
            far_ = _mm256_add_pd(start, _mm256_mul_pd(_mm256_set_pd(3.0, 3.0, 2.0, 2.0), steps));
            advance_ = _mm256_mul_pd(_mm256_set1_pd(4.0), steps);
        }
    }

    XM_AVX2 void add(__m256d biased) {
        const __m256d v = kFused ? biased : _mm256_sub_pd(biased, _mm256_set1_pd(kBiasedZero));
        const __m256d first = _mm256_unpacklo_pd(v, v);
        const __m256d second = _mm256_unpackhi_pd(v, v);
        const __m256d a = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(out_)), product(first, near_));
        const __m256d b = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(out_ + 4)), product(second, far_));
        _mm_storeu_ps(out_, _mm256_cvtpd_ps(a));
        _mm_storeu_ps(out_ + 4, _mm256_cvtpd_ps(b));
        out_ += 8;
        if constexpr (kRamp) {
            near_ = _mm256_add_pd(near_, advance_);
            far_ = _mm256_add_pd(far_, advance_);
        }
    }

  private:
    XM_AVX2 __m256d product(__m256d v, __m256d gains) const {
        if constexpr (kFused) return _mm256_fmadd_pd(v, gains, bias_);
        return _mm256_mul_pd(v, gains);
    }

    float* out_;
    __m256d near_;       // gains of the step's frames 0 and 1
    __m256d far_;        // and of its frames 2 and 3
    __m256d bias_{};     // -kBiasedZero x gains, fused only
    __m256d advance_{};  // 4 x step
};

// Adds the run four frames at a time; returns how many frames it added.
// The values are read three steps before they are added: reading one step
// is a long chain of dependent operations, and the processor's scheduler
// holds too few of them to overlap enough steps by itself.
template <class Reader, bool kRamp, bool kFused>
XM_AVX2 int32_t mix_avx2(float* out, const int16_t* data, uint64_t at, uint64_t stride, int32_t frames,
                         Gains& gains) {
    const int32_t steps = frames / 4;
    if (steps == 0) return 0;
    Reader reader(data, at, stride);
    FourFrameAdder<kRamp, kFused> adder(out, gains);
    // The values of steps `step`, `step` + 1 and `step` + 2.
    __m256d a = reader.next();
    __m256d b = steps > 1 ? reader.next() : a;
    __m256d c = steps > 2 ? reader.next() : a;
    int32_t step = 0;
    // Four steps per turn: the values rotate through four registers and
    // come back to where they started, so none is copied to another.
    for (; step + 6 < steps; step += 4) {
        const __m256d d = reader.next();
        adder.add(a);
        a = reader.next();
        adder.add(b);
        b = reader.next();
        adder.add(c);
        c = reader.next();
        adder.add(d);
    }
    for (; step < steps; ++step) {
        const __m256d value = a;
        a = b;
        b = c;
        if (step + 3 < steps) c = reader.next();
        adder.add(value);
    }
    const int32_t done = 4 * steps;
    if (kRamp) {
        gains.left += static_cast<double>(done) * gains.step_left;
        gains.right += static_cast<double>(done) * gains.step_right;
    }
    return done;
}

template <class Reader, bool kRamp>
int32_t mix_avx2_run(float* out, const int16_t* data, uint64_t at, uint64_t stride, int32_t frames,
                     Gains& gains) {
    if (!kRamp && product_fuses(gains.left) && product_fuses(gains.right))
        return mix_avx2<Reader, false, true>(out, data, at, stride, frames, gains);
    return mix_avx2<Reader, kRamp, false>(out, data, at, stride, frames, gains);
}

// The four-frame loops take both AVX2 and FMA.
bool detect_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

const bool kAvx2Present = detect_avx2();
#endif

#if defined(XM_HAVE_AVX2_KERNEL)
// Eight frames per step in 512-bit registers, on the arithmetic of the
// four-frame loops: the same exact integer X per frame, the same biased
// double kBiasedZero + X, the same product and the same f32 store per
// element, so every frame gets the bits the frame rule gives it.
//
// Why those are the frame rule's bits: t x (s1 - s0) has at most 31 + 17
// bits and s0 + t (s1 - s0) = X x 2^-31 with |X| < 2^47, so the rule's value
// is exact in double and equals X x 2^-31. X x (gain x 2^-31) is then the
// very real number value x gain, and one rounding of it is the rule's
// product. The fused form rounds (kBiasedZero + X) x g - kBiasedZero x g
// once; its addend is exact when kBiasedZero x g is a double (product_fuses),
// so it too is X x g rounded once. The element's add is a separate double
// add of that rounded product to the element, rounded to f32 on the store,
// voice after voice: never part of the fused operation.
//
// Where a run moves at most four values per frame, the eight frames of a
// step read within the 32 values from the lowest index among them: one load
// fetches those, and one two-table word permute picks each frame's pair and
// puts the bias words beside them. The last frames of a run and windows
// that would pass the end of the data go through the same step under masks,
// so no frame is left to a narrower loop.
constexpr uint64_t kWideWindowStrideLimit = uint64_t{4} << 32;
constexpr int64_t kWideWindowValues = 32;

#define XM_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx2,fma")))

// GCC's 512-bit intrinsics start their results from a self-initialised
// register, which its uninitialised-use warning takes for a real one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Lane j of a step holds frame kLaneFrame[j]: an in-lane unpack then puts
// frames 0 to 3, and another frames 4 to 7, each beside itself, left and
// right, as the mix holds them. Backward the lowest frame of a step is its
// last, so the lanes count from the other end.
alignas(64) constexpr long long kLaneFrame[8] = {0, 4, 1, 5, 2, 6, 3, 7};

// The biased values kBiasedZero + X of eight frames: words in the low 32
// bits of each lane, fractions in bits 1 to 31, as in biased_values.
XM_AVX512 inline __m512d biased_values8(__m512i words, __m512i fractions) {
    const __m512i whole = _mm512_set1_epi32(static_cast<int>(0x80000000u));
    const __m512i f = _mm512_srli_epi32(fractions, 1);
    return _mm512_castsi512_pd(_mm512_add_epi64(_mm512_mul_epu32(words, _mm512_sub_epi32(whole, f)),
                                                _mm512_mul_epu32(_mm512_srli_epi64(words, 32), f)));
}

// Each frame's pair from a window of 32 values, as the two words
// value + 32768 + B of the four-frame loops. A frame's pair starts `index`
// values into the window, `index` being byte 4 of its lane of fractions.
// The byte shuffle puts it into words 0 and 2 of the lane; plus 1 in word 2
// and 32 in words 1 and 3 they pick the pair from the window and the words
// of B from the second table. The flip of the values' top bits then adds
// 32768.
XM_AVX512 inline __m512i window_pairs(__m512i window, __m512i fractions) {
    constexpr long long kIndexLow = static_cast<long long>(0x8080800480808004u);
    constexpr long long kIndexHigh = static_cast<long long>(0x8080800C8080800Cu);  // in each 16 bytes
    const __m512i index_bytes = _mm512_set_epi64(kIndexHigh, kIndexLow, kIndexHigh, kIndexLow, kIndexHigh,
                                                 kIndexLow, kIndexHigh, kIndexLow);
    const __m512i pair_words = _mm512_set1_epi64(static_cast<long long>(0x0020000100200000u));
    const __m512i bias_words = _mm512_set1_epi16(static_cast<short>(kBiasWord >> 16));
    const __m512i flip = _mm512_set1_epi32(0x8000);
    const __m512i index = _mm512_add_epi16(_mm512_shuffle_epi8(fractions, index_bytes), pair_words);
    return _mm512_xor_si512(_mm512_permutex2var_epi16(window, index, bias_words), flip);
}

// (left, right) four times over, as the frames' elements lie in the mix.
XM_AVX512 inline __m512d left_right(double left, double right) {
    return _mm512_set_pd(right, left, right, left, right, left, right, left);
}

// The first `values` (1 to 32) values of a window.
inline __mmask32 window_mask(int64_t values) {
    return values >= kWideWindowValues ? ~__mmask32{0} : (__mmask32{1} << values) - 1;
}

// The values of a run eight frames at a time, each step through one window
// load, as the plan has laid the lanes out.
class EightFrameReader {
  public:
    XM_AVX512 EightFrameReader(const RunPlan& plan, int direction, const int16_t* data, int64_t readable,
                               uint64_t at)
        : data_(data), readable_(readable), moves_(plan.lane_moves[direction]) {
        const uint64_t lowest = at + plan.lowest_lead[direction];
        index_ = static_cast<int32_t>(static_cast<uint32_t>(lowest >> 32));
        fraction_ = static_cast<uint32_t>(lowest);
        step_index_ = plan.step_index[direction];
        step_fraction_ = plan.step_fraction[direction];
        lanes_ = _mm512_add_epi64(_mm512_set1_epi64(static_cast<long long>(fraction_)),
                                  _mm512_load_si512(plan.lane_offsets[direction]));
    }

    // A step of eight frames of the run; its window stops at the end of the
    // data.
    XM_AVX512 __m512d next() {
        const __m512i fractions = lanes_;
        const int16_t* window = data_ + index_;
        const __m512i values = index_ + kWideWindowValues <= readable_
                                   ? _mm512_loadu_si512(window)
                                   : _mm512_maskz_loadu_epi16(window_mask(readable_ - index_), window);
        advance();
        return biased_values8(window_pairs(values, fractions), fractions);
    }

    // The last step, whose lanes from some frame on hold no frame of the
    // run; their values are never kept. Backward those are the lowest, which
    // may lie below the data: the window then starts at 0, where the run's
    // frames lie at or above.
    XM_AVX512 __m512d last() {
        __m512i fractions = lanes_;
        intptr_t from = index_;
        if (from < 0) {
            const uint64_t moved = static_cast<uint64_t>(-from) << 32;
            fractions = _mm512_sub_epi64(fractions, _mm512_set1_epi64(static_cast<long long>(moved)));
            from = 0;
        }
        const __m512i values = _mm512_maskz_loadu_epi16(window_mask(readable_ - from), data_ + from);
        return biased_values8(window_pairs(values, fractions), fractions);
    }

  private:
    XM_AVX512 void advance() {
        const uint32_t moved = fraction_ + step_fraction_;
        const int carry = moved < fraction_ ? 1 : 0;
        index_ += step_index_ + carry;
        fraction_ = moved;
        lanes_ = _mm512_add_epi64(lanes_, _mm512_load_si512(moves_[carry]));
    }

    const int16_t* data_;
    int64_t readable_;
    const uint64_t (*moves_)[8];
    intptr_t index_;  // of the lowest frame's first value
    uint32_t fraction_;
    intptr_t step_index_;
    uint32_t step_fraction_;
    __m512i lanes_;  // each frame's position above index_
};

// Adds eight frames at a time, as FourFrameAdder does four; the values come
// in the lane order of kLaneFrame.
template <bool kRamp, bool kFused>
class EightFrameAdder {
  public:
    // The plan's constant gains.
    XM_AVX512 EightFrameAdder(float* out, const RunPlan& plan) : out_(out) {
        near_ = _mm512_load_pd(plan.scaled_gains);
        far_ = near_;
        if constexpr (kFused) bias_ = _mm512_load_pd(plan.gain_bias);
    }

    // A ramp's gains, frame k's at gain + k x step.
    XM_AVX512 EightFrameAdder(float* out, const Gains& gains) : out_(out) {
        const __m512d scale = _mm512_set1_pd(static_cast<double>(kFractionScale));
        const __m512d start = _mm512_mul_pd(left_right(gains.left, gains.right), scale);
        const __m512d steps = _mm512_mul_pd(left_right(gains.step_left, gains.step_right), scale);
        near_ = _mm512_add_pd(start, _mm512_mul_pd(_mm512_set_pd(3, 3, 2, 2, 1, 1, 0, 0), steps));
        far_ = _mm512_add_pd(start, _mm512_mul_pd(_mm512_set_pd(7, 7, 6, 6, 5, 5, 4, 4), steps));
        advance_ = _mm512_mul_pd(_mm512_set1_pd(8.0), steps);
    }

    XM_AVX512 void add(__m512d biased) {
        __m512d first;
        __m512d second;
        products(biased, first, second);
        const __m512d a = _mm512_add_pd(_mm512_cvtps_pd(_mm256_loadu_ps(out_)), first);
        const __m512d b = _mm512_add_pd(_mm512_cvtps_pd(_mm256_loadu_ps(out_ + 8)), second);
        _mm256_storeu_ps(out_, _mm512_cvtpd_ps(a));
        _mm256_storeu_ps(out_ + 8, _mm512_cvtpd_ps(b));
        out_ += 16;
        if constexpr (kRamp) {
            near_ = _mm512_add_pd(near_, advance_);
            far_ = _mm512_add_pd(far_, advance_);
        }
    }

    // The run's last `frames` (1 to 7) frames: only their elements are
    // read and written.
    XM_AVX512 void add_last(__m512d biased, int frames) {
        __m512d first;
        __m512d second;
        products(biased, first, second);
        const unsigned elements = 2 * static_cast<unsigned>(frames);
        const __mmask8 near_mask = static_cast<__mmask8>((1u << (elements < 8 ? elements : 8)) - 1);
        const __mmask8 far_mask = static_cast<__mmask8>((1u << (elements > 8 ? elements - 8 : 0)) - 1);
        const __m512d a = _mm512_add_pd(_mm512_cvtps_pd(_mm256_maskz_loadu_ps(near_mask, out_)), first);
        const __m512d b = _mm512_add_pd(_mm512_cvtps_pd(_mm256_maskz_loadu_ps(far_mask, out_ + 8)), second);
        _mm256_mask_storeu_ps(out_, near_mask, _mm512_cvtpd_ps(a));
        _mm256_mask_storeu_ps(out_ + 8, far_mask, _mm512_cvtpd_ps(b));
    }

  private:
    XM_AVX512 void products(__m512d biased, __m512d& first, __m512d& second) const {
        const __m512d v = kFused ? biased : _mm512_sub_pd(biased, _mm512_set1_pd(kBiasedZero));
        const __m512d near_values = _mm512_unpacklo_pd(v, v);
        const __m512d far_values = _mm512_unpackhi_pd(v, v);
        if constexpr (kFused) {
            first = _mm512_fmadd_pd(near_values, near_, bias_);
            second = _mm512_fmadd_pd(far_values, far_, bias_);
        } else {
            first = _mm512_mul_pd(near_values, near_);
            second = _mm512_mul_pd(far_values, far_);
        }
    }

    float* out_;
    __m512d near_;       // gains of the step's frames 0 to 3, left and right
    __m512d far_;        // and of its frames 4 to 7
    __m512d bias_{};     // -kBiasedZero x gains, fused only
    __m512d advance_{};  // 8 x step, ramps only
};

// Adds the whole run. As in the four-frame loops, the values are read three
// steps before they are added, so that the long chain of reading a step
// overlaps the adding of the ones before. One step per turn of the loop:
// the loop's end, which the processor cannot foresee, is then its only
// branch that changes from run to run.
template <bool kRamp, bool kFused>
XM_AVX512 void mix_eight(EightFrameReader& reader, EightFrameAdder<kRamp, kFused>& adder, int32_t frames) {
    const int32_t steps = frames / 8;
    if (steps >= 3) {
        __m512d a = reader.next();
        __m512d b = reader.next();
        __m512d c = reader.next();
        for (int32_t step = 3; step < steps; ++step) {
            const __m512d d = reader.next();
            adder.add(a);
            a = b;
            b = c;
            c = d;
        }
        adder.add(a);
        adder.add(b);
        adder.add(c);
    } else {
        for (int32_t step = 0; step < steps; ++step) adder.add(reader.next());
    }
    if (frames % 8 != 0) adder.add_last(reader.last(), frames % 8);
}

XM_AVX512 void mix_eight_constant(const RunPlan& plan, int direction, float* out, const int16_t* data,
                                  int64_t readable, uint64_t at, int32_t frames) {
    EightFrameReader reader(plan, direction, data, readable, at);
    if (plan.fused) {
        EightFrameAdder<false, true> adder(out, plan);
        mix_eight(reader, adder, frames);
    } else {
        EightFrameAdder<false, false> adder(out, plan);
        mix_eight(reader, adder, frames);
    }
}

XM_AVX512 void mix_eight_ramp(const RunPlan& plan, int direction, float* out, const int16_t* data,
                              int64_t readable, uint64_t at, int32_t frames, Gains& gains) {
    EightFrameReader reader(plan, direction, data, readable, at);
    EightFrameAdder<true, false> adder(out, gains);
    mix_eight(reader, adder, frames);
    gains.left += static_cast<double>(frames) * gains.step_left;
    gains.right += static_cast<double>(frames) * gains.step_right;
}

// The lanes of each direction as the eight-frame loop loads them.
XM_AVX512 void plan_eight_frame_lanes(RunPlan& plan) {
    const __m512i lane_frames = _mm512_load_si512(kLaneFrame);
    for (int direction = 0; direction < 2; ++direction) {
        const bool forward = direction == 1;
        const uint64_t magnitude = interpolation_stride(plan.increment, forward);
        const uint64_t stride = forward ? magnitude : uint64_t{0} - magnitude;
        const __m512i frames = forward ? lane_frames : _mm512_sub_epi64(_mm512_set1_epi64(7), lane_frames);
        _mm512_store_si512(plan.lane_offsets[direction],
                           _mm512_mullo_epi64(_mm512_set1_epi64(static_cast<long long>(magnitude)), frames));
        plan.lowest_lead[direction] = forward ? 0 : 7 * stride;
        const uint64_t step = 8 * stride;
        plan.step_index[direction] = static_cast<int32_t>(static_cast<uint32_t>(step >> 32));
        plan.step_fraction[direction] = static_cast<uint32_t>(step);
        const uint64_t fraction = plan.step_fraction[direction];
        _mm512_store_si512(plan.lane_moves[direction][0],
                           _mm512_set1_epi64(static_cast<long long>(fraction)));
        _mm512_store_si512(plan.lane_moves[direction][1],
                           _mm512_set1_epi64(static_cast<long long>(fraction - (uint64_t{1} << 32))));
        plan.eight_frames[direction] = magnitude <= kWideWindowStrideLimit;
    }
}

// The plan's gains as the eight-frame loop multiplies by them.
XM_AVX512 void plan_eight_frame_gains(RunPlan& plan, double gain_left, double gain_right) {
    const __m512d scaled =
        _mm512_mul_pd(left_right(gain_left, gain_right), _mm512_set1_pd(static_cast<double>(kFractionScale)));
    _mm512_store_pd(plan.scaled_gains, scaled);
    _mm512_store_pd(plan.gain_bias, _mm512_mul_pd(_mm512_set1_pd(-kBiasedZero), scaled));
}

// The eight-frame loops take AVX-512 F, BW, DQ and VL, with the processor's
// and the system's support for the 512-bit registers.
bool detect_avx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") && kAvx2Present;
}

const bool kAvx512Present = detect_avx512();
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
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

// Whether gain x 2^-31 is a double exactly, as the wide loops take it: 0, or
// far above the numbers that scaling would make subnormal.
bool scales_exactly(double gain) {
    constexpr double kLowest = 0x1p-960;
    return gain == 0.0 || std::fabs(gain) >= kLowest;
}

// The mixer's gains and steps are floats' values far from underflow, which
// this answers for with a few operations: every sum is then a whole multiple
// of 2^(e - 23), e being the lower of the two exponents, and the sums below
// 2^(e + 30) are doubles. The bound may round low; one bit is spare. False
// where it cannot tell.
bool float_ramp_sums_exact(double gain, double step, int32_t frames) {
    uint64_t gain_bits;
    uint64_t step_bits;
    std::memcpy(&gain_bits, &gain, sizeof gain_bits);
    std::memcpy(&step_bits, &step, sizeof step_bits);
    const int gain_exponent = static_cast<int>((gain_bits >> 52) & 0x7FF);
    const int step_exponent = static_cast<int>((step_bits >> 52) & 0x7FF);
    // Both floats' values (gain possibly +0), neither near the ends of the range.
    if ((gain_bits & kBelowFloat) != 0 || (step_bits & kBelowFloat) != 0) return false;
    if (step_exponent < 200 || step_exponent > 1800 || gain_exponent > 1800) return false;
    if (gain_bits != 0 && gain_exponent < 200) return false;
    const int lowest = gain_bits == 0 ? step_exponent : std::min(gain_exponent, step_exponent);
    const double bound = std::fabs(gain) + static_cast<double>(frames) * std::fabs(step);
    uint64_t bound_bits;
    std::memcpy(&bound_bits, &bound, sizeof bound_bits);
    return static_cast<int>(bound_bits >> 52) < lowest + 29;
}

template <bool kRamp>
void mix_wide(RunKernel kernel, float* out, const int16_t* data, int64_t readable, uint64_t at,
              uint64_t stride, int32_t frames, Gains& gains) {
    int32_t done = 0;
    // The SIMD loops multiply by gains scaled by 2^-31, which must be exact.
    const bool scaled = scales_exactly(gains.left) && scales_exactly(gains.right) &&
                        (!kRamp || (scales_exactly(gains.step_left) && scales_exactly(gains.step_right)));
#if defined(XM_HAVE_AVX2_KERNEL)
    // The wide loops take ramp gains in closed form, which only exact sums allow.
    const bool closed_form = !kRamp || (ramp_sums_exact(gains.left, gains.step_left, frames) &&
                                        ramp_sums_exact(gains.right, gains.step_right, frames));
    if (kernel >= RunKernel::kAvx2 && scaled && closed_form) {
        done = windows_fit(at, stride, frames, readable)
                   ? mix_avx2_run<WindowReader, kRamp>(out, data, at, stride, frames, gains)
                   : mix_avx2_run<PairReader, kRamp>(out, data, at, stride, frames, gains);
    }
#else
    (void)readable;
#endif
#if defined(__SSE2__)
    // Two of the last three frames (or every pair without AVX2) go two at a time.
    if (kernel != RunKernel::kScalar && scaled && frames - done >= 2) {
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
    if (float_ramp_sums_exact(gain, step, frames)) return true;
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
        case RunKernel::kAvx512:
#if defined(XM_HAVE_AVX2_KERNEL)
            return kAvx512Present;
#else
            return false;
#endif
    }
    return false;
}

// XM_MIXER_KERNEL_LIMIT (0 scalar, 1 SSE2, 2 AVX2) caps the choice in a build made to
// compare whole renders across the loops.
#if !defined(XM_MIXER_KERNEL_LIMIT)
#define XM_MIXER_KERNEL_LIMIT 3
#endif

RunKernel best_run_kernel() {
    if (XM_MIXER_KERNEL_LIMIT >= 3 && run_kernel_available(RunKernel::kAvx512)) return RunKernel::kAvx512;
    if (XM_MIXER_KERNEL_LIMIT >= 2 && run_kernel_available(RunKernel::kAvx2)) return RunKernel::kAvx2;
    if (XM_MIXER_KERNEL_LIMIT >= 1 && run_kernel_available(RunKernel::kSse2)) return RunKernel::kSse2;
    return RunKernel::kScalar;
}

const RunKernel run_kernel = best_run_kernel();

void plan_runs(RunPlan& plan, uint64_t increment, RunKernel kernel) {
    plan.increment = increment;
    plan.kernel = kernel;
    plan.eight_frames[0] = false;
    plan.eight_frames[1] = false;
#if defined(XM_HAVE_AVX2_KERNEL)
    if (kernel == RunKernel::kAvx512) plan_eight_frame_lanes(plan);
#endif
    plan_gains(plan, 0.0, 0.0);
}

void plan_gains(RunPlan& plan, double gain_left, double gain_right) {
    plan.gain_left = gain_left;
    plan.gain_right = gain_right;
    plan.eight_gains = false;
    plan.fused = false;
#if defined(XM_HAVE_AVX2_KERNEL)
    if (plan.kernel == RunKernel::kAvx512) {
        plan.eight_gains = scales_exactly(gain_left) && scales_exactly(gain_right);
        plan.fused = product_fuses(gain_left) && product_fuses(gain_right);
        plan_eight_frame_gains(plan, gain_left, gain_right);
    }
#endif
}

uint64_t mix_constant_run(const RunPlan& plan, float* out, const int16_t* data, int64_t readable,
                          uint64_t position, bool forward, int32_t frames) {
    if (frames <= 0) return position;
    const uint64_t result = position_after(position, plan.increment, forward, frames);
    // Gain 0 adds +0 or -0 to every element, which changes no element's
    // value (at most the sign of a zero, which the PCM does not keep).
    if (plan.gain_left == 0.0 && plan.gain_right == 0.0) return result;
    const uint64_t at = position & ~uint64_t{1};
#if defined(XM_HAVE_AVX2_KERNEL)
    if (plan.eight_gains && plan.eight_frames[forward ? 1 : 0]) {
        mix_eight_constant(plan, forward ? 1 : 0, out, data, readable, at, frames);
        return result;
    }
#endif
    Gains gains{plan.gain_left, plan.gain_right, 0.0, 0.0};
    mix_wide<false>(std::min(plan.kernel, RunKernel::kAvx2), out, data, readable, at,
                    signed_stride(plan.increment, forward), frames, gains);
    return result;
}

uint64_t mix_ramp_run(const RunPlan& plan, float* out, const int16_t* data, int64_t readable,
                      uint64_t position, bool forward, int32_t frames, double& gain_left, double& gain_right,
                      double step_left, double step_right) {
    if (frames <= 0) return position;
    const uint64_t result = position_after(position, plan.increment, forward, frames);
    const uint64_t at = position & ~uint64_t{1};
    Gains gains{gain_left, gain_right, step_left, step_right};
#if defined(XM_HAVE_AVX2_KERNEL)
    // The eight-frame loop, as the four-frame one, takes the ramp's gains
    // in closed form, which only exact sums allow.
    if (plan.eight_frames[forward ? 1 : 0] && scales_exactly(gain_left) && scales_exactly(gain_right) &&
        scales_exactly(step_left) && scales_exactly(step_right) &&
        ramp_sums_exact(gain_left, step_left, frames) && ramp_sums_exact(gain_right, step_right, frames)) {
        mix_eight_ramp(plan, forward ? 1 : 0, out, data, readable, at, frames, gains);
    } else
#endif
    {
        mix_wide<true>(std::min(plan.kernel, RunKernel::kAvx2), out, data, readable, at,
                       signed_stride(plan.increment, forward), frames, gains);
    }
    gain_left = gains.left;
    gain_right = gains.right;
    return result;
}

uint64_t mix_constant_run(float* out, const int16_t* data, int64_t readable, uint64_t position,
                          uint64_t increment, bool forward, int32_t frames, double gain_left,
                          double gain_right, RunKernel kernel) {
    RunPlan plan;
    plan_runs(plan, increment, kernel);
    plan_gains(plan, gain_left, gain_right);
    return mix_constant_run(plan, out, data, readable, position, forward, frames);
}

uint64_t mix_ramp_run(float* out, const int16_t* data, int64_t readable, uint64_t position,
                      uint64_t increment, bool forward, int32_t frames, double& gain_left, double& gain_right,
                      double step_left, double step_right, RunKernel kernel) {
    RunPlan plan;
    plan_runs(plan, increment, kernel);
    return mix_ramp_run(plan, out, data, readable, position, forward, frames, gain_left, gain_right,
                        step_left, step_right);
}

}  // namespace xm
