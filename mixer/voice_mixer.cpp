#include "mixer/voice_mixer.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "common/arithmetic.h"
#include "mixer/sample_loop.h"
#include "mixer/unrolled_runs.h"
#include "mixer/voice_run.h"

namespace xm {

namespace {

constexpr int32_t kRampReferenceRate = 44100;
constexpr int64_t kRampFramesAtReferenceRate = 128;
constexpr uint64_t kUnitIncrement = uint64_t{1} << 32;
constexpr float kGainPerVolume = 0.003921568859368563f;  // 1/255 in single precision
constexpr double kVolumePerFixed = 0.00390625;           // 24.8 volume to volume
constexpr double kFixedPerGain = 255.0 * 256.0;
constexpr int kFixedBits = 8;
constexpr int32_t kFixedOne = 256;
// Increments of 256 values per frame or more come only from absurd pitches;
// they play just below that, where the boundary search's 8.24 increment and
// the loop turns stay exact and bounded.
constexpr uint64_t kIncrementLimit = (uint64_t{1} << 40) - 1;

double gain_of_volume(int32_t volume) {
    return to_f32(static_cast<double>(volume) * static_cast<double>(kGainPerVolume));
}

double gain_of_current(int32_t current) {
    return to_f32(static_cast<double>(current) * kVolumePerFixed * static_cast<double>(kGainPerVolume));
}

float ramp_step(int64_t diff, float ramp_length_inverse) {
    if (diff == 0) return 0.0f;
    return to_f32(static_cast<double>(diff) * static_cast<double>(kGainPerVolume) *
                  static_cast<double>(ramp_length_inverse));
}

// A ramp in progress whose targets stay goes on.
bool ramp_continues(const Voice& voice) {
    return voice.ramp_remaining > 0 && voice.target_left == voice.ramp_target_left &&
           voice.target_right == voice.ramp_target_right;
}

// Keeps the ramp in progress while the targets stay, or sets up a fresh one
// toward new targets from the volume reached. Returns whether the run ramps.
bool set_up_ramp(Voice& voice, const MixerState& mixer) {
    if (ramp_continues(voice)) {
        return true;
    }
    voice.ramp_target_left = voice.target_left;
    voice.ramp_target_right = voice.target_right;
    const int64_t diff_left = int64_t{voice.target_left} - sar(voice.current_left, kFixedBits);
    const int64_t diff_right = int64_t{voice.target_right} - sar(voice.current_right, kFixedBits);
    voice.ramp_step_left = ramp_step(diff_left, mixer.ramp_length_inverse);
    voice.ramp_step_right = ramp_step(diff_right, mixer.ramp_length_inverse);
    voice.ramp_remaining = (diff_left != 0 || diff_right != 0) ? mixer.ramp_length : 0;
    return voice.ramp_remaining > 0;
}

// Whether the ramp that set_up_ramp keeps or sets up ends within `frames`.
bool ramp_ends_within(const Voice& voice, const MixerState& mixer, int32_t frames) {
    if (ramp_continues(voice)) {
        return voice.ramp_remaining <= frames;
    }
    const bool moves = int64_t{voice.target_left} != sar(voice.current_left, kFixedBits) ||
                       int64_t{voice.target_right} != sar(voice.current_right, kFixedBits);
    return moves && mixer.ramp_length > 0 && mixer.ramp_length <= frames;
}

void end_ramp(Voice& voice) {
    voice.ramp_step_left = 0.0f;
    voice.ramp_step_right = 0.0f;
    voice.current_left = voice.target_left * kFixedOne;
    voice.current_right = voice.target_right * kFixedOne;
}

void finish_ramp_run(Voice& voice, const RunGains& reached, int32_t frames) {
    if (frames > 0) {
        voice.current_left = round_to_i32(reached.left * kFixedPerGain);
        voice.current_right = round_to_i32(reached.right * kFixedPerGain);
    }
    voice.ramp_remaining -= frames;
    if (voice.ramp_remaining == 0) end_ramp(voice);
}

// What a ramping run does to the gains: each of its frames adds the steps,
// in this order, as the run loops do.
// Where no sum rounds, the frames' steps are added at once: every partial
// sum, the product and the total are then exact.
void advance_gain(double& gain, double step, int32_t frames) {
    if (step == 0.0) return;
    if (ramp_sums_exact(gain, step, frames)) {
        gain += static_cast<double>(frames) * step;
        return;
    }
    for (int32_t i = 0; i < frames; ++i) gain += step;
}

void advance_gains(RunGains& gains, int32_t frames) {
    advance_gain(gains.left, gains.step_left, frames);
    advance_gain(gains.right, gains.step_right, frames);
}

// A run that adds nothing: the position and the ramp move on as if it played.
uint64_t skip_run(Voice& voice, bool ramping, uint64_t position, uint64_t increment, bool forward,
                  int32_t frames) {
    if (ramping) {
        RunGains gains{gain_of_current(voice.current_left), gain_of_current(voice.current_right),
                       voice.ramp_step_left, voice.ramp_step_right};
        advance_gains(gains, frames);
        finish_ramp_run(voice, gains, frames);
    }
    return position_after(position, increment, forward, frames);
}

// The volumes a skipped ramp passes through, worked out only where they are
// read: a ramp that ends within the call leaves its targets, so its runs
// are only counted, and worked after all when the voice ends first (an
// ended voice keeps the volumes it reached) or the runs are too many to
// keep.
class SkippedRamp {
  public:
    // Moves the ramp over one run of `frames`; `remaining` counts the frames
    // of the call from this run on.
    void skip(Voice& voice, int32_t frames, int32_t remaining) {
        if (runs_ == 0 && voice.ramp_remaining > remaining) {
            skip_run(voice, true, 0, 0, true, frames);
            return;
        }
        if (runs_ == kKept) work(voice);
        if (runs_ == 0) started_ = voice.ramp_remaining;
        frames_[runs_++] = frames;
        voice.ramp_remaining -= frames;
        if (voice.ramp_remaining == 0) {
            end_ramp(voice);
            runs_ = 0;
        }
    }

