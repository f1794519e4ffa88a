// The voice mixer against a plain reading of its rules, one frame at a time,
// on random voices: every loop mode, ramps that start, continue and end
// inside a call, targets changed between calls, loops that begin at 0, slow
// and fast increments. The mix and every voice field must come out bit for
// bit, whichever wide loop the processor runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "loader/module.h"
#include "mixer/sample_loop.h"
#include "mixer/voice.h"
#include "mixer/voice_mixer.h"
#include "support/reference_mixer.h"

namespace xm {
namespace {

// The mixer under test; its own record, as any engine has.
MixerState reference_mixer;

using test::reference_mix_voice;
using test::reference_step;
using test::set_reference_rate;

struct RandomSample {
    std::vector<int16_t> values;
    std::vector<int16_t> unrolled;  // the short loop's copy, when it has one
    Sample sample{};
};

// What the random scenes are made of: any sample, or only short forward
// loops with their copies, whose voices mostly play steadily through many
// turns and often from a start where the boundary search is off by a frame.
enum class Scenes { kAnything, kShortLoops };

std::unique_ptr<RandomSample> random_sample(std::mt19937_64& rng, Scenes scenes) {
    auto made = std::make_unique<RandomSample>();
    const uint32_t length = 2 + static_cast<uint32_t>(rng() % (rng() % 4 == 0 ? 40 : 3000));
    made->values.assign(length + kSampleSlack, 0);
    const bool loud = rng() % 3 == 0;
    for (uint32_t i = 0; i < length; ++i) {
        const uint64_t pick = rng() % 10;
        made->values[i] = pick == 0   ? int16_t{-32768}
                          : pick == 1 ? int16_t{32767}
                                      : static_cast<int16_t>(loud ? rng() : rng() % 2001 - 1000);
    }
    Sample& sample = made->sample;
    sample.length = length;
    sample.data = made->values.data();
    const uint64_t mode = scenes == Scenes::kShortLoops ? 1 : rng() % 3;
    if (mode == 0) {
        sample.loop_mode = kLoopNone;
        sample.loop_start = 0;
        sample.loop_length = length;
    } else {
        sample.loop_mode = mode == 1 ? kLoopForward : kLoopPingPong;
        // Loops from 0 leave positions just before the data after a turn.
        sample.loop_start = rng() % 3 == 0 ? 0 : static_cast<uint32_t>(rng() % (length - 1));
        uint32_t room = length - sample.loop_start;
        if (scenes == Scenes::kShortLoops || rng() % 3 == 0) {
            room = std::min(room, kUnrolledLoopLimit);  // short loops, as chip tunes have
        }
        sample.loop_length = 1 + static_cast<uint32_t>(rng() % room);
        const uint32_t end = sample.loop_start + sample.loop_length;
        made->values[end] =
            sample.loop_mode == kLoopForward ? made->values[sample.loop_start] : made->values[end - 1];
    }
    // Most short forward loops come with their copy, as loaded ones do; the
    // others play them run by run.
    if (loop_unrolls(sample) && (scenes == Scenes::kShortLoops || rng() % 4 != 0)) {
        made->unrolled.assign(kUnrolledLoopValues, 0);
        unroll_loop(sample, made->unrolled.data());
    }
    return made;
}

uint64_t random_increment(std::mt19937_64& rng) {
    const uint64_t kind = rng() % 10;
    if (kind == 0) return rng() % (uint64_t{1} << 24);            // below 2^-8 values per frame
    if (kind == 1) return (uint64_t{1} << 32) * (1 + rng() % 4);  // whole values
    if (kind == 2) return rng() % (uint64_t{9} << 32);            // up to 9 values
    return rng() % (uint64_t{3} << 31);                           // the usual range, below 1.5
}

void start_random_voice(std::mt19937_64& rng, Voice& voice, const Sample& sample, Scenes scenes) {
    const uint32_t end = sample.loop_start + sample.loop_length;
    voice.sample = &sample;
    voice.increment = random_increment(rng);
    voice.direction = kDirectionForward;
    uint64_t lowest = 0;
    if (sample.loop_mode == kLoopPingPong && rng() % 2 == 0) {
        voice.direction = kDirectionBackward;
        lowest = uint64_t{sample.loop_start} << 32;
    }
    const uint64_t highest = uint64_t{end} << 32;
    const uint64_t position = lowest + rng() % (highest - lowest);
    voice.position_int = static_cast<int32_t>(position >> 32);
    voice.position_frac = static_cast<uint32_t>(position);
    if (sample.loop_mode != kLoopNone && sample.loop_start == 0 && rng() % 3 == 0) {
        // An increment without low bits, and a start from which n steps end
        // a few units short of the boundary: the boundary search, which
        // drops those units, ends the run there, and the turn leaves the
        // position just below 0, where data[0] stands in for the value before.
        voice.increment = (uint64_t{1} << 8) * (1024 + rng() % (uint64_t{1} << 24));
        const uint64_t steps = 1 + rng() % 40;
        const uint64_t short_by = 1 + rng() % 255;
        const uint64_t span = steps * voice.increment + short_by;
        if (span < highest) {
            const uint64_t from = voice.direction == kDirectionBackward ? span : highest - span;
            voice.position_int = static_cast<int32_t>(from >> 32);
            voice.position_frac = static_cast<uint32_t>(from);
        }
    }
    if (sample.loop_mode == kLoopForward && rng() % (scenes == Scenes::kShortLoops ? 2 : 3) == 0) {
        // An increment whose low 8 bits the boundary search drops, and a
        // start about a whole number of steps from the loop end. A few units
        // more and the search ends the run short of the end, so that the
        // turn leaves the position before the loop start; up to steps x 254
        // units fewer and it takes one frame more, onto the loop-end value,
        // whose neighbour after it then weighs in.
        const uint64_t dropped = rng() % 2 == 0 ? 0 : 254 + rng() % 2;
        voice.increment = (uint64_t{1} << 8) * (1024 + rng() % (uint64_t{1} << 24)) + dropped;
        const uint64_t steps = 1 + rng() % 40;
        uint64_t span = steps * voice.increment;
        if (rng() % 2 == 0) {
            span += 1 + rng() % 255;
        } else if (steps * dropped > 256) {
            span -= 1 + rng() % (steps * dropped - 256);
        }
        if (span < (uint64_t{sample.loop_length} << 32)) {
            const uint64_t from = highest - span;
            voice.position_int = static_cast<int32_t>(from >> 32);
            voice.position_frac = static_cast<uint32_t>(from);
        }
    }
    voice.target_left = static_cast<int32_t>(rng() % 256);
    voice.target_right = rng() % 5 == 0 ? 0 : static_cast<int32_t>(rng() % 256);
    if (rng() % 4 == 0) voice.target_left = voice.target_right = 0;
    voice.ramp_target_left = voice.target_left;
    voice.ramp_target_right = voice.target_right;
    voice.ramp_step_left = voice.ramp_step_right = 0.0f;
    voice.ramp_remaining = 0;
    const uint64_t settle = scenes == Scenes::kShortLoops && rng() % 2 == 0 ? 1 : rng() % 4;
    if (settle == 0) {  // a note start: fade in from silence
        voice.current_left = voice.current_right = 0;
    } else if (settle == 1) {  // settled
        voice.current_left = voice.target_left * 256;
        voice.current_right = voice.target_right * 256;
    } else if (settle == 2) {
        // A fraction above the targets' volume, as a ramp cut off by new
        // targets equal to its integer part leaves it: no ramp, and an odd
        // last frame whose gains differ from the run's.
        voice.current_left = voice.target_left * 256 + static_cast<int32_t>(rng() % 256);
        voice.current_right = voice.target_right * 256 + static_cast<int32_t>(rng() % 256);
    } else {  // in the middle of a ramp toward the targets
        voice.current_left = static_cast<int32_t>(rng() % (256 * 256));
        voice.current_right = static_cast<int32_t>(rng() % (256 * 256));
        voice.ramp_remaining =
            1 + static_cast<int32_t>(rng() % static_cast<uint64_t>(test::reference_ramp_frames()));
        voice.ramp_step_left = reference_step(voice.target_left - (voice.current_left >> 8));
        voice.ramp_step_right = reference_step(voice.target_right - (voice.current_right >> 8));
    }
}

void expect_same_voice(const Voice& got, const Voice& want, int index) {
    EXPECT_EQ(got.sample, want.sample) << "voice " << index;
    EXPECT_EQ(got.position_int, want.position_int) << "voice " << index;
    EXPECT_EQ(got.position_frac, want.position_frac) << "voice " << index;
    EXPECT_EQ(got.direction, want.direction) << "voice " << index;
    EXPECT_EQ(got.current_left, want.current_left) << "voice " << index;
    EXPECT_EQ(got.current_right, want.current_right) << "voice " << index;
    EXPECT_EQ(got.ramp_remaining, want.ramp_remaining) << "voice " << index;
    EXPECT_EQ(got.ramp_target_left, want.ramp_target_left) << "voice " << index;
    EXPECT_EQ(got.ramp_target_right, want.ramp_target_right) << "voice " << index;
    EXPECT_EQ(std::memcmp(&got.ramp_step_left, &want.ramp_step_left, sizeof(float)), 0) << "voice " << index;
    EXPECT_EQ(std::memcmp(&got.ramp_step_right, &want.ramp_step_right, sizeof(float)), 0)
        << "voice " << index;
}

// How the mixer under test is called: mixing every voice, mixing with some
// voices muted (they move on and add nothing), or only moving them on.
enum class Calls : uint8_t { kMix, kMuted, kAdvance };

void check_random_scenes(uint64_t seed, int scene_count, Scenes scenes, int32_t longest_call,
                         int32_t rate = 44100, Calls calls = Calls::kMix) {
    std::mt19937_64 rng(seed);
    set_reference_rate(rate);
    // Kept across calls and scenes, as an engine keeps them across blocks
    // and songs: a kept plan must serve whichever voice comes next.
    auto plans = std::make_unique<RunPlans>();
    for (int scene = 0; scene < scene_count; ++scene) {
        mixer_init(reference_mixer, rate);
        if (calls == Calls::kMuted) reference_mixer.muted_voices = rng();
        std::vector<std::unique_ptr<RandomSample>> samples;
        for (int i = 0; i < 6; ++i) samples.push_back(random_sample(rng, scenes));
        const int voices = rng() % 4 == 0 ? 64 : 1 + static_cast<int>(rng() % 12);
        for (int v = 0; v < voices; ++v) {
            const int index = voices == 64 ? v : static_cast<int>(rng() % kMixedVoices);
            start_random_voice(rng, reference_mixer.voices[index], samples[rng() % samples.size()]->sample,
                               scenes);
        }
        std::vector<Voice> expected(reference_mixer.voices, reference_mixer.voices + kMixedVoices);
        for (int call = 0; call < 12; ++call) {
            // Between calls a tick may move targets or start notes.
            for (int v = 0; v < kMixedVoices; ++v) {
                if (expected[v].sample == nullptr || rng() % 3 != 0) continue;
                if (rng() % 4 == 0) {
                    start_random_voice(rng, reference_mixer.voices[v],
                                       samples[rng() % samples.size()]->sample, scenes);
                } else if (rng() % 3 == 0) {
                    // Targets equal to the volumes reached: no new ramp.
                    reference_mixer.voices[v].target_left = reference_mixer.voices[v].current_left >> 8;
                    reference_mixer.voices[v].target_right = reference_mixer.voices[v].current_right >> 8;
                } else {
                    reference_mixer.voices[v].target_left = static_cast<int32_t>(rng() % 256);
                    reference_mixer.voices[v].target_right = static_cast<int32_t>(rng() % 256);
                }
                expected[v] = reference_mixer.voices[v];
            }
            const int32_t frames =
                static_cast<int32_t>(rng() % static_cast<uint64_t>(longest_call)) + (rng() % 8 == 0 ? -5 : 1);
            std::vector<float> mix(2 * static_cast<size_t>(std::max(frames, 1)));
            for (float& value : mix) {
                value = rng() % 2 == 0 ? 0.0f : static_cast<float>(static_cast<int>(rng() % 20001) - 10000);
            }
            std::vector<float> reference = mix;
            std::vector<float> unheard = mix;
            for (int v = 0; v < kMixedVoices && frames > 0; ++v) {
                if (expected[v].sample == nullptr) continue;
                const bool heard = calls == Calls::kMix ||
                                   (calls == Calls::kMuted && (reference_mixer.muted_voices >> v & 1) == 0);
                ASSERT_TRUE(
                    reference_mix_voice(expected[v], heard ? reference.data() : unheard.data(), frames))
                    << "voice " << v << " reads outside its data";
            }
            if (calls == Calls::kAdvance) {
                advance_voices(reference_mixer, frames);
            } else {
                mix_voices(reference_mixer, mix.data(), frames, 0, ~uint64_t{0}, plans.get());
            }
            ASSERT_EQ(std::memcmp(mix.data(), reference.data(), mix.size() * sizeof(float)), 0)
                << "scene " << scene << " call " << call;
            for (int v = 0; v < kMixedVoices; ++v)
                expect_same_voice(reference_mixer.voices[v], expected[v], v);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(MixerReference, RandomVoicesMixAsTheRulesReadFrameByFrame) {
    check_random_scenes(20261222, 150, Scenes::kAnything, 1200);
}

// The ramp's length and step follow the output rate.
TEST(MixerReference, EveryOutputRateMixesAsTheRulesRead) {
    for (const int32_t rate : {8000, 22050, 48000, 96000, 192000}) {
        SCOPED_TRACE(rate);
        check_random_scenes(20261226 + static_cast<uint64_t>(rate), 40, Scenes::kAnything, 4000, rate);
    }
}

// Muted voices, and voices only moved on (as a seek moves them), end where
// the mixed ones do, and add nothing.
TEST(MixerReference, MutedAndSkippedVoicesMoveOnAsTheMixedOnesDo) {
    check_random_scenes(20261227, 100, Scenes::kAnything, 1200, 44100, Calls::kMuted);
    check_random_scenes(20261228, 100, Scenes::kAnything, 1200, 44100, Calls::kAdvance);
    check_random_scenes(20261229, 60, Scenes::kShortLoops, 4000, 48000, Calls::kAdvance);
}

// Long calls carry these voices through many turns and past the end of
// their loops' copies.
TEST(MixerReference, ShortLoopsPlayAcrossTheirTurnsAsTheRulesRead) {
    check_random_scenes(20261224, 100, Scenes::kShortLoops, 4000);
}

// A seek moves a voice over a whole tick at once where its runs would be cut
// where blocks end, and over a row of ticks at once where they would also
// be cut where ticks end: every field must land where the runs cut at the
// blocks (and at the ticks of `tick` frames, the first of them shorter)
// take it.
void expect_moved_at_once_as_cut(const Voice& voice, int32_t frames, int32_t first_piece, int32_t piece,
                                 int32_t tick) {
    const int32_t ticks = (frames - 1) / tick;
    const int32_t first_tick = frames - ticks * tick;
    for (const bool over_ticks : {false, true}) {
        MixerState& at_once = reference_mixer;
        mixer_init(at_once, 44100);
        at_once.voices[0] = voice;
        auto cut = std::make_unique<MixerState>();
        mixer_init(*cut, 44100);
        cut->voices[0] = voice;
        if (over_ticks) {
            advance_voices_over_ticks(at_once, first_tick, ticks, tick, first_piece, piece, 0, 1);
        } else {
            advance_voices_across(at_once, frames, first_piece, piece, 0, 1);
        }
        int32_t next_block = first_piece;
        int32_t next_tick = over_ticks ? first_tick : frames;
        for (int32_t done = 0; done < frames;) {
            const int32_t to = std::min({next_block, next_tick, frames});
            advance_voices(*cut, to - done, 0, 1);
            done = to;
            if (done == next_block) next_block += piece;
            if (done == next_tick) next_tick += tick;
        }
        SCOPED_TRACE(::testing::Message()
                     << frames << " frames cut at " << first_piece << ", increment " << voice.increment
                     << ", from " << voice_position(voice)
                     << (over_ticks ? ", ticks of " + std::to_string(tick) : std::string()));
        expect_same_voice(at_once.voices[0], cut->voices[0], 0);
    }
}

void set_random_volumes(std::mt19937_64& rng, Voice& voice) {
    voice.target_left = static_cast<int32_t>(rng() % 256);
    voice.target_right = static_cast<int32_t>(rng() % 256);
    voice.ramp_target_left = voice.target_left;
    voice.ramp_target_right = voice.target_right;
    if (rng() % 2 == 0) {
        voice.current_left = voice.target_left * 256;
        voice.current_right = voice.target_right * 256;
    } else {  // a ramp starts at the tick
        voice.current_left = static_cast<int32_t>(rng() % (256 * 256));
        voice.current_right = static_cast<int32_t>(rng() % (256 * 256));
    }
}

// The boundary search drops the increment's low 8 bits, so from a later
// start it may find the boundary one frame nearer than from the first: the
// voices here start where the search from the tick's start just misses the
// boundary, or just finds it.
TEST(MixerReference, AStretchMovedAtOnceLandsWhereRunsCutAtBlocksWould) {
    std::mt19937_64 rng(20261226);
    int near_misses = 0;
    for (int scene = 0; scene < 4000; ++scene) {
        const uint32_t length = 64 + static_cast<uint32_t>(rng() % 4000);
        std::vector<int16_t> values(length + kSampleSlack, 0);
        Sample sample{};
        sample.data = values.data();
        sample.length = length;
        sample.loop_mode = rng() % 3 == 0 ? kLoopPingPong : kLoopForward;
        sample.loop_start = static_cast<uint32_t>(rng() % (length / 2));
        sample.loop_length = length - sample.loop_start;
        const uint64_t end = uint64_t{sample.loop_start + sample.loop_length} << 32;

        const int32_t frames = 2 + static_cast<int32_t>(rng() % 1500);
        const int32_t first_piece = 1 + static_cast<int32_t>(rng() % static_cast<uint64_t>(frames - 1));
        const int32_t piece = 64 + static_cast<int32_t>(rng() % 1000);
        // Low bits that the search drops, up to 255 a frame.
        const uint64_t dropped = 128 + rng() % 128;
        const uint64_t increment = (uint64_t{1} << 8) * (1 + rng() % (uint64_t{1} << 22)) + dropped;
        // The search from the start sees the boundary within the frames when
        // distance / 2^8 <= frames x (increment / 2^8); around that edge, and
        // up to a few spans a frame beyond it, where a stretch may go at once.
        const uint64_t edge = uint64_t{256} * static_cast<uint64_t>(frames) * (increment >> 8);
        const uint64_t spread = static_cast<uint64_t>(frames) * (dropped + 4) + 1024;
        const uint64_t distance =
            edge - spread + rng() % (2 * spread + uint64_t{1024} * static_cast<uint64_t>(frames));
        if (distance >= end - (uint64_t{sample.loop_start} << 32)) continue;

        Voice voice{};
        voice.sample = &sample;
        voice.increment = increment;
        voice.direction = kDirectionForward;
        uint64_t position = end - distance;
        if (sample.loop_mode == kLoopPingPong && rng() % 2 == 0) {
            voice.direction = kDirectionBackward;
            position = (uint64_t{sample.loop_start} << 32) + distance;
        }
        set_voice_position(voice, position);
        set_random_volumes(rng, voice);
        near_misses += distance >> 8 > edge >> 8 ? 1 : 0;
        SCOPED_TRACE(scene);
        expect_moved_at_once_as_cut(voice, frames, first_piece, piece,
                                    1 + static_cast<int32_t>(rng() % static_cast<uint64_t>(frames)));
        if (::testing::Test::HasFailure()) return;
    }
    // The scenes reach both sides of the edge.
    EXPECT_GT(near_misses, 500);
}

// Short loops turn many times within a stretch, and the stretch may end
// just short of a turn or just after one.
TEST(MixerReference, AStretchOverManyTurnsLandsWhereRunsCutAtBlocksWould) {
    std::mt19937_64 rng(20261227);
    for (int scene = 0; scene < 4000; ++scene) {
        auto made = random_sample(rng, rng() % 2 == 0 ? Scenes::kShortLoops : Scenes::kAnything);
        if (made->sample.loop_mode == kLoopNone) continue;
        Voice voice{};
        start_random_voice(rng, voice, made->sample, Scenes::kShortLoops);
        set_random_volumes(rng, voice);
        const int32_t frames = 2 + static_cast<int32_t>(rng() % 3500);
        const int32_t first_piece = 1 + static_cast<int32_t>(rng() % static_cast<uint64_t>(frames - 1));
        const int32_t piece = 64 + static_cast<int32_t>(rng() % 1000);
        SCOPED_TRACE(scene);
        expect_moved_at_once_as_cut(voice, frames, first_piece, piece,
                                    1 + static_cast<int32_t>(rng() % static_cast<uint64_t>(frames)));
        if (::testing::Test::HasFailure()) return;
    }
}

// A seek plays a row's later ticks and then moves each voice over all of
// them from what each tick left in it (its step and targets): at once where
// it can, else tick by tick. Every field must land where runs cut at the
// ticks and blocks take it, each tick's step and targets set at its start.
// The steps stay, or move by a few percent a tick as a vibrato moves them;
// the voices start anywhere, and often just within reach of the boundary at
// the highest step.
TEST(MixerReference, RecordedTicksLandWhereTheTicksOneByOneTakeTheVoice) {
    std::mt19937_64 rng(20261228);
    int varying = 0;
    for (int scene = 0; scene < 6000; ++scene) {
        auto made = random_sample(rng, rng() % 2 == 0 ? Scenes::kShortLoops : Scenes::kAnything);
        Voice voice{};
        start_random_voice(rng, voice, made->sample, Scenes::kAnything);
        const int32_t ticks = 1 + static_cast<int32_t>(rng() % 8);
        // At least a ramp's length, as the seek asks.
        const int32_t tick = 128 + static_cast<int32_t>(rng() % 1200);
        const int32_t piece = rng() % 2 == 0 ? 884 : 64 + static_cast<int32_t>(rng() % 1000);
        const int32_t first_piece = 1 + static_cast<int32_t>(rng() % static_cast<uint64_t>(piece));
        const bool steps_vary = rng() % 2 == 0;
        varying += steps_vary ? 1 : 0;
        std::vector<VoiceTick> record(static_cast<size_t>(ticks));
        uint64_t highest = 0;
        for (VoiceTick& at : record) {
            const uint64_t swing = voice.increment / 16;
            at.increment =
                steps_vary && swing > 0 ? voice.increment - swing + rng() % (2 * swing + 1) : voice.increment;
            highest = std::max(highest, at.increment);
            at.target_left = rng() % 3 == 0 ? voice.target_left : static_cast<int32_t>(rng() % 256);
            at.target_right = rng() % 3 == 0 ? voice.target_right : static_cast<int32_t>(rng() % 256);
        }
        const uint32_t end = made->sample.loop_start + made->sample.loop_length;
        if (voice.direction == kDirectionForward && rng() % 3 == 0) {
            // Around where the boundary comes within reach at the highest step.
            const uint64_t reach = static_cast<uint64_t>(tick) * ticks * (highest + 3) + rng() % 4096;
            if (reach < (uint64_t{end} << 32)) set_voice_position(voice, (uint64_t{end} << 32) - reach);
        }
        auto at_once = std::make_unique<MixerState>();
        mixer_init(*at_once, 44100);
        auto cut = std::make_unique<MixerState>();
        mixer_init(*cut, 44100);
        cut->voices[0] = voice;
        // The ticks, then the moves: the voice holds the last tick's step and targets.
        at_once->voices[0] = voice;
        at_once->voices[0].increment = record.back().increment;
        at_once->voices[0].target_left = record.back().target_left;
        at_once->voices[0].target_right = record.back().target_right;
        advance_voice_over_recorded_ticks(*at_once, 0, record.data(), ticks, tick, first_piece, piece, 0);
        int32_t next_block = first_piece;
        for (int32_t t = 0, done = 0; t < ticks; ++t) {
            Voice& played = cut->voices[0];
            played.increment = record[static_cast<size_t>(t)].increment;
            played.target_left = record[static_cast<size_t>(t)].target_left;
            played.target_right = record[static_cast<size_t>(t)].target_right;
            for (const int32_t tick_end = done + tick; done < tick_end;) {
                const int32_t to = std::min(next_block, tick_end);
                advance_voices(*cut, to - done, 0, 1);
                done = to;
                if (done == next_block) next_block += piece;
            }
        }
        SCOPED_TRACE(::testing::Message() << "scene " << scene << ", " << ticks << " ticks of " << tick
                                          << (steps_vary ? ", steps varying" : ""));
        expect_same_voice(at_once->voices[0], cut->voices[0], 0);
        EXPECT_EQ(at_once->voices[0].increment, cut->voices[0].increment);
        EXPECT_EQ(at_once->voices[0].target_left, cut->voices[0].target_left);
        EXPECT_EQ(at_once->voices[0].target_right, cut->voices[0].target_right);
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(varying, 2000);
}

}  // namespace
}  // namespace xm
