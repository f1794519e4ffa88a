/*
 * Mixes one voice into a stereo float buffer at a pace that favours plain arithmetic over speed.
 * Each pass of the main loop picks a run that ends at the request's end, the sample boundary or
 * the ramp's end, mixes it frame by frame, then settles the ramp and the loop. Position, volumes
 * and ramp state are written back to the voice, so the next call goes on where this one stopped.
 * The ramp length is shared by all voices and must be set for the rate first.
 */
#include "support/reference_mixer.h"

#include <algorithm>
#include <cmath>

#include "loader/module.h"

namespace xm::test {

namespace {

// The ramp at the output rate, as the rules state it: 128 frames at
// 44100 Hz, in proportion (truncated) at other rates, and its inverse.
int32_t ramp_frames = 128;
float ramp_inverse = 0.0078125f;

constexpr float kInv255 = 0.003921568859368563f;
constexpr float kFractionScale = 4.656612873077393e-10f;  // 2^-31
// Just under 256 values a frame in 32.32 fixed point. It also makes the increment without its low
// 8 bits fit 32 bits.
constexpr uint64_t kIncrementLimit = (uint64_t{1} << 40) - 1;

// Current volumes count in 1/256 of a volume unit, so 65280 is 255 units and a gain of 1. The
// result is rounded to float before it is widened again.
double gain_from_current(int32_t current) {
    return static_cast<float>(static_cast<double>(current) * 0.00390625 * static_cast<double>(kInv255));
}

// Targets are whole volume units: 255 gives a gain of 1.
double gain_from_target(int32_t target) {
    return static_cast<float>(static_cast<double>(target) * static_cast<double>(kInv255));
}

}  // namespace

int32_t reference_ramp_frames() { return ramp_frames; }

void set_reference_rate(int32_t rate) {
    // At 48000 Hz this is 139 frames, cut from 139.3. Rates from 345 Hz up give at least one
    // frame, which the inverse below needs.
    ramp_frames = static_cast<int32_t>(int64_t{rate} * 128 / 44100);
    ramp_inverse = 1.0f / static_cast<float>(ramp_frames);
}

// The gain change per frame: a difference of 255 units over 128 frames gives about 0.0078.
float reference_step(int32_t diff) {
    if (diff == 0) return 0.0f;
    return static_cast<float>(static_cast<double>(diff) * static_cast<double>(kInv255) *
                              static_cast<double>(ramp_inverse));
}

bool reference_mix_voice(Voice& voice, float* out, int32_t frames) {
    const Sample& sample = *voice.sample;
    const uint32_t start = sample.loop_start;
    const uint32_t end = sample.loop_start + sample.loop_length;
    const uint64_t increment = std::min(voice.increment, kIncrementLimit);
    // The value index fills the top 32 bits and the fraction the low 32. An index of -1 is held as
    // 0xFFFFFFFF and read back through a signed cast.
    uint64_t position = uint64_t{static_cast<uint32_t>(voice.position_int)} << 32 | voice.position_frac;
    int32_t remaining = frames;
    while (remaining > 0) {
        const bool forward = voice.direction != kDirectionBackward;
        const int64_t index = static_cast<int32_t>(static_cast<uint32_t>(position >> 32));
        // Stays 0 for a position on or past its boundary, where the subtraction would wrap to a
        // huge distance.
        uint64_t distance;
        if (forward) {
            distance = index >= int64_t{end} ? 0 : (uint64_t{end} << 32) - position;
        } else {
            distance = (index < int64_t{start} || position == uint64_t{start} << 32)
                           ? 0
                           : position - (uint64_t{start} << 32);
        }
        int32_t count = remaining;
        bool reaches_boundary = false;
        // Below 256 values a frame, 2^24 values take more than 65536 frames, so a shorter run
        // cannot meet a boundary that far away.
        if ((distance >> 32) < (uint64_t{1} << 24)) {
            uint64_t step = (increment >> 8) & 0xFFFFFFFFu;
            // Keeps the division valid for increments that vanish with their low 8 bits.
            if (step == 0) step = 1;
            const uint64_t span = distance >> 8;
            // Rounded up: 10 values at 3 a frame take 4 frames, which read at 0, 3, 6 and 9 and
            // leave the position at 12, past the boundary.
            const uint64_t to_boundary = span / step + (span % step != 0 ? 1 : 0);
            if (to_boundary <= static_cast<uint64_t>(count)) {
                count = static_cast<int32_t>(to_boundary);
                reaches_boundary = true;
            }
        }

        // A ramp goes on only while its targets still stand; a changed target starts a full-length
        // ramp from the volume reached so far.
        bool ramping = voice.ramp_remaining != 0 && voice.target_left == voice.ramp_target_left &&
                       voice.target_right == voice.ramp_target_right;
        if (!ramping) {
            voice.ramp_target_left = voice.target_left;
            voice.ramp_target_right = voice.target_right;
            // Compared in whole units: a current volume of 16400 is 64 units and needs no ramp to
            // a target of 64.
            const int32_t diff_left = voice.target_left - (voice.current_left >> 8);
            const int32_t diff_right = voice.target_right - (voice.current_right >> 8);
            voice.ramp_step_left = reference_step(diff_left);
            voice.ramp_step_right = reference_step(diff_right);
            voice.ramp_remaining = (diff_left != 0 || diff_right != 0) ? ramp_frames : 0;
            ramping = voice.ramp_remaining != 0;
        }
        bool shortened_by_ramp = false;
        if (ramping && voice.ramp_remaining < count) {
            count = voice.ramp_remaining;
            shortened_by_ramp = true;
        }

        double left = ramping ? gain_from_current(voice.current_left) : gain_from_target(voice.target_left);
        double right =
            ramping ? gain_from_current(voice.current_right) : gain_from_target(voice.target_right);
        const double step_left = ramping ? voice.ramp_step_left : 0.0;
        const double step_right = ramping ? voice.ramp_step_right : 0.0;
        for (int32_t k = 0; k < count; ++k) {
            // The two gains can differ: a current volume of 16400 is 64.0625 units where the
            // target says 64.
            if (!ramping && k == count - 1 && count % 2 == 1) {
                // The odd last frame takes the ramp path with both steps 0.
                left = gain_from_current(voice.current_left);
                right = gain_from_current(voice.current_right);
            }
            const int64_t at = static_cast<int32_t>(static_cast<uint32_t>(position >> 32));
            // Interpolation reads two neighbours, so the second must also lie within the data plus
            // its slack. Checked before either is read.
            const bool inside = at >= -1 && at + 1 < int64_t{sample.length} + kSampleSlack;
            if (!inside) return false;
            // data[0] stands in for the value before it.
            const double s0 = at < 0 ? sample.data[0] : sample.data[at];
            const double s1 = sample.data[at + 1];
            // The fraction loses its lowest bit and is scaled by 2^-31: 0x80000000 becomes 0.5.
            const double t = static_cast<double>(static_cast<uint32_t>(position) >> 1) *
                             static_cast<double>(kFractionScale);
            const double value = s0 + t * (s1 - s0);
            out[0] = static_cast<float>(static_cast<double>(out[0]) + value * left);
            out[1] = static_cast<float>(static_cast<double>(out[1]) + value * right);
            out += 2;
            if (ramping) {
                left += step_left;
                right += step_right;
            }
            position &= ~uint64_t{1};
            position = forward ? position + increment : position - increment;
        }

        if (ramping) {
            if (count > 0) {
                // Turns the gain back into 1/256 units, so 0.5 is stored as 32640 and the next run
                // resumes the ramp from there.
                voice.current_left = static_cast<int32_t>(std::nearbyint(left * 255.0 * 256.0));
                voice.current_right = static_cast<int32_t>(std::nearbyint(right * 255.0 * 256.0));
            }
            voice.ramp_remaining -= count;
            if (voice.ramp_remaining == 0) {
                voice.ramp_step_left = 0.0f;
                voice.ramp_step_right = 0.0f;
                // Snaps to the exact target, 64 becoming 16384, so that rounding in the steps
                // leaves no remainder.
                voice.current_left = voice.target_left * 256;
                voice.current_right = voice.target_right * 256;
                // The run was cut before the boundary, so the next pass must measure the distance
                // again.
                if (shortened_by_ramp) reaches_boundary = false;
            }
        }
        remaining -= count;
        if (!reaches_boundary) continue;

        if (sample.loop_mode == kLoopForward) {
            int64_t wrapped = static_cast<int32_t>(static_cast<uint32_t>(position >> 32));
            // Subtracts at least once, as the frame count ignores the lowest 8 fraction bits and
            // may stop a hair short of the end. With a loop from 0 to 64, index 63 then becomes
            // -1, which the frame loop accepts.
            do {
                wrapped -= sample.loop_length;
            } while (wrapped >= int64_t{end});
            position = uint64_t{static_cast<uint32_t>(wrapped)} << 32 | static_cast<uint32_t>(position);
        } else if (sample.loop_mode == kLoopPingPong) {
            bool backward = voice.direction == kDirectionBackward;
            // Mirrors until the position lands inside, for steps longer than the loop. With bounds
            // 8 and 12, position 18 mirrors at 12 to just under 6, then at 8 to 10, and plays
            // forward.
            for (;;) {
                if (backward) {
                    position = (uint64_t{start} << 33) - position - 1;
                    voice.direction = kDirectionForward;
                    if (static_cast<int32_t>(static_cast<uint32_t>(position >> 32)) <
                        static_cast<int32_t>(end)) {
                        break;
                    }
                } else {
                    // The extra 1 is the smallest fraction step: a position exactly at the end
                    // lands just below it, inside the loop.
                    position = (uint64_t{end} << 33) - position - 1;
                    voice.direction = kDirectionBackward;
                    if (static_cast<int32_t>(static_cast<uint32_t>(position >> 32)) >=
                        static_cast<int32_t>(start)) {
                        break;
                    }
                }
                backward = !backward;
            }
        } else {
            // An unlooped voice ends here; the rest of the requested frames get nothing from it.
            voice.sample = nullptr;
            voice.position_int = 0;
            voice.position_frac = 0;
            return true;
        }
    }
    voice.position_int = static_cast<int32_t>(static_cast<uint32_t>(position >> 32));
    voice.position_frac = static_cast<uint32_t>(position);
    return true;
}

}  // namespace xm::test
