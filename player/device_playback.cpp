#include "player/device_playback.h"

#include <cfenv>
#include <cstring>
#include <new>

#include "platform/sleep.h"
#include "player/offline_render.h"
#include "player/output_device.h"

namespace xm {

namespace {
constexpr uint32_t kEndlessLoops = 0xFFFFFFFF;
constexpr uint32_t kPollMilliseconds = 5;
}  // namespace

bool DevicePlayback::start(OfflineRenderer& renderer) {
    stop();
    if (!renderer.is_open()) return false;
    const int32_t rate = renderer.rate();
    if (!wave_open(&device_, output_format(rate))) {
        device_ = nullptr;
        return false;
    }
    set_ring_geometry(ring_, rate);
    if (!allocate_pcm_ring(ring_)) {
        wave_close(device_);
        device_ = nullptr;
        return false;
    }
    block_positions_ = new (std::nothrow) BlockPosition[static_cast<size_t>(block_count(ring_))];
    if (block_positions_ == nullptr) {
        release_pcm_ring(ring_);
        wave_close(device_);
        device_ = nullptr;
        return false;
    }
    renderer_ = &renderer;
    start_frame_ = renderer.frames_rendered();
    end_frame_.store(-1, std::memory_order_relaxed);
    // About two seconds lie ready before the device starts.
    ring_.write_block = 0;
    do {
        fill_block();
    } while (ring_.write_block != 0);

    header_ = WaveHeader{};
    header_.data = ring_.pcm_ring;
    header_.buffer_length = static_cast<uint32_t>(ring_.ring_frames) * kBytesPerFrame;
    header_.flags = WAVE_HEADER_BEGIN_LOOP | WAVE_HEADER_END_LOOP;
    header_.loops = kEndlessLoops;
    wave_prepare_header(device_, &header_);
    wave_write(device_, &header_);
    stop_request_.store(0, std::memory_order_release);
    thread_ = thread_create(thread_body, this);
    if (thread_ == nullptr) {
        // Without its thread the ring would only repeat: no playback then.
        stop();
        return false;
    }
    thread_set_time_critical(thread_);
    return true;
}

void DevicePlayback::thread_body(void* context) { static_cast<DevicePlayback*>(context)->run(); }

void DevicePlayback::run() {
    // The mixer's arithmetic assumes rounding to nearest-even.
    std::fesetround(FE_TONEAREST);
    while (stop_request_.load(std::memory_order_acquire) == 0) {
        const uint32_t frame = wave_get_position(device_) / kBytesPerFrame;
        const auto play_block = static_cast<int32_t>(frame % static_cast<uint32_t>(ring_.ring_frames) /
                                                     static_cast<uint32_t>(ring_.block_frames));
        while (ring_.write_block != play_block) fill_block();
        sleep_ms(kPollMilliseconds);
    }
}

void DevicePlayback::fill_block() {
    const PlayPosition at = renderer_->position();
    BlockPosition& mark = block_positions_[ring_.write_block];
    mark.order.store(at.order, std::memory_order_relaxed);
    mark.pattern.store(at.pattern, std::memory_order_relaxed);
    mark.row.store(at.row, std::memory_order_relaxed);
    mark.tick.store(at.tick, std::memory_order_relaxed);
    mark.speed.store(at.speed, std::memory_order_relaxed);
    mark.bpm.store(at.bpm, std::memory_order_relaxed);
    int16_t* block = ring_.pcm_ring + 2 * static_cast<size_t>(ring_.write_block) * ring_.block_frames;
    const int32_t got = renderer_->read(block, ring_.block_frames);
    const int32_t kept = got < 0 ? 0 : got;
    if (kept < ring_.block_frames) {
        // The render has ended: silence after it.
        std::memset(block + 2 * kept, 0,
                    sizeof(int16_t) * 2 * static_cast<size_t>(ring_.block_frames - kept));
        if (end_frame_.load(std::memory_order_relaxed) < 0) {
            end_frame_.store(renderer_->frames_rendered(), std::memory_order_release);
        }
    }
    ring_.write_block += 1;
    if (ring_.write_block >= block_count(ring_)) ring_.write_block = 0;
}

int64_t DevicePlayback::heard_frame() const {
    if (device_ == nullptr) return 0;
    int64_t frame = start_frame_ + wave_get_position(device_) / kBytesPerFrame;
    const int64_t end = end_frame_.load(std::memory_order_acquire);
    if (end >= 0 && frame > end) frame = end;
    return frame;
}

PlayPosition DevicePlayback::heard_position() const {
    PlayPosition at{};
    if (device_ == nullptr) return at;
    const uint64_t played = wave_get_position(device_) / kBytesPerFrame;
    const BlockPosition& mark = block_positions_[played % static_cast<uint64_t>(ring_.ring_frames) /
                                                 static_cast<uint64_t>(ring_.block_frames)];
    at.order = mark.order.load(std::memory_order_relaxed);
    at.pattern = mark.pattern.load(std::memory_order_relaxed);
    at.row = mark.row.load(std::memory_order_relaxed);
    at.tick = mark.tick.load(std::memory_order_relaxed);
    at.speed = mark.speed.load(std::memory_order_relaxed);
    at.bpm = mark.bpm.load(std::memory_order_relaxed);
    at.frame = heard_frame();
    at.seconds = static_cast<double>(at.frame) / static_cast<double>(renderer_->rate());
    return at;
}

bool DevicePlayback::finished() const {
    const int64_t end = end_frame_.load(std::memory_order_acquire);
    return device_ != nullptr && end >= 0 &&
           start_frame_ + wave_get_position(device_) / kBytesPerFrame >= end;
}

void DevicePlayback::stop() {
    if (renderer_ == nullptr) return;
    stop_request_.store(1, std::memory_order_release);
    if (thread_ != nullptr) {
        thread_wait(thread_);
        thread_close(thread_);
        thread_ = nullptr;
    }
    const int64_t heard = heard_frame();
    wave_reset(device_);
    wave_unprepare_header(device_, &header_);
    wave_close(device_);
    device_ = nullptr;
    release_pcm_ring(ring_);
    delete[] block_positions_;
    block_positions_ = nullptr;
    header_ = WaveHeader{};
    OfflineRenderer& renderer = *renderer_;
    renderer_ = nullptr;
    // Back to what was heard: the ring ahead of it was never played.
    renderer.seek_frame(heard);
}

}  // namespace xm
