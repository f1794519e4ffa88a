// One song in real time: the renderer's blocks in a ring of 100 that the
// wave device plays in a loop, kept ahead of the device by a thread that
// asks for the play position every 5 ms and renders each block the device
// has left, as the player's own mixer thread does. Keys reach the song
// through requests, which the thread carries out by rendering the ring
// ahead of the play position again, from the song's state there: a spare
// renderer or two trail the play position for that, since the one that
// fills the ring is two seconds ahead and going back means starting over.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "platform/wave_device.h"
#include "player/offline_render.h"

namespace xm::xmplay {

struct FeedSettings {
    int32_t rate = 44100;
    int32_t passes = 1;        // 0: endless
    int64_t frame_limit = -1;  // -1: none
    uint32_t muted_channels = 0;
};

enum class Request : uint8_t {
    kNone,
    kOrderBack,
    kOrderForward,
    kSecondsBack,  // ten seconds
    kSecondsForward,
    kMute,  // to `muted_channels` as last set
    kLoop,  // to `looping` as last set
};

// What is being heard now: the state at the start of the block under the
// play position, and the frame within the song.
struct Heard {
    int64_t frame = 0;
    int32_t order = 0;
    int32_t pattern = 0;
    int32_t row = 0;
    int32_t speed = 0;
    int32_t bpm = 0;
    uint8_t levels[32] = {};  // 0..255 per channel
};

class SongFeed {
  public:
    SongFeed() = default;
    ~SongFeed() { stop(); }
    SongFeed(const SongFeed&) = delete;
    SongFeed& operator=(const SongFeed&) = delete;

    // Loads the block (kept by the caller while the song plays), opens the
    // device, renders the whole ring and starts. False with `problem` set;
    // `device_failed` tells a device that did not open from a song that did
    // not load.
    bool start(const void* block, const FeedSettings& settings, std::string& problem, bool& device_failed);
    // Ends the thread, resets and closes the device. The capture, if any,
    // ends exactly where the play position was.
    void stop();
    // Stops the device where it is and starts it again from there.
    bool pause(std::string& problem);
    bool resume(std::string& problem);
    bool paused() const { return paused_; }

    // From the controlling thread; carried out within the next poll.
    void request(Request request);
    void set_muted_channels(uint32_t mask) { muted_request_.store(mask); }
    void set_looping(bool looping) { looping_request_.store(looping); }

    // The song's last frame has been played.
    bool ended() const { return ended_.load(); }
    Heard heard() const;
    // Frames of one pass of the song at the feed's rate.
    int64_t pass_frames() const { return pass_frames_; }
    int32_t channel_count() const { return channels_; }
    int32_t song_length() const { return song_length_; }
    int32_t rate() const { return settings_.rate; }
    // Times the thread was held up longer than the ring, so the device played
    // part of it again, and how many milliseconds of sound were repeated.
    uint32_t stalls() const { return stalls_.load(); }
    uint64_t repeated_ms() const { return repeated_ms_.load(); }
    // Milliseconds from the last request to the moment its first re-rendered
    // block was ready, for the tests' and the user's curiosity.
    uint32_t last_request_ms() const { return last_request_ms_.load(); }

  private:
    struct BlockInfo {
        int64_t device_frame;  // where the device plays the block's first frame
        int64_t song_frame;    // -1: past the song's end
        int32_t order, pattern, row, speed, bpm;
        uint8_t levels[32];
    };

    static void thread_body(void* context);
    void run();
    bool open_device(std::string& problem);
    void close_device();
    void render_into(int32_t block, int64_t device_frame);
    void render_ahead(int64_t first);
    int64_t advance_position();
    // The furthest the device may have played: what a block written now
    // must lie beyond.
    int64_t leading_frame() const;
    void publish(int64_t device_frame, int32_t play_block);
    bool apply_requests();
    int64_t song_frame_at(int64_t device_frame) const;
    // Puts a renderer at `frame` as the one that fills the ring: a trailing
    // one when one is not past it, else the current one starting over.
    bool place_at(int64_t frame);
    void keep_trailing(int64_t frame);

    const void* block_ = nullptr;
    FeedSettings settings_{};
    // All play on without end; the song's end is end_frame_, so looping
    // needs no new renderer.
    std::unique_ptr<OfflineRenderer> renderer_;
    std::vector<std::unique_ptr<OfflineRenderer>> trailing_;
    int64_t end_frame_ = -1;  // -1: no end
    int64_t pass_end_ = -1;   // where the passes end, unless looping
    void set_end();
    int32_t channels_ = 0;
    int32_t song_length_ = 0;
    int64_t pass_frames_ = 0;
    bool looping_ = false;
    bool paused_ = false;
    int64_t paused_frame_ = 0;

    WaveHandle device_ = nullptr;
    WaveHeader header_{};
    std::vector<int16_t> ring_;
    std::vector<BlockInfo> blocks_;
    int32_t block_frames_ = 0;
    int32_t block_count_ = 0;
    int32_t write_block_ = 0;
    int64_t device_frames_ = 0;  // played since the write, unwrapped
    int64_t write_time_us_ = 0;
    bool null_device_ = false;
    uint32_t last_position_ = 0;
    int64_t end_device_frame_ = -1;  // where the song's sound ends on the device

    ThreadHandle thread_ = nullptr;
    std::atomic<bool> stop_request_{false};
    std::atomic<bool> ended_{false};
    std::atomic<uint32_t> requests_{0};  // a bit per Request
    std::atomic<uint32_t> muted_request_{0};
    std::atomic<bool> looping_request_{false};
    std::atomic<int64_t> request_time_us_{0};
    std::atomic<uint32_t> last_request_ms_{0};
    std::atomic<uint32_t> stalls_{0};
    std::atomic<uint64_t> repeated_ms_{0};

    // The heard state, written by the thread field by field.
    std::atomic<int64_t> heard_frame_{0};
    std::atomic<int32_t> heard_order_{0}, heard_pattern_{0}, heard_row_{0}, heard_speed_{0}, heard_bpm_{0};
    std::atomic<uint8_t> heard_levels_[32] = {};
};

}  // namespace xm::xmplay
