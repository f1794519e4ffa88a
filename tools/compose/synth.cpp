/*
 * Builds waveforms as doubles in a SynthSound, which quantise can then turn into integers. The
 * tonal sounds add up sines or cosines harmonic by harmonic, measure time in cycles and set the
 * loop fields; the drums measure time in seconds, leave the loop fields at 0 and shape noise and
 * oscillators with exponential decays. Levels may pass 1 along the way, because quantise scales by
 * the loudest value it finds. Each function that needs noise seeds its own Noise, so sounds do not
 * depend on the order in which they are made.
 */
#include "tools/compose/synth.h"

#include <algorithm>
#include <cmath>

namespace xm::compose {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Lanczos sigma factor: tames the ringing of a cut-off harmonic series.
double sigma(int k, int harmonics) {
    // k must start at 1, since 0 would give 0/0. Dividing by harmonics + 1 keeps the top harmonic
    // audible: for k = 16 of 16 the factor is about 0.06, not 0.
    double x = 3.141592653589793 * k / (harmonics + 1);
    return std::sin(x) / x;
}

// A short fade to zero over the last `count` values, so no sound ends with a click.
void fade_tail(std::vector<double>& values, size_t count) {
    count = std::min(count, values.size());
    // Runs backwards from the end: the last value is multiplied by 0, the one before by 1/count.
    // With a count of 0 the loop body, and so the division, is never reached.
    for (size_t i = 0; i < count; ++i) values[values.size() - 1 - i] *= static_cast<double>(i) / count;
}

// A one-pole high-pass, enough to take the rumble out of noise.
void high_pass(std::vector<double>& values, double keep) {
    double previous_in = 0.0;
    double previous_out = 0.0;
    for (double& v : values) {
        double out = keep * (previous_out + v - previous_in);
        // The input has to be saved before v is overwritten, as the filter works in place. A
        // constant input of 1 with keep 0.8 gives 0.8, 0.64, 0.512 and so on towards 0.
        previous_in = v;
        previous_out = out;
        v = out;
    }
}

// Metallic partials: square waves at unrelated frequencies, as cymbals have.
double metal(double t, double scale) {
    static const double kPartials[] = {3353.0, 4870.0, 6251.0, 7613.0, 8977.0, 10502.0};
    double sum = 0.0;
    for (double f : kPartials) sum += std::sin(kTwoPi * f * scale * t) >= 0.0 ? 1.0 : -1.0;
    return sum / 6.0;
}

// A plucked tone: one cycle repeated `attack_cycles` + 1 times whose spectrum
// moves from `bright(k)` to `steady(k)` over the attack (the fade falls as
// its `fade_power`); the last cycle is the steady loop.
template <typename Steady, typename Bright>
SynthSound plucked(int cycle, int attack_cycles, int harmonics, double fade_power, Steady steady_of,
                   Bright bright_of) {
    SynthSound sound;
    int length = cycle * (attack_cycles + 1);
    sound.values.resize(length);
    for (int i = 0; i < length; ++i) {
        double t = static_cast<double>(i) / cycle;  // in cycles
        // With 4 attack cycles and power 3, the fade at t = 2 is 0.5 cubed, or 0.125. It is
        // exactly 0 through the last cycle, so that cycle repeats without a seam; the test also
        // avoids dividing by 0 attack cycles.
        double fade = t < attack_cycles ? std::pow(1.0 - t / attack_cycles, fade_power) : 0.0;
        double x = static_cast<double>(i % cycle) / cycle;
        double v = 0.0;
        for (int k = 1; k <= harmonics; ++k) {
            double steady = steady_of(k);
            double bright = bright_of(k);
            double amplitude = (steady + (bright - steady) * fade) * sigma(k, harmonics);
            v += amplitude * std::sin(kTwoPi * k * x);
        }
        sound.values[i] = v;
    }
    sound.loop_start = static_cast<uint32_t>(cycle * attack_cycles);
    sound.loop_length = static_cast<uint32_t>(cycle);
    return sound;
}

}  // namespace