    // Works the counted runs, as skip_run would have one by one.
    void work(Voice& voice) {
        if (runs_ == 0) return;
        voice.ramp_remaining = started_;
        for (int i = 0; i < runs_; ++i) skip_run(voice, true, 0, 0, true, frames_[i]);
        runs_ = 0;
    }

  private:
    static constexpr int kKept = 8;
    int32_t frames_[kKept];
    int runs_ = 0;
    int32_t started_ = 0;
};

// The plan of a voice's runs, made when the first run that adds anything
// needs it, unless the one kept is for the same increment.
class VoicePlan {
  public:
    VoicePlan(RunPlan& plan, uint64_t& planned, uint64_t increment)
        : plan_(plan), planned_(planned), increment_(increment) {}

    RunPlan& get() {
        if (planned_ != increment_) {
            plan_runs(plan_, increment_);
            planned_ = increment_;
        }
        return plan_;
    }

    // The plan, with the gains of runs without a ramp.
    RunPlan& get(double gain_left, double gain_right) {
        RunPlan& plan = get();
        if (plan.gain_left != gain_left || plan.gain_right != gain_right)
            plan_gains(plan, gain_left, gain_right);
        return plan;
    }

  private:
    RunPlan& plan_;
    uint64_t& planned_;
    uint64_t increment_;
};

// Produces `frames` frames of one run and returns the position after them.
template <bool kForward>
uint64_t play_run(VoicePlan& plan, Voice& voice, bool ramping, float* out, uint64_t position, int32_t frames,
                  const RunReach& reach) {
    const int16_t* data = voice.sample->data;
    const int64_t readable = readable_values(*voice.sample);
    if (ramping) {
        RunGains gains{gain_of_current(voice.current_left), gain_of_current(voice.current_right),
                       voice.ramp_step_left, voice.ramp_step_right};
        position =
            play_frames<kForward, true>(plan.get(), out, data, readable, position, 0, frames, reach, gains);
        finish_ramp_run(voice, gains, frames);
        return position;
    }
    RunGains gains{gain_of_volume(voice.target_left), gain_of_volume(voice.target_right), 0.0, 0.0};
    const RunPlan& constant = plan.get(gains.left, gains.right);
    if (voice.current_left == voice.target_left * kFixedOne &&
        voice.current_right == voice.target_right * kFixedOne) {
        // The odd last frame's gains from the current volumes are then the
        // very same floats: current / 256 is the target exactly.
        return play_frames<kForward, false>(constant, out, data, readable, position, 0, frames, reach, gains);
    }
    const int32_t paired = frames & ~1;
    position = play_frames<kForward, false>(constant, out, data, readable, position, 0, paired, reach, gains);
    if (paired < frames) {
        // The odd last frame takes the ramp path with both steps 0: its gains
        // come from the current volumes.
        RunGains last{gain_of_current(voice.current_left), gain_of_current(voice.current_right), 0.0, 0.0};
        position = play_frames<kForward, true>(constant, out + 2 * paired, data, readable, position, paired,
                                               frames, reach, last);
    }
    return position;
}

// The frames of the run from `position`: `remaining`, or fewer when the
// boundary comes first, which sets `reaches_boundary`.
int32_t frames_of_run(uint64_t position, bool forward, const Sample& sample, uint64_t increment,
                      int32_t remaining, bool& reaches_boundary) {
    const uint64_t distance = distance_to_boundary(position, forward, sample);
    // Most runs end before the boundary: they need no division.
    reaches_boundary = boundary_within(distance, increment, remaining);
    return reaches_boundary ? static_cast<int32_t>(frames_to_boundary(distance, increment)) : remaining;
}

void end_voice(Voice& voice) {
    voice.sample = nullptr;
    voice.position_int = 0;
    voice.position_frac = 0;
}

// No ramp continues or starts, and the current volumes are the targets x 256:
// then every run of the call has the same constant gains.
bool is_steady(const Voice& voice) {
    if (ramp_continues(voice)) {
        return false;
    }
    return voice.current_left == voice.target_left * kFixedOne &&
           voice.current_right == voice.target_right * kFixedOne;
}

// One run of a steady voice, worked out before it is mixed.
struct SteadyRun {
    uint64_t position;
    int32_t frames;
    bool forward;
    RunReach reach;
};

// The runs of a steady voice one after the other, each with its length, its
// reach and the turn after it, as the run loop finds them.
class SteadyRuns {
  public:
    SteadyRuns(Voice& voice, const Sample& sample, uint64_t increment, uint64_t position, int32_t remaining)
        : voice_(voice), sample_(sample), increment_(increment), position_(position), remaining_(remaining) {}

