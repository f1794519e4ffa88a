// base^exponent for the pitch formulas. The platform's exp2 and pow differ
// between C libraries in the last bit, and a frequency or a period rounded to
// an integer can depend on that bit; so 2^z is computed here from plain IEEE
// double additions, multiplications and divisions, with double-double
// intermediates, and comes out as the correctly rounded double on every
// platform.
#include <cmath>

#include "common/arithmetic.h"
#include "sequencer/voice_update.h"

namespace xm {

namespace {

// An unevaluated sum hi + lo with |lo| at most half an ulp of hi.
struct DoubleDouble {
    double hi;
    double lo;
};

// hi + lo = a + b exactly, given |a| >= |b| or a == 0.
DoubleDouble fast_two_sum(double a, double b) {
    double s = a + b;
    return {s, b - (s - a)};
}

// hi + lo = a + b exactly, for any order of magnitude.
DoubleDouble two_sum(double a, double b) {
    double s = a + b;
    double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// Splits a into two halves of 26 bits each (Dekker), so that products of
// halves are exact without a fused multiply-add.
void split(double a, double& high, double& low) {
    constexpr double kSplitter = 134217729.0;  // 2^27 + 1
    double t = kSplitter * a;
    high = t - (t - a);
    low = a - high;
}

// hi + lo = a * b exactly (no overflow for the magnitudes used here).
DoubleDouble two_product(double a, double b) {
    double p = a * b;
    double a_high, a_low, b_high, b_low;
    split(a, a_high, a_low);
    split(b, b_high, b_low);
    double error = ((a_high * b_high - p) + a_high * b_low + a_low * b_high) + a_low * b_low;
    return {p, error};
}

DoubleDouble add(DoubleDouble a, DoubleDouble b) {
    DoubleDouble s = two_sum(a.hi, b.hi);
    DoubleDouble t = two_sum(a.lo, b.lo);
    s.lo += t.hi;
    s = fast_two_sum(s.hi, s.lo);
    s.lo += t.lo;
    return fast_two_sum(s.hi, s.lo);
}

DoubleDouble multiply(DoubleDouble a, DoubleDouble b) {
    DoubleDouble p = two_product(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return fast_two_sum(p.hi, p.lo);
}

DoubleDouble divide(DoubleDouble a, double b) {
    double q = a.hi / b;
    DoubleDouble p = two_product(q, b);
    double r = ((a.hi - p.hi) - p.lo + a.lo) / b;
    return fast_two_sum(q, r);
}

// ln 2 as a double-double: the double nearest to it and the rest.
constexpr DoubleDouble kLn2 = {0.6931471805599453094172321, 2.319046813846299558417771e-17};

// Terms of the exponential series: for |t| <= ln(2) / 2 the term after the
// last one is below 2^-120 of the sum.
constexpr int kSeriesTerms = 27;

// 2^r for |r| <= 1/2, as a double-double accurate to far below half an ulp.
DoubleDouble exp2_reduced(double r) {
    DoubleDouble t = multiply(kLn2, DoubleDouble{r, 0.0});
    // Horner form of 1 + t (1 + t/2 (1 + t/3 (...))).
    DoubleDouble sum = {1.0, 0.0};
    for (int k = kSeriesTerms; k >= 1; --k) {
        sum = add(DoubleDouble{1.0, 0.0}, divide(multiply(sum, t), static_cast<double>(k)));
    }
    return sum;
}

// Beyond these exponents the result is infinite or zero in double anyway.
constexpr double kLargestExponent = 2000.0;

}  // namespace

double power(double base, double exponent) {
    // Only base 2 is ever used; log2 of it is exactly 1, and any other base
    // goes through the platform's log2.
    double z = base == 2.0 ? exponent : exponent * std::log2(base);
    if (std::isnan(z)) return z;
    if (z > kLargestExponent) return HUGE_VAL;
    if (z < -kLargestExponent) return 0.0;
    double n = round_half_even(z);
    DoubleDouble fraction = exp2_reduced(z - n);  // z - n is exact
    // The normalised hi is the double nearest to hi + lo; scaling by 2^n is exact.
    return std::ldexp(fraction.hi, static_cast<int>(n));
}

}  // namespace xm