double Noise::next() {
    state_ = state_ * 1664525u + 1013904223u;
    // Drops the low 8 bits, the least random ones in such a generator. The remaining 24 bits give
    // 0 up to just under 2, so the result can be -1 but never 1.
    return static_cast<double>(state_ >> 8) / 8388608.0 - 1.0;
}

SynthSound pluck_lead(int cycle, int attack_cycles) {
    // Steady tone: a mellow saw with the odd harmonics a little stronger.
    return plucked(
        cycle, attack_cycles, 16, 3.0,
        [](int k) { return (k % 2 == 1 ? 1.0 : 0.7) / k * std::exp(-k / 7.0); },
        [](int k) { return 1.2 / k; });
}

SynthSound chorus_pad(int cycle, int length, int loop_start) {
    const int harmonics = 10;
    static const double kDetune[] = {-0.0052, 0.0, 0.0041};
    Noise noise(0x7A5D1u);
    double phase[harmonics + 1][3];
    for (int k = 1; k <= harmonics; ++k) {
        // Maps noise to a phase between 0 and two pi, so the partials do not all start in step.
        // The draw order fixes which partial gets which phase; changing it changes the sound.
        for (int j = 0; j < 3; ++j) phase[k][j] = (noise.next() + 1.0) * 3.141592653589793;
    }
    SynthSound sound;
    sound.values.resize(length);
    for (int i = 0; i < length; ++i) {
        double x = static_cast<double>(i) / cycle;
        double v = 0.0;
        for (int k = 1; k <= harmonics; ++k) {
            double amplitude = std::pow(static_cast<double>(k), -1.4) * (k == 2 || k == 3 ? 1.3 : 1.0);
            for (int j = 0; j < 3; ++j) {
                // Detuning keeps the three voices drifting: at k = 1 the outer two differ by
                // 0.0093 cycles per cycle and realign after about 108.
                v += amplitude * std::sin(kTwoPi * k * (1.0 + kDetune[j]) * x + phase[k][j]);
            }
        }
        sound.values[i] = v;
    }
    sound.loop_start = static_cast<uint32_t>(loop_start);
    // loop_start must not exceed length, or the negative difference becomes a huge unsigned value.
    sound.loop_length = static_cast<uint32_t>(length - loop_start);
    return sound;
}

SynthSound pluck_bass(int cycle, int attack_cycles) {
    static const double kSteady[] = {0.0, 1.0, 0.55, 0.3, 0.14, 0.07, 0.03};
    return plucked(
        cycle, attack_cycles, 36, 2.0, [](int k) { return k <= 6 ? kSteady[k] : 0.0; },
        [](int k) { return (k % 2 == 1 ? 1.0 : 0.5) / k; });
}

SynthSound pulse_wave(int cycle, double duty, int harmonics) {
    SynthSound sound;
    sound.values.resize(cycle);
    for (int i = 0; i < cycle; ++i) {
        double x = static_cast<double>(i) / cycle;
        double v = 0.0;
        for (int k = 1; k <= harmonics; ++k) {
            // Fourier series of a pulse centred on x = 0, without its constant term, so the wave
            // averages zero. At duty 0.5 the sine is 0 for even k, leaving the odd harmonics of a
            // square wave.
            double amplitude = 2.0 / (k * 3.141592653589793) * std::sin(k * 3.141592653589793 * duty);
            v += amplitude * sigma(k, harmonics) * std::cos(kTwoPi * k * x);
        }
        sound.values[i] = v;
    }
    sound.loop_start = 0;
    sound.loop_length = static_cast<uint32_t>(cycle);
    return sound;
}

