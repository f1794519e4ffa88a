/*
 * Checks how pending update flags on a channel become the increment, volume, panning, targets and
 * position of its voice, and checks the pitch arithmetic of amiga_period and power. The fixture
 * owns a module, a channel and a sample, but the voices lie in the shared process_engine, so they
 * are rebuilt before each test. A test sets its inputs, runs an update with chosen flags and reads
 * the voice; inputs persist from one case of a loop to the next. Several expected numbers sit
 * where rounding, truncation and clamping give different results. The power tests use no fixture
 * and compare doubles exactly or by neighbouring values.
 */
#include "sequencer/voice_update.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "loader/module.h"
#include "mixer/voice.h"
#include "player/engine.h"
#include "sequencer/channel.h"

namespace xm {
namespace {

constexpr int32_t kRate = 44100;

// Values per output frame in 32.32, with the remainder cut off. The frequency is a whole number of
// Hz and must stay below 2^32, or the shift loses its top bits.
uint64_t increment_for(uint64_t frequency) { return (frequency << 32) / kRate; }

class VoiceUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        process_engine.mixer.mix_rate = kRate;
        // Other tests leave their voices in process_engine. Voice{} wipes the index too, so it has
        // to be written back for each slot.
        for (int i = 0; i < kVoiceTableSize; ++i) {
            process_engine.mixer.voices[i] = Voice{};
            process_engine.mixer.voices[i].index = i;
        }
        // Neutral settings: 64 and 65536 are full scale for the volume factors, and a panning
        // envelope of 32 leaves the panning as it is. A test can then change one input and see its
        // effect alone.
        module.flags = kFlagLinearFrequencies;
        module.sequencer = &process_engine.sequencer;
        module.global_volume = 64;
        channel.voice = &process_engine.mixer.voices[5];
        channel.volume = 64;
        channel.vol_env_value = 64;
        channel.pan_env_value = 32;
        channel.fadeout_volume = 65536;
        channel.panning = 128;
        sample.length = 4000;
        sample.loop_start = 1000;
        sample.loop_length = 1000;
    }

    // Runs update_voice with only the given flags pending.
    void update(uint8_t flags) {
        channel.update_flags = flags;
        update_voice(channel, sample, module);
    }

    // Returns whatever increment the voice holds afterwards, so an update that changes nothing
    // gives back the old one. The flags, period and offset stay set for later calls in the same
    // test.
    uint64_t increment_at(int32_t period, int32_t period_offset, bool linear) {
        module.flags = linear ? kFlagLinearFrequencies : 0;
        channel.period = period;
        channel.period_offset = period_offset;
        update(UPDATE_FREQUENCY);
        return channel.voice->increment;
    }

    Module module{};
    Channel channel{};
    Sample sample{};
};

// An octave is 768 units and 4608 stands for 8363 Hz. The offset is taken off the period: 5376 -
// 768 = 4608. Frequencies round to the nearest whole Hz: 7680 lies four octaves down, and 8363 /
// 16 = 522.7 gives 523.
TEST_F(VoiceUpdate, LinearPeriodsGiveTheirFrequencies) {
    struct Case {
        int32_t period;
        int32_t offset;
        uint64_t frequency;
    };
    for (Case c : {Case{4608, 0, 8363}, Case{3840, 0, 16726}, Case{7680, 0, 523}, Case{5376, 768, 8363},
                   Case{4608, 768, 16726}}) {
        EXPECT_EQ(increment_at(c.period, c.offset, true), increment_for(c.frequency)) << c.period;
    }
    // The other expectations go through increment_for, so this literal checks that helper as well:
    // 8363 / 44100 = 0.1896 values per frame, times 2^32.
    EXPECT_EQ(increment_at(4608, 0, true), 814485521u);  // 8363 Hz, integer part 0
}

