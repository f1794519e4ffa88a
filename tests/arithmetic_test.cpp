/*
 * Checks round_to_i32 and round_half_even against a table of ties and near ties under four
 * floating-point rounding modes, then round_half_even alone on values that no 32-bit result could
 * hold.
 */
#include "common/arithmetic.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>

namespace xm {
namespace {

// One expected value serves both functions: as it stands for round_to_i32, and widened to double
// for round_half_even.
struct RoundCase {
    double value;
    int32_t rounded;
};

// Ties go to the even neighbour on both sides of zero; everything else to
// the nearer one.
const RoundCase kRoundCases[] = {
    {0.0, 0},
    {-0.0, 0},
    {0.5, 0},
    {1.5, 2},
    {2.5, 2},
    {-0.5, 0},
    {-1.5, -2},
    {-2.5, -2},
    {0.49999999999999994, 0},
    {2.5000000000000004, 3},
    {-3.4999999999999996, -3},
    {-3.5000000000000004, -4},
    {65279.5, 65280},
    {65280.5, 65280},
    {8959.999, 8960},
    {2147483646.5, 2147483646},
    {-2147483647.5, -2147483648},
    {-2147483648.0, INT32_MIN},
};

TEST(RoundToI32, NearestWithTiesToEvenInEveryRoundingMode) {
    for (const int mode : {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (const RoundCase& c : kRoundCases) {
            EXPECT_EQ(round_to_i32(c.value), c.rounded) << c.value << " in mode " << mode;
            EXPECT_EQ(round_half_even(c.value), static_cast<double>(c.rounded))
                << c.value << " in mode " << mode;
        }
    }
    // The rounding mode belongs to the thread, so tests that run later would inherit the last one
    // set here.
    std::fesetround(FE_TONEAREST);
}

// Beyond 32 bits, and the values that come back as they are.
TEST(RoundHalfEven, WideValuesZerosAndNonFiniteValues) {
    const double two_40 = 1099511627776.0;
    EXPECT_EQ(round_half_even(two_40 + 0.5), two_40);
    EXPECT_EQ(round_half_even(two_40 + 1.5), two_40 + 2.0);
    EXPECT_EQ(round_half_even(-two_40 - 2.5), -two_40 - 2.0);
    // This is 2^52 - 0.5, in the highest range where a double still has a half; the tie goes up to
    // the even 2^52.
    EXPECT_EQ(round_half_even(4503599627370495.5), 4503599627370496.0);
    EXPECT_EQ(round_half_even(9007199254740993.0 * 2.0), 9007199254740993.0 * 2.0);
    // Zeros of either sign compare equal, so only the sign bit can show that -0.0 is kept while
    // -0.25 becomes a positive zero.
    EXPECT_TRUE(std::signbit(round_half_even(-0.0)));
    EXPECT_FALSE(std::signbit(round_half_even(-0.25)));
    EXPECT_TRUE(std::isnan(round_half_even(NAN)));
    EXPECT_EQ(round_half_even(-INFINITY), -INFINITY);
}

}  // namespace
}  // namespace xm