    // The next run that has frames; false when none is left. A run that
    // would read outside the data ends the voice before it, a loop end
    // where the sample ends after it.
    bool next(SteadyRun& run) {
        while (remaining_ > 0 && !ends_) {
            const bool forward = voice_.direction != kDirectionBackward;
            bool reaches_boundary = false;
            const int32_t count =
                frames_of_run(position_, forward, sample_, increment_, remaining_, reaches_boundary);
            if (count > 0) {
                run.reach = reach_of_run(position_, increment_, forward, count, sample_);
                if (!run.reach.inside) {
                    ends_ = true;
                    return false;
                }
                run.position = position_;
                run.frames = count;
                run.forward = forward;
                position_ = position_after(position_, increment_, forward, count);
            }
            remaining_ -= count;
            if (reaches_boundary && !turn_at_boundary(position_, voice_.direction, sample_)) ends_ = true;
            if (count > 0) return true;
        }
        return false;
    }

    bool ends() const { return ends_; }
    uint64_t position() const { return position_; }

  private:
    Voice& voice_;
    const Sample& sample_;
    uint64_t increment_;
    uint64_t position_;
    int32_t remaining_;
    bool ends_ = false;
};

// One run at the plan's gains.
void play_steady_run(const RunPlan& plan, const SteadyRun& run, float* out, const Sample& sample,
                     RunGains& gains) {
    const int16_t* data = sample.data;
    const int64_t readable = readable_values(sample);
    if (run.reach.lead == 0 && run.reach.tail == run.frames) {
        // Every frame reads inside the data, as nearly always.
        mix_constant_run(plan, out, data, readable, run.position, run.forward, run.frames);
    } else if (run.forward) {
        play_frames<true, false>(plan, out, data, readable, run.position, 0, run.frames, run.reach, gains);
    } else {
        play_frames<false, false>(plan, out, data, readable, run.position, 0, run.frames, run.reach, gains);
    }
}

// A steady voice that adds nothing, moved on by `frames` as its runs would
// move it: one step where no boundary comes, whole loops at once where that
// lands the same, run by run otherwise.
void move_steady(Voice& voice, const Sample& sample, uint64_t increment, uint64_t position, int32_t frames) {
    const bool forward = voice.direction != kDirectionBackward;
    uint64_t span = 0;
    if (!boundary_within(distance_to_boundary(position, forward, sample), increment, frames) &&
        run_reads_inside(position, increment, forward, frames, sample, span)) {
        position = position_after(position, increment, forward, frames);
    } else if (!forward || !skip_forward_loop(position, increment, sample, frames)) {
        SteadyRuns runs(voice, sample, increment, position, frames);
        SteadyRun run;
        while (runs.next(run)) {
        }
        if (runs.ends()) {
            end_voice(voice);
            return;
        }
        position = runs.position();
    }
    set_voice_position(voice, position);
}

// The runs of a steady voice: what mix_voice does, with the ramp set-up and
// the gains done once, and a silent voice only moving on.
void mix_steady(VoicePlan& voice_plan, Voice& voice, const MixerState& mixer, const Sample& sample,
                uint64_t increment, uint64_t position, float* out, int32_t remaining) {
    set_up_ramp(voice, mixer);  // sets up no ramp; records the targets as every run would
    RunGains gains{gain_of_volume(voice.target_left), gain_of_volume(voice.target_right), 0.0, 0.0};
    // A voice that adds nothing takes the path of gain 0, which only moves on.
    if (out == nullptr || (gains.left == 0.0 && gains.right == 0.0)) {
        move_steady(voice, sample, increment, position, remaining);
        return;
    }
    const RunPlan* plan = &voice_plan.get(gains.left, gains.right);
    if (sample.unrolled_loop != nullptr && voice.direction != kDirectionBackward) {
        // Across the turns of a short loop in one go, as far as that reads
        // what the runs would; one ordinary run takes what it leaves.
        while (remaining > 0) {
            const int32_t done = mix_unrolled_runs(*plan, out, sample, position, remaining);
            out += 2 * static_cast<ptrdiff_t>(done);
            remaining -= done;
            if (remaining == 0) break;
            SteadyRuns one(voice, sample, increment, position, remaining);
            SteadyRun run;
            const bool has_run = one.next(run);
            if (has_run) play_steady_run(*plan, run, out, sample, gains);
            if (one.ends()) {
                end_voice(voice);
                return;
            }
            const int32_t frames = has_run ? run.frames : remaining;
            out += 2 * static_cast<ptrdiff_t>(frames);
            remaining -= frames;
            position = one.position();
        }
    } else {
        // Each run is worked out before the one before it is mixed: the
        // division and the turn that the next run waits on then overlap the
        // mixing instead of following it.
        SteadyRuns runs(voice, sample, increment, position, remaining);
        SteadyRun current;
        bool has_current = runs.next(current);
        while (has_current) {
            SteadyRun ahead;
            const bool has_ahead = runs.next(ahead);
            play_steady_run(*plan, current, out, sample, gains);
            out += 2 * static_cast<ptrdiff_t>(current.frames);
            current = ahead;
            has_current = has_ahead;
        }
        if (runs.ends()) {
            end_voice(voice);
            return;
        }
        position = runs.position();
    }
    set_voice_position(voice, position);
}

// Adds the voice's next `frames` frames into `out`, run by run; a run ends at
// the boundary, at the end of the volume ramp or at the end of the frames.
// With no `out` the runs only move the voice on.
void mix_voice(Voice& voice, const MixerState& mixer, float* out, int32_t frames, RunPlan& run_plan,
               uint64_t& planned) {
    const Sample& sample = *voice.sample;
    const uint64_t increment = std::min(voice.increment, kIncrementLimit);
    VoicePlan plan(run_plan, planned, increment);
    uint64_t position = voice_position(voice);
    int32_t remaining = frames;
    SkippedRamp skipped;
    while (remaining > 0) {
        if (is_steady(voice)) {
            mix_steady(plan, voice, mixer, sample, increment, position, out, remaining);
            return;
        }
        const bool forward = voice.direction != kDirectionBackward;
        bool reaches_boundary = false;
        int32_t count = frames_of_run(position, forward, sample, increment, remaining, reaches_boundary);
        const bool ramping = set_up_ramp(voice, mixer);
        if (ramping && voice.ramp_remaining < count) {
            // The ramp ends first; the next run looks for the boundary afresh.
            count = voice.ramp_remaining;
            reaches_boundary = false;
        }
        if (count > 0) {
            // A skipped run only needs to know that it reads inside.
            uint64_t span = 0;
            const RunReach reach =
                out != nullptr
                    ? reach_of_run(position, increment, forward, count, sample)
                    : RunReach{run_reads_inside(position, increment, forward, count, sample, span), 0, count};
            if (!reach.inside) {
                // Only a voice state that no note start or loop produces gets
                // here; ending the voice keeps every read inside its data.
                skipped.work(voice);
                end_voice(voice);
                return;
            }
            if (out == nullptr) {
                if (ramping) skipped.skip(voice, count, remaining);
                position = position_after(position, increment, forward, count);
            } else {
                position = forward ? play_run<true>(plan, voice, ramping, out, position, count, reach)
                                   : play_run<false>(plan, voice, ramping, out, position, count, reach);
                out += 2 * static_cast<ptrdiff_t>(count);
            }
        }
        remaining -= count;
        if (reaches_boundary && !turn_at_boundary(position, voice.direction, sample)) {
            skipped.work(voice);
            end_voice(voice);
            return;
        }
    }
    set_voice_position(voice, position);
}

// Where a voice moved on by `frames` at once lands, if its runs land it there
// however they are cut (so whatever its volume does): where no boundary can
// come within the frames, or over whole forward loops with the margin of
// skip_forward_loop, which covers a turn that a cut moves. The voice cannot
// end there.
// Whether no boundary can come within `frames` frames at up to `increment`
// a frame, and every frame reads inside the data.
[[gnu::always_inline]] inline bool clear_of_boundary(uint64_t position, uint64_t increment, bool forward,
                                                     const Sample& sample, int32_t frames) {
    uint64_t span = 0;
    return boundary_clear(distance_to_boundary(position, forward, sample), increment, frames) &&
           run_reads_inside(position, increment, forward, frames, sample, span);
}

// Where a voice moved on by `frames` at once lands, if its runs land it there
// however they are cut (so whatever its volume does): where no boundary can
// come within the frames, or over whole forward loops with the margin of
// skip_forward_loop, which covers a turn that a cut moves. The voice cannot
// end there.
[[gnu::always_inline]] inline bool lands_from(uint64_t& position, uint64_t increment, bool forward,
                                              const Sample& sample, int32_t frames) {
    increment = std::min(increment, kIncrementLimit);
    if (clear_of_boundary(position, increment, forward, sample, frames)) {
        position = position_after(position, increment, forward, frames);
        return true;
    }
    return forward && skip_forward_loop(position, increment, sample, frames);
}

[[gnu::always_inline]] inline bool lands_at_once(const Voice& voice, int32_t frames, uint64_t& position) {
    position = voice_position(voice);
    return lands_from(position, voice.increment, voice.direction != kDirectionBackward, *voice.sample,
                      frames);
}

// A voice moved on at once to `position`, its ramp ended: the targets reached.
void land(Voice& voice, uint64_t position) {
    voice.ramp_target_left = voice.target_left;
    voice.ramp_target_right = voice.target_right;
    voice.ramp_remaining = 0;
    end_ramp(voice);
    set_voice_position(voice, position);
}

// Moves a voice that is steady, or whose ramp ends within `frames`, on by
// `frames` at once where it lands so; a ramp then leaves the targets
// reached. Returns false, leaving the voice, otherwise.
bool move_at_once(Voice& voice, const MixerState& mixer, int32_t frames) {
    if (!is_steady(voice) && !ramp_ends_within(voice, mixer, frames)) return false;
    uint64_t position = 0;
    if (!lands_at_once(voice, frames, position)) return false;
    land(voice, position);
    return true;
}

// lands_from over `ticks` stretches of `tick` frames, each with its own step
// from `record`, the highest of them `highest`: only where no boundary can
// come within the frames at the highest step. Each frame then moves the
// voice no farther than that step does, so no cut of the runs meets the
// boundary either, and the stretches' moves add up exactly.
bool steps_land_from(uint64_t& position, const VoiceTick* record, int32_t ticks, int32_t tick,
                     uint64_t highest, bool forward, const Sample& sample) {
    if (!clear_of_boundary(position, std::min(highest, kIncrementLimit), forward, sample, tick * ticks)) {
        return false;
    }
    for (int32_t t = 0; t < ticks; ++t) {
        position = position_after(position, std::min(record[t].increment, kIncrementLimit), forward, tick);
    }
    return true;
}

// What mix_voice does without output. A steady voice, as nearly every one
// is nearly always, is moved on without the run machinery: the ramp fields
// as the runs would leave them, then the position.
void skip_voice(Voice& voice, const MixerState& mixer, int32_t frames) {
    if (!is_steady(voice)) {
        if (move_at_once(voice, mixer, frames)) return;
        RunPlan unused;
        uint64_t planned = RunPlans::kNotPlanned;
        mix_voice(voice, mixer, nullptr, frames, unused, planned);
        return;
    }
    set_up_ramp(voice, mixer);  // sets up no ramp; records the targets as every run would
    move_steady(voice, *voice.sample, std::min(voice.increment, kIncrementLimit), voice_position(voice),
                frames);
}

}  // namespace

RunPlans::RunPlans() {
    for (uint64_t& increment : increments) increment = kNotPlanned;
}

void mixer_init(MixerState& mixer, int32_t rate) {
    mixer.mix_rate = rate;
    mixer.ramp_length = static_cast<int32_t>(int64_t{rate} * kRampFramesAtReferenceRate / kRampReferenceRate);
    // Below 345 Hz there is no ramp at all; its inverse is then left at 0.
    mixer.ramp_length_inverse = mixer.ramp_length > 0 ? 1.0f / static_cast<float>(mixer.ramp_length) : 0.0f;
    mixer.muted_voices = 0;
    for (int i = 0; i < kVoiceTableSize; ++i) {
        mixer.voices[i] = Voice{};
        mixer.voices[i].index = i;
        mixer.voices[i].increment = kUnitIncrement;
    }
}

namespace {

// A silent voice that no channel plays through adds nothing until a note
// start copies another voice over it, so its own state is never read again.
bool at_rest_unbound(const Voice& voice, uint64_t unbound, int i) {
    return (unbound >> i & 1) != 0 && voice.target_left == 0 && voice.target_right == 0 && is_steady(voice);
}

}  // namespace

void mix_voices(MixerState& mixer, float* out, int32_t frames, uint64_t unbound, uint64_t candidates,
                RunPlans* plans) {
    if (frames < 1 || out == nullptr) return;
    RunPlan own_plan;
    const uint64_t muted = mixer.muted_voices;
    for (uint64_t left = candidates; left != 0; left &= left - 1) {
        const int i = std::countr_zero(left);
        Voice& voice = mixer.voices[i];
        if (voice.sample == nullptr || at_rest_unbound(voice, unbound, i)) continue;
        if ((muted >> i & 1) != 0) {
            skip_voice(voice, mixer, frames);
        } else if (plans != nullptr) {
            mix_voice(voice, mixer, out, frames, plans->plans[i], plans->increments[i]);
        } else {
            uint64_t planned = RunPlans::kNotPlanned;
            mix_voice(voice, mixer, out, frames, own_plan, planned);
        }
    }
}

void advance_voices(MixerState& mixer, int32_t frames, uint64_t unbound, uint64_t candidates) {
    advance_voices_across(mixer, frames, frames, frames, unbound, candidates);
}

void advance_voices_across(MixerState& mixer, int32_t frames, int32_t first_piece, int32_t piece,
                           uint64_t unbound, uint64_t candidates) {
    if (frames < 1 || first_piece < 1 || piece < 1) return;
    for (uint64_t left = candidates; left != 0; left &= left - 1) {
        const int i = std::countr_zero(left);
        Voice& voice = mixer.voices[i];
        int32_t remaining = frames;
        int32_t next_piece = first_piece;
        // The whole stretch at once where no cut can matter; otherwise piece
        // by piece, cut where blocks end, as the runs are.
        while (remaining > 0 && voice.sample != nullptr && !at_rest_unbound(voice, unbound, i)) {
            if (remaining > next_piece && move_at_once(voice, mixer, remaining)) break;
            const int32_t count = std::min(remaining, next_piece);
            skip_voice(voice, mixer, count);
            remaining -= count;
            next_piece = piece;
        }
    }
}

uint64_t moving_voices(const MixerState& mixer, uint64_t unbound, uint64_t candidates) {
    uint64_t moving = 0;
    for (uint64_t left = candidates; left != 0; left &= left - 1) {
        const int i = std::countr_zero(left);
        const Voice& voice = mixer.voices[i];
        if (voice.sample != nullptr && !at_rest_unbound(voice, unbound, i)) moving |= uint64_t{1} << i;
    }
    return moving;
}

void advance_voice_over_recorded_ticks(MixerState& mixer, int index, const VoiceTick* record, int32_t ticks,
                                       int32_t tick, int32_t first_piece, int32_t piece, uint64_t unbound) {
    if (index < 0 || index >= kMixedVoices || ticks < 1 || tick < 1 || first_piece < 1 || piece < 1) return;
    Voice& voice = mixer.voices[index];
    const int64_t frames = int64_t{tick} * ticks;
    // The voice holds the last tick's step and targets. Once each tick's ramp
    // ends within it, only those targets count, unless no ramp ends at all.
    if (voice.sample != nullptr && frames <= INT32_MAX && mixer.ramp_length >= 1 &&
        mixer.ramp_length <= tick &&
        (is_steady(voice) || ramp_ends_within(voice, mixer, static_cast<int32_t>(frames)))) {
        bool same = true;
        uint64_t highest = 0;
        for (int32_t t = 0; t < ticks; ++t) {
            same = same && record[t].increment == voice.increment;
            highest = std::max(highest, record[t].increment);
        }
        const Sample& sample = *voice.sample;
        const bool forward = voice.direction != kDirectionBackward;
        uint64_t position = voice_position(voice);
        if (same ? lands_from(position, voice.increment, forward, sample, static_cast<int32_t>(frames))
                 : steps_land_from(position, record, ticks, tick, highest, forward, sample)) {
            land(voice, position);
            return;
        }
        // Tick by tick, each at its own step, where each tick lands so: the
        // moves do not depend on the volume.
        position = voice_position(voice);
        int32_t t = 0;
        while (t < ticks && lands_from(position, record[t].increment, forward, sample, tick)) ++t;
        if (t == ticks) {
            land(voice, position);
            return;
        }
    }
    // Stretch by stretch, as the ticks left the voice before each.
    const uint64_t one = uint64_t{1} << index;
    int64_t done = 0;
    for (int32_t t = 0; t < ticks; ++t) {
        voice.increment = record[t].increment;
        voice.target_left = record[t].target_left;
        voice.target_right = record[t].target_right;
        advance_voices_across(mixer, tick, frames_to_cut(done, first_piece, piece), piece, unbound, one);
        done += tick;
    }
}

void advance_voices_over_ticks(MixerState& mixer, int32_t first, int32_t ticks, int32_t tick,
                               int32_t first_piece, int32_t piece, uint64_t unbound, uint64_t candidates) {
    if (first < 1 || tick < 1 || first_piece < 1 || piece < 1) return;
    const int64_t frames = first + int64_t{tick} * ticks;
    const bool at_once = frames <= INT32_MAX;
    for (uint64_t left = candidates; left != 0; left &= left - 1) {
        const int i = std::countr_zero(left);
        Voice& voice = mixer.voices[i];
        if (voice.sample == nullptr || at_rest_unbound(voice, unbound, i)) continue;
        if (at_once && move_at_once(voice, mixer, static_cast<int32_t>(frames))) continue;
        // Stretch by stretch, each cut where blocks end.
        const uint64_t one = uint64_t{1} << i;
        int64_t done = 0;
        for (int32_t t = 0; t <= ticks; ++t) {
            const int32_t stretch = t == 0 ? first : tick;
            advance_voices_across(mixer, stretch, frames_to_cut(done, first_piece, piece), piece, unbound,
                                  one);
            done += stretch;
        }
    }
}

}  // namespace xm
