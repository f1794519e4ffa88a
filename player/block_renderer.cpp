#include "player/block_renderer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/arithmetic.h"
#include "mixer/run_kernels.h"
#include "mixer/voice_mixer.h"
#include "sequencer/row_internals.h"
#include "sequencer/tick_driver.h"
#include "sequencer/tick_effects.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(XM_HAVE_AVX2_TARGET)
#include <immintrin.h>
#define XM_HAVE_AVX2_CLIP 1
#endif

namespace xm {

namespace {

void mark_tick(Engine& engine, int32_t frame, int32_t tick) {
    const Module& module = *engine.playing_module;
    // Each tick lasts a frame at least, so a block never has more ticks than frames.
    TickMark& mark = engine.tick_marks[engine.tick_mark_count++];
    mark.frame = frame;
    mark.order = module.order_pos;
    // The row whose cells the tick played; a pattern loop may have moved `row`.
    mark.row = module.sequencer != nullptr ? module.sequencer->processed_row : module.row;
    mark.tick = tick;
    mark.speed = module.speed;
    mark.bpm = module.bpm;
}

// The tick grid of `blocks` blocks: every tick gets exactly samples_per_tick
// frames across block boundaries. `mix` plays the voices for a stretch
// between ticks, from frame `done` of the first block. Each tick is marked
// at its frame within its block; over more than one block only the last
// tick's mark is kept. After each tick, `ahead` may play that tick's `left`
// frames and further whole ticks itself, up to `total`; it returns how many
// frames it played, or 0.
template <typename Mix, typename Ahead>
void run_blocks(Engine& engine, int32_t blocks, Mix&& mix, Ahead&& ahead) {
    Module& module = *engine.playing_module;
    const int32_t block_frames = engine.ring.block_frames;
    const int64_t total = int64_t{blocks} * block_frames;
    int64_t done = 0;
    int32_t left = module.samples_left_in_tick;
    engine.tick_mark_count = 0;
    while (done < total) {
        if (left <= 0) {
            const int32_t tick = module.tick;
            module.tick_callback(module);
            if (engine.tick_marks != nullptr) {
                if (blocks > 1) engine.tick_mark_count = 0;
                mark_tick(engine, static_cast<int32_t>(done % block_frames), tick);
            }
            // Read after the tick: a tempo change applies to the tick that made it.
            left = module.samples_per_tick;
            if (left < 1) left = 1;
            const int64_t played = ahead(done, left, total);
            if (played > 0) {
                done += played;
                left = 0;
                continue;
            }
        }
        const auto run = static_cast<int32_t>(std::min<int64_t>(left, total - done));
        mix(done, run);
        done += run;
        left -= run;
    }
    module.samples_left_in_tick = left;
    engine.rendered_position.store(
        static_cast<uint32_t>(module.order_pos) << 16 | (static_cast<uint32_t>(module.row) & 0xFFFF),
        std::memory_order_relaxed);
}

void next_write_block(BlockRing& ring) {
    ring.write_block += 1;
    if (ring.write_block >= block_count(ring)) ring.write_block = 0;
}

// The voices no channel plays through now; none for a song that does not
// play through this engine's channels.
uint64_t unbound_voices(const Engine& engine) {
    const Module& module = *engine.playing_module;
    if (module.sequencer != &engine.sequencer) return 0;
    uint64_t bound = 0;
    const int count = channels_to_process(module);
    for (int c = 0; c < count; ++c) {
        const ptrdiff_t index = engine.sequencer.channels[c].voice - engine.mixer.voices;
        if (index < 0 || index >= kMixedVoices) return 0;
        bound |= uint64_t{1} << index;
    }
    return ~bound;
}

// The voices a song's channels can hold: channel c plays through entry c or
// its pair c + 32; all of them for a song that does not play through this
// engine's channels.
uint64_t candidate_voices(const Engine& engine) {
    const Module& module = *engine.playing_module;
    if (module.sequencer != &engine.sequencer) return ~uint64_t{0};
    const int count = channels_to_process(module);
    const uint64_t low =
        count >= kVoicePairOffset ? (uint64_t{1} << kVoicePairOffset) - 1 : (uint64_t{1} << count) - 1;
    return low | low << kVoicePairOffset;
}

// Moves the voices over the `left` frames from frame `done` of the first
// block that the tick just played has still to come, then plays `ticks`
// quiet later ticks (quiet_ticks_left) and moves the voices over all of
// theirs at once where they can: what skip_blocks would leave tick by tick.
void play_quiet_row(Engine& engine, int32_t blocks, int64_t done, int32_t left, int32_t ticks, int32_t tick,
                    uint64_t candidates) {
    Module& module = *engine.playing_module;
    MixerState& mixer = engine.mixer;
    const int32_t block_frames = engine.ring.block_frames;
    advance_voices_across(mixer, left, static_cast<int32_t>(block_frames - done % block_frames), block_frames,
                          unbound_voices(engine), candidates);
    // Marked first: the ticks move neither the position nor the tempo.
    if (engine.tick_marks != nullptr) {
        for (int32_t t = blocks > 1 ? ticks - 1 : 0; t < ticks; ++t) {
            if (blocks > 1) engine.tick_mark_count = 0;
            mark_tick(engine, static_cast<int32_t>((done + left + int64_t{tick} * t) % block_frames),
                      module.tick + t);
        }
    }
    play_quiet_ticks(module, ticks);
    const auto first_piece = static_cast<int32_t>(block_frames - (done + left) % block_frames);
    advance_voices_over_ticks(mixer, tick, ticks - 1, tick, first_piece, block_frames, unbound_voices(engine),
                              candidates);
}

// The tick just played, from frame `done`, and the `ticks` later ticks left
// in its row, each of `tick` frames, with every voice moved as skip_blocks
// would move it tick by tick. The voices of channels whose later ticks may
// start a note (channels_starting_notes) and their pairs do move tick by
// tick, since a note start reads them. No tick writes any other voice but
// its volume, panning, targets and step, and none reads what moving it
// changes: those ticks play back to back, the step and targets of each
// recorded, and each such voice then moves over all of the row's frames as
// those ticks would have it moved between them. Returns the frames played.
int64_t play_row_at_once(Engine& engine, int32_t blocks, int64_t done, int32_t ticks, int32_t tick,
                         uint64_t candidates) {
    Module& module = *engine.playing_module;
    MixerState& mixer = engine.mixer;
    const int32_t block_frames = engine.ring.block_frames;
    const auto first_piece = static_cast<int32_t>(block_frames - done % block_frames);
    const uint64_t starting = channels_starting_notes(module);
    const uint64_t stepped = (starting | starting << kVoicePairOffset) & candidates;
    // Only the stepped voices' channels can bind another voice.
    const uint64_t unbound = unbound_voices(engine);
    const uint64_t moving = moving_voices(mixer, unbound, candidates & ~stepped);
    if (ticks + 1 > kMostRecordedTicks || moving == 0) {
        advance_voices_across(mixer, tick, first_piece, block_frames, unbound, candidates);
        return tick;
    }
    for (int32_t t = 0; t <= ticks; ++t) {
        if (t > 0) {
            const int32_t now = module.tick;
            module.tick_callback(module);
            if (engine.tick_marks != nullptr) {
                if (blocks > 1) engine.tick_mark_count = 0;
                mark_tick(engine, static_cast<int32_t>((done + int64_t{tick} * t) % block_frames), now);
            }
        }
        if (stepped != 0) {
            advance_voices_across(mixer, tick, frames_to_cut(int64_t{tick} * t, first_piece, block_frames),
                                  block_frames, unbound_voices(engine), stepped);
        }
        for (uint64_t rest = moving; rest != 0; rest &= rest - 1) {
            const int i = std::countr_zero(rest);
            const Voice& voice = mixer.voices[i];
            engine.recorded_ticks[i][t] = {voice.increment, voice.target_left, voice.target_right};
        }
    }
    for (uint64_t rest = moving; rest != 0; rest &= rest - 1) {
        const int i = std::countr_zero(rest);
        advance_voice_over_recorded_ticks(mixer, i, engine.recorded_ticks[i], ticks + 1, tick, first_piece,
                                          block_frames, unbound);
    }
    return int64_t{tick} * (ticks + 1);
}

}  // namespace

void render_block(Engine& engine) {
    BlockRing& ring = engine.ring;
    const int32_t first = ring.write_block * ring.block_frames;
    float* block = ring.mix_ring + 2 * static_cast<size_t>(first);
    std::memset(block, 0, sizeof(float) * 2 * static_cast<size_t>(ring.block_frames));
    MixerState& mixer = engine.mixer;
    const uint64_t candidates = candidate_voices(engine);
    run_blocks(
        engine, 1,
        [&](int64_t done, int32_t run) {
            mix_voices(mixer, block + 2 * static_cast<size_t>(done), run, unbound_voices(engine), candidates,
                       &engine.run_plans);
        },
        [](int64_t, int32_t, int64_t) { return int64_t{0}; });
    clip_to_pcm16(ring.pcm_ring + 2 * static_cast<size_t>(first), block, ring.block_frames);
    next_write_block(ring);
}

void skip_blocks(Engine& engine, int32_t blocks) {
    if (blocks < 1) return;
    MixerState& mixer = engine.mixer;
    const uint64_t candidates = candidate_voices(engine);
    const int32_t block_frames = engine.ring.block_frames;
    Module& module = *engine.playing_module;
    const bool own_sequencer =
        module.sequencer == &engine.sequencer && module.tick_callback == &sequencer_tick;
    run_blocks(
        engine, blocks,
        [&](int64_t done, int32_t run) {
            // advance_voices_across cuts the stretch where blocks end wherever
            // that can change where a voice lands.
            const int32_t to_block_end = block_frames - static_cast<int32_t>(done % block_frames);
            advance_voices_across(mixer, run, to_block_end, block_frames, unbound_voices(engine), candidates);
        },
        [&](int64_t done, int32_t left, int64_t total) -> int64_t {
            // The rest of a row whose later ticks touch the voices only to
            // set their pitch again: those ticks at once, and each voice
            // moved over all of them at once where it can.
            if (!own_sequencer) return 0;
            const int32_t tick = std::max(module.samples_per_tick, 1);
            const int32_t quiet = quiet_ticks_left(module);
            if (quiet > 0) {
                const int64_t frames = left + int64_t{tick} * quiet;
                if (frames > total - done) return 0;
                play_quiet_row(engine, blocks, done, left, quiet, tick, candidates);
                return frames;
            }
            // The other rows: the ticks one by one, but each voice moved over
            // all of them at once where it can. Tried once a row, after its
            // first tick.
            if (module.tick != 1) return 0;
            const int32_t later = later_ticks_left(module);
            if (later < 1 || left != tick || int64_t{tick} * (later + 1) > total - done) return 0;
            return play_row_at_once(engine, blocks, done, later, tick, candidates);
        });
    engine.ring.write_block = (engine.ring.write_block + blocks) % block_count(engine.ring);
}

#if defined(XM_HAVE_AVX2_CLIP)
// Sixteen values at a time, as the loop below does eight; the pack works
// within each half, so the quarters come back in order after it.
__attribute__((target("avx2"))) size_t clip_avx2(int16_t* destination, const float* source, size_t values) {
    const __m256 high = _mm256_set1_ps(32767.0f);
    size_t i = 0;
    for (; i + 16 <= values; i += 16) {
        const __m256 a = _mm256_min_ps(high, _mm256_loadu_ps(source + i));
        const __m256 b = _mm256_min_ps(high, _mm256_loadu_ps(source + i + 8));
        const __m256i packed = _mm256_packs_epi32(_mm256_cvtps_epi32(a), _mm256_cvtps_epi32(b));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i),
                            _mm256_permute4x64_epi64(packed, 0xD8));
    }
    return i;
}
#endif

