#include "mixer/voice_mixer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "loader/module.h"
#include "mixer/voice.h"
#include "player/engine.h"

namespace xm {
namespace {

constexpr uint64_t kOne = uint64_t{1} << 32;  // 1.0 in 32.32
constexpr double kInv255 = static_cast<double>(0.003921568859368563f);

// A sample whose data holds exactly length + 8 values, as the loader makes
// it, so that a sanitizer sees any read outside.
struct TestSample {
    std::vector<int16_t> values;
    Sample sample{};

    TestSample(std::vector<int16_t> data, uint8_t loop_mode, uint32_t loop_start, uint32_t loop_length) {
        values = std::move(data);
        sample.length = static_cast<uint32_t>(values.size());
        values.resize(values.size() + kSampleSlack, 0);
        sample.data = values.data();
        sample.loop_mode = loop_mode;
        sample.loop_start = loop_start;
        sample.loop_length = loop_length;
        const uint32_t end = loop_end(sample);
        if (loop_mode == kLoopForward) values[end] = values[loop_start];
        if (loop_mode == kLoopPingPong) values[end] = values[end - 1];
    }
};

TestSample no_loop(std::vector<int16_t> data) {
    const auto length = static_cast<uint32_t>(data.size());
    return TestSample(std::move(data), kLoopNone, 0, length);
}

std::vector<int16_t> constant(int16_t value, size_t length) { return std::vector<int16_t>(length, value); }

class VoiceMixer : public ::testing::Test {
  protected:
    void SetUp() override { mixer_init(process_engine.mixer, 44100); }

    // A sounding voice whose volumes have settled on its targets (no ramp).
    static Voice& settled(int index, const Sample& sample, uint64_t position, uint64_t increment,
                          int32_t left, int32_t right, int32_t direction = kDirectionForward) {
        Voice& voice = process_engine.mixer.voices[index];
        voice.sample = &sample;
        voice.position_int = static_cast<int32_t>(position >> 32);
        voice.position_frac = static_cast<uint32_t>(position);
        voice.increment = increment;
        voice.direction = direction;
        voice.target_left = voice.ramp_target_left = left;
        voice.target_right = voice.ramp_target_right = right;
        voice.current_left = left * 256;
        voice.current_right = right * 256;
        return voice;
    }

    // A voice right after a note start: silent, ramping toward its targets.
    static Voice& note_started(int index, const Sample& sample, uint64_t increment, int32_t left,
                               int32_t right) {
        Voice& voice = settled(index, sample, 0, increment, left, right);
        voice.current_left = voice.current_right = 0;
        voice.ramp_remaining = 0;
        return voice;
    }

