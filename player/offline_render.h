// Offline rendering: a song's PCM through the very render_block that playback
// uses, with no output device and no thread. Each renderer has an engine of
// its own, so any number of them render at once, on any threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "player/block_ring.h"
#include "player/song_pass.h"
#include "player/tick_mark.h"

namespace xm {

struct Module;
struct Engine;

struct RenderSettings {
    int32_t rate = kOutputRate;  // kLowestOutputRate .. kHighestOutputRate
    // The render ends after this many passes of the song; 0: no end by passes.
    // A pass that does not return within 30 minutes ends the render there.
    int32_t passes = 0;
    // The render ends at this frame at the latest; -1: no end by length.
    int64_t frame_limit = -1;
    // The last fade_seconds before the end fade out linearly to silence;
    // ignored for a render without an end.
    double fade_seconds = 0.0;
    uint32_t muted_channels = 0;  // bit c mutes channel c
    // How many states to keep, one every 10 s of song as it is rendered or
    // skipped, so that seeks back go from the nearest one instead of from the
    // song start; each takes about 30 KiB, set aside at open.
    int32_t checkpoints = 0;
};

// Where the next frame to be produced lies in the song.
struct PlayPosition {
    int32_t order;
    int32_t pattern;
    int32_t row;
    int32_t tick;
    int32_t speed;
    int32_t bpm;
    int64_t frame;
    double seconds;
};

class OfflineRenderer {
  public:
    OfflineRenderer();
    ~OfflineRenderer();
    OfflineRenderer(const OfflineRenderer&) = delete;
    OfflineRenderer& operator=(const OfflineRenderer&) = delete;

    // Loads the length-prefixed block and starts the song, as playback does.
    // The block is not needed after the call. False with error() telling why.
    bool open(const void* block, const RenderSettings& settings = {});
    // The same from a bare module image.
    bool open_image(const void* image, size_t size, const RenderSettings& settings = {});
    // The same with a module the caller loaded (load_from_source, ...),
    // which the renderer owns from the call on, also when it fails.
    bool open_module(Module* module, const RenderSettings& settings = {});
    // Releases the song and the rings.
    void close();

    // Up to `frames` stereo frames (left first) into `out`; fewer, down to 0,
    // only at the end of the render. -1 when not open.
    int32_t read(int16_t* out, int32_t frames);
    // The same as 32-bit floats: the mix before its 16-bit conversion,
    // divided by 32768, neither rounded nor clipped.
    int32_t read_float(float* out, int32_t frames);
    // The next frames_per_block() frames, or fewer at the end (last_frames()
    // tells how many), valid until the next call; null when not open or at
    // the end.
    const int16_t* next_block();
    int32_t last_frames() const { return last_frames_; }

    // Afterwards the renderer produces the frames from `frame` on, bit for bit
    // as a render from the song start would. False when not open, beyond the
    // end, or more than 10 hours into a render without an end.
    bool seek_frame(int64_t frame);
    // To the first time play from the song start enters `order`, `row`;
    // false when the first pass never does.
    bool seek_order(int32_t order, int32_t row);
    PlayPosition position();
    // Afterwards this renderer produces what `other` would produce next, bit
    // for bit, and `other` is left as it was: a render taken over part way,
    // e.g. by another thread. Both must play the same song with the same
    // settings (kept states aside). False, with error() telling why, when not.
    bool resume_from(const OfflineRenderer& other);

    // Channels muted from the next frame on (bit c: channel c).
    void set_muted_channels(uint32_t mask);
    uint32_t muted_channels() const { return settings_.muted_channels; }

    bool is_open() const { return module_ != nullptr; }
    int32_t checkpoints_kept() const { return checkpoint_count_; }
    int32_t rate() const { return settings_.rate; }
    int32_t frames_per_block() const;
    int64_t frames_rendered() const { return frame_; }
    // Frames of the whole render, or -1 when it has no end.
    int64_t length_frames() const { return end_frame_; }
    // One pass of the song from its start (computed on the first call).
    const SongPass& song_pass();
    // The renderer's own engine; valid while open.
    const Engine& engine() const { return *engine_; }
    // The playing song, for reading its facts; null when not open.
    const Module* module() const { return module_; }
    // The loudness of channels 0 to count - 1 as the voices stand after the
    // last block rendered: the volume of the channel's louder voice, both
    // sides together, from 0 to 128 (a note at full volume gives 127 or 128,
    // whatever its panning). 0 beyond the song's channels.
    void channel_levels(uint8_t* levels, int count) const;
    // Why the last open or call failed; "" after a successful open.
    const char* error() const { return error_; }

  private:
    struct Checkpoint;
    void keep_checkpoint(int64_t block_start);
    // Goes back to the latest kept state at or before `block_start` if that
    // is ahead of `next` or `next` is past `block_start`; the start frame of
    // the next block to render afterwards.
    int64_t resume_near(int64_t block_start, int64_t next);
    void fail(const char* message);
    template <typename Load>
    bool open_with(const RenderSettings& settings, const char* nothing, Load&& load);
    bool set_up(Module* module);
    void restart();
    // The last tick of the block just rendered or skipped carries into the next.
    void carry_last_mark();
    void render_next_block();
    void fade_block(int64_t block_start);
    bool at_end() const { return end_frame_ >= 0 && frame_ >= end_frame_; }
    template <typename Copy>
    int32_t produce(int32_t frames, Copy&& copy);

    std::unique_ptr<Engine> engine_;
    Module* module_ = nullptr;
    RenderSettings settings_{};
    int8_t* loaded_finetunes_ = nullptr;  // one per sample, in instrument order
    int32_t sample_count_ = 0;
    Checkpoint* checkpoints_ = nullptr;
    int8_t* checkpoint_finetunes_ = nullptr;  // sample_count_ for each
    int32_t checkpoint_count_ = 0;
    int64_t next_checkpoint_ = 0;
    TickMark* tick_marks_ = nullptr;
    TickMark carried_mark_{};  // the last tick of the block before
    int16_t* block_out_ = nullptr;
    int64_t frame_ = 0;        // the next frame to be produced
    int64_t block_start_ = 0;  // frame of the rendered block's first frame
    int32_t block_pos_ = 0;    // frames of it already produced
    bool block_ready_ = false;
    int64_t end_frame_ = -1;
    int64_t fade_frames_ = 0;
    int32_t last_frames_ = 0;
    SongPass pass_{PassEnd::kCap, -1, -1, -1};
    char error_[128] = {};
};

}  // namespace xm
