// Cost of the voice mixer per voice-frame: forward, ping-pong and unlooped
// samples, and the 64-value forward loop of a chip tune, with steady gains
// and with a fresh volume ramp at every call, for 1, 8, 32 and 64 voices. Each call mixes one tick of 882
// frames (BPM 125).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "loader/module.h"
#include "mixer/voice.h"
#include "mixer/voice_mixer.h"
#include "player/engine.h"

namespace {

constexpr int32_t kTickFrames = 882;
constexpr uint32_t kSampleLength = 1u << 18;
constexpr uint32_t kLoopStart = 1000;

enum class Kind { kForward, kForwardLong, kChipLoop, kPingPong, kNoLoop };

struct BenchSample {
    std::vector<int16_t> values;
    std::vector<int16_t> unrolled;
    xm::Sample sample{};
};

// A sample with loop data laid out as the loader leaves it: one readable
// value beyond the loop end and 8 zero values of slack.
BenchSample make_sample(Kind kind) {
    BenchSample made;
    made.values.assign(kSampleLength + xm::kSampleSlack, 0);
    uint32_t state = 12345;
    for (uint32_t i = 0; i < kSampleLength; ++i) {
        state = state * 1664525u + 1013904223u;
        made.values[i] = static_cast<int16_t>(state >> 16);
    }
    xm::Sample& sample = made.sample;
    sample.length = kSampleLength;
    sample.volume = 64;
    sample.bits = 16;
    if (kind == Kind::kNoLoop) {
        sample.loop_mode = xm::kLoopNone;
        sample.loop_start = 0;
        sample.loop_length = kSampleLength;
    } else {
        // A short loop, so the boundary comes several times per call; the
        // long one is met about once in 400 calls.
        const uint32_t length = kind == Kind::kForwardLong ? 200000 : kind == Kind::kChipLoop ? 64 : 300;
        sample.loop_mode = kind == Kind::kPingPong ? xm::kLoopPingPong : xm::kLoopForward;
        sample.loop_start = kLoopStart;
        sample.loop_length = length;
        const uint32_t end = kLoopStart + length;
        made.values[end] = kind == Kind::kPingPong ? made.values[end - 1] : made.values[kLoopStart];
    }
    sample.data = made.values.data();
    if (xm::loop_unrolls(sample)) {
        // As the loader lays a short loop out.
        made.unrolled.assign(xm::kUnrolledLoopValues, 0);
        xm::unroll_loop(sample, made.unrolled.data());
    }
    return made;
}

void start_voice(xm::Voice& voice, const xm::Sample& sample, int index) {
    voice.sample = &sample;
    voice.position_int = static_cast<int32_t>(index * 7);
    voice.position_frac = 0x12345679u * static_cast<uint32_t>(index + 1);
    // Around 1.5 values per frame, a different odd fraction for every voice.
    voice.increment = (uint64_t{1} << 32) + 0x7F3A1235u + 0x1000u * static_cast<uint64_t>(index);
    voice.direction = xm::kDirectionForward;
    voice.volume = 100;
    voice.panning = 64 + index;
    voice.target_left = voice.panning * voice.volume / 255;
    voice.target_right = (255 - voice.panning) * voice.volume / 255;
    voice.ramp_target_left = voice.target_left;
    voice.ramp_target_right = voice.target_right;
    voice.current_left = voice.target_left << 8;
    voice.current_right = voice.target_right << 8;
    voice.ramp_step_left = 0.0f;
    voice.ramp_step_right = 0.0f;
    voice.ramp_remaining = 0;
}

// The core's clock, from a chain of dependent additions (one cycle each on
// x86): on a shared machine it moves with the load, and cycles per
// voice-frame compare across runs where nanoseconds do not. 0 elsewhere.
double clock_ghz() {
#if defined(__x86_64__) || defined(__i386__)
    constexpr long kAdds = 200000000;
    long count = kAdds / 4;
    long sum = 0;
    const auto start = std::chrono::steady_clock::now();
    __asm__ volatile("1:\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tsub $1, %1\n\tjnz 1b"
                     : "+r"(sum), "+r"(count));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(sum) / seconds * 1e-9;
#else
    return 0.0;
#endif
}

void BM_MixVoices(benchmark::State& state, Kind kind, bool ramps) {
    const int voices = static_cast<int>(state.range(0));
    const BenchSample made = make_sample(kind);
    xm::mixer_init(xm::process_engine.mixer, 44100);
    for (int i = 0; i < voices; ++i) start_voice(xm::process_engine.mixer.voices[i], made.sample, i);
    std::vector<float> out(2 * kTickFrames, 0.0f);
    int flip = 0;
    int calls = 0;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (ramps) {
            // New targets at every tick: a full ramp starts in every call.
            flip ^= 1;
            for (int i = 0; i < voices; ++i) {
                xm::process_engine.mixer.voices[i].target_left = flip ? 200 : 40;
                xm::process_engine.mixer.voices[i].target_right = flip ? 30 + i : 150;
            }
        }
        xm::mix_voices(xm::process_engine.mixer, out.data(), kTickFrames);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        if (kind == Kind::kNoLoop) {
            for (int i = 0; i < voices; ++i) {
                if (xm::process_engine.mixer.voices[i].sample == nullptr)
                    start_voice(xm::process_engine.mixer.voices[i], made.sample, i);
            }
        }
        // Keep the sums small, as a cleared block would be.
        if ((++calls & 63) == 0) out.assign(out.size(), 0.0f);
    }
    for (int i = 0; i < voices; ++i) xm::process_engine.mixer.voices[i].sample = nullptr;
    const double voice_frames = static_cast<double>(voices) * kTickFrames;
    state.counters["ns_per_voice_frame"] = benchmark::Counter(
        voice_frames * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // The clock, measured right after the timed loop, turns its time into cycles.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double ghz = clock_ghz();
    state.counters["ghz"] = ghz;
    state.counters["cycles_per_voice_frame"] =
        seconds * 1e9 * ghz / (voice_frames * static_cast<double>(state.iterations()));
}

BENCHMARK_CAPTURE(BM_MixVoices, forward, Kind::kForward, false)->Arg(1)->Arg(8)->Arg(32)->Arg(64);
BENCHMARK_CAPTURE(BM_MixVoices, forward_ramps, Kind::kForward, true)->Arg(1)->Arg(8)->Arg(32)->Arg(64);
BENCHMARK_CAPTURE(BM_MixVoices, forward_long_loop, Kind::kForwardLong, false)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Arg(64);
BENCHMARK_CAPTURE(BM_MixVoices, chip_loop, Kind::kChipLoop, false)->Arg(1)->Arg(8)->Arg(32)->Arg(64);
BENCHMARK_CAPTURE(BM_MixVoices, pingpong, Kind::kPingPong, false)->Arg(1)->Arg(8)->Arg(32)->Arg(64);
BENCHMARK_CAPTURE(BM_MixVoices, pingpong_ramps, Kind::kPingPong, true)->Arg(1)->Arg(8)->Arg(32)->Arg(64);
BENCHMARK_CAPTURE(BM_MixVoices, noloop, Kind::kNoLoop, false)->Arg(1)->Arg(8)->Arg(32)->Arg(64);
BENCHMARK_CAPTURE(BM_MixVoices, noloop_ramps, Kind::kNoLoop, true)->Arg(1)->Arg(8)->Arg(32)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