    static std::vector<float> mix(int32_t frames) {
        std::vector<float> out(2 * static_cast<size_t>(frames), 0.0f);
        mix_voices(process_engine.mixer, out.data(), frames);
        return out;
    }
};

uint64_t position_of(const Voice& voice) {
    return uint64_t{static_cast<uint32_t>(voice.position_int)} << 32 | voice.position_frac;
}

TEST_F(VoiceMixer, InitSetsRampConstantsAndResetsEveryVoice) {
    std::memset(static_cast<void*>(process_engine.mixer.voices), 0x5A, sizeof process_engine.mixer.voices);
    mixer_init(process_engine.mixer, 44100);
    EXPECT_EQ(process_engine.mixer.mix_rate, 44100);
    EXPECT_EQ(process_engine.mixer.ramp_length, 128);
    EXPECT_EQ(process_engine.mixer.ramp_length_inverse, 0.0078125f);
    for (int i = 0; i < kVoiceTableSize; ++i) {
        Voice expected{};
        expected.index = i;
        expected.increment = kOne;
        EXPECT_EQ(std::memcmp(&process_engine.mixer.voices[i], &expected, sizeof(Voice)), 0) << "voice " << i;
    }
}

TEST_F(VoiceMixer, RampLengthFollowsTheRate) {
    struct Case {
        int32_t rate;
        int32_t length;
    };
    for (Case c : {Case{48000, 139}, Case{22050, 64}, Case{88200, 256}, Case{8000, 23}}) {
        mixer_init(process_engine.mixer, c.rate);
        EXPECT_EQ(process_engine.mixer.mix_rate, c.rate);
        EXPECT_EQ(process_engine.mixer.ramp_length, c.length) << c.rate;
        EXPECT_EQ(process_engine.mixer.ramp_length_inverse, 1.0f / static_cast<float>(c.length)) << c.rate;
    }
}

TEST_F(VoiceMixer, FramesBelowOneTouchNeitherBufferNorVoices) {
    TestSample sample = no_loop(constant(1000, 64));
    note_started(0, sample.sample, kOne, 255, 0);
    settled(40, sample.sample, 3 * kOne, kOne / 2, 10, 20);
    std::vector<uint8_t> voices_before(sizeof process_engine.mixer.voices);
    std::memcpy(voices_before.data(), process_engine.mixer.voices, sizeof process_engine.mixer.voices);
    for (int32_t frames : {0, -1, -1000}) {
        std::vector<float> out(16, 7.0f);
        mix_voices(process_engine.mixer, out.data(), frames);
        EXPECT_EQ(out, std::vector<float>(16, 7.0f)) << frames;
        EXPECT_EQ(std::memcmp(voices_before.data(), process_engine.mixer.voices,
                              sizeof process_engine.mixer.voices),
                  0)
            << frames;
    }
}

TEST_F(VoiceMixer, OnlyVoicesWithASampleAmongTheFirst64AreMixed) {
    TestSample sample = no_loop(constant(1000, 64));
    settled(63, sample.sample, 0, kOne, 255, 0);
    settled(64, sample.sample, 0, kOne, 0, 255);
    process_engine.mixer.voices[5].target_left = 255;  // no sample: skipped
    const std::vector<float> out = mix(4);
    for (int frame = 0; frame < 4; ++frame) {
        EXPECT_EQ(out[2 * frame], 1000.0f);
        EXPECT_EQ(out[2 * frame + 1], 0.0f);
    }
    EXPECT_EQ(process_engine.mixer.voices[63].position_int, 4);
    EXPECT_EQ(process_engine.mixer.voices[64].position_int, 0);
    EXPECT_EQ(process_engine.mixer.voices[5].position_int, 0);
}

TEST_F(VoiceMixer, SettledFullVolumePassesValuesUnchangedAndAddsToTheBuffer) {
    // 255 x (1/255 in single precision) rounds to exactly 1.0 as a float.
    TestSample sample = no_loop(constant(1000, 64));
    settled(0, sample.sample, 0, kOne, 255, 0);
    settled(1, sample.sample, 0, kOne, 0, 255);
    std::vector<float> out(10, 0.5f);
    mix_voices(process_engine.mixer, out.data(), 5);
    EXPECT_EQ(out, std::vector<float>(10, 1000.5f));
}

TEST_F(VoiceMixer, InterpolatesLinearlyAndIgnoresTheFractionsLowestBit) {
    TestSample sample = no_loop({0, 1000, 3000, 3000, -3000, 0});
    struct Case {
        uint64_t position;
        float left;
    };
    const Case cases[] = {
        {kOne / 2, 500.0f},                     // half-way between 0 and 1000
        {kOne / 2 + 1, 500.0f},                 // the lowest bit does not count
        {kOne / 4, 250.0f},                     //
        {kOne + kOne / 4, 1500.0f},             // 1000 + 0.25 x 2000
        {3 * kOne + 3 * (kOne / 4), -1500.0f},  // 3000 + 0.75 x -6000
        {2 * kOne, 3000.0f},                    // fraction 0: the value itself
    };
    for (const Case& c : cases) {
        mixer_init(process_engine.mixer, 44100);
        settled(0, sample.sample, c.position, 0, 255, 255);
        const std::vector<float> out = mix(1);
        EXPECT_EQ(out[0], c.left) << c.position;
        EXPECT_EQ(out[1], c.left) << c.position;
    }
}

TEST_F(VoiceMixer, ConstantGainIsTheTargetTimesTheSinglePrecisionInverseOf255) {
    TestSample sample = no_loop(constant(1000, 64));
    settled(0, sample.sample, 0, kOne, 128, 64);
    const std::vector<float> out = mix(5);
    const double left_gain = static_cast<float>(128 * kInv255);
    const double right_gain = static_cast<float>(64 * kInv255);
    for (int frame = 0; frame < 5; ++frame) {
        // Odd run length: the last frame takes its gains from the current
        // volumes, which equal the targets x 256 here, so all frames agree.
        EXPECT_EQ(out[2 * frame], static_cast<float>(1000.0 * left_gain)) << frame;
        EXPECT_EQ(out[2 * frame + 1], static_cast<float>(1000.0 * right_gain)) << frame;
    }
}

TEST_F(VoiceMixer, OddLastFrameTakesItsGainsFromTheCurrentVolumes) {
    TestSample sample = no_loop(constant(1000, 64));
    Voice& voice = settled(0, sample.sample, 0, kOne, 199, 0);
    voice.current_left = 51000;  // 199.21875: integer part equals the target, so no ramp
    voice.ramp_step_left = voice.ramp_step_right = 0.25f;
    voice.ramp_target_left = 7;
    const std::vector<float> out = mix(3);
    const double target_gain = static_cast<float>(199 * kInv255);
    const double current_gain = static_cast<float>(51000 * 0.00390625 * kInv255);
    ASSERT_NE(target_gain, current_gain);
    EXPECT_EQ(out[0], static_cast<float>(1000.0 * target_gain));
    EXPECT_EQ(out[2], static_cast<float>(1000.0 * target_gain));
    EXPECT_EQ(out[4], static_cast<float>(1000.0 * current_gain));
    // A ramp of no length was set up: targets taken, steps and length zeroed.
    EXPECT_EQ(voice.ramp_remaining, 0);
    EXPECT_EQ(voice.ramp_target_left, 199);
    EXPECT_EQ(voice.ramp_step_left, 0.0f);
    EXPECT_EQ(voice.ramp_step_right, 0.0f);
    EXPECT_EQ(voice.current_left, 51000);
}

TEST_F(VoiceMixer, NoteStartRisesLinearlyOverTheRamp) {
    TestSample sample = no_loop(constant(1000, 400));
    Voice& voice = note_started(0, sample.sample, kOne, 255, 0);
    const std::vector<float> out = mix(130);
    // The step is 255 x (1/255 single) / 128, which rounds to exactly 2^-7.
    EXPECT_EQ(voice.ramp_target_left, 255);
    EXPECT_EQ(voice.ramp_target_right, 0);
    for (int frame = 0; frame < 128; ++frame) {
        EXPECT_EQ(out[2 * frame], 7.8125f * static_cast<float>(frame)) << frame;
        EXPECT_EQ(out[2 * frame + 1], 0.0f) << frame;
    }
    EXPECT_EQ(out[256], 1000.0f);
    EXPECT_EQ(out[258], 1000.0f);
    EXPECT_EQ(voice.ramp_remaining, 0);
    EXPECT_EQ(voice.current_left, 255 * 256);
    EXPECT_EQ(voice.current_right, 0);
    EXPECT_EQ(voice.ramp_step_left, 0.0f);
}

TEST_F(VoiceMixer, RampContinuesInTheNextCallWithTheSameSteps) {
    TestSample sample = no_loop(constant(1000, 400));
    Voice& voice = note_started(0, sample.sample, kOne, 255, 0);
    mix(100);
    EXPECT_EQ(voice.ramp_remaining, 28);
    EXPECT_EQ(voice.ramp_step_left, 0.0078125f);
    EXPECT_EQ(voice.current_left, 51000);  // 100/128 x 255 x 256
    const std::vector<float> out = mix(30);
    // The run starts again from the current volume: 51000 / 256 x (1/255
    // single) = 0.78125 x (1 + 2^-24 - 2^-31), which rounds up to
    // 0.78125 + 2^-24 as a float.
    const double start = 0.78125 + 0x1p-24;
    for (int frame = 0; frame < 28; ++frame) {
        EXPECT_EQ(out[2 * frame], static_cast<float>(1000.0 * (start + frame * 0x1p-7))) << frame;
    }
    EXPECT_EQ(out[0], 781.25006103515625f);
    EXPECT_EQ(out[56], 1000.0f);
    EXPECT_EQ(voice.ramp_remaining, 0);
    EXPECT_EQ(voice.current_left, 255 * 256);
}

TEST_F(VoiceMixer, ChangedTargetsStartAFullRampFromTheIntegerVolumeReached) {
    TestSample sample = no_loop(constant(1000, 400));
    Voice& voice = note_started(0, sample.sample, kOne, 255, 0);
    mix(100);
    voice.target_left = 0;
    voice.target_right = 10;
    mix(10);
    EXPECT_EQ(voice.ramp_target_left, 0);
    EXPECT_EQ(voice.ramp_target_right, 10);
    // From 51000 >> 8 = 199 to 0, and from 0 to 10.
    EXPECT_EQ(voice.ramp_step_left, static_cast<float>(-199 * kInv255 * 0.0078125));
    EXPECT_EQ(voice.ramp_step_right, static_cast<float>(10 * kInv255 * 0.0078125));
    EXPECT_EQ(voice.ramp_remaining, 118);
    mix(118);
    EXPECT_EQ(voice.ramp_remaining, 0);
    EXPECT_EQ(voice.current_left, 0);
    EXPECT_EQ(voice.current_right, 10 * 256);
}

TEST_F(VoiceMixer, NonLoopingSampleEndsAfterTheLastFrameBeforeItsEnd) {
    std::vector<int16_t> data;
    for (int16_t i = 0; i < 10; ++i) data.push_back(static_cast<int16_t>(100 * i));
    TestSample sample = no_loop(data);
    Voice& voice = settled(0, sample.sample, 7 * kOne + kOne / 2, kOne, 255, 0);
    const std::vector<float> out = mix(8);
    // Positions 7.5, 8.5 and 9.5 lie before the end at 10; the last one
    // interpolates toward the zero after the sample.
    const std::vector<float> expected = {750, 0, 850, 0, 450, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(out, expected);
    EXPECT_EQ(voice.sample, nullptr);
    EXPECT_EQ(voice.position_int, 0);
    EXPECT_EQ(voice.position_frac, 0u);
    EXPECT_EQ(mix(4), std::vector<float>(8, 0.0f));
}

TEST_F(VoiceMixer, SampleEndingOnTheCallsLastFrameGoesIdleAtOnce) {
    TestSample sample = no_loop(constant(1000, 10));
    Voice& voice = settled(0, sample.sample, 7 * kOne, kOne, 255, 0);
    mix(3);
    EXPECT_EQ(voice.sample, nullptr);
}

TEST_F(VoiceMixer, EmptySampleEndsTheVoiceWithoutReadingButSetsUpItsRamp) {
    TestSample zero_length({}, kLoopNone, 0, 0);
    zero_length.sample.data = nullptr;
    for (const Sample* sample : {&empty_sample, &zero_length.sample}) {
        mixer_init(process_engine.mixer, 44100);
        Voice& voice = note_started(0, *sample, kOne, 100, 50);
        EXPECT_EQ(mix(10), std::vector<float>(20, 0.0f));
        EXPECT_EQ(voice.sample, nullptr);
        EXPECT_EQ(voice.position_int, 0);
        EXPECT_EQ(voice.ramp_remaining, 128);
        EXPECT_EQ(voice.ramp_target_left, 100);
        EXPECT_EQ(voice.ramp_step_left, static_cast<float>(100 * kInv255 * 0.0078125));
        EXPECT_EQ(voice.ramp_step_right, static_cast<float>(50 * kInv255 * 0.0078125));
    }
}

TEST_F(VoiceMixer, ForwardLoopTakesOffTheLoopLengthUntilInside) {
    // Loop 4..7 of length 3 with 8 values per frame: each boundary needs
    // several subtractions.
    TestSample sample({0, 10, 20, 30, 40, 50, 60, 70, 80, 90}, kLoopForward, 4, 3);
    Voice& voice = settled(0, sample.sample, 6 * kOne, 8 * kOne, 255, 0);
    const std::vector<float> out = mix(3);
    // 6 -> 14 -> 5; 5 -> 13 -> 4; 4 -> 12 -> 6.
    EXPECT_EQ(out[0], 60.0f);
    EXPECT_EQ(out[2], 50.0f);
    EXPECT_EQ(out[4], 40.0f);
    EXPECT_EQ(voice.position_int, 6);
    EXPECT_EQ(voice.position_frac, 0u);
    EXPECT_EQ(voice.sample, &sample.sample);
}

TEST_F(VoiceMixer, ForwardLoopKeepsTheFractionAndPlaysTheCopiedValueAtItsEnd) {
    // Loop 2..6: data[6] is the copy of data[2], the partner of position 5.5.
    TestSample sample({0, 0, 100, 200, 300, 400, 0, 0}, kLoopForward, 2, 4);
    Voice& voice = settled(0, sample.sample, 5 * kOne + kOne / 2, kOne, 255, 0);
    const std::vector<float> out = mix(2);
    EXPECT_EQ(out[0], 250.0f);  // 400 + 0.5 x (100 - 400)
    EXPECT_EQ(out[2], 150.0f);  // 2.5 after the wrap
    EXPECT_EQ(voice.position_int, 3);
    EXPECT_EQ(voice.position_frac, 0x80000000u);
}

TEST_F(VoiceMixer, PingPongMirrorsOneUnitShortAtTheLoopEnd) {
    std::vector<int16_t> data(256, 0);
    data[198] = 1000;
    data[199] = 2000;
    TestSample sample(data, kLoopPingPong, 100, 100);
    Voice& voice = settled(0, sample.sample, 199 * kOne + kOne / 4, 2 * kOne, 255, 0);
    mix(1);
    // 201.25 after the frame becomes 198.75 less 2^-32, moving backward.
    EXPECT_EQ(voice.direction, kDirectionBackward);
    EXPECT_EQ(voice.position_int, 198);
    EXPECT_EQ(voice.position_frac, 0xBFFFFFFFu);
    const std::vector<float> out = mix(1);
    // t = (0xBFFFFFFF >> 1) x 2^-31 = 0.75 - 2^-31.
    EXPECT_EQ(out[0], static_cast<float>(1000.0 + (0.75 - 0x1p-31) * 1000.0));
    EXPECT_EQ(position_of(voice), 196 * kOne + 0xBFFFFFFEu);
}

TEST_F(VoiceMixer, PingPongMirrorsOneUnitShortAtTheLoopStart) {
    TestSample sample(constant(500, 256), kLoopPingPong, 100, 100);
    Voice& voice = settled(0, sample.sample, 100 * kOne + kOne / 2, kOne, 255, 0, kDirectionBackward);
    mix(1);
    // 99.5 after the frame becomes 100.5 less 2^-32, moving forward.
    EXPECT_EQ(voice.direction, kDirectionForward);
    EXPECT_EQ(voice.position_int, 100);
    EXPECT_EQ(voice.position_frac, 0x7FFFFFFFu);
}

TEST_F(VoiceMixer, PingPongIncrementLargerThanTheLoopEndsInside) {
    // Loop 10..12 and 5.5 values per frame from 11.0: 16.5 mirrors at the end
    // to 7.5 - u, below the start; that mirrors to 12.5, at the end again,
    // which mirrors to 11.5 - u (u = 2^-32).
    TestSample sample(constant(100, 20), kLoopPingPong, 10, 2);
    Voice& voice = settled(0, sample.sample, 11 * kOne, 5 * kOne + kOne / 2, 255, 0);
    mix(1);
    EXPECT_EQ(voice.direction, kDirectionBackward);
    EXPECT_EQ(position_of(voice), 11 * kOne + kOne / 2 - 1);
}

TEST_F(VoiceMixer, RampEndingOnTheBoundaryKeepsTheBoundary) {
    TestSample sample(constant(1000, 128), kLoopForward, 0, 128);
    Voice& voice = note_started(0, sample.sample, kOne, 255, 0);
    mix(128);
    EXPECT_EQ(voice.ramp_remaining, 0);
    EXPECT_EQ(voice.position_int, 0);
}

TEST_F(VoiceMixer, RampEndingBeforeTheBoundaryLooksForItAgain) {
    TestSample sample(constant(1000, 200), kLoopForward, 0, 200);
    Voice& voice = note_started(0, sample.sample, kOne, 255, 0);
    const std::vector<float> out = mix(201);
    EXPECT_EQ(out[2 * 128], 1000.0f);
    EXPECT_EQ(out[2 * 200], 1000.0f);
    EXPECT_EQ(voice.position_int, 1);
    EXPECT_EQ(voice.current_left, 255 * 256);
}

TEST_F(VoiceMixer, RampEndingJustPastTheBoundaryTurnsAtTheNextRun) {
    // 511 units per frame count as 256 in the boundary search, so the run to
    // the end at 1 would be 10 frames; the position crosses it after 6. The
    // ramp ends exactly there, and the next run finds the position past the
    // end: it wraps at once instead of running on beyond the loop.
    TestSample sample(constant(1000, 1), kLoopForward, 0, 1);
    Voice& voice = settled(0, sample.sample, kOne - 2560, 511, 255, 0);
    voice.current_left = 0;
    voice.ramp_remaining = 6;
    voice.ramp_step_left = 0.125f;
    mix(7);
    // 6 frames: 1.0 + 501 units; wrapped to 0 + 501; one more frame: 1011.
    EXPECT_EQ(voice.position_int, 0);
    EXPECT_EQ(voice.position_frac, 1011u);
}

// Loops that start at 0 can leave the position a little before data[0];
// data[0] stands in for the value before it. With a sanitizer, any read of
// data[-1] fails these tests.
TEST_F(VoiceMixer, ForwardLoopFromZeroEndingShortOfItsEndPlaysDataZero) {
    TestSample sample({100, 200, 300, 400}, kLoopForward, 0, 4);
    // From 1 - 100 units, 3 frames reach 4 - 100 units, still before the end;
    // taking off the loop leaves index -1.
    Voice& voice = settled(0, sample.sample, kOne - 100, kOne, 255, 0);
    const std::vector<float> out = mix(4);
    EXPECT_EQ(out[0], 200.0f);
    EXPECT_EQ(out[2], 300.0f);
    EXPECT_EQ(out[4], 400.0f);
    EXPECT_EQ(out[6], 100.0f);  // on index -1: data[0] alone
    EXPECT_EQ(voice.position_int, 0);
    EXPECT_EQ(voice.position_frac, 0xFFFFFF9Cu);
}

TEST_F(VoiceMixer, PingPongMirrorAtZeroPlaysDataZero) {
    TestSample sample({100, 200, 300, 400}, kLoopPingPong, 0, 4);
    Voice& voice = settled(0, sample.sample, 2 * kOne + 100, kOne, 255, 0, kDirectionBackward);
    const std::vector<float> out = mix(3);
    // Frames at 2 + 100 units and 1 + 100 units; 100 units mirror to -101.
    EXPECT_EQ(out[0], 300.0f);
    EXPECT_EQ(out[2], 200.0f);
    EXPECT_EQ(out[4], 100.0f);
    EXPECT_EQ(voice.direction, kDirectionForward);
    EXPECT_EQ(position_of(voice), kOne - 102);
}

TEST_F(VoiceMixer, SlowVoiceSeveralFramesBeforeDataZeroReadsNothingOutside) {
    // Forward from -2000 units at 511 units per frame: four frames lie on
    // index -1 and play data[0] alone, not the partner 3000.
    TestSample forward({1000, 3000, 3000, 3000}, kLoopForward, 0, 4);
    settled(0, forward.sample, ~uint64_t{0} - 1999, 511, 255, 0);
    const std::vector<float> out = mix(6);
    for (int frame = 0; frame < 4; ++frame) EXPECT_EQ(out[2 * frame], 1000.0f) << frame;
    EXPECT_EQ(out[8], 1000.0f);  // index 0, fraction 41

    // Backward toward 0 at 511 units: the search counts 10 frames, and the
    // last four of them lie on index -1.
    mixer_init(process_engine.mixer, 44100);
    TestSample ping({1000, 1000, 1000, 1000}, kLoopPingPong, 0, 4);
    Voice& voice = settled(0, ping.sample, 2560, 511, 255, 0, kDirectionBackward);
    EXPECT_EQ(mix(10), std::vector<float>({1000, 0, 1000, 0, 1000, 0, 1000, 0, 1000, 0,
                                           1000, 0, 1000, 0, 1000, 0, 1000, 0, 1000, 0}));
    // After the 10th frame -2559 mirrors to 2558, moving forward.
    EXPECT_EQ(voice.direction, kDirectionForward);
    EXPECT_EQ(position_of(voice), 2558u);
}

TEST_F(VoiceMixer, BackwardVoiceBelowItsLoopStartTurnsIntoTheLoop) {
    // A position reset can leave a backward voice at 0 below a loop at
    // 1000..1002. It meets the start at once; the mirrors move it by 4
    // values a pair until it lies at 1000.0 moving backward, on the start,
    // which mirrors to 1000 - 2^-32 moving forward.
    TestSample sample(constant(100, 1002), kLoopPingPong, 1000, 2);
    Voice& voice = settled(0, sample.sample, 0, kOne / 2, 255, 0, kDirectionBackward);
    const std::vector<float> out = mix(1);
    EXPECT_EQ(out[0], 100.0f);
    EXPECT_EQ(voice.direction, kDirectionForward);
    EXPECT_EQ(position_of(voice), 1000 * kOne - 2 + kOne / 2);
}

TEST_F(VoiceMixer, ForwardVoiceBeyondItsLoopEndWrapsAtOnce) {
    TestSample sample({0, 10, 20, 30, 40, 50, 60, 70, 80, 90}, kLoopForward, 4, 3);
    Voice& voice = settled(0, sample.sample, 9 * kOne + kOne / 2, kOne, 255, 0);
    const std::vector<float> out = mix(1);
    // 9.5 wraps to 6.5, whose partner is data[7], the copy of data[4]; the
    // frame then crosses the end again and wraps to 4.5.
    EXPECT_EQ(out[0], 50.0f);
    EXPECT_EQ(position_of(voice), 4 * kOne + kOne / 2);
}

TEST_F(VoiceMixer, AbsurdIncrementsStayInsideTheLoop) {
    TestSample sample(constant(100, 8), kLoopPingPong, 2, 3);
    TestSample forward(constant(100, 8), kLoopForward, 2, 3);
    for (const Sample* s : {&sample.sample, &forward.sample}) {
        for (uint64_t increment : {uint64_t{1} << 40, uint64_t{1} << 50, ~uint64_t{0}}) {
            mixer_init(process_engine.mixer, 44100);
            Voice& voice = settled(0, *s, 3 * kOne, increment, 255, 0);
            for (int call = 0; call < 4; ++call) {
                mix(884);
                ASSERT_EQ(voice.sample, s);
                EXPECT_GE(voice.position_int, 1);
                EXPECT_LE(voice.position_int, 5);
            }
        }
    }
}

TEST_F(VoiceMixer, VoiceThatWouldReadOutsideItsDataEnds) {
    // A loop without data (no loader makes one) must not be read.
    Sample sample{};
    sample.loop_mode = kLoopForward;
    sample.loop_length = 8;
    Voice& voice = settled(0, sample, 0, kOne, 255, 0);
    EXPECT_EQ(mix(4), std::vector<float>(8, 0.0f));
    EXPECT_EQ(voice.sample, nullptr);
}

}  // namespace
}  // namespace xm
