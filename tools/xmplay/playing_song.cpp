#include "tools/xmplay/playing_song.h"

#include <limits>

#include "platform/posix/wave_device_choice.h"
#include "player/block_ring.h"

namespace xm::xmplay {

namespace {

// States kept every 10 s of the first hour played, so that a seek back goes
// from the nearest one; each is set aside at open and filled as it plays.
constexpr int32_t kCheckpoints = 360;
constexpr uint64_t kNoCaptureEnd = std::numeric_limits<uint64_t>::max();

// The capture takes no frame past the sound's end, so it ends on the frame
// xmrender ends on, and at a stop where the device stopped.
void end_capture_at(void*, int64_t device_frame) {
    wave_capture_end_at(device_frame < 0 ? kNoCaptureEnd
                                         : static_cast<uint64_t>(device_frame) * kBytesPerFrame);
}

}  // namespace

bool PlayingSong::start(const void* block, const SongSettings& settings, std::string& problem,
                        bool& device_failed) {
    stop();
    device_failed = false;
    RenderSettings render{};
    render.rate = settings.rate;
    render.passes = settings.passes > 0 ? settings.passes : 1;
    {
        // Where the passes end; the song itself plays without an end, so
        // that the loop key needs no new renderer.
        OfflineRenderer probe;
        if (!probe.open(block, render)) {
            problem = probe.error();
            return false;
        }
        pass_end_ = settings.passes > 0 ? probe.length_frames() : -1;
        pass_frames_ = probe.song_pass().frames;
    }
    looping_ = settings.passes == 0;
    frame_limit_ = settings.frame_limit;
    render.passes = 0;
    render.muted_channels = settings.muted_channels;
    render.checkpoints = kCheckpoints;
    if (!renderer_.open(block, render)) {
        problem = renderer_.error();
        return false;
    }
    played_before_ = 0;
    stalls_before_ = 0;
    repeated_before_ = 0;
    paused_ = false;
    if (!start_device(problem)) {
        device_failed = true;
        renderer_.close();
        return false;
    }
    return true;
}

int64_t PlayingSong::end_frame() const {
    const int64_t by_passes = looping_ ? -1 : pass_end_;
    if (by_passes < 0) return frame_limit_;
    return frame_limit_ < 0 || by_passes < frame_limit_ ? by_passes : frame_limit_;
}

bool PlayingSong::start_device(std::string& problem) {
    PlaybackOptions options;
    options.end_frame = end_frame();
    options.sound_end = end_capture_at;
    playback_.set_options(options);
    if (playback_.start(renderer_)) return true;
    problem = wave_last_error();
    if (problem.empty()) problem = "cannot start the playback threads";
    return false;
}

void PlayingSong::end_session() {
    playback_.stop();
    played_before_ += playback_.device_frames();
    stalls_before_ += playback_.stalls();
    repeated_before_ += playback_.repeated_frames();
}

void PlayingSong::stop() {
    if (playback_.playing()) end_session();
    paused_ = false;
}

void PlayingSong::pause() {
    if (paused_ || !playback_.playing()) return;
    end_session();
    paused_ = true;
}

bool PlayingSong::resume(std::string& problem) {
    if (!paused_) return true;
    if (!start_device(problem)) return false;
    paused_ = false;
    return true;
}

void PlayingSong::seek_seconds(int64_t seconds) {
    const int64_t frames = seconds * renderer_.rate();
    if (playback_.playing()) {
        playback_.seek_by(frames);
        return;
    }
    int64_t target = renderer_.frames_rendered() + frames;
    const int64_t end = end_frame();
    if (end >= 0 && target > end) target = end;
    renderer_.seek_frame(target < 0 ? 0 : target);
}

void PlayingSong::step_order(int32_t step) {
    const int32_t order = heard().order + step;
    const bool playing = playback_.playing();
    const bool placed =
        order >= 0 && (playing ? playback_.seek_order(order, 0) : renderer_.seek_order(order, 0));
    if (placed) return;
    // Past the last order the song ends; before the first it starts again.
    const int64_t end = end_frame();
    if (step > 0 && end < 0) return;
    const int64_t target = step > 0 ? end : 0;
    if (playing) {
        playback_.seek_frame(target);
    } else {
        renderer_.seek_frame(target);
    }
}

void PlayingSong::set_muted_channels(uint32_t mask) {
    if (playback_.playing()) {
        playback_.set_muted_channels(mask);
    } else {
        renderer_.set_muted_channels(mask);
    }
}

void PlayingSong::set_looping(bool looping) {
    looping_ = looping;
    playback_.set_end_frame(end_frame());
}

Heard PlayingSong::heard() {
    Heard heard;
    PlayPosition at{};
    if (playback_.playing()) {
        at = playback_.heard_position();
        playback_.heard_levels(heard.levels);
    } else if (renderer_.is_open()) {
        at = renderer_.position();
    }
    heard.frame = at.frame;
    heard.order = at.order;
    heard.pattern = at.pattern;
    heard.row = at.row;
    heard.speed = at.speed;
    heard.bpm = at.bpm;
    return heard;
}

uint64_t PlayingSong::repeated_ms() const {
    const int64_t frames = repeated_before_ + (playback_.playing() ? playback_.repeated_frames() : 0);
    return static_cast<uint64_t>(frames * 1000 / renderer_.rate());
}

}  // namespace xm::xmplay
