// The song xmplay plays: its renderer, its playback through the device (see
// player/device_playback.h), and what the keys do to it, playing or paused.
#pragma once

#include <cstdint>
#include <string>

#include "loader/module.h"
#include "player/device_playback.h"
#include "player/offline_render.h"

namespace xm::xmplay {

struct SongSettings {
    int32_t rate = 44100;
    int32_t passes = 1;        // 0: endless
    int64_t frame_limit = -1;  // -1: none
    uint32_t muted_channels = 0;
};

// What is being heard now.
struct Heard {
    int64_t frame = 0;  // within the song
    int32_t order = 0;
    int32_t pattern = 0;
    int32_t row = 0;
    int32_t speed = 0;
    int32_t bpm = 0;
    uint8_t levels[kMaxChannels] = {};  // 0..128 per channel
};

class PlayingSong {
  public:
    PlayingSong() = default;
    ~PlayingSong() { stop(); }
    PlayingSong(const PlayingSong&) = delete;
    PlayingSong& operator=(const PlayingSong&) = delete;

    // Loads the block (not needed afterwards), opens the device and starts.
    // False with `problem` set; `device_failed` tells a device that did not
    // open from a song that did not load.
    bool start(const void* block, const SongSettings& settings, std::string& problem, bool& device_failed);
    // Ends playback; a capture ends exactly where the device was.
    void stop();
    // The device stops where it is and later starts again from there.
    void pause();
    bool resume(std::string& problem);
    bool paused() const { return paused_; }

    void seek_seconds(int64_t seconds);
    // One order position back (-1) or forward (1) from the one heard.
    void step_order(int32_t step);
    void set_muted_channels(uint32_t mask);
    // Looping, the song plays on past the end of its passes.
    void set_looping(bool looping);

    // The song's sound has ended and been heard.
    bool ended() const { return !paused_ && playback_.finished(); }
    Heard heard();
    // Frames of sound the device has played of this song, across pauses.
    int64_t frames_played() const {
        return played_before_ + (playback_.playing() ? playback_.device_frames() : 0);
    }
    // Frames of one pass of the song at its rate.
    int64_t pass_frames() const { return pass_frames_; }
    int32_t channel_count() const { return renderer_.module()->channel_count; }
    // The song's patterns and the rest, to be read only.
    const Module& module() const { return *renderer_.module(); }
    int32_t song_length() const { return renderer_.module()->song_length; }
    int32_t rate() const { return renderer_.rate(); }
    // Times the device played part of the ring again, and the milliseconds of
    // sound it repeated, over the whole song.
    uint32_t stalls() const { return stalls_before_ + (playback_.playing() ? playback_.stalls() : 0); }
    uint64_t repeated_ms() const;

  private:
    int64_t end_frame() const;
    bool start_device(std::string& problem);
    void end_session();

    OfflineRenderer renderer_;
    DevicePlayback playback_;
    int64_t pass_end_ = -1;  // where the passes end; -1: endless
    int64_t frame_limit_ = -1;
    int64_t pass_frames_ = 0;
    bool looping_ = false;
    bool paused_ = false;
    int64_t played_before_ = 0;  // by the device sessions before this one
    uint32_t stalls_before_ = 0;
    int64_t repeated_before_ = 0;
    Heard paused_heard_{};
};

}  // namespace xm::xmplay
