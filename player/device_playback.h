// Plays a renderer's song through the output device from the frame it stands
// at, as the process-wide player does: a ring of 100 blocks that a
// time-critical thread keeps full, asking for the play position every 5 ms.
// That thread only copies blocks that are ready into the ring; a thread of
// normal priority renders them ahead, and a change (a seek, a mute, a new
// end) is rendered on the calling thread from a block or two past the play
// position, so it is heard within a few tens of milliseconds, not after the
// two seconds already in the ring. Stopping tells the frame the device had
// reached, so a pause resumes there with no sound lost or repeated.
#pragma once

#include <atomic>
#include <cstdint>

#include "loader/module.h"
#include "platform/thread.h"
#include "platform/wave_device.h"
#include "player/block_ring.h"
#include "player/offline_render.h"

namespace xm {

struct PlaybackOptions {
    // Playback ends at this song frame, besides where the render itself
    // ends; -1: no end of its own.
    int64_t end_frame = -1;
    // Told, before the device gets there, the device frame at which its
    // sound ends (-1: no end any more), and at stop the frame the device
    // stopped at; called on the thread that renders or stops.
    void (*sound_end)(void* context, int64_t device_frame) = nullptr;
    void* sound_end_context = nullptr;
};

class DevicePlayback {
  public:
    DevicePlayback() = default;
    ~DevicePlayback() { stop(); }
    DevicePlayback(const DevicePlayback&) = delete;
    DevicePlayback& operator=(const DevicePlayback&) = delete;

    // Taken at the next start.
    void set_options(const PlaybackOptions& options) { options_ = options; }
    const PlaybackOptions& options() const { return options_; }

    // Opens the device at the renderer's rate and starts playing from the
    // renderer's next frame. The renderer belongs to the playback until
    // stop(). False when the device does not open or memory runs out.
    bool start(OfflineRenderer& renderer);
    // Ends the threads and the device; the renderer then stands at the
    // frame the device had reached. Does nothing when not playing.
    void stop();
    bool playing() const { return renderer_ != nullptr; }

    // Changes to the song as it is heard, from the first block the device
    // has not taken yet (a block or two past the play position). False when
    // not playing, when the position does not exist (nothing changes then),
    // or when the song's sound ends before the change could begin.
    bool seek_frame(int64_t frame);
    // `frames` from the frame the change begins at, kept within the song.
    bool seek_by(int64_t frames);
    bool seek_order(int32_t order, int32_t row);
    bool set_muted_channels(uint32_t mask);
    // A new end_frame (-1: none), as in PlaybackOptions, kept for the next
    // start too; true when not playing.
    bool set_end_frame(int64_t frame);

    // The song frame the device is playing now; only while playing.
    int64_t heard_frame() const;
    // Where in the song the device is now: the position at the start of the
    // block it plays, with the frame it has reached. Only while playing.
    PlayPosition heard_position() const;
    // Each channel's loudness (as OfflineRenderer::channel_levels has it)
    // after the block it plays.
    void heard_levels(uint8_t levels[kMaxChannels]) const;
    // Frames the device has played since the start, as it reports them;
    // after stop, those it played until it stopped.
    int64_t device_frames() const;
    // True once the song's sound has ended and the device has played all of it.
    bool finished() const;
    // Times the device played part of the ring again because the blocks
    // for it were not ready (a thread held up, a stopped process), and how
    // many frames it played again.
    uint32_t stalls() const { return stalls_.load(std::memory_order_relaxed); }
    int64_t repeated_frames() const { return repeated_frames_.load(std::memory_order_relaxed); }

  private:
    // What the ring holds at a block: the song's frames from `song_frame`
    // (`frames` of them; silence after), and the position at its start.
    struct BlockMark {
        int64_t song_frame;
        int32_t frames;
        int32_t order, pattern, row, tick, speed, bpm;
        uint8_t levels[kMaxChannels];
    };
    // A block rendered ahead, waiting to be copied into the ring.
    struct StagedBlock {
        int64_t device_block;
        uint32_t era;  // blocks of an earlier era were rendered before a change
        BlockMark mark;
    };
    enum class ChangeKind : uint8_t { kFrame, kBy, kOrder, kMute, kEnd };

