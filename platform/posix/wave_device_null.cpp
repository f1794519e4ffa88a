// A device without sound: the play position follows a monotonic clock at the
// format's byte rate from the write. With a capture path it writes exactly
// the bytes it plays into a WAV file, in real time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/posix/wave_backend.h"

namespace xm {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kWavHeaderBytes = 44;

void put_u16(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

void put_u32(uint8_t* out, uint32_t value) {
    put_u16(out, value & 0xFFFF);
    put_u16(out + 2, value >> 16);
}

void make_wav_header(uint8_t* out, const WaveFormat& format, uint32_t data_bytes) {
    std::memcpy(out, "RIFF", 4);
    put_u32(out + 4, data_bytes > 0xFFFFFFFFu - 36 ? 0xFFFFFFFFu : data_bytes + 36);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    put_u32(out + 16, 16);
    put_u16(out + 20, format.format_tag);
    put_u16(out + 22, format.channels);
    put_u32(out + 24, format.samples_per_second);
    put_u32(out + 28, format.average_bytes_per_second);
    put_u16(out + 32, format.block_align);
    put_u16(out + 34, format.bits_per_sample);
    std::memcpy(out + 36, "data", 4);
    put_u32(out + 40, data_bytes);
}

class NullWaveDevice final : public WaveDevice {
  public:
    NullWaveDevice(const WaveFormat& format, std::FILE* capture) : format_(format), file_(capture) {
        if (file_ != nullptr) capture_thread_ = std::thread([this] { capture_loop(); });
    }

    ~NullWaveDevice() override {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        wake_.notify_all();
        if (capture_thread_.joinable()) capture_thread_.join();
        if (file_ != nullptr) {
            flush_staging();
            uint8_t header[kWavHeaderBytes];
            make_wav_header(header, format_,
                            file_bytes_ > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(file_bytes_));
            std::fseek(file_, 0, SEEK_SET);
            std::fwrite(header, 1, sizeof header, file_);
            std::fclose(file_);
        }
    }

    bool write(WaveHeader* header) override {
        std::lock_guard lock(mutex_);
        if (playing_header != nullptr) return false;
        data_ = static_cast<const uint8_t*>(header->data);
        length_ = header->buffer_length;
        limit_.store(header_play_limit(*header), std::memory_order_relaxed);
        captured_.store(0, std::memory_order_relaxed);
        if (file_ != nullptr) {
            flush_staging();
            staging_.assign(length_, 0);
        }
        start_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        playing_header = header;
        playing_.store(true, std::memory_order_release);
        return true;
    }

    // Takes no lock: the mixer thread asks. With a capture the position goes
    // no further than the capture has copied, so the caller may overwrite
    // what lies behind it.
    uint32_t position() override {
        // Orders the caller's earlier writes into the buffer before the
        // capture's later reads of them.
        handoff_.fetch_add(1, std::memory_order_release);
        if (!playing_.load(std::memory_order_acquire)) return 0;
        uint64_t bytes = clock_bytes();
        if (file_ != nullptr) bytes = std::min(bytes, captured_.load(std::memory_order_acquire));
        return static_cast<uint32_t>(bytes);
    }

    void reset() override {
        std::lock_guard lock(mutex_);
        if (playing_header != nullptr) capture_locked();
        playing_.store(false, std::memory_order_release);
        playing_header = nullptr;
        data_ = nullptr;
    }

  private:
    // The bytes played by the clock since the write, in whole frames.
    uint64_t clock_bytes() const {
        const int64_t elapsed_ticks =
            Clock::now().time_since_epoch().count() - start_.load(std::memory_order_relaxed);
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::duration(elapsed_ticks)).count();
        const uint64_t nanoseconds = elapsed < 0 ? 0 : static_cast<uint64_t>(elapsed);
        const uint64_t rate = format_.average_bytes_per_second;
        uint64_t bytes = nanoseconds / 1000000000u * rate + nanoseconds % 1000000000u * rate / 1000000000u;
        bytes -= bytes % format_.block_align;
        return std::min(bytes, limit_.load(std::memory_order_relaxed));
    }

    // Copies what the clock has played since the last capture.
    void capture_locked() {
        if (file_ == nullptr) return;
        const uint64_t played = clock_bytes();
        (void)handoff_.load(std::memory_order_acquire);
        uint64_t captured = captured_.load(std::memory_order_relaxed);
        while (captured < played && length_ > 0) {
            const uint64_t offset = captured % length_;
            uint64_t count = played - captured;
            if (count > length_ - offset) count = length_ - offset;
            if (count > staging_.size() - staged_) count = staging_.size() - staged_;
            if (count == 0) {
                // The capture thread fell a whole ring behind; write here.
                flush_staging();
                continue;
            }
            std::memcpy(staging_.data() + staged_, data_ + offset, count);
            staged_ += count;
            captured += count;
        }
        // After the copies: the caller overwrites only what lies behind this.
        captured_.store(captured, std::memory_order_release);
    }

    void flush_staging() {
        if (staged_ == 0) return;
        file_bytes_ += std::fwrite(staging_.data(), 1, staged_, file_);
        staged_ = 0;
    }

    void capture_loop() {
        std::unique_lock lock(mutex_);
        while (!closing_) {
            wake_.wait_for(lock, std::chrono::milliseconds(10));
            if (playing_header != nullptr) capture_locked();
            // A few kilobytes into the stdio buffer: short enough to do
            // under the lock.
            flush_staging();
        }
    }

    const WaveFormat format_;
    std::FILE* const file_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool closing_ = false;
    // What position() reads, written under the lock.
    std::atomic<bool> playing_{false};
    std::atomic<Clock::rep> start_{0};  // the clock at the write
    std::atomic<uint64_t> limit_{0};
    std::atomic<uint64_t> captured_{0};  // bytes since the write, not wrapped
    std::atomic<uint64_t> handoff_{0};
    const uint8_t* data_ = nullptr;
    uint64_t length_ = 0;
    std::vector<uint8_t> staging_;  // played, not yet in the file
    size_t staged_ = 0;
    uint64_t file_bytes_ = 0;
    std::thread capture_thread_;
};

}  // namespace

WaveDevice* open_null_wave_device(const WaveFormat& format, const std::string& capture_path,
                                  std::string& error) {
    std::FILE* file = nullptr;
    if (!capture_path.empty()) {
        file = std::fopen(capture_path.c_str(), "wb");
        uint8_t header[kWavHeaderBytes];
        make_wav_header(header, format, 0);
        if (file == nullptr || std::fwrite(header, 1, sizeof header, file) != sizeof header) {
            if (file != nullptr) std::fclose(file);
            error = "cannot write the capture file " + capture_path;
            return nullptr;
        }
    }
    auto* device = new (std::nothrow) NullWaveDevice(format, file);
    if (device == nullptr) {
        if (file != nullptr) std::fclose(file);
        error = "out of memory";
    }
    return device;
}

}  // namespace xm