// Here the offset is added to the period, and the quotient is cut rather than rounded: 14317056 /
// 1712 = 8362.8 gives 8362, and 14317056 / (1712 + 1712) = 4181.4 gives 4181.
TEST_F(VoiceUpdate, AmigaPeriodsDivideTheClock) {
    struct Case {
        int32_t period;
        int32_t offset;
        uint64_t frequency;
    };
    for (Case c : {Case{1712, 0, 8362}, Case{1712, 1712, 4181}, Case{856, 0, 16725}, Case{1000, 712, 8362}}) {
        EXPECT_EQ(increment_at(c.period, c.offset, false), increment_for(c.frequency)) << c.period;
    }
}

TEST_F(VoiceUpdate, FrequenciesBelow100HzPlayAt100Hz) {
    EXPECT_EQ(increment_at(30000, 0, true), increment_for(100));    // about 1e-6 Hz
    EXPECT_EQ(increment_at(200000, 0, false), increment_for(100));  // 71 Hz
    EXPECT_EQ(increment_at(-5, 0, false), increment_for(100));      // a negative frequency
    EXPECT_EQ(increment_at(10, -20, false), increment_for(100));
}

// The limit is 256 x 44100 - 1 = 11289599 Hz, which keeps a frame's step below 256 values.
// Converting an infinite or too large double to an integer is undefined in C++, so the limit must
// act before any such conversion. Period 2 gives 7158528 Hz, below the limit, and passes
// unchanged.
TEST_F(VoiceUpdate, FrequenciesAtOrAbove256TimesTheRateAreHeldJustBelow) {
    const uint64_t highest = increment_for(256 * kRate - 1);
    EXPECT_LT(highest, uint64_t{256} << 32);
    EXPECT_EQ(increment_at(-100000, 0, true), highest);      // far beyond the double range of interest
    EXPECT_EQ(increment_at(-2000000000, 0, true), highest);  // 2^x overflows to infinity
    EXPECT_EQ(increment_at(1, 0, false), highest);           // 14317056 Hz
    EXPECT_EQ(increment_at(2, 0, false), increment_for(7158528));
}

// A sum of zero would divide by zero with Amiga periods; linear periods keep the increment as
// well. The flag still has to be cleared.
TEST_F(VoiceUpdate, PeriodSumOfZeroKeepsTheIncrement) {
    for (bool linear : {true, false}) {
        channel.voice->increment = 12345;
        EXPECT_EQ(increment_at(100, -100, linear), 12345u);
        EXPECT_EQ(channel.update_flags, 0);
    }
}

TEST_F(VoiceUpdate, WithoutAnOutputRateTheIncrementIsKept) {
    // A rate of zero would be the divisor of the increment. SetUp puts the rate back for the next
    // test.
    process_engine.mixer.mix_rate = 0;
    channel.voice->increment = 777;
    EXPECT_EQ(increment_at(4608, 0, true), 777u);
    EXPECT_EQ(increment_at(1712, 0, false), 777u);
}

// The targets fit volume x panning / 255 for the left and volume x (255 - panning) / 255 for the
// right, both cut: at 128 these are 64.25 and 63.75, so 64 and 63, which add up to one less than
// the volume.
TEST_F(VoiceUpdate, FullVolumeIs128SplitByTheVoicesPanning) {
    struct Case {
        int32_t voice_panning;
        int32_t left;
        int32_t right;
    };
    for (Case c : {Case{128, 64, 63}, Case{255, 128, 0}, Case{0, 0, 128}}) {
        channel.voice->panning = c.voice_panning;
        channel.panning = 17;  // the channel's panning is not used here
        update(UPDATE_VOLUME);
        EXPECT_EQ(channel.voice->volume, 128);
        EXPECT_EQ(channel.voice->target_left, c.left) << c.voice_panning;
        EXPECT_EQ(channel.voice->target_right, c.right) << c.voice_panning;
    }
}

