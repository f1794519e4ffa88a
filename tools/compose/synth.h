// The instruments of the built-in module, synthesised in code: additive
// single-cycle waves with a bright attack, a chorused pad, and drums made of
// noise and swept sines. Everything is deterministic: the noise comes from a
// fixed-seed generator, so the same samples come out on every run.
#pragma once

#include <cstdint>
#include <vector>

namespace xm::compose {

// One synthesised sound: values in -1..1 before scaling, where the loop is.
struct SynthSound {
    std::vector<double> values;
    uint32_t loop_start = 0;
    uint32_t loop_length = 0;  // 0: no loop
};

// A fixed-seed linear congruential noise source, uniform in -1..1.
class Noise {
  public:
    explicit Noise(uint32_t seed) : state_(seed) {}
    double next();

  private:
    uint32_t state_;
};

// A plucked saw-like lead: `attack_cycles` cycles whose upper harmonics die
// away, then one steady cycle that loops forward. `cycle` values per cycle.
SynthSound pluck_lead(int cycle, int attack_cycles);
// A chorused pad of detuned harmonics, `length` values, for a ping-pong loop
// over all but its first `loop_start` values.
SynthSound chorus_pad(int cycle, int length, int loop_start);
// A round bass: a bright, buzzy attack settling into a warm looping cycle.
SynthSound pluck_bass(int cycle, int attack_cycles);
// A band-limited pulse of the given duty cycle, one looping cycle.
SynthSound pulse_wave(int cycle, double duty, int harmonics);
// Drums at `rate` values per second, no loop.
SynthSound kick_drum(double rate);
SynthSound snare_drum(double rate);
SynthSound hi_hat(double rate);
SynthSound crash_cymbal(double rate);

// Scales to the integer range of the given width (8: -128..127, 16:
// -32768..32767) so the loudest value reaches `peak` of full scale.
std::vector<int16_t> quantise(const std::vector<double>& values, int bits, double peak);

}  // namespace xm::compose
