/*
 * Renders a song to memory block by block with an engine of its own, and moves to any frame or row
 * of it. Opening loads the song, allocates the buffers and, when passes are asked for, walks the
 * song once to learn where it ends. The read calls go through produce, which takes frames out of
 * the block in hand and calls render_next_block when it is used up. A seek restores the nearest
 * useful checkpoint or restarts, skips whole blocks and then renders the one that holds the frame.
 * The engine, the module and the block position change together and without a lock, so one thread
 * at a time may use a renderer.
 */
#include "player/offline_render.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <new>

#include "common/arithmetic.h"
#include "loader/xm_loader.h"
#include "mixer/voice_mixer.h"
#include "platform/heap.h"
#include "player/block_renderer.h"
#include "player/engine.h"
#include "sequencer/song_start.h"

namespace xm {

namespace {

// A pass that has not ended after 30 minutes ends the render there.
constexpr int64_t kPassCapSeconds = 30 * 60;
// How far a seek goes into a render without an end: further would take
// seconds of work per hour of song.
constexpr int64_t kEndlessSeekSeconds = 10 * 60 * 60;
// The mix holds values in 16-bit sample units, so this brings full scale to 1.0: 16384 becomes
// 0.5.
constexpr double kFloatScale = 1.0 / 32768.0;
// The least song time between two checkpoints, rounded to blocks: at 44100 Hz a new one falls due
// at each multiple of 441000 frames.
constexpr int64_t kCheckpointSeconds = 10;
// Blocks skipped in one call: far more than a seek takes at any rate.
constexpr int64_t kSkipBlocksLimit = int64_t{1} << 24;

// A channel owns two voices, c and c + kVoicePairOffset, so its mute bit must stand in both
// places. The mask is widened before the shift so that the upper bits are not lost.
uint64_t voices_of_channels(uint32_t channels) {
    return uint64_t{channels} | uint64_t{channels} << kVoicePairOffset;
}

// Counts in the same way as for_each_sample walks, so that an array of this size fits
// save_finetunes and load_finetunes exactly. It is 0 for a song without instruments.
int32_t sample_count(const Module& module) {
    int32_t count = 0;
    for (int32_t i = 0; i < module.instrument_count && module.instruments != nullptr; ++i) {
        count += module.instruments[i].sample_count;
    }
    return count;
}

// Calls f(sample) for every sample of the song, in instrument order.
template <typename F>
void for_each_sample(Module& module, F&& f) {
    for (int32_t i = 0; i < module.instrument_count && module.instruments != nullptr; ++i) {
        Instrument& instrument = module.instruments[i];
        for (int32_t s = 0; s < instrument.sample_count; ++s) f(*instrument.samples[s]);
    }
}

// The samples' finetunes, which effect E5x changes as the song plays, into
// and out of `kept` (one per sample).
void save_finetunes(Module& module, int8_t* kept) {
    for_each_sample(module, [&](const Sample& sample) { *kept++ = sample.finetune; });
}

// Relies on the same visiting order as save_finetunes, as the values carry no index of their own.
void load_finetunes(Module& module, const int8_t* kept) {
    for_each_sample(module, [&](Sample& sample) { sample.finetune = *kept++; });
}

// Whether two loaded songs have the same instruments, samples, patterns and
// orders in the same places, so that one's state can stand in the other.
bool same_layout(const Module& a, const Module& b) {
    // Shapes are compared, not contents. Equal lengths, loops and row counts mean that a voice's
    // place in a sample or a row number taken from one song is also in range in the other. Both
    // instrument pointers must be null or neither, since the loop below tests only a's.
    if (a.channel_count != b.channel_count || a.instrument_count != b.instrument_count ||
        a.song_length != b.song_length || a.pattern_slot_count != b.pattern_slot_count ||
        a.flags != b.flags || std::memcmp(a.order_table, b.order_table, sizeof a.order_table) != 0 ||
        (a.instruments == nullptr) != (b.instruments == nullptr)) {
        return false;
    }
    for (int32_t i = 0; i < a.instrument_count && a.instruments != nullptr; ++i) {
        const Instrument& x = a.instruments[i];
        const Instrument& y = b.instruments[i];
        if (x.sample_count != y.sample_count) return false;
        // All slots are compared, not just the first sample_count, because resume_from and
        // sample_in go through all of them by index.
        for (int s = 0; s < kMaxSamplesPerInstrument; ++s) {
            const Sample& p = *x.samples[s];
            const Sample& q = *y.samples[s];
            if ((&p == &empty_sample) != (&q == &empty_sample) || p.length != q.length ||
                p.loop_start != q.loop_start || p.loop_length != q.loop_length ||
                p.loop_mode != q.loop_mode) {
                return false;
            }
        }
    }
    for (int32_t i = 0; i < a.pattern_slot_count; ++i) {
        if (a.patterns[i].row_count != b.patterns[i].row_count) return false;
    }
    return true;
}

// The sample of `to` that stands where `sample` stands in `from`.
const Sample* sample_in(const Sample* sample, const Module& from, Module& to) {
    if (sample == nullptr || sample == &empty_sample) return sample;
    if (sample == &from.own_empty_sample) return &to.own_empty_sample;
    for (int32_t i = 0; i < from.instrument_count && from.instruments != nullptr; ++i) {
        for (int s = 0; s < kMaxSamplesPerInstrument; ++s) {
            if (from.instruments[i].samples[s] == sample) return to.instruments[i].samples[s];
        }
    }
    return &to.own_empty_sample;  // not reached: every voice plays a sample of its song
}

}  // namespace

// The whole state of a render at a block's first frame: what follows from it
// is what followed the first time.
struct OfflineRenderer::Checkpoint {
    // The module is a plain copy of the record, whose pointers still lead to the same patterns and
    // samples. What changes behind those pointers, the finetunes, is therefore kept apart in
    // checkpoint_finetunes_. Pointers inside the mixer and sequencer stay valid because a
    // checkpoint goes back into the engine it came from.
    int64_t frame;
    TickMark carried;
    Module module;
    MixerState mixer;
    SequencerState sequencer;
};

OfflineRenderer::OfflineRenderer() = default;
OfflineRenderer::~OfflineRenderer() { close(); }

void OfflineRenderer::fail(const char* message) {
    // strncpy writes no terminator when the message fills the space, so the last byte is set by
    // hand.
    std::strncpy(error_, message, sizeof(error_) - 1);
    error_[sizeof(error_) - 1] = '\0';
}

bool OfflineRenderer::open(const void* block, const RenderSettings& settings) {
    return open_with(settings, "no module given", [block](LoadError* error) {
        return block != nullptr ? load_from_memory(block, error) : nullptr;
    });
}

bool OfflineRenderer::open_image(const void* image, size_t size, const RenderSettings& settings) {
    // Read where it lies: no block, no copy of the image.
    return open_with(settings, "no module given", [image, size](LoadError* error) {
        // A null image with size 0 still goes to the loader, so the loader's own message is used
        // if it gives one. A null image with any other size is reported as no module given.
        return image != nullptr || size == 0 ? load_from_image(image, size, error) : nullptr;
    });
}

bool OfflineRenderer::open_module(Module* module, const RenderSettings& settings) {
    // The module is owned from the call on, even when opening fails. If open_with gives up before
    // it calls the loader, nobody else has the module and it is freed here; after that, close
    // frees it through module_.
    bool taken = false;
    const bool opened = open_with(settings, "no module given", [module, &taken](LoadError*) {
        taken = true;
        return module;
    });
    if (!taken) module_free(module);
    return opened;
}

template <typename Load>
bool OfflineRenderer::open_with(const RenderSettings& settings, const char* nothing, Load&& load) {
    // The old song goes first, so a failed open leaves the renderer closed rather than on its
    // earlier song.
    close();
    error_[0] = '\0';
    if (settings.rate < kLowestOutputRate || settings.rate > kHighestOutputRate) {
        fail("the output rate must lie between 8000 and 192000 Hz");
        return false;
    }
    // The comparison is written as a negation so that a NaN fade is refused too; isfinite then
    // refuses infinity.
    if (settings.passes < 0 || !(settings.fade_seconds >= 0.0) || !std::isfinite(settings.fade_seconds) ||
        settings.checkpoints < 0) {
        fail("passes, fade and checkpoints must not be negative");
        return false;
    }
    settings_ = settings;
    engine_.reset(new (std::nothrow) Engine);
    if (engine_ == nullptr) {
        fail("out of memory");
        return false;
    }

    // What output_open does for playback, without a device.
    std::fesetround(FE_TONEAREST);
    mixer_init(engine_->mixer, settings_.rate);
    set_ring_geometry(engine_->ring, settings_.rate);

    LoadError load_error{};
    Module* module = load(&load_error);
    if (module == nullptr) {
        fail(load_error.message[0] != '\0' ? load_error.message : nothing);
        engine_.reset();
        return false;
    }
    // Stored before set_up, so that the close after a failure finds the module and frees it along
    // with whatever set_up had allocated.
    module_ = module;
    if (!set_up(module)) {
        close();
        fail("out of memory");
        return false;
    }
    return true;
}

// Returns false as soon as memory runs out and frees nothing itself; open_with calls close for
// that. The finetunes must be saved before anything plays, because restart puts them back as the
// loaded state.
bool OfflineRenderer::set_up(Module* module) {
    Engine& engine = *engine_;
    const int32_t block_frames = engine.ring.block_frames;
    const int32_t samples = sample_count(*module);
    sample_count_ = samples;
    // One entry more than there are samples, so that a song with none does not ask for an empty
    // array and take a null result for lack of memory.
    loaded_finetunes_ = alloc_zeroed_array<int8_t>(static_cast<size_t>(samples) + 1);
    if (settings_.checkpoints > 0) {
        const auto kept = static_cast<size_t>(settings_.checkpoints);
        checkpoints_ = alloc_zeroed_array<Checkpoint>(kept);
        checkpoint_finetunes_ = alloc_zeroed_array<int8_t>(kept * (static_cast<size_t>(samples) + 1));
        if (checkpoints_ == nullptr || checkpoint_finetunes_ == nullptr) return false;
    }
    // One mark per frame of a block is enough, as a tick lasts at least one frame.
    tick_marks_ = alloc_zeroed_array<TickMark>(static_cast<size_t>(block_frames));
    block_out_ = alloc_zeroed_array<int16_t>(2 * static_cast<size_t>(block_frames));
    if (loaded_finetunes_ == nullptr || tick_marks_ == nullptr || block_out_ == nullptr ||
        !allocate_pcm_ring(engine.ring) || !allocate_mix_ring(engine.ring)) {
        return false;
    }
    save_finetunes(*module, loaded_finetunes_);
    engine.playing_module = module;
    engine.tick_marks = tick_marks_;

    // The earlier of the frame limit and the end of the passes wins: with a limit of 500000 and
    // passes that end at 441000, the end is 441000. With neither, end_frame_ stays -1 and the
    // render goes on without an end.
    end_frame_ = settings_.frame_limit >= 0 ? settings_.frame_limit : -1;
    if (settings_.passes > 0) {
        restart();
        const SongPass passes = walk_song(*module, settings_.passes, kPassCapSeconds * settings_.rate);
        if (end_frame_ < 0 || passes.frames < end_frame_) end_frame_ = passes.frames;
        // One pass from the start is the song's pass: no second walk for it.
        if (settings_.passes == 1) pass_ = passes;
    }
    fade_frames_ = 0;
    if (end_frame_ >= 0 && settings_.fade_seconds > 0.0) {
        const double frames = round_half_even(settings_.fade_seconds * static_cast<double>(settings_.rate));
        // A fade longer than the render covers all of it: 10 s at 44100 Hz is 441000 frames, but a
        // render of 176400 frames gets a fade of 176400. Comparing as doubles first keeps a huge
        // fade from overflowing the conversion to an integer.
        fade_frames_ = frames >= static_cast<double>(end_frame_) ? end_frame_ : static_cast<int64_t>(frames);
    }
    // The walk has moved the song on, so it is put back to its start before the first block.
    restart();
    return true;
}

// Puts engine and song back to frame 0 without loading again. Checkpoints are kept, since a render
// from the start passes through the same states. The current mute mask is applied again after
// mixer_init has set up the mixer.
void OfflineRenderer::restart() {
    Engine& engine = *engine_;
    Module& module = *module_;
    mixer_init(engine.mixer, settings_.rate);
    engine.mixer.muted_voices = voices_of_channels(settings_.muted_channels);
    // What a fresh load holds: effect E5x may have changed finetunes.
    load_finetunes(module, loaded_finetunes_);
    module.own_empty_sample = Sample{};
    module.global_vol_slide_memory = 0;
    song_start(module, engine.sequencer);
    engine.ring.write_block = 0;
    frame_ = 0;
    block_start_ = 0;
    block_pos_ = 0;
    block_ready_ = false;
    // Stands for the position until a first tick is recorded. It reads speed and tempo after
    // song_start, so they are the ones the song starts with.
    carried_mark_ = TickMark{0, 0, 0, 0, module.speed, module.bpm};
}

// Also runs from the destructor and at the start of each open, so it has to work when nothing is
// open and after a set_up that stopped halfway. The rings hang on the engine and are released
// before it goes. The error text is left alone.
void OfflineRenderer::close() {
    if (engine_ != nullptr) {
        release_mix_ring(engine_->ring);
        release_pcm_ring(engine_->ring);
        engine_->playing_module = nullptr;
        engine_->tick_marks = nullptr;
    }
    module_free(module_);
    module_ = nullptr;
    engine_.reset();
    platform_free(loaded_finetunes_);
    platform_free(tick_marks_);
    platform_free(block_out_);
    platform_free(checkpoints_);
    platform_free(checkpoint_finetunes_);
    checkpoints_ = nullptr;
    checkpoint_finetunes_ = nullptr;
    checkpoint_count_ = 0;
    next_checkpoint_ = 0;
    loaded_finetunes_ = nullptr;
    tick_marks_ = nullptr;
    block_out_ = nullptr;
    frame_ = 0;
    end_frame_ = -1;
    last_frames_ = 0;
    // A negative frame count marks the pass as not yet measured, which is what song_pass tests.
    pass_ = SongPass{PassEnd::kCap, -1, -1, -1};
}

int32_t OfflineRenderer::frames_per_block() const {
    return module_ != nullptr ? engine_->ring.block_frames : 0;
}

// The frames of a block before its first tick still belong to the last tick of the block before.
// With blocks of 1024 frames and ticks of 882, ticks start at 0 and 882 in the first block and at
// 740 in the second, so frames 0 to 739 there need the carried mark. A block without ticks leaves
// the older mark in place.
void OfflineRenderer::carry_last_mark() {
    if (engine_->tick_mark_count > 0) carried_mark_ = tick_marks_[engine_->tick_mark_count - 1];
}

void OfflineRenderer::render_next_block() {
    Engine& engine = *engine_;
    // A block in hand means the engine stands at its end, so the start moves on and its last mark
    // is saved before the new marks overwrite it. Without one, after a restart or a seek,
    // block_start_ already names the block to render.
    if (block_ready_) {
        block_start_ += engine.ring.block_frames;
        carry_last_mark();
    }
    // Has to come before render_block: a checkpoint is the state at the block's first frame.
    keep_checkpoint(block_start_);
    // No device reads the ring here, so every block goes into block 0, which
    // stays in the cache.
    engine.ring.write_block = 0;
    render_block(engine);
    fade_block(block_start_);
    block_pos_ = 0;
    block_ready_ = true;
}

void OfflineRenderer::fade_block(int64_t block_start) {
    if (fade_frames_ <= 0) return;
    const int32_t block_frames = engine_->ring.block_frames;
    // With an end at 1000 and a fade of 100 frames, frame 900 has gain 1.0, frame 950 has 0.5 and
    // frame 999 has 0.01. Blocks wholly before the fade or after the end are left as they are.
    const int64_t fade_start = end_frame_ - fade_frames_;
    if (block_start + block_frames <= fade_start || block_start >= end_frame_) return;
    float* mix = engine_->ring.mix_ring;
    for (int32_t i = 0; i < block_frames; ++i) {
        const int64_t frame = block_start + i;
        if (frame < fade_start) continue;
        if (frame >= end_frame_) break;
        // Linear to silence: the gain falls by 1 / fade_frames a frame.
        const double gain = static_cast<double>(end_frame_ - frame) / static_cast<double>(fade_frames_);
        mix[2 * i] = to_f32(static_cast<double>(mix[2 * i]) * gain);
        mix[2 * i + 1] = to_f32(static_cast<double>(mix[2 * i + 1]) * gain);
    }
    // render_block made the 16-bit samples before the fade, so they are made again from the faded
    // mix; read and read_float then agree.
    clip_to_pcm16(engine_->ring.pcm_ring, mix, block_frames);
}

// Gives copy the target offset, the offset in the block and a count, as often as the request
// crosses a block. With 1024-frame blocks, 100 frames from position 1000 come as 24 and then 76.
// Returns fewer frames than asked at the song's end, 0 once there, and -1 when nothing is open.
template <typename Copy>
int32_t OfflineRenderer::produce(int32_t frames, Copy&& copy) {
    if (module_ == nullptr) return -1;
    const int32_t block_frames = engine_->ring.block_frames;
    int32_t done = 0;
    while (done < frames && !at_end()) {
        if (!block_ready_ || block_pos_ >= block_frames) render_next_block();
        int64_t count = block_frames - block_pos_;
        if (end_frame_ >= 0 && end_frame_ - frame_ < count) count = end_frame_ - frame_;
        if (frames - done < count) count = frames - done;
        copy(done, block_pos_, static_cast<int32_t>(count));
        block_pos_ += static_cast<int32_t>(count);
        frame_ += count;
        done += static_cast<int32_t>(count);
    }
    return done;
}

int32_t OfflineRenderer::read(int16_t* out, int32_t frames) {
    if (out == nullptr && frames > 0) return -1;
    return produce(frames, [&](int32_t to, int32_t from, int32_t count) {
        std::memcpy(out + 2 * static_cast<size_t>(to), engine_->ring.pcm_ring + 2 * static_cast<size_t>(from),
                    sizeof(int16_t) * 2 * static_cast<size_t>(count));
    });
}

int32_t OfflineRenderer::read_float(float* out, int32_t frames) {
    if (out == nullptr && frames > 0) return -1;
    return produce(frames, [&](int32_t to, int32_t from, int32_t count) {
        const float* mix = engine_->ring.mix_ring + 2 * static_cast<size_t>(from);
        float* target = out + 2 * static_cast<size_t>(to);
        // A power of two: the quotient is exact.
        for (int32_t i = 0; i < 2 * count; ++i) target[i] = to_f32(static_cast<double>(mix[i]) * kFloatScale);
    });
}

const int16_t* OfflineRenderer::next_block() {
    if (module_ == nullptr) return nullptr;
    const int32_t block_frames = engine_->ring.block_frames;
    // A used-up block still counts as ready with block_pos_ at its end, so the block to come
    // starts one block further on. A half-read block, or an end less than a block away, takes the
    // copying path below.
    const bool aligned = !block_ready_ || block_pos_ >= block_frames;
    const int64_t next_start = block_ready_ ? block_start_ + block_frames : block_start_;
    if (aligned && (end_frame_ < 0 || next_start + block_frames <= end_frame_)) {
        // A whole block: straight from the ring, with no copy.
        render_next_block();
        // Marks the block as used up, so that the next call renders a new one. The returned
        // samples are overwritten by that.
        block_pos_ = block_frames;
        frame_ += block_frames;
        last_frames_ = block_frames;
        return engine_->ring.pcm_ring;
    }
    // Joins the rest of one block to the start of the next: from position 300 of 1024 it copies
    // 724 frames and then 300. last_frames_ is smaller than a block only at the end of the render.
    last_frames_ = read(block_out_, block_frames);
    return last_frames_ > 0 ? block_out_ : nullptr;
}

// The end frame itself is a valid target, from which reads return 0 frames. A position outside the
// render changes nothing.
bool OfflineRenderer::seek_frame(int64_t frame) {
    if (module_ == nullptr || frame < 0 || (end_frame_ >= 0 && frame > end_frame_)) return false;
    if (end_frame_ < 0 && frame > kEndlessSeekSeconds * settings_.rate) {
        fail("a seek goes at most 10 hours into a render without an end");
        return false;
    }
    Engine& engine = *engine_;
    const int32_t block_frames = engine.ring.block_frames;
    if (block_ready_ && frame >= block_start_ && frame < block_start_ + block_frames) {
        // Inside the block already rendered, either way.
        block_pos_ = static_cast<int32_t>(frame - block_start_);
        frame_ = frame;
        return true;
    }
    if (block_ready_) carry_last_mark();
    // The start of the block that holds the frame: for frame 5000 and blocks of 1024, that is
    // 4096, and block_pos_ becomes 904.
    const int64_t target = frame - frame % block_frames;
    // The second argument is the frame the engine's state has reached, which is past the block in
    // hand, not at frame_.
    int64_t next = resume_near(target, block_ready_ ? block_start_ + block_frames : block_start_);
    // Whole blocks only: the mixer's runs end where blocks end, and the
    // rounding of a ramp depends on where its runs end.
    while (next < target) {
        keep_checkpoint(next);
        // On to the target, or to where the next checkpoint is to be kept.
        int64_t until = target;
        if (checkpoint_count_ < settings_.checkpoints && next_checkpoint_ > next &&
            next_checkpoint_ < target) {
            // Rounded up to a block start: 441000 with blocks of 1024 becomes 441344. The target
            // is a block start too and lies beyond next_checkpoint_, so this never passes it, and
            // each turn of the loop skips at least one block.
            until = next_checkpoint_ + (block_frames - next_checkpoint_ % block_frames) % block_frames;
        }
        const int64_t blocks = std::min<int64_t>((until - next) / block_frames, kSkipBlocksLimit);
        engine.ring.write_block = 0;
        skip_blocks(engine, static_cast<int32_t>(blocks));
        carry_last_mark();
        next += blocks * block_frames;
    }
    block_start_ = target;
    // Keeps render_next_block from moving block_start_ on by a block; it renders the target block
    // itself.
    block_ready_ = false;
    render_next_block();
    block_pos_ = static_cast<int32_t>(frame - target);
    frame_ = frame;
    return true;
}

// Checkpoints are added in rising frame order and never replaced; once the array is full no more
// are kept. The first falls on frame 0, as next_checkpoint_ starts at 0. Playing a stretch again
// after a seek back adds none.
void OfflineRenderer::keep_checkpoint(int64_t block_start) {
    if (checkpoint_count_ >= settings_.checkpoints || block_start < next_checkpoint_) return;
    if (checkpoint_count_ > 0 && checkpoints_[checkpoint_count_ - 1].frame >= block_start) return;
    Checkpoint& kept = checkpoints_[checkpoint_count_];
    kept.frame = block_start;
    kept.carried = carried_mark_;
    kept.module = *module_;
    kept.mixer = engine_->mixer;
    kept.sequencer = engine_->sequencer;
    save_finetunes(*module_,
                   checkpoint_finetunes_ + static_cast<size_t>(checkpoint_count_) * (sample_count_ + 1));
    checkpoint_count_ += 1;
    const int64_t interval = kCheckpointSeconds * settings_.rate;
    // The next multiple of the interval after this block's start: from 441344 with an interval of
    // 441000, it is 882000.
    next_checkpoint_ = (block_start / interval + 1) * interval;
}

// Brings the engine to the best place to skip from and returns its frame, never later than
// block_start. Going forward, a checkpoint is worth taking only if it lies past next. With
// checkpoints at 0, 441344 and 882688, a seek from 1024 to 900096 resumes at 882688 and skips 17
// blocks of 1024.
int64_t OfflineRenderer::resume_near(int64_t block_start, int64_t next) {
    int32_t best = -1;
    // The scan stops at the first checkpoint past the target, which relies on their rising order.
    for (int32_t i = 0; i < checkpoint_count_ && checkpoints_[i].frame <= block_start; ++i) best = i;
    const bool back = block_start < next;
    if (best < 0 || (!back && checkpoints_[best].frame <= next)) {
        if (!back) return next;
        restart();
        return 0;
    }
    const Checkpoint& kept = checkpoints_[best];
    Engine& engine = *engine_;
    *module_ = kept.module;
    engine.mixer = kept.mixer;
    // The mask may have changed since the checkpoint was kept; the present one counts.
    engine.mixer.muted_voices = voices_of_channels(settings_.muted_channels);
    engine.sequencer = kept.sequencer;
    load_finetunes(*module_, checkpoint_finetunes_ + static_cast<size_t>(best) * (sample_count_ + 1));
    engine.ring.write_block = 0;
    engine.tick_mark_count = 0;
    carried_mark_ = kept.carried;
    frame_ = kept.frame;
    block_start_ = kept.frame;
    block_pos_ = 0;
    block_ready_ = false;
    return kept.frame;
}

// Makes this renderer go on exactly from where the other stands, without rendering up to there.
// All checks come before the first write, so a refusal leaves this one where it was. The other is
// only read, and must not be rendering meanwhile.
bool OfflineRenderer::resume_from(const OfflineRenderer& other) {
    if (module_ == nullptr || other.module_ == nullptr) {
        fail("both renderers must be open");
        return false;
    }
    if (&other == this) return true;
    const RenderSettings& a = settings_;
    const RenderSettings& b = other.settings_;
    if (a.rate != b.rate || a.passes != b.passes || a.frame_limit != b.frame_limit ||
        a.fade_seconds != b.fade_seconds || a.muted_channels != b.muted_channels ||
        !same_layout(*module_, *other.module_)) {
        fail("the renderers play different songs or with different settings");
        return false;
    }
    Engine& engine = *engine_;
    const Engine& from = *other.engine_;
    Module& module = *module_;
    const Module& source = *other.module_;

    // The song's playback state, its own pointers kept.
    Pattern* const patterns = module.patterns;
    Instrument* const instruments = module.instruments;
    void* const storage = module.storage;
    const size_t storage_size = module.storage_size;
    // The assignment overwrites the whole record, so the song's own pointers are saved before it
    // and put back after. Otherwise this song's memory would be lost and both renderers would free
    // the other's.
    module = source;
    module.patterns = patterns;
    module.instruments = instruments;
    module.storage = storage;
    module.storage_size = storage_size;
    module.sequencer = &engine.sequencer;
    // Effect E5x changes finetunes as the song plays; the shared stand-in
    // for missing samples is never written.
    for (int32_t i = 0; i < module.instrument_count && instruments != nullptr; ++i) {
        for (int s = 0; s < kMaxSamplesPerInstrument; ++s) {
            Sample& sample = *instruments[i].samples[s];
            if (&sample != &empty_sample) sample.finetune = source.instruments[i].samples[s]->finetune;
        }
    }

    // The voices and channels, pointing into this engine and song.
    engine.mixer = from.mixer;
    // The copied voices still point at the other song's samples; each is moved to the sample in
    // the same slot here.
    for (Voice& voice : engine.mixer.voices) voice.sample = sample_in(voice.sample, source, module);
    engine.sequencer = from.sequencer;
    engine.sequencer.mixer = &engine.mixer;
    for (Channel& channel : engine.sequencer.channels) {
        // The distance from the start of the other's voice array is the voice's index, and the
        // same index is used in this engine. A channel without a voice keeps its null.
        if (channel.voice != nullptr)
            channel.voice = engine.mixer.voices + (channel.voice - from.mixer.voices);
    }

    // The block in hand and where the render stands in it.
    const auto block_values = 2 * static_cast<size_t>(engine.ring.block_frames);
    // One block is enough, as render_next_block puts each block at the start of the ring.
    std::memcpy(engine.ring.pcm_ring, from.ring.pcm_ring, sizeof(int16_t) * block_values);
    std::memcpy(engine.ring.mix_ring, from.ring.mix_ring, sizeof(float) * block_values);
    std::memcpy(tick_marks_, other.tick_marks_,
                sizeof(TickMark) * static_cast<size_t>(engine.ring.block_frames));
    engine.tick_mark_count = from.tick_mark_count;
    engine.ring.write_block = from.ring.write_block;
    engine.rendered_position.store(from.rendered_position.load(std::memory_order_relaxed),
                                   std::memory_order_relaxed);
    carried_mark_ = other.carried_mark_;
    frame_ = other.frame_;
    block_start_ = other.block_start_;
    block_pos_ = other.block_pos_;
    block_ready_ = other.block_ready_;
    last_frames_ = 0;
    return true;
}

// Finds the row by running the song's ticks from the start without mixing, adding up their
// lengths, and then seeks to that frame. At 882 frames a tick and 6 ticks a row, the second row is
// found at 5292. The first time the row is entered counts.
bool OfflineRenderer::seek_order(int32_t order, int32_t row) {
    if (module_ == nullptr) return false;
    const int64_t was = frame_;
    restart();
    Module& module = *module_;
    std::unique_ptr<SongPassTracker> tracker(new (std::nothrow) SongPassTracker);
    if (tracker == nullptr) {
        seek_frame(was);
        fail("out of memory");
        return false;
    }
    tracker->reset();
    const int64_t cap = kPassCapSeconds * settings_.rate;
    int64_t frame = 0;
    int64_t found = -1;
    while (frame < cap) {
        int32_t o = 0;
        int32_t r = 0;
        // Asked before the tick runs, so that frame is the row's first frame and not the end of
        // its first tick.
        if (row_entered_by_next_tick(module, &o, &r) && o == order && r == row) {
            found = frame;
            break;
        }
        if (tracker->returns_before_tick(module)) break;  // the first pass is over
        module.tick_callback(module);
        // A tick shorter than a frame counts as one, so the loop always gets closer to the cap.
        frame += module.samples_per_tick < 1 ? 1 : module.samples_per_tick;
    }
    // The search has used up the song's state, so it starts afresh before either seek.
    restart();
    if (found < 0 || (end_frame_ >= 0 && found > end_frame_)) {
        // Goes back first and reports afterwards, so that a message from the seek cannot replace
        // this one.
        seek_frame(was);
        fail("the song's first pass never reaches that order and row");
        return false;
    }
    return seek_frame(found);
}

// Takes the louder of a channel's two voices. The values are those after the last rendered block,
// which may lie ahead of frame_. Channels beyond kMaxChannels, and all of them when nothing is
// open, get 0.
void OfflineRenderer::channel_levels(uint8_t* levels, int count) const {
    for (int c = 0; c < count; ++c) {
        int32_t level = 0;
        if (module_ != nullptr && c < kMaxChannels) {
            for (int voice : {c, c + kVoicePairOffset}) {
                const Voice& v = engine_->mixer.voices[voice];
                if (v.sample == nullptr) continue;
                level = std::max(level, v.current_left + v.current_right);
            }
        }
        // From 24.8 units.
        levels[c] = static_cast<uint8_t>(std::min(level >> 8, 255));
    }
}

// May render a block, so it changes the engine though not the frame that is read next.
PlayPosition OfflineRenderer::position() {
    PlayPosition position{};
    if (module_ == nullptr) return position;
    const int32_t block_frames = engine_->ring.block_frames;
    // The next frame's tick may not have run yet: render its block ahead.
    if ((!block_ready_ || block_pos_ >= block_frames) && !at_end()) render_next_block();
    TickMark mark = carried_mark_;
    if (block_ready_) {
        // Mark frames count from the block's start and rise, so the last one not past block_pos_
        // is the tick being played. If even the first lies ahead, the mark carried from the
        // earlier block holds.
        for (int32_t i = 0; i < engine_->tick_mark_count && tick_marks_[i].frame <= block_pos_; ++i) {
            mark = tick_marks_[i];
        }
    }
    position.order = mark.order;
    // An order outside the table gives pattern 0 rather than a read past its end.
    position.pattern = mark.order >= 0 && mark.order < kOrderTableSize ? module_->order_table[mark.order] : 0;
    position.row = mark.row;
    position.tick = mark.tick;
    position.speed = mark.speed;
    position.bpm = mark.bpm;
    position.frame = frame_;
    position.seconds = static_cast<double>(frame_) / static_cast<double>(settings_.rate);
    return position;
}

// The mask is also kept in the settings, from which restart and resume_near apply it again. A
// block already rendered keeps its sound, so the change is heard from the next one.
void OfflineRenderer::set_muted_channels(uint32_t mask) {
    settings_.muted_channels = mask;
    if (engine_ != nullptr) engine_->mixer.muted_voices = voices_of_channels(mask);
}

const SongPass& OfflineRenderer::song_pass() {
    // Measured once and then kept until close; set_up may already have filled it in.
    if (module_ == nullptr || pass_.frames >= 0) return pass_;
    // On the song itself, then back to where the render stood.
    const int64_t was = frame_;
    restart();
    pass_ = walk_song(*module_, 1, kPassCapSeconds * settings_.rate);
    restart();
    // The walk and the restart have lost the place, so the render seeks back to it.
    seek_frame(was);
    return pass_;
}

}  // namespace xm