SynthSound kick_drum(double rate) {
    Noise noise(0x4B1C4u);
    SynthSound sound;
    size_t length = static_cast<size_t>(0.34 * rate);
    sound.values.resize(length);
    double phase = 0.0;
    for (size_t i = 0; i < length; ++i) {
        double t = i / rate;
        double frequency = 46.0 + 125.0 * std::exp(-t / 0.03);
        // Phase is accumulated because the pitch moves, from 171 Hz at the start to about 92 Hz
        // after 0.03 s; multiplying the current frequency by t would bend the sweep.
        phase += kTwoPi * frequency / rate;
        double body = std::sin(phase) * std::exp(-t / 0.15);
        double click = noise.next() * std::exp(-t / 0.0025) * 0.35;
        sound.values[i] = std::tanh(1.8 * (body + click)) / std::tanh(1.8);
    }
    fade_tail(sound.values, static_cast<size_t>(0.02 * rate));
    return sound;
}

SynthSound snare_drum(double rate) {
    Noise noise(0x5E4A3u);
    SynthSound sound;
    size_t length = static_cast<size_t>(0.25 * rate);
    sound.values.resize(length);
    std::vector<double> hiss(length);
    for (double& v : hiss) v = noise.next();
    // Filtered in its own buffer, so the low body mixed in below keeps its weight.
    high_pass(hiss, 0.8);
    double phase = 0.0;
    for (size_t i = 0; i < length; ++i) {
        double t = i / rate;
        phase += kTwoPi * (180.0 + 70.0 * std::exp(-t / 0.012)) / rate;
        double body = std::sin(phase) * std::exp(-t / 0.045) * 0.75;
        double rattle = hiss[i] * std::exp(-t / 0.07) * 0.9;
        sound.values[i] = body + rattle;
    }
    fade_tail(sound.values, static_cast<size_t>(0.02 * rate));
    return sound;
}

SynthSound hi_hat(double rate) {
    Noise noise(0x4A7u);
    SynthSound sound;
    size_t length = static_cast<size_t>(0.16 * rate);
    sound.values.resize(length);
    for (size_t i = 0; i < length; ++i) {
        double t = i / rate;
        sound.values[i] = (noise.next() * 0.7 + metal(t, 1.0) * 0.5);
    }
    high_pass(sound.values, 0.6);
    high_pass(sound.values, 0.7);
    for (size_t i = 0; i < length; ++i) {
        double t = i / rate;
        // The envelope comes after the filters, so their start-up jump is covered by the 0.5 ms
        // ramp from 0.
        sound.values[i] *= std::exp(-t / 0.04) * std::min(1.0, t / 0.0005);
    }
    fade_tail(sound.values, static_cast<size_t>(0.01 * rate));
    return sound;
}

SynthSound crash_cymbal(double rate) {
    Noise noise(0xC7A54u);
    SynthSound sound;
    size_t length = static_cast<size_t>(0.85 * rate);
    sound.values.resize(length);
    for (size_t i = 0; i < length; ++i) {
        double t = i / rate;
        // The scale 0.61 lowers the partials, the first from 3353 Hz to about 2045 Hz.
        sound.values[i] = noise.next() * 0.8 + metal(t, 0.61) * 0.4;
    }
    high_pass(sound.values, 0.75);
    for (size_t i = 0; i < length; ++i) {
        double t = i / rate;
        sound.values[i] *= std::exp(-t / 0.3) * std::min(1.0, t / 0.002);
    }
    fade_tail(sound.values, static_cast<size_t>(0.05 * rate));
    return sound;
}

std::vector<int16_t> quantise(const std::vector<double>& values, int bits, double peak) {
    double loudest = 0.0;
    for (double v : values) loudest = std::max(loudest, std::fabs(v));
    double top = bits == 8 ? 127.0 : 32767.0;
    // For 8 bits, peak 0.9 and a loudest value of 2, the scale is 57.15 and 2 becomes 114. Silent
    // input gets scale 0 instead of a division by zero.
    double scale = loudest > 0.0 ? peak * top / loudest : 0.0;
    std::vector<int16_t> out(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        double v = std::nearbyint(values[i] * scale);
        out[i] = static_cast<int16_t>(std::clamp(v, -top - 1.0, top));
    }
    return out;
}

}  // namespace xm::compose
