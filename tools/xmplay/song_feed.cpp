#include "tools/xmplay/song_feed.h"

#include <chrono>
#include <cstring>
#include <limits>
#include <new>

#include "mixer/voice.h"
#include "platform/posix/wave_device_choice.h"
#include "platform/sleep.h"
#include "player/block_ring.h"
#include "player/engine.h"
#include "player/output_device.h"

namespace xm::xmplay {

namespace {

constexpr uint32_t kPollMilliseconds = 5;
constexpr uint32_t kEndlessLoops = 0xFFFFFFFF;
constexpr int64_t kSeekSeconds = 10;
constexpr uint64_t kNoCaptureEnd = std::numeric_limits<uint64_t>::max();
// Two spares close behind the play position take two keys in quick
// succession at once (a third within the ring's length makes the renderer
// start over); one ten seconds behind takes the seek back.
constexpr int kTrailingRenderers = 3;
constexpr int64_t kTrailingSlackMs = 500;
constexpr int64_t kLaggingMs = 10500;
// Blocks between the one playing and the first one rendered again.
constexpr int64_t kRenderMarginBlocks = 2;

int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint32_t bit(Request request) { return 1u << static_cast<uint32_t>(request); }

}  // namespace

bool SongFeed::start(const void* block, const FeedSettings& settings, std::string& problem,
                     bool& device_failed) {
    stop();
    device_failed = false;
    block_ = block;
    settings_ = settings;
    looping_ = settings.passes == 0;
    looping_request_.store(looping_);
    muted_request_.store(settings.muted_channels);
    RenderSettings render{};
    render.rate = settings.rate;
    render.passes = settings.passes > 0 ? settings.passes : 1;
    {
        // Where the passes end; a time limit ends the song as well.
        OfflineRenderer probe;
        if (!probe.open(block, render)) {
            problem = probe.error();
            return false;
        }
        pass_end_ = settings.passes > 0 ? probe.length_frames() : -1;
        pass_frames_ = probe.song_pass().frames;
    }
    set_end();
    render.passes = 0;
    render.frame_limit = -1;
    render.muted_channels = settings.muted_channels;
    renderer_.reset(new (std::nothrow) OfflineRenderer);
    // The playing renderer keeps its state every 10 s of the first 15
    // minutes it plays, so a seek back goes from the nearest one.
    RenderSettings playing = render;
    playing.checkpoints = 90;
    if (renderer_ == nullptr || !renderer_->open(block, playing)) {
        problem = renderer_ == nullptr ? "out of memory" : renderer_->error();
        return false;
    }
    trailing_.clear();
    for (int i = 0; i < kTrailingRenderers; ++i) {
        std::unique_ptr<OfflineRenderer> spare(new (std::nothrow) OfflineRenderer);
        if (spare != nullptr && spare->open(block, render)) trailing_.push_back(std::move(spare));
    }
    channels_ = renderer_->module()->channel_count;
    song_length_ = renderer_->module()->song_length;
    block_frames_ = renderer_->frames_per_block();
    BlockRing geometry{};
    set_ring_geometry(geometry, settings.rate);
    block_count_ = block_count(geometry);
    ring_.assign(static_cast<size_t>(geometry.ring_frames) * 2, 0);
    blocks_.assign(static_cast<size_t>(block_count_), BlockInfo{});
    ended_.store(false);
    stalls_.store(0);
    repeated_ms_.store(0);
    paused_ = false;
    if (!open_device(problem)) {
        device_failed = true;
        return false;
    }
    return true;
}

bool SongFeed::open_device(std::string& problem) {
    // Asked here, not on the thread: the choice is kept under a lock.
    null_device_ = wave_selected_device() == WaveDeviceKind::null;
    if (!wave_open(&device_, output_format(settings_.rate))) {
        device_ = nullptr;
        problem = wave_last_error();
        return false;
    }
    // About two seconds of the song lie ready before the device starts.
    device_frames_ = 0;
    last_position_ = 0;
    end_device_frame_ = -1;
    for (int32_t k = 0; k < block_count_; ++k) render_into(k, static_cast<int64_t>(k) * block_frames_);
    write_block_ = 0;
    header_ = WaveHeader{};
    header_.data = ring_.data();
    header_.buffer_length = static_cast<uint32_t>(ring_.size() * sizeof(int16_t));
    header_.flags = WAVE_HEADER_BEGIN_LOOP | WAVE_HEADER_END_LOOP;
    header_.loops = kEndlessLoops;
    wave_prepare_header(device_, &header_);
    wave_write(device_, &header_);
    write_time_us_ = now_us();
    if (end_device_frame_ >= 0)
        wave_capture_end_at(static_cast<uint64_t>(end_device_frame_) * kBytesPerFrame);
    stop_request_.store(false);
    thread_ = thread_create(thread_body, this);
    if (thread_ == nullptr) {
        close_device();
        problem = "cannot start the mixer thread";
        return false;
    }
    thread_set_time_critical(thread_);
    return true;
}

void SongFeed::close_device() {
    if (thread_ != nullptr) {
        stop_request_.store(true);
        thread_wait(thread_);
        thread_close(thread_);
        thread_ = nullptr;
    }
    if (device_ == nullptr) return;
    // The last position settles what was played: the capture ends there.
    const uint32_t position = wave_get_position(device_);
    device_frames_ += static_cast<uint32_t>(position - last_position_) / kBytesPerFrame;
    last_position_ = position;
    wave_capture_end_at(static_cast<uint64_t>(device_frames_) * kBytesPerFrame);
    wave_reset(device_);
    wave_unprepare_header(device_, &header_);
    wave_close(device_);
    device_ = nullptr;
}

void SongFeed::stop() {
    close_device();
    renderer_.reset();
    trailing_.clear();
    paused_ = false;
}

bool SongFeed::pause(std::string& problem) {
    (void)problem;
    if (paused_ || device_ == nullptr) return true;
    close_device();
    const int64_t frame = song_frame_at(device_frames_);
    paused_frame_ = frame >= 0 ? frame : end_frame_;
    paused_ = true;
    return true;
}

bool SongFeed::resume(std::string& problem) {
    if (!paused_) return true;
    paused_ = false;
    if (paused_frame_ < 0 || (end_frame_ >= 0 && paused_frame_ >= end_frame_) || !place_at(paused_frame_)) {
        ended_.store(true);
        return true;
    }
    return open_device(problem);
}

void SongFeed::request(Request request) {
    request_time_us_.store(now_us());
    requests_.fetch_or(bit(request));
}

Heard SongFeed::heard() const {
    Heard heard;
    heard.frame = heard_frame_.load(std::memory_order_relaxed);
    heard.order = heard_order_.load(std::memory_order_relaxed);
    heard.pattern = heard_pattern_.load(std::memory_order_relaxed);
    heard.row = heard_row_.load(std::memory_order_relaxed);
    heard.speed = heard_speed_.load(std::memory_order_relaxed);
    heard.bpm = heard_bpm_.load(std::memory_order_relaxed);
    for (int i = 0; i < 32; ++i) heard.levels[i] = heard_levels_[i].load(std::memory_order_relaxed);
    return heard;
}

void SongFeed::thread_body(void* context) { static_cast<SongFeed*>(context)->run(); }

int64_t SongFeed::leading_frame() const {
    if (!null_device_) return device_frames_;
    // The null device's capture copies up to its clock, which may run ahead
    // of the position it reports while the capture catches up.
    const int64_t elapsed_us = now_us() - write_time_us_;
    const int64_t clock =
        elapsed_us / 1000000 * settings_.rate + elapsed_us % 1000000 * settings_.rate / 1000000;
    return clock > device_frames_ ? clock : device_frames_;
}

int64_t SongFeed::advance_position() {
    const int64_t ring_frames = static_cast<int64_t>(block_frames_) * block_count_;
    const uint32_t position = wave_get_position(device_);
    const int64_t passed = static_cast<uint32_t>(position - last_position_) / kBytesPerFrame;
    last_position_ = position;
    device_frames_ += passed;
    // Held up longer than the fresh part of the ring: the device went on
    // round the ring and played older blocks again.
    const int64_t repeated = passed - (ring_frames - block_frames_);
    if (repeated > 0) {
        stalls_.fetch_add(1);
        repeated_ms_.fetch_add(static_cast<uint64_t>(repeated * 1000 / settings_.rate));
    }
    return device_frames_;
}

void SongFeed::run() {
    const int64_t ring_frames = static_cast<int64_t>(block_frames_) * block_count_;
    while (!stop_request_.load()) {
        advance_position();
        if (!apply_requests()) {
            const int64_t in_ring = device_frames_ % ring_frames;
            const int32_t play_block = static_cast<int32_t>(in_ring / block_frames_);
            const int64_t play_block_start = device_frames_ - in_ring % block_frames_;
            while (write_block_ != play_block) {
                const int32_t ahead = (write_block_ - play_block + block_count_) % block_count_;
                render_into(write_block_, play_block_start + static_cast<int64_t>(ahead) * block_frames_);
                write_block_ = (write_block_ + 1) % block_count_;
            }
        }
        const int64_t in_ring = device_frames_ % ring_frames;
        const int32_t play_block = static_cast<int32_t>(in_ring / block_frames_);
        const int64_t play_block_start = device_frames_ - in_ring % block_frames_;
        publish(device_frames_, play_block);
        keep_trailing(song_frame_at(play_block_start + block_frames_));
        if (end_device_frame_ >= 0 && device_frames_ >= end_device_frame_) ended_.store(true);
        sleep_ms(kPollMilliseconds);
    }
}

void SongFeed::render_into(int32_t block, int64_t device_frame) {
    BlockInfo& info = blocks_[static_cast<size_t>(block)];
    info.device_frame = device_frame;
    int16_t* out = ring_.data() + 2 * static_cast<size_t>(block) * static_cast<size_t>(block_frames_);
    int32_t wanted = block_frames_;
    if (end_frame_ >= 0) {
        const int64_t left = end_frame_ - renderer_->frames_rendered();
        wanted = left <= 0 ? 0 : left < block_frames_ ? static_cast<int32_t>(left) : block_frames_;
    }
    int32_t got = 0;
    if (wanted > 0) {
        const PlayPosition position = renderer_->position();
        info.song_frame = position.frame;
        info.order = position.order;
        info.pattern = position.pattern;
        info.row = position.row;
        info.speed = position.speed;
        info.bpm = position.bpm;
        got = renderer_->read(out, wanted);
        if (got < 0) got = 0;
        const Voice* voices = renderer_->engine().mixer.voices;
        for (int c = 0; c < 32; ++c) {
            int32_t level = 0;
            for (int pair : {c, c + 32}) {
                const Voice& voice = voices[pair];
                if (voice.sample == nullptr) continue;
                const int32_t loudest =
                    voice.current_left > voice.current_right ? voice.current_left : voice.current_right;
                if (loudest > level) level = loudest;
            }
            level >>= 8;  // 24.8
            info.levels[c] = static_cast<uint8_t>(level > 255 ? 255 : level);
        }
    } else {
        info.song_frame = -1;
        std::memset(info.levels, 0, sizeof info.levels);
    }
    if (got < block_frames_) {
        std::memset(out + 2 * got, 0, 2 * sizeof(int16_t) * static_cast<size_t>(block_frames_ - got));
        if (end_device_frame_ < 0) {
            end_device_frame_ = device_frame + got;
            if (device_ != nullptr) {
                wave_capture_end_at(static_cast<uint64_t>(end_device_frame_) * kBytesPerFrame);
            }
        }
    }
}

void SongFeed::render_ahead(int64_t first) {
    const int64_t ring_frames = static_cast<int64_t>(block_frames_) * block_count_;
    if (end_device_frame_ >= first) {
        end_device_frame_ = -1;
        wave_capture_end_at(kNoCaptureEnd);
    }
    // Every block from `first` on up to the one under the play position,
    // which the device may be reading, comes new.
    const int32_t play_block = static_cast<int32_t>(device_frames_ % ring_frames / block_frames_);
    int32_t block = static_cast<int32_t>(first % ring_frames / block_frames_);
    for (int64_t device_frame = first; block != play_block; device_frame += block_frames_) {
        render_into(block, device_frame);
        // Asking for the position hands what was written to the device (and
        // its capture) before the play position gets there, however long the
        // rest takes.
        (void)wave_get_position(device_);
        if (device_frame == first) {
            const int64_t waited = now_us() - request_time_us_.load();
            last_request_ms_.store(static_cast<uint32_t>(waited < 0 ? 0 : waited / 1000));
        }
        block = (block + 1) % block_count_;
    }
    write_block_ = play_block;
}

int64_t SongFeed::song_frame_at(int64_t device_frame) const {
    const int64_t ring_frames = static_cast<int64_t>(block_frames_) * block_count_;
    const int64_t in_ring = device_frame % ring_frames;
    const BlockInfo& info = blocks_[static_cast<size_t>(in_ring / block_frames_)];
    const int64_t offset = device_frame - info.device_frame;
    if (info.song_frame < 0 || offset < 0 || offset >= block_frames_) return -1;
    return info.song_frame + offset;
}

void SongFeed::publish(int64_t device_frame, int32_t play_block) {
    const BlockInfo& info = blocks_[static_cast<size_t>(play_block)];
    const int64_t frame = song_frame_at(device_frame);
    heard_frame_.store(frame >= 0        ? frame
                       : end_frame_ >= 0 ? end_frame_
                                         : renderer_->frames_rendered(),
                       std::memory_order_relaxed);
    heard_order_.store(info.order, std::memory_order_relaxed);
    heard_pattern_.store(info.pattern, std::memory_order_relaxed);
    heard_row_.store(info.row, std::memory_order_relaxed);
    heard_speed_.store(info.speed, std::memory_order_relaxed);
    heard_bpm_.store(info.bpm, std::memory_order_relaxed);
    for (int i = 0; i < 32; ++i) heard_levels_[i].store(info.levels[i], std::memory_order_relaxed);
}

void SongFeed::set_end() {
    const int64_t by_passes = looping_ ? -1 : pass_end_;
    const int64_t by_time = settings_.frame_limit;
    end_frame_ = by_passes < 0 ? by_time : by_time < 0 || by_passes < by_time ? by_passes : by_time;
}

bool SongFeed::place_at(int64_t frame) {
    OfflineRenderer* best = nullptr;
    size_t slot = 0;
    for (size_t i = 0; i < trailing_.size(); ++i) {
        const int64_t at = trailing_[i]->frames_rendered();
        if (at <= frame && (best == nullptr || at > best->frames_rendered())) {
            best = trailing_[i].get();
            slot = i;
        }
    }
    if (best != nullptr && best->seek_frame(frame)) {
        // The one that filled the ring is ahead now: it trails again once
        // the play position has passed it.
        std::swap(renderer_, trailing_[slot]);
        return true;
    }
    return renderer_->seek_frame(frame);
}

void SongFeed::keep_trailing(int64_t frame) {
    if (frame < 0) return;
    const int64_t slack = kTrailingSlackMs * settings_.rate / 1000;
    const int64_t lag = kLaggingMs * settings_.rate / 1000;
    // One step a poll at most, so a poll never does much; far behind (after
    // a seek) a spare catches up a few steps at a time.
    for (size_t i = 0; i < trailing_.size(); ++i) {
        const int64_t wanted = i + 1 == trailing_.size() ? (frame > lag ? frame - lag : 0) : frame;
        int64_t at = trailing_[i]->frames_rendered();
        // Ahead of a seek back it would be of no use for long: start over.
        if (i + 1 == trailing_.size() && at > frame) {
            trailing_[i]->seek_frame(0);
            at = 0;
        }
        if (at < wanted - slack) {
            const int64_t step = 4 * slack;
            trailing_[i]->seek_frame(wanted - at > step ? at + step : wanted);
            return;
        }
    }
}

bool SongFeed::apply_requests() {
    const uint32_t requests = requests_.exchange(0);
    if (requests == 0) return false;
    const int64_t ring_frames = static_cast<int64_t>(block_frames_) * block_count_;
    // The first block that comes new lies two blocks past the one playing:
    // the device (and a capture copying behind it) may already be reading
    // the next one.
    const int64_t lead = leading_frame();
    int64_t first = lead - lead % ring_frames % block_frames_ + kRenderMarginBlocks * block_frames_;
    const int64_t play_block_start = device_frames_ - device_frames_ % ring_frames % block_frames_;
    int64_t from = song_frame_at(first);
    if (from < 0) from = end_frame_ >= 0 ? end_frame_ : renderer_->frames_rendered();
    const int32_t order = blocks_[static_cast<size_t>(play_block_start % ring_frames / block_frames_)].order;

    if ((requests & bit(Request::kLoop)) != 0) {
        looping_ = looping_request_.load();
        set_end();
    }
    const int64_t end = end_frame_;
    int64_t target = from;
    const int64_t ten_seconds = kSeekSeconds * settings_.rate;
    if ((requests & bit(Request::kSecondsBack)) != 0) target = from > ten_seconds ? from - ten_seconds : 0;
    if ((requests & bit(Request::kSecondsForward)) != 0) target = from + ten_seconds;
    if (end >= 0 && target > end) target = end;
    bool placed = false;
    if ((requests & bit(Request::kOrderForward)) != 0) {
        placed = renderer_->seek_order(order + 1, 0);
        if (!placed) target = end >= 0 ? end : from;
    } else if ((requests & bit(Request::kOrderBack)) != 0) {
        placed = order > 0 && renderer_->seek_order(order - 1, 0);
        if (!placed) target = 0;
    }
    if (!placed) place_at(target);
    renderer_->set_muted_channels(muted_request_.load());
    // Placing may have taken a while: if the play position came near, the
    // new sound begins further on, as far into the song as the device went.
    advance_position();
    while (leading_frame() + (kRenderMarginBlocks - 1) * block_frames_ > first) {
        first += block_frames_;
        renderer_->seek_frame(renderer_->frames_rendered() + block_frames_);
    }
    render_ahead(first);
    return true;
}

}  // namespace xm::xmplay