// The expected values fit (volume + offset) x 255 / 128, scaled by envelope / 64, fadeout / 65536
// and global / 64. The ties show the rounding: 127.5 goes up to 128 but 382.5 goes down to 382.
// Cutting would give 127, and rounding halves up would give 383.
TEST_F(VoiceUpdate, VolumeIsTheExactProductRoundedToEven) {
    struct Case {
        int32_t volume;
        int32_t offset;
        int32_t envelope;
        int32_t fadeout;
        int32_t global;
        int32_t expected;
    };
    for (Case c : {
             Case{64, 0, 64, 65536, 64, 128},   // 127.5
             Case{192, 0, 64, 65536, 64, 382},  // 382.5
             Case{32, 0, 64, 65536, 64, 64},    // 63.75
             Case{40, 24, 64, 65536, 64, 128},  // the offset counts
             Case{40, -40, 64, 65536, 64, 0},
             Case{64, 0, 32, 32768, 64, 32},  // 31.875
             Case{64, 0, 64, 65536, 0, 0},
             Case{1, 0, 1, 1, 1, 0},
         }) {
        channel.volume = c.volume;
        channel.volume_offset = c.offset;
        channel.vol_env_value = c.envelope;
        channel.fadeout_volume = c.fadeout;
        module.global_volume = c.global;
        update(UPDATE_VOLUME);
        EXPECT_EQ(channel.voice->volume, c.expected) << c.volume << " " << c.envelope;
    }
}

// The table fits a shift of (envelope - 32) x depth, where depth is (128 - |panning - 128|) / 32
// cut to a whole number. For 100 and 40 that is 8 x 3 = 24, giving 124; for 200 and 20 it is -12 x
// 1, giving 188. At the edges the depth is 0, so the envelope has no effect. Results outside
// 0..255 are clamped: 128 with envelope 64 reaches 256 and becomes 255.
TEST_F(VoiceUpdate, PanningEnvelopeMovesThePanningWithinItsRange) {
    struct Case {
        int32_t panning;
        int32_t envelope;
        int32_t expected;
    };
    for (Case c : {Case{128, 0, 0}, Case{128, 64, 255}, Case{128, 32, 128}, Case{0, 0, 0}, Case{0, 64, 0},
                   Case{255, 0, 255}, Case{255, 64, 255}, Case{100, 40, 124}, Case{200, 20, 188},
                   Case{-40, 64, 0}, Case{300, 0, 255}}) {
        channel.panning = c.panning;
        channel.pan_env_value = c.envelope;
        update(UPDATE_PANNING);
        EXPECT_EQ(channel.voice->panning, c.expected) << c.panning << " " << c.envelope;
    }
}

TEST_F(VoiceUpdate, FinalPanningOf255IsAllLeftAnd0AllRight) {
    struct Case {
        int32_t panning;
        int32_t left;
        int32_t right;
    };
    // Set directly, because a panning update alone does not recompute the volume from the channel.
    channel.voice->volume = 128;
    for (Case c : {Case{255, 128, 0}, Case{0, 0, 128}, Case{128, 64, 63}}) {
        channel.panning = c.panning;
        update(UPDATE_PANNING);
        EXPECT_EQ(channel.voice->target_left, c.left) << c.panning;
        EXPECT_EQ(channel.voice->target_right, c.right) << c.panning;
    }
}

// The voice starts with volume 0 and panning 0. Targets of 128 and 0 need both new values, so the
// split has to be made again after the panning has changed.
TEST_F(VoiceUpdate, PanningStepUsesTheVolumeJustComputed) {
    channel.voice->panning = 0;
    channel.panning = 255;
    update(UPDATE_VOLUME | UPDATE_PANNING);
    EXPECT_EQ(channel.voice->volume, 128);
    EXPECT_EQ(channel.voice->panning, 255);
    EXPECT_EQ(channel.voice->target_left, 128);
    EXPECT_EQ(channel.voice->target_right, 0);
}

