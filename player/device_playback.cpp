#include "player/device_playback.h"

#include <cfenv>
#include <cstring>
#include <new>

#include "mixer/voice.h"
#include "platform/clock.h"
#include "platform/sleep.h"
#include "player/output_device.h"

namespace xm {

namespace {

constexpr uint32_t kPollMilliseconds = 5;
// The rendering thread's wake-ups cost what the kernel charges for a sleep,
// and each finds the caches cold, so it wakes seldom and keeps enough staged
// to cover the time between.
constexpr uint32_t kRenderPollMilliseconds = 500;
constexpr int64_t kAheadBlocks = 40;  // staged beyond the full ring, 800 ms
// Room for the blocks of a change beside those it made stale.
constexpr uint64_t kStagedBlocks = 256;
// A change begins this far past the first frame the device may have taken:
// the copier's poll and the render of the change's first block fit in it.
constexpr int64_t kChangeGuardMs = 20;
// A block is copied only if the device is at least this far from it.
constexpr int64_t kCopyGuardMs = 2;
// The most a device is taken to read past its position by its clock.
constexpr int64_t kClockLeadLimitMs = 150;

int64_t ceil_div(int64_t value, int64_t divisor) { return (value + divisor - 1) / divisor; }

int64_t frames_of_ms(int64_t milliseconds, int32_t rate) { return milliseconds * rate / 1000; }

}  // namespace

int16_t* DevicePlayback::ring_block(int64_t device_block) const {
    return ring_.pcm_ring + 2 * static_cast<size_t>(device_block % blocks_) * ring_.block_frames;
}

int16_t* DevicePlayback::staged_pcm(uint64_t index) const {
    return staged_pcm_ + 2 * static_cast<size_t>(index % kStagedBlocks) * ring_.block_frames;
}

bool DevicePlayback::start(OfflineRenderer& renderer) {
    stop();
    if (!renderer.is_open()) return false;
    const int32_t rate = renderer.rate();
    active_ = options_;
    rate_ = rate;
    heard_song_frame_ = renderer.frames_rendered();
    header_ = WaveHeader{};
    if (!wave_open(&device_, output_format(rate))) {
        device_ = nullptr;
        return false;
    }
    set_ring_geometry(ring_, rate);
    blocks_ = block_count(ring_);
    const auto block_values = 2 * static_cast<size_t>(ring_.block_frames);
    ring_marks_ = new (std::nothrow) BlockMark[static_cast<size_t>(blocks_)];
    ring_blocks_ = new (std::nothrow) int64_t[static_cast<size_t>(blocks_)];
    staged_ = new (std::nothrow) StagedBlock[kStagedBlocks];
    // Zeroed, so its pages are in place before the threads use them.
    staged_pcm_ = new (std::nothrow) int16_t[kStagedBlocks * block_values]();
    link_ = new (std::nothrow) RenderingLink{this};
    renderer_ = &renderer;
    if (!allocate_pcm_ring(ring_) || ring_marks_ == nullptr || ring_blocks_ == nullptr ||
        staged_ == nullptr || staged_pcm_ == nullptr || link_ == nullptr) {
        stop();
        return false;
    }
    end_frame_ = active_.end_frame;
    head_.store(0, std::memory_order_relaxed);
    tail_.store(0, std::memory_order_relaxed);
    era_.store(0, std::memory_order_relaxed);
    era_start_block_ = 0;
    era_start_frame_ = renderer.frames_rendered();
    song_over_ = false;
    last_mark_ = BlockMark{};
    end_device_frame_ = -1;
    sound_end_frame_.store(-1, std::memory_order_relaxed);
    stalls_.store(0, std::memory_order_relaxed);
    repeated_frames_.store(0, std::memory_order_relaxed);
    device_frames_ = 0;
    last_position_ = 0;
    stalling_ = false;
    published_block_ = -1;

    // About two seconds lie ready before the device starts, and a few
    // blocks more are staged.
    for (int64_t block = 0; block < blocks_; ++block) {
        const bool was_over = song_over_;
        render_block_into(ring_block(block), ring_marks_[block]);
        ring_blocks_[block] = block;
        if (!was_over && song_over_) {
            end_device_frame_ = block * ring_.block_frames + ring_marks_[block].frames;
            sound_end_frame_.store(end_device_frame_, std::memory_order_relaxed);
        }
    }
    next_block_ = blocks_;
    for (int64_t k = 0; k < kAheadBlocks; ++k) stage_next_block();
    publish_heard(0);

    header_ = WaveHeader{};
    header_.data = ring_.pcm_ring;
    header_.buffer_length = static_cast<uint32_t>(ring_.ring_frames) * kBytesPerFrame;
    header_.flags = WAVE_HEADER_BEGIN_LOOP | WAVE_HEADER_END_LOOP;
    header_.loops = kWaveEndlessLoops;
    wave_prepare_header(device_, &header_);
    // Taken before the write: the device's clock can only be behind it.
    write_time_ns_ = monotonic_ns();
    wave_write(device_, &header_);
    // The write starts the device's sound afresh: its end is told again.
    if (end_device_frame_ >= 0) tell_sound_end(end_device_frame_);
    stop_request_.store(0, std::memory_order_release);
    copier_ = thread_create(copier_body, this);
    if (copier_ == nullptr) {
        // Without its thread the ring would only repeat: no playback then.
        stop();
        return false;
    }
    thread_set_time_critical(copier_);
    link_->holders.store(2, std::memory_order_relaxed);
    ThreadHandle rendering = thread_create(renderer_body, link_);
    if (rendering == nullptr) {
        link_->holders.store(1, std::memory_order_relaxed);
        stop();
        return false;
    }
    // It ends on its own once abandoned.
    thread_close(rendering);
    return true;
}

void DevicePlayback::stop() {
    if (renderer_ == nullptr) return;
    stop_request_.store(1, std::memory_order_release);
    // The rendering thread renders nothing more once the renderer is ours.
    if (link_ != nullptr) claim_renderer();
    if (copier_ != nullptr) {
        thread_wait(copier_);
        thread_close(copier_);
        copier_ = nullptr;
    }
    int64_t heard = 0;
    if (device_ != nullptr && header_.data != nullptr) {
        const uint32_t position = wave_get_position(device_);
        heard = device_frames_ + static_cast<uint32_t>(position - last_position_) / kBytesPerFrame;
        // The sound stops where it was: a capture ends there too.
        const int64_t told = end_device_frame_ >= 0 && heard > end_device_frame_ ? end_device_frame_ : heard;
        if (active_.sound_end != nullptr) active_.sound_end(active_.sound_end_context, told);
    }
    wave_reset(device_);
    // Back to what was heard: the ring ahead of it was never played.
    int64_t song_frame = heard_song_frame_;
    if (ring_blocks_ != nullptr && ring_marks_ != nullptr && header_.data != nullptr) {
        const int64_t block = heard / ring_.block_frames;
        const int64_t slot = block % blocks_;
        if (ring_blocks_[slot] == block) {
            const BlockMark& mark = ring_marks_[slot];
            const int64_t offset = heard - block * ring_.block_frames;
            song_frame = mark.song_frame + (offset < mark.frames ? offset : mark.frames);
        }
    }
    if (header_.data != nullptr) wave_unprepare_header(device_, &header_);
    wave_close(device_);
    device_ = nullptr;
    header_ = WaveHeader{};
    release_pcm_ring(ring_);
    delete[] ring_marks_;
    delete[] ring_blocks_;
    delete[] staged_;
    delete[] staged_pcm_;
    ring_marks_ = nullptr;
    ring_blocks_ = nullptr;
    staged_ = nullptr;
    staged_pcm_ = nullptr;
    stopped_device_frames_ = heard;
    OfflineRenderer& renderer = *renderer_;
    renderer_ = nullptr;
    if (link_ != nullptr) {
        link_->abandoned.store(1, std::memory_order_relaxed);
        release_renderer();
        release_link(link_);
        link_ = nullptr;
    }
    if (song_frame != renderer.frames_rendered()) renderer.seek_frame(song_frame);
}

void DevicePlayback::copier_body(void* context) { static_cast<DevicePlayback*>(context)->run_copier(); }

void DevicePlayback::release_link(RenderingLink* link) {
    if (link->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete link;
}

void DevicePlayback::renderer_body(void* context) {
    auto* link = static_cast<RenderingLink*>(context);
    // The mixer's arithmetic assumes rounding to nearest-even.
    std::fesetround(FE_TONEAREST);
    while (true) {
        sleep_ms(kRenderPollMilliseconds);
        // Held elsewhere: a change, or a stop that will abandon it.
        if (link->claimed.exchange(1, std::memory_order_acquire) != 0) continue;
        const bool abandoned = link->abandoned.load(std::memory_order_relaxed) != 0;
        if (!abandoned) link->playback->stage_ahead();
        link->claimed.store(0, std::memory_order_release);
        if (abandoned) break;
    }
    release_link(link);
}

void DevicePlayback::run_copier() {
    while (stop_request_.load(std::memory_order_acquire) == 0) {
        copy_ready_blocks();
        sleep_ms(kPollMilliseconds);
    }
}

void DevicePlayback::copy_ready_blocks() {
    const int64_t block_frames = ring_.block_frames;
    const uint32_t position = wave_get_position(device_);
    const uint32_t passed = static_cast<uint32_t>(position - last_position_) / kBytesPerFrame;
    last_position_ += passed * kBytesPerFrame;
    const int64_t was_block = device_frames_ / block_frames;
    device_frames_ += passed;
    const int64_t play_block = device_frames_ / block_frames;
    count_repeats(was_block, play_block);
    publish_heard(device_frames_);

    // Most blocks go in far ahead of anything the device may have taken;
    // only one near it needs the clock read.
    const int64_t copy_guard = frames_of_ms(kCopyGuardMs, rate_);
    const int64_t far = device_frames_ + frames_of_ms(kClockLeadLimitMs, rate_) + copy_guard;
    int64_t lead = -1;
    const uint64_t tail = tail_.load(std::memory_order_acquire);
    const uint32_t era = era_.load(std::memory_order_acquire);
    uint64_t head = head_.load(std::memory_order_relaxed);
    bool wrote_near = false;
    for (; head < tail; ++head) {
        const StagedBlock& staged = staged_[head % kStagedBlocks];
        // Its place in the ring still holds a block the device has to play.
        const bool waits = staged.device_block >= play_block + blocks_;
        // Rendered before a change: still put in where it fits, as what the
        // ring holds there may be older yet, should the change come late.
        if (staged.era != era && waits) continue;
        if (waits) break;
        // Too late: the device has taken what the place held. A change then
        // begins a block later, as if it had begun there.
        const bool near = staged.device_block * block_frames < far;
        if (near) {
            if (lead < 0) lead = lead_frame(device_frames_) + copy_guard;
            if (staged.device_block * block_frames < lead) continue;
        }
        const int64_t slot = staged.device_block % blocks_;
        std::memcpy(ring_block(staged.device_block), staged_pcm(head),
                    sizeof(int16_t) * 2 * static_cast<size_t>(block_frames));
        ring_marks_[slot] = staged.mark;
        ring_blocks_[slot] = staged.device_block;
        wrote_near = wrote_near || near;
    }
    head_.store(head, std::memory_order_release);
    // Asking for the position hands what was written to the device (and its
    // capture) before the play position gets there; far ahead, the next
    // poll's does.
    if (wrote_near) (void)wave_get_position(device_);
}

void DevicePlayback::count_repeats(int64_t from_block, int64_t to_block) {
    if (to_block <= from_block) return;
    int64_t repeated = 0;
    // More than the ring: everything but its last turn was played again.
    if (to_block - from_block > blocks_) {
        repeated += to_block - blocks_ - from_block;
        from_block = to_block - blocks_;
    }
    for (int64_t block = from_block + 1; block <= to_block; ++block) {
        if (ring_blocks_[block % blocks_] != block) ++repeated;
    }
    if (repeated > 0) {
        if (!stalling_) stalls_.fetch_add(1, std::memory_order_relaxed);
        repeated_frames_.fetch_add(repeated * ring_.block_frames, std::memory_order_relaxed);
    }
    stalling_ = ring_blocks_[to_block % blocks_] != to_block;
}

void DevicePlayback::publish_heard(int64_t device_frame) {
    const int64_t block = device_frame / ring_.block_frames;
    const int64_t slot = block % blocks_;
    if (ring_blocks_[slot] != block) {
        // Played again: the song stands where it was heard last.
    } else {
        const BlockMark& mark = ring_marks_[slot];
        const int64_t offset = device_frame - block * ring_.block_frames;
        heard_song_frame_ = mark.song_frame + (offset < mark.frames ? offset : mark.frames);
    }
    // The position and levels of a block once, as it begins to play.
    if (block != published_block_ && ring_blocks_[slot] == block) {
        const BlockMark& mark = ring_marks_[slot];
        heard_order_.store(mark.order, std::memory_order_relaxed);
        heard_pattern_.store(mark.pattern, std::memory_order_relaxed);
        heard_row_.store(mark.row, std::memory_order_relaxed);
        heard_tick_.store(mark.tick, std::memory_order_relaxed);
        heard_speed_.store(mark.speed, std::memory_order_relaxed);
        heard_bpm_.store(mark.bpm, std::memory_order_relaxed);
        for (int c = 0; c < kMaxChannels; ++c)
            heard_levels_[c].store(mark.levels[c], std::memory_order_relaxed);
    }
    published_block_ = block;
    published_song_frame_.store(heard_song_frame_, std::memory_order_relaxed);
    published_device_frames_.store(device_frame, std::memory_order_release);
}

int64_t DevicePlayback::clock_frames() const {
    const int64_t elapsed = monotonic_ns() - write_time_ns_;
    if (elapsed <= 0) return 0;
    const int64_t rate = rate_;
    return elapsed / 1000000000 * rate + elapsed % 1000000000 * rate / 1000000000;
}

int64_t DevicePlayback::lead_frame(int64_t position_frames) const {
    const int64_t clock = clock_frames();
    const int64_t limit = position_frames + frames_of_ms(kClockLeadLimitMs, rate_);
    return clock <= position_frames ? position_frames : clock < limit ? clock : limit;
}

int64_t DevicePlayback::position_frames_now() const {
    const int64_t published = published_device_frames_.load(std::memory_order_acquire);
    // The copier keeps its last position equal to its frame count times the
    // frame size, modulo 2^32.
    const auto at = static_cast<uint32_t>(static_cast<uint64_t>(published) * kBytesPerFrame);
    const uint32_t since = wave_get_position(device_) - at;
    return since >= 0x80000000u ? published : published + since / kBytesPerFrame;
}

void DevicePlayback::claim_renderer() {
    while (!try_claim_renderer()) sleep_ms(1);
}

bool DevicePlayback::try_claim_renderer() {
    return link_->claimed.exchange(1, std::memory_order_acquire) == 0;
}

void DevicePlayback::release_renderer() { link_->claimed.store(0, std::memory_order_release); }

void DevicePlayback::render_block_into(int16_t* pcm, BlockMark& mark) {
    const int32_t block_frames = ring_.block_frames;
    int32_t got = 0;
    if (!song_over_) {
        OfflineRenderer& renderer = *renderer_;
        const PlayPosition at = renderer.position();
        const int64_t frame = renderer.frames_rendered();
        int64_t wanted = block_frames;
        if (end_frame_ >= 0 && end_frame_ - frame < wanted)
            wanted = end_frame_ > frame ? end_frame_ - frame : 0;
        got = wanted > 0 ? renderer.read(pcm, static_cast<int32_t>(wanted)) : 0;
        if (got < 0) got = 0;
        mark = BlockMark{frame, got, at.order, at.pattern, at.row, at.tick, at.speed, at.bpm, {}};
        renderer.channel_levels(mark.levels, kMaxChannels);
        if (got < block_frames) song_over_ = true;
        last_mark_ = mark;
    } else {
        mark = last_mark_;
        mark.song_frame += mark.frames;
        mark.frames = 0;
        std::memset(mark.levels, 0, sizeof mark.levels);
    }
    if (got < block_frames) {
        std::memset(pcm + 2 * got, 0, sizeof(int16_t) * 2 * static_cast<size_t>(block_frames - got));
    }
}

void DevicePlayback::tell_sound_end(int64_t device_frame) {
    end_device_frame_ = device_frame;
    sound_end_frame_.store(device_frame, std::memory_order_release);
    if (active_.sound_end != nullptr) active_.sound_end(active_.sound_end_context, device_frame);
}

bool DevicePlayback::stage_next_block() {
    const uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) >= kStagedBlocks) return false;
    StagedBlock& staged = staged_[tail % kStagedBlocks];
    staged.device_block = next_block_;
    staged.era = era_.load(std::memory_order_relaxed);
    const bool was_over = song_over_;
    render_block_into(staged_pcm(tail), staged.mark);
    // Told before the copier can put the block where the device reads it.
    if (!was_over && song_over_) tell_sound_end(next_block_ * ring_.block_frames + staged.mark.frames);
    tail_.store(tail + 1, std::memory_order_release);
    ++next_block_;
    return true;
}