    // The rendering thread's hold on the playback. It sleeps long between
    // its turns, so a stop does not wait for it: the thread finds itself
    // abandoned when it next holds the renderer, and ends; the last of the
    // two to let go of this record releases it.
    struct RenderingLink {
        DevicePlayback* playback;
        std::atomic<uint8_t> claimed{0};  // the renderer is held
        std::atomic<uint8_t> abandoned{0};
        std::atomic<uint8_t> holders{1};
    };
    static void release_link(RenderingLink* link);

    static void copier_body(void* context);
    static void renderer_body(void* context);
    void run_copier();
    void copy_ready_blocks();
    void count_repeats(int64_t from_block, int64_t to_block);
    void publish_heard(int64_t device_frame);

    // The producing side, used by whoever holds the renderer (the rendering
    // thread, or the caller for a change).
    void claim_renderer();
    bool try_claim_renderer();
    void release_renderer();
    bool change(ChangeKind kind, int64_t value, int32_t row = 0);
    void render_block_into(int16_t* pcm, BlockMark& mark);
    bool stage_next_block();
    void stage_ahead();
    void tell_sound_end(int64_t device_frame);

    int64_t clock_frames() const;
    // The furthest the device may have taken sound from the ring: a block
    // written now must begin after it. Devices take sound in real time from
    // their start, ahead of the position they report (a null device's
    // capture copies up to its clock, ALSA holds about 50 ms), but a device
    // whose clock runs slower than the system's may lag its start's time.
    int64_t lead_frame(int64_t position_frames) const;
    int64_t position_frames_now() const;
    int64_t ring_frames() const { return static_cast<int64_t>(ring_.ring_frames); }
    int16_t* ring_block(int64_t device_block) const;
    int16_t* staged_pcm(uint64_t index) const;

    PlaybackOptions options_{};
    PlaybackOptions active_{};  // as the playback started, for its threads
    OfflineRenderer* renderer_ = nullptr;
    int32_t rate_ = 0;
    WaveHandle device_ = nullptr;
    WaveHeader header_{};
    BlockRing ring_{};
    int32_t blocks_ = 0;         // in the ring
    int64_t write_time_ns_ = 0;  // of the device's start, by the steady clock

    // Owned by the copier thread while playing (by the caller before start
    // and after stop): what each ring block holds.
    BlockMark* ring_marks_ = nullptr;
    int64_t* ring_blocks_ = nullptr;
    int64_t device_frames_ = 0;  // unwrapped
    uint32_t last_position_ = 0;
    int64_t heard_song_frame_ = 0;
    int64_t published_block_ = -1;  // whose position and levels are out
    bool stalling_ = false;

    // The staged blocks: single producer (whoever holds the renderer), single
    // consumer (the copier). head_ is the copier's, tail_ the producer's.
    StagedBlock* staged_ = nullptr;
    int16_t* staged_pcm_ = nullptr;
    std::atomic<uint64_t> head_{0};
    std::atomic<uint64_t> tail_{0};
    std::atomic<uint32_t> era_{0};

    // The producing side's own state, handed over with the renderer.
    RenderingLink* link_ = nullptr;
    int64_t next_block_ = 0;       // device block the next staged block is for
    int64_t era_start_block_ = 0;  // where the song's frames went on without a jump
    int64_t era_start_frame_ = 0;  // the song frame there
    bool song_over_ = false;       // everything after is silence
    int64_t end_frame_ = -1;       // the playback's own end
    BlockMark last_mark_{};
    int64_t end_device_frame_ = -1;  // mirror of sound_end_frame_

    // Published for the other threads.
    std::atomic<int64_t> sound_end_frame_{-1};  // device frame where the sound ends
    std::atomic<int64_t> published_device_frames_{0};
    std::atomic<int64_t> published_song_frame_{0};
    std::atomic<int32_t> heard_order_{0}, heard_pattern_{0}, heard_row_{0}, heard_tick_{0}, heard_speed_{0},
        heard_bpm_{0};
    std::atomic<uint8_t> heard_levels_[kMaxChannels] = {};
    std::atomic<uint32_t> stalls_{0};
    std::atomic<int64_t> repeated_frames_{0};
    int64_t stopped_device_frames_ = 0;

    std::atomic<uint8_t> stop_request_{0};  // to the copier
    ThreadHandle copier_ = nullptr;
};

}  // namespace xm