TEST_F(VoiceUpdate, NoteStartOnASoundingVoiceMovesTheOldNoteToThePair) {
    Sample old_sample{};
    // This reference stays on slot 5 after the update points channel.voice elsewhere, so it goes
    // on showing the old note.
    Voice& five = process_engine.mixer.voices[5];
    five.sample = &old_sample;
    five.volume = 100;
    five.panning = 40;
    // The split of volume 100 at panning 40, cut: 100 x 40 / 255 = 15.7 and 100 x 215 / 255 =
    // 84.3.
    five.target_left = 15;
    five.target_right = 84;
    five.position_int = 777;
    five.increment = 999;
    five.current_left = 1000;
    update(UPDATE_TRIGGER);

    // The pair of voice 5 lies 32 slots further on. It takes over the old note's settings but must
    // keep its own index.
    Voice& pair = process_engine.mixer.voices[37];
    EXPECT_EQ(channel.voice, &pair);
    EXPECT_EQ(pair.index, 37);
    EXPECT_EQ(pair.sample, &sample);
    EXPECT_EQ(pair.position_int, 0);
    EXPECT_EQ(pair.direction, kDirectionForward);
    EXPECT_EQ(pair.current_left, 0);
    // Until a volume, panning or frequency update, the new note keeps the old one's settings.
    EXPECT_EQ(pair.volume, 100);
    EXPECT_EQ(pair.panning, 40);
    EXPECT_EQ(pair.target_left, 15);
    EXPECT_EQ(pair.target_right, 84);
    EXPECT_EQ(pair.increment, 999u);

    // The old note fades out over one ramp and goes on playing silently.
    EXPECT_EQ(five.index, 5);
    EXPECT_EQ(five.sample, &old_sample);
    EXPECT_EQ(five.volume, 0);
    EXPECT_EQ(five.target_left, 0);
    EXPECT_EQ(five.target_right, 0);
    EXPECT_EQ(five.position_int, 777);
    EXPECT_EQ(five.current_left, 1000);

    // The two voices take turns. Voice 37 has a sample now, so the next start goes back to 5, even
    // though 5 still holds the old note's sample.
    update(UPDATE_TRIGGER);
    EXPECT_EQ(channel.voice, &process_engine.mixer.voices[5]);
    EXPECT_EQ(process_engine.mixer.voices[5].index, 5);
    EXPECT_EQ(process_engine.mixer.voices[37].target_left, 0);
}

// A voice without a sample has nothing to fade out, so the note starts in place and the pair is
// left untouched.
TEST_F(VoiceUpdate, NoteStartOnASilentVoiceStaysThere) {
    Voice& five = process_engine.mixer.voices[5];
    five.position_int = 50;
    five.position_frac = 7;
    five.direction = kDirectionBackward;
    five.ramp_remaining = 9;
    five.current_right = 300;
    update(UPDATE_TRIGGER);
    EXPECT_EQ(channel.voice, &five);
    EXPECT_EQ(five.sample, &sample);
    EXPECT_EQ(five.position_int, 0);
    EXPECT_EQ(five.position_frac, 0u);
    EXPECT_EQ(five.direction, kDirectionForward);
    EXPECT_EQ(five.ramp_remaining, 0);
    EXPECT_EQ(five.current_right, 0);
    EXPECT_EQ(process_engine.mixer.voices[37].sample, nullptr);
}

TEST_F(VoiceUpdate, StartOffsetIsUsedOnlyBeforeTheLoopEnd) {
    // An offset of 3000 lies within the sample's length of 4000 but past the loop end, so play
    // starts at 0. 0x80000000 would turn negative as a signed position and also falls back to 0.
    struct Case {
        uint32_t offset;
        int32_t position;
    };
    // The sample's loop ends at 2000.
    for (Case c : {Case{3000, 0}, Case{2000, 0}, Case{1999, 1999}, Case{1500, 1500}, Case{0x80000000u, 0}}) {
        // Without this the voice would still be sounding from the case before, and the start would
        // move to the pair.
        channel.voice->sample = nullptr;
        channel.voice->start_offset = c.offset;
        update(UPDATE_TRIGGER);
        EXPECT_EQ(channel.voice->position_int, c.position) << c.offset;
        // The offset is used up by the start, even when it was refused, so it cannot leak into a
        // later note.
        EXPECT_EQ(channel.voice->start_offset, 0u);
    }
}