void DevicePlayback::stage_ahead() {
    const int64_t block_frames = ring_.block_frames;
    const int64_t position = published_device_frames_.load(std::memory_order_acquire);
    const int64_t lead = lead_frame(position) + frames_of_ms(kCopyGuardMs, rate_);
    if (next_block_ * block_frames < lead) {
        // Held up past the device: the song goes on from where it stood,
        // later than it would have.
        next_block_ = ceil_div(lead + frames_of_ms(kChangeGuardMs, rate_), block_frames);
        era_start_block_ = next_block_;
        era_start_frame_ = renderer_->frames_rendered();
    }
    const int64_t target = position / block_frames + blocks_ + kAheadBlocks;
    while (next_block_ < target && stage_next_block()) {
    }
}

bool DevicePlayback::change(ChangeKind kind, int64_t value, int32_t row) {
    if (renderer_ == nullptr) return false;
    claim_renderer();
    OfflineRenderer& renderer = *renderer_;
    const int64_t block_frames = ring_.block_frames;
    const int32_t rate = renderer.rate();
    const int64_t guard = frames_of_ms(kChangeGuardMs, rate);
    int64_t block = ceil_div(lead_frame(position_frames_now()) + guard, block_frames);
    // A change before the last one is heard begins where that one does.
    if (block < era_start_block_) block = era_start_block_;
    // The song's sound ends before the change could begin.
    if (end_device_frame_ >= 0 && block * block_frames > end_device_frame_) {
        release_renderer();
        return false;
    }
    // The song frame the sound has there as it stands.
    int64_t from =
        era_start_frame_ + ((block < next_block_ ? block : next_block_) - era_start_block_) * block_frames;
    if (song_over_ && from > last_mark_.song_frame + last_mark_.frames) {
        from = last_mark_.song_frame + last_mark_.frames;
    }
    int64_t end_frame = end_frame_;
    bool done = false;
    switch (kind) {
        case ChangeKind::kFrame:
            done = (end_frame < 0 || value <= end_frame) && renderer.seek_frame(value);
            break;
        case ChangeKind::kBy: {
            int64_t target = from + value;
            if (target < 0) target = 0;
            int64_t last = renderer.length_frames();
            if (end_frame >= 0 && (last < 0 || end_frame < last)) last = end_frame;
            if (last >= 0 && target > last) target = last;
            done = renderer.seek_frame(target);
            break;
        }
        case ChangeKind::kOrder:
            done = renderer.seek_order(static_cast<int32_t>(value), row);
            break;
        case ChangeKind::kMute: {
            // Muted before the seek: the block the seek renders at `from` is
            // then mixed with the new mask from its first frame.
            const uint32_t was = renderer.muted_channels();
            renderer.set_muted_channels(static_cast<uint32_t>(value));
            done = renderer.seek_frame(from);
            if (!done) renderer.set_muted_channels(was);
            break;
        }
        case ChangeKind::kEnd:
            end_frame = value;
            done = renderer.seek_frame(from);
            break;
    }
    if (done) {
        // The seek took a while: the change begins no sooner than the device
        // now allows, and one that follows the sound as it was keeps to it.
        const int64_t now = ceil_div(lead_frame(position_frames_now()) + guard, block_frames);
        if (now > block) {
            if (kind != ChangeKind::kFrame && kind != ChangeKind::kOrder) {
                renderer.seek_frame(renderer.frames_rendered() + (now - block) * block_frames);
            }
            block = now;
        }
        end_frame_ = end_frame;
        if (end_device_frame_ >= 0) tell_sound_end(-1);
        song_over_ = false;
        // The blocks staged so far are of no use now.
        era_.store(era_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        next_block_ = block;
        era_start_block_ = block;
        era_start_frame_ = renderer.frames_rendered();
        stage_ahead();
    }
    release_renderer();
    return done;
}

bool DevicePlayback::seek_frame(int64_t frame) { return change(ChangeKind::kFrame, frame); }

bool DevicePlayback::seek_by(int64_t frames) { return change(ChangeKind::kBy, frames); }

bool DevicePlayback::seek_order(int32_t order, int32_t row) { return change(ChangeKind::kOrder, order, row); }

bool DevicePlayback::set_muted_channels(uint32_t mask) { return change(ChangeKind::kMute, mask); }

bool DevicePlayback::set_end_frame(int64_t frame) {
    if (frame < 0) frame = -1;
    if (renderer_ == nullptr) {
        options_.end_frame = frame;
        return true;
    }
    if (!change(ChangeKind::kEnd, frame)) return false;
    options_.end_frame = frame;
    return true;
}

int64_t DevicePlayback::heard_frame() const {
    return renderer_ != nullptr ? published_song_frame_.load(std::memory_order_relaxed) : 0;
}

PlayPosition DevicePlayback::heard_position() const {
    PlayPosition at{};
    if (renderer_ == nullptr) return at;
    at.order = heard_order_.load(std::memory_order_relaxed);
    at.pattern = heard_pattern_.load(std::memory_order_relaxed);
    at.row = heard_row_.load(std::memory_order_relaxed);
    at.tick = heard_tick_.load(std::memory_order_relaxed);
    at.speed = heard_speed_.load(std::memory_order_relaxed);
    at.bpm = heard_bpm_.load(std::memory_order_relaxed);
    at.frame = heard_frame();
    at.seconds = static_cast<double>(at.frame) / static_cast<double>(rate_);
    return at;
}

void DevicePlayback::heard_levels(uint8_t levels[kMaxChannels]) const {
    for (int c = 0; c < kMaxChannels; ++c) levels[c] = heard_levels_[c].load(std::memory_order_relaxed);
}

int64_t DevicePlayback::device_frames() const {
    return renderer_ != nullptr ? position_frames_now() : stopped_device_frames_;
}

bool DevicePlayback::finished() const {
    if (renderer_ == nullptr) return false;
    const int64_t end = sound_end_frame_.load(std::memory_order_acquire);
    return end >= 0 && published_device_frames_.load(std::memory_order_acquire) >= end;
}

}  // namespace xm