void clip_to_pcm16(int16_t* destination, const float* source, int32_t frames) {
    if (frames <= 0 || destination == nullptr || source == nullptr) return;
    const size_t values = 2 * static_cast<size_t>(frames);
    size_t i = 0;
#if defined(XM_HAVE_AVX2_CLIP)
    if (run_kernel >= RunKernel::kAvx2) i = clip_avx2(destination, source, values);
#endif
#if defined(__SSE2__)
    // The conversion rounds to nearest-even under the default environment.
    // Only the top needs clamping first: the saturating pack makes anything
    // below -32768 that value, INT32_MIN too, which is what values below
    // -2^31 and NaN (passed through by min(high, x)) convert to.
    const __m128 high = _mm_set1_ps(32767.0f);
    for (; i + 8 <= values; i += 8) {
        __m128 a = _mm_min_ps(high, _mm_loadu_ps(source + i));
        __m128 b = _mm_min_ps(high, _mm_loadu_ps(source + i + 4));
        __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), packed);
    }
#endif
    for (; i < values; ++i) {
        double value = round_half_even(static_cast<double>(source[i]));
        if (value > 32767.0) value = 32767.0;
        if (!(value >= -32768.0)) value = -32768.0;
        destination[i] = static_cast<int16_t>(value);
    }
}

}  // namespace xm