TEST_F(VoiceUpdate, PositionResetRestartsForwardAndKeepsTheRest) {
    Voice& five = process_engine.mixer.voices[5];
    five.sample = &sample;
    five.position_int = 1500;
    five.position_frac = 123;
    // A pending offset is dropped by the reset: play resumes at 0, not at 256.
    five.start_offset = 256;
    five.direction = kDirectionBackward;
    five.increment = 4242;
    five.volume = 77;
    update(UPDATE_RESET_POSITION);
    EXPECT_EQ(channel.voice, &five);
    EXPECT_EQ(five.position_int, 0);
    EXPECT_EQ(five.position_frac, 0u);
    EXPECT_EQ(five.start_offset, 0u);
    EXPECT_EQ(five.direction, kDirectionForward);
    EXPECT_EQ(five.sample, &sample);
    EXPECT_EQ(five.increment, 4242u);
    EXPECT_EQ(five.volume, 77);
}

// A note spans 128 finetune units, and the table fits straight lines between the rounded periods
// of neighbouring notes. Notes 48 and 49 have 1712 and 1616, so finetune 64 gives 1712 - 48 =
// 1664, where a true power would give 1663. The step is cut toward the note's own period: note 60
// at -30 is 856 + 51 x 30 / 128 = 867. For note 0, -64 uses the step to note 1 in reverse: 27392 +
// 768 = 28160.
TEST(AmigaPeriod, NotesAndFinetunes) {
    struct Case {
        int32_t note;
        int32_t finetune;
        int32_t period;
    };
    for (Case c :
         {Case{48, 0, 1712}, Case{48, 64, 1664}, Case{48, -64, 1763}, Case{0, -64, 28160}, Case{0, 0, 27392},
          Case{12, 0, 13696}, Case{60, 0, 856}, Case{132, 0, 13}, Case{48, 127, 1617}, Case{48, -128, 1814},
          Case{95, -1, 113}, Case{0, 127, 25868}, Case{60, -30, 867}}) {
        EXPECT_EQ(amiga_period(c.note, c.finetune), c.period) << c.note << " " << c.finetune;
    }
}

TEST(AmigaPeriod, EachOctaveDoublesThePeriod) {
    // These periods are 13.375 x 2^k and whole numbers here, from 27392 at note 0 to 214 at note
    // 84. At note 108 the value would be 53.5, and rounding would break the exact doubling.
    for (int32_t note = 12; note < 96; note += 12) {
        EXPECT_EQ(amiga_period(note - 12, 0), 2 * amiga_period(note, 0)) << note;
    }
}

TEST(Power, ExactPowersAndSquareRoots) {
    struct Case {
        double exponent;
        double result;
    };
    for (Case c : {Case{0.0, 1.0}, Case{1.0, 2.0}, Case{-1.0, 0.5}, Case{10.0, 1024.0}, Case{-30.0, 0x1p-30},
                   Case{1000.0, 0x1p1000}, Case{0.5, std::sqrt(2.0)}, Case{-0.5, std::sqrt(0.5)},
                   Case{7.5, 128.0 * std::sqrt(2.0)}, Case{-3.5, std::sqrt(2.0) / 16.0}}) {
        EXPECT_EQ(power(2.0, c.exponent), c.result) << c.exponent;
    }
    // Doubles end just below 2^1024 and their smallest positive value is 2^-1074, so these
    // exponents must give infinity and zero.
    EXPECT_EQ(power(2.0, 5000.0), HUGE_VAL);
    EXPECT_EQ(power(2.0, -5000.0), 0.0);
}

// The reference is the platform's long double exp2 rounded to double, used
// only where it lies clearly away from a midpoint between two doubles; the
// library's double exp2 is off by one unit in the last place now and then.
bool reference_power(double z, double& nearest) {
    long double exact = std::exp2l(static_cast<long double>(z));
    nearest = static_cast<double>(exact);
    // The neighbour on the side where the exact value lies; the rounding decision falls at the
    // midpoint between the two. Within 2^-60 of it, relative to the value, the long double's own
    // error could tip that decision, so the caller must skip the exponent.
    double other = exact > nearest ? std::nextafter(nearest, HUGE_VAL) : std::nextafter(nearest, -HUGE_VAL);
    long double midpoint = (static_cast<long double>(nearest) + other) / 2;
    return std::fabs(exact - midpoint) > std::fabs(exact) * 0x1p-60L;
}

