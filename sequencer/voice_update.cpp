#include "sequencer/voice_update.h"

#include <atomic>

#include "common/arithmetic.h"
#include "mixer/voice.h"
#include "sequencer/effects.h"

namespace xm {

namespace {

// 255 / 2^35 as a float: a channel volume, envelope, fadeout and global
// volume all at their top give 127.5 and thus a voice volume of 128.
constexpr float kVolumeScale = 7.4214767664670944e-09f;
// The linear table's centre period plays at 8363 Hz; 768 units make an octave.
constexpr int32_t kLinearCentrePeriod = 4608;
constexpr float kOctavesPerPeriodUnit = 0.0013020833721384406f;
constexpr double kCentreFrequency = 8363.0;
constexpr int32_t kAmigaClock = 14317056;
constexpr int32_t kLowestFrequency = 100;
// Note 132 has Amiga period 13.375; 12 semitones make an octave.
constexpr double kPeriodOfNote132 = 13.375;
constexpr int32_t kReferenceNote = 132;
constexpr float kOctavesPerSemitone = 0.0833333358168602f;

// Moves a still sounding note to the paired entry, where it fades out over
// one ramp, and binds the channel to that entry.
Voice& hand_over(Channel& channel, Voice& voice, Voice* voices) {
    int32_t index = voice.index;
    // Safety limit: a voice whose index lies outside the table has no pair;
    // the new note then simply takes its place.
    if (index < 0 || index >= kVoiceTableSize) return voice;
    int32_t pair = index < kVoicePairOffset ? index + kVoicePairOffset : index - kVoicePairOffset;
    Voice& moved = voices[pair];
    moved = voice;
    moved.index = pair;
    voice.volume = 0;
    voice.target_left = 0;
    voice.target_right = 0;
    channel.voice = &moved;
    return moved;
}

void start_note(Voice& voice, const Sample& sample) {
    voice.sample = &sample;
    if (voice.start_offset >= loop_end(sample)) voice.start_offset = 0;
    voice.position_int = static_cast<int32_t>(voice.start_offset);
    voice.position_frac = 0;
    voice.direction = kDirectionForward;
    voice.start_offset = 0;
    voice.current_left = 0;
    voice.current_right = 0;
    voice.ramp_remaining = 0;
}

// A 64-bit share of one side, stored in the 32-bit target.
int32_t side(int64_t weight, int64_t volume) { return wrap_i32(weight * volume / kMaxPanning); }

void set_voice_volume(Voice& voice, int32_t v) {
    voice.volume = v;
    voice.target_left = side(voice.panning, v);
    voice.target_right = side(static_cast<int64_t>(kMaxPanning) - voice.panning, v);
}

void update_volume(Channel& channel, const Module& module, Voice& voice) {
    // The product is taken exactly in 64 bits; unsigned wrapping only keeps
    // states that loaded values cannot produce defined.
    uint64_t product = static_cast<uint64_t>(static_cast<int64_t>(channel.volume) + channel.volume_offset);
    product *= static_cast<uint64_t>(static_cast<int64_t>(channel.vol_env_value));
    product *= static_cast<uint64_t>(static_cast<int64_t>(channel.fadeout_volume));
    product *= static_cast<uint64_t>(static_cast<int64_t>(module.global_volume));
    if (product == channel.kept_volume_product) {
        set_voice_volume(voice, channel.kept_volume);
        return;
    }
    double scaled = static_cast<double>(static_cast<int64_t>(product)) * static_cast<double>(kVolumeScale);
    double rounded = round_half_even(scaled);
    // Safety limit: a volume beyond the 32-bit range cannot come from loaded values.
    if (rounded > 2147483647.0) rounded = 2147483647.0;
    if (rounded < -2147483648.0) rounded = -2147483648.0;
    const auto v = static_cast<int32_t>(rounded);
    channel.kept_volume_product = product;
    channel.kept_volume = v;
    set_voice_volume(voice, v);
}

void update_panning(const Channel& channel, Voice& voice) {
    int64_t panning = channel.panning;
    int64_t distance = panning - 128;
    if (distance < 0) distance = -distance;
    // The division comes first: each envelope unit moves the panning by 0..4.
    int64_t p = ((128 - distance) / 32) * (static_cast<int64_t>(channel.pan_env_value) - 32) + panning;
    if (p < 0) p = 0;
    if (p > kMaxPanning) p = kMaxPanning;
    int64_t v = voice.volume;
    voice.target_left = side(p, v);
    voice.target_right = side(kMaxPanning - p, v);
    voice.panning = static_cast<int32_t>(p);
}

// Amiga period of note n, rounded: 13.375 x 2^((132 - n) / 12).
int64_t compute_note_period(int64_t note) {
    double y = static_cast<double>(kReferenceNote - note) * static_cast<double>(kOctavesPerSemitone);
    double period = round_half_even(kPeriodOfNote132 * power(2.0, y));
    // Safety limit: notes far below 0 never reach here, but keep the integer defined.
    if (period > 2147483647.0) period = 2147483647.0;
    return static_cast<int64_t>(period);
}

// Both pitch formulas depend on one integer only, and power() is exact but
// slow; each result is kept the first time it is computed, in static tables,
// so the tick path stays cheap and allocates nothing. An entry holds the
// result plus one, so zero-filled means not yet computed. The tables hold
// pure functions of their index, so every engine shares them: an entry is
// written whole, and two threads that fill it at once write the same value.
constexpr int64_t kNotePeriodCacheLow = -512;
constexpr int64_t kNotePeriodCacheSize = 1024;
std::atomic<int64_t> note_period_cache[kNotePeriodCacheSize];

int64_t note_period(int64_t note) {
    int64_t slot = note - kNotePeriodCacheLow;
    if (slot < 0 || slot >= kNotePeriodCacheSize) return compute_note_period(note);
    int64_t kept = note_period_cache[slot].load(std::memory_order_relaxed);
    if (kept == 0) {
        kept = compute_note_period(note) + 1;
        note_period_cache[slot].store(kept, std::memory_order_relaxed);
    }
    return kept - 1;
}

double compute_linear_frequency(int64_t units) {
    double x = static_cast<double>(units) * static_cast<double>(kOctavesPerPeriodUnit);
    return round_half_even(kCentreFrequency * power(2.0, x));
}

constexpr int64_t kLinearCacheLow = -16384;
constexpr int64_t kLinearCacheSize = 32768;
std::atomic<double> linear_frequency_cache[kLinearCacheSize];

// 8363 x 2^(units / 768), rounded: the linear table's frequency.
double linear_frequency(int64_t units) {
    int64_t slot = units - kLinearCacheLow;
    if (slot < 0 || slot >= kLinearCacheSize) return compute_linear_frequency(units);
    double kept = linear_frequency_cache[slot].load(std::memory_order_relaxed);
    if (kept == 0.0) {
        kept = compute_linear_frequency(units) + 1.0;
        linear_frequency_cache[slot].store(kept, std::memory_order_relaxed);
    }
    return kept - 1.0;
}

void update_frequency(Channel& channel, const Module& module, Voice& voice, int32_t period_sum) {
    // Safety limit: before the mixer has an output rate there is no step to
    // compute, and the voice keeps its increment.
    const int32_t mix_rate = module.sequencer->mixer->mix_rate;
    if (mix_rate <= 0) return;
    const bool linear = (module.flags & kFlagLinearFrequencies) != 0;
    const int64_t pitch =
        linear ? static_cast<int64_t>(kLinearCentrePeriod) - channel.period + channel.period_offset
               : period_sum;
    if (channel.kept_increment != 0 && channel.kept_pitch == pitch && channel.kept_rate == mix_rate) {
        voice.increment = channel.kept_increment;
        return;
    }
    const double ceiling = 256.0 * static_cast<double>(mix_rate);
    double f;
    if (linear) {
        f = linear_frequency(pitch);
    } else {
        f = static_cast<double>(kAmigaClock / period_sum);
    }
    if (f < kLowestFrequency) f = kLowestFrequency;
    // The mixer's steps stay below 256 values per frame: a higher frequency
    // plays at the highest one below that.
    if (f >= ceiling) f = ceiling - 1.0;
    uint64_t frequency = static_cast<uint32_t>(f);
    voice.increment = (frequency << 32) / static_cast<uint64_t>(mix_rate);
    channel.kept_pitch = pitch;
    channel.kept_rate = mix_rate;
    channel.kept_increment = voice.increment;
}

}  // namespace

void update_voice(Channel& channel, const Sample& sample, const Module& module) {
    Voice* voice = channel.voice;
    int32_t period_sum = wrap_i32(static_cast<int64_t>(channel.period) + channel.period_offset);
    // No frequency change this tick; this also keeps the Amiga formula from dividing by zero.
    if (period_sum == 0) channel.update_flags &= static_cast<uint8_t>(~UPDATE_FREQUENCY);

    if (channel.update_flags & UPDATE_TRIGGER) {
        if (voice->sample != nullptr) voice = &hand_over(channel, *voice, module.sequencer->mixer->voices);
        start_note(*voice, sample);
    }
    if (channel.update_flags & UPDATE_VOLUME) update_volume(channel, module, *voice);
    if (channel.update_flags & UPDATE_PANNING) update_panning(channel, *voice);
    if (channel.update_flags & UPDATE_FREQUENCY) update_frequency(channel, module, *voice, period_sum);
    if (channel.update_flags & UPDATE_RESET_POSITION) {
        voice->position_int = 0;
        voice->position_frac = 0;
        voice->start_offset = 0;
        // A voice that was running backward in a ping-pong loop would lie
        // before its loop start with no boundary ahead; it restarts forward.
        voice->direction = kDirectionForward;
    }
}

int32_t amiga_period(int32_t note, int32_t finetune) {
    int64_t p0 = note_period(note);
    int64_t result;
    if (finetune < 0 && note != 0) {
        result = p0 + ((p0 - note_period(static_cast<int64_t>(note) - 1)) * -static_cast<int64_t>(finetune)) /
                          -128;
    } else {
        result = p0 + ((p0 - note_period(static_cast<int64_t>(note) + 1)) * finetune) / -128;
    }
    return wrap_i32(result);
}

}  // namespace xm
