// The interpolating voice mixer: plays every bound voice into a float stereo
// buffer on the 16-bit scale.
#pragma once

#include <cstdint>

#include "mixer/run_kernels.h"
#include "mixer/voice.h"

namespace xm {

// The plan of each mixed voice's runs, kept from call to call: a plan
// depends only on the increment and the gains, so a voice whose pitch and
// volume stay needs no new one. Nothing in it is part of the voices' state.
struct RunPlans {
    RunPlans();
    RunPlan plans[kMixedVoices];
    uint64_t increments[kMixedVoices];  // each plan's, or kNotPlanned
    static constexpr uint64_t kNotPlanned = ~uint64_t{0};
};

// Sets mix_rate and the ramp constants and initialises the whole voice table;
// no voice is muted afterwards.
void mixer_init(MixerState& mixer, int32_t rate);
// Adds `frames` stereo frames (left, right) of voices 0..63 into `out`.
// Voices in `unbound` (bit i: entry i, played by no channel) that are silent
// and at rest add nothing and are left where they stand. Only the voices in
// `candidates` are looked at: the others must be idle. With `plans` the
// voices' plans are kept there for the next call.
void mix_voices(MixerState& mixer, float* out, int32_t frames, uint64_t unbound = 0,
                uint64_t candidates = ~uint64_t{0}, RunPlans* plans = nullptr);
// Moves voices 0..63 on by `frames` frames exactly as mix_voices would, with
// their loop turns, ramps and ends, without reading sample data or adding
// anything; `unbound` and `candidates` as there.
void advance_voices(MixerState& mixer, int32_t frames, uint64_t unbound = 0,
                    uint64_t candidates = ~uint64_t{0});
// advance_voices over `frames` frames whose runs the caller would end after
// `first_piece` frames and then every `piece` frames, as blocks end: the same
// state, with each voice moved on at once where no cut can change where it
// lands.
void advance_voices_across(MixerState& mixer, int32_t frames, int32_t first_piece, int32_t piece,
                           uint64_t unbound = 0, uint64_t candidates = ~uint64_t{0});
// Frames from `done` frames into a stretch to its next cut, where the first
// cut comes `first_piece` frames in and one every `piece` frames after.
inline int32_t frames_to_cut(int64_t done, int32_t first_piece, int32_t piece) {
    return static_cast<int32_t>(done < first_piece ? first_piece - done
                                                   : piece - (done - first_piece) % piece);
}
// The voices among `candidates` that advance_voices would move.
uint64_t moving_voices(const MixerState& mixer, uint64_t unbound = 0, uint64_t candidates = ~uint64_t{0});
// What a tick leaves in a voice that its moves read: the step and targets.
struct VoiceTick {
    uint64_t increment;
    int32_t target_left;
    int32_t target_right;
};
// Voice `index` alone over `ticks` stretches of `tick` frames, cut as
// advance_voices_over_ticks cuts them, where before each stretch a tick set
// the step and targets that `record` holds for it: as those ticks and the
// runs between them leave the voice. It goes over all of them at once
// where it lands so however its runs are cut, once each tick's ramp ends
// within the tick; otherwise stretch by stretch.
void advance_voice_over_recorded_ticks(MixerState& mixer, int index, const VoiceTick* record, int32_t ticks,
                                       int32_t tick, int32_t first_piece, int32_t piece, uint64_t unbound);
// advance_voices_across over a stretch of `first` frames and then `ticks`
// stretches of `tick` frames, as one call for each would leave the voices:
// the first piece ends `first_piece` frames in, as there.
void advance_voices_over_ticks(MixerState& mixer, int32_t first, int32_t ticks, int32_t tick,
                               int32_t first_piece, int32_t piece, uint64_t unbound = 0,
                               uint64_t candidates = ~uint64_t{0});

}  // namespace xm