TEST(Power, IsTheCorrectlyRoundedPowerOfTwo) {
    // With a long double no wider than a double, the reference would be no more exact than the
    // double exp2 itself.
    if (std::numeric_limits<long double>::digits < 64) GTEST_SKIP() << "no extended long double here";
    // 1/768 and 1/12 rounded to single precision and then widened, so the exponents below are
    // slightly off the exact fractions.
    const double linear_step = static_cast<double>(0.0013020833721384406f);
    const double semitone = static_cast<double>(0.0833333358168602f);
    std::vector<double> exponents;
    for (int64_t units = -40000; units <= 40000; ++units)
        exponents.push_back(static_cast<double>(units) * linear_step);
    for (int64_t note = -300; note <= 600; ++note)
        exponents.push_back(static_cast<double>(132 - note) * semitone);
    // The fixed seed repeats the same exponents on every run of a build, so a failure can be
    // reproduced.
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> spread(-60.0, 60.0);
    for (int i = 0; i < 300000; ++i) exponents.push_back(spread(random));
    for (double z : exponents) {
        double expected;
        if (!reference_power(z, expected)) continue;  // too close to a midpoint to tell
        ASSERT_EQ(power(2.0, z), expected) << std::hexfloat << z;
    }
}

// The results are literals, so these cases still check power where the test above is skipped.
TEST(Power, WhereTheLibraryExp2MissesTheNearestDouble) {
    // Checked by hand with 80-digit decimal arithmetic.
    struct Case {
        double exponent;
        double result;
    };
    for (Case c :
         {Case{-0x1.8b5aab7058p+5, 0x1.7edfddf331a7fp-50}, Case{-0x1.7cf800be7cp+5, 0x1.4ce4060b61eadp-48},
          Case{-0x1.07314ebd4131p+2, 0x1.d9a12eee223f1p-5}, Case{0x1.008de63a4b14p+4, 0x1.0638c2c4f6507p+16},
          Case{0x1.746617414597ap+5, 0x1.76c447e7db294p+46}}) {
        EXPECT_EQ(power(2.0, c.exponent), c.result) << std::hexfloat << c.exponent;
    }
}

TEST(Power, StaysWithinOneUnitOfTheLibraryExp2) {
    std::mt19937_64 random(777);
    // Up to 1000 either way the results stay normal doubles with full precision. This covers far
    // larger exponents than the reference test and needs no extended long double.
    std::uniform_real_distribution<double> spread(-1000.0, 1000.0);
    for (int i = 0; i < 200000; ++i) {
        double z = spread(random);
        double library = std::exp2(z);
        double own = power(2.0, z);
        ASSERT_TRUE(own == library || own == std::nextafter(library, HUGE_VAL) ||
                    own == std::nextafter(library, -HUGE_VAL))
            << std::hexfloat << z;
    }
}

// No linear frequency or Amiga period that a song can reach lies so close to
// a rounding tie that a last-bit difference in the power could change it.
TEST(Power, PitchRoundingsStayClearOfTies) {
    const double linear_step = static_cast<double>(0.0013020833721384406f);
    const double semitone = static_cast<double>(0.0833333358168602f);
    for (int64_t units = -12000; units <= 12000; ++units) {
        double f = 8363.0 * power(2.0, static_cast<double>(units) * linear_step);
        // Beyond this the frequency is held at its limit, so its rounding no longer matters. That
        // happens near 7986 units, where 2^10.4 x 8363 passes 11289600.
        if (f > 256.0 * kRate) break;
        // The distance of f from the nearest half. A last-bit error in the power is at most about
        // f x 2^-52, so this margin is some 4096 times wider.
        ASSERT_GT(std::fabs(f - std::floor(f) - 0.5), f * 0x1p-40) << units;
    }
    // Whole notes are enough, since finetuned periods are interpolated from their rounded periods.
    // 13.375 is the unrounded period of note 132; note 48 lies seven octaves lower, at 13.375 x
    // 128 = 1712.
    for (int64_t note = 0; note <= 300; ++note) {
        double period = 13.375 * power(2.0, static_cast<double>(132 - note) * semitone);
        ASSERT_GT(std::fabs(period - std::floor(period) - 0.5), period * 0x1p-40) << note;
    }
}

}  // namespace
}  // namespace xm
