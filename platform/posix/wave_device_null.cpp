// A device without sound: the play position follows a monotonic clock at the
// format's byte rate from the write. With a capture path it writes exactly
// the bytes it plays into a WAV file, in real time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/wav_header.h"
#include "platform/posix/file_mode.h"
#include "platform/posix/wave_backend.h"
#include "platform/posix/wave_device_choice.h"

namespace xm {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kNoEnd = std::numeric_limits<uint64_t>::max();

void make_wav_header(uint8_t* out, const WaveFormat& format, uint32_t data_bytes) {
    write_wav_header(
        out, WavLayout{format.format_tag, format.channels, format.samples_per_second, format.bits_per_sample},
        data_bytes);
}

bool same_format(const WaveFormat& a, const WaveFormat& b) {
    return a.format_tag == b.format_tag && a.channels == b.channels &&
           a.samples_per_second == b.samples_per_second && a.block_align == b.block_align &&
           a.bits_per_sample == b.bits_per_sample;
}

// The capture file, process-wide so that it can outlive a device. Every
// failure is kept as a reason and ends the file: its temporary name is
// removed, and the name the user gave is left as it was.
class CaptureSink {
  public:
    // Opens the capture for `path`, or goes on with the open one.
    bool begin(const std::string& path, const WaveFormat& format) {
        std::lock_guard lock(mutex_);
        if (file_ != nullptr && (path != path_ || !same_format(format, format_))) finish_locked();
        if (file_ != nullptr) return true;
        path_ = path;
        format_ = format;
        data_bytes_ = 0;
        error_.clear();
        // A device or a pipe is written in place: there is nothing to rename over.
        struct stat status {};
        in_place_ = stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
        if (in_place_) {
            errno = 0;
            file_ = std::fopen(path.c_str(), "wb");
            if (file_ == nullptr) {
                fail_locked("cannot open the capture file " + path, errno);
                return false;
            }
        } else if (!create_temporary(path)) {
            return false;
        }
        // In place the length stays unknown: the largest the header can say.
        uint8_t header[kWavHeaderBytes];
        make_wav_header(header, format_, in_place_ ? 0xFFFFFFFFu - 36 : 0);
        errno = 0;
        if (std::fwrite(header, 1, sizeof header, file_) != sizeof header) {
            fail_locked("capture " + path_ + ": write failed", errno);
            return false;
        }
        return true;
    }

    void append(const uint8_t* bytes, size_t count) {
        std::lock_guard lock(mutex_);
        if (file_ == nullptr || count == 0) return;
        errno = 0;
        if (std::fwrite(bytes, 1, count, file_) != count) {
            fail_locked("capture " + path_ + ": write failed", errno);
            return;
        }
        data_bytes_ += count;
    }

    // Writes the header for what was captured, flushes, syncs, closes and
    // renames the file over its name.
    bool finish() {
        std::lock_guard lock(mutex_);
        return finish_locked();
    }

    std::string error() {
        std::lock_guard lock(mutex_);
        return error_;
    }

  private:
    // A hidden name beside the capture's, so that the rename stays in one
    // file system.
    bool create_temporary(const std::string& path) {
        const size_t slash = path.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
        temporary_ = folder + "." + path.substr(folder.size()) + ".XXXXXX";
        const int descriptor = mkstemp(temporary_.data());
        if (descriptor < 0) {
            temporary_.clear();
            fail_locked("cannot create the capture file " + path, errno);
            return false;
        }
        (void)fchmod(descriptor, mode_for_replacing(path));
        file_ = fdopen(descriptor, "wb");
        if (file_ == nullptr) {
            close(descriptor);
            fail_locked("cannot create the capture file " + path, errno);
            return false;
        }
        return true;
    }

    bool finish_locked() {
        if (file_ == nullptr) return error_.empty();
        uint8_t header[kWavHeaderBytes];
        make_wav_header(header, format_,
                        data_bytes_ > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(data_bytes_));
        errno = 0;
        bool written = std::fflush(file_) == 0;
        // Written in place, the header keeps the length it was begun with.
        if (written && !in_place_) {
            written = std::fseek(file_, 0, SEEK_SET) == 0 &&
                      std::fwrite(header, 1, sizeof header, file_) == sizeof header &&
                      std::fflush(file_) == 0 && fsync(fileno(file_)) == 0;
        }
        if (!written) {
            fail_locked("capture " + path_ + ": write failed", errno);
            return false;
        }
        const int closed = std::fclose(file_);
        file_ = nullptr;
        if (closed != 0) {
            fail_locked("capture " + path_ + ": write failed", errno);
            return false;
        }
        if (in_place_) return true;
        if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
            fail_locked("capture " + path_ + ": cannot replace it", errno);
            return false;
        }
        temporary_.clear();
        return true;
    }

    void fail_locked(const std::string& what, int code) {
        if (error_.empty()) error_ = what + ": " + std::strerror(code != 0 ? code : EIO);
        if (file_ != nullptr) std::fclose(file_);
        file_ = nullptr;
        if (!temporary_.empty()) std::remove(temporary_.c_str());
        temporary_.clear();
    }

    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::string path_;
    std::string temporary_;
    WaveFormat format_{};
    uint64_t data_bytes_ = 0;
    bool in_place_ = false;
    std::string error_;
};

CaptureSink capture_sink;
std::atomic<bool> keep_capture_open{false};
// Where the open device's capture ends, in bytes since its write.
std::atomic<uint64_t> capture_end{kNoEnd};

class NullWaveDevice final : public WaveDevice {
  public:
    NullWaveDevice(const WaveFormat& format, const std::string& capture_path)
        : format_(format), capture_path_(capture_path) {}

    ~NullWaveDevice() override {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        wake_.notify_all();
        if (capture_thread_.joinable()) capture_thread_.join();
        if (capturing_) {
            flush_staging();
            if (!keep_capture_open.load()) capture_sink.finish();
        }
    }

    bool write(WaveHeader* header) override {
        std::lock_guard lock(mutex_);
        if (playing_header != nullptr) return false;
        data_ = static_cast<const uint8_t*>(header->data);
        length_ = header->buffer_length;
        limit_.store(header_play_limit(*header), std::memory_order_relaxed);
        captured_.store(0, std::memory_order_relaxed);
        capture_end.store(kNoEnd);
        if (capturing_) flush_staging();
        // The file is begun only once there is sound to capture, so a
        // failure before it leaves every file as it was.
        if (!capture_path_.empty() && !capturing_) {
            capturing_ = capture_sink.begin(capture_path_, format_);
            if (capturing_) capture_thread_ = std::thread([this] { capture_loop(); });
        }
        if (capturing_) staging_.assign(length_, 0);
        staged_ = 0;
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
        if (capturing_.load(std::memory_order_relaxed)) {
            bytes = std::min(bytes, captured_.load(std::memory_order_acquire));
        }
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

    // Copies what the clock has played since the last capture; bytes past
    // the capture's end are passed over, not written.
    void capture_locked() {
        if (!capturing_) return;
        const uint64_t played = clock_bytes();
        const uint64_t end = capture_end.load();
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
            const uint64_t kept = captured >= end ? 0 : std::min(count, end - captured);
            std::memcpy(staging_.data() + staged_, data_ + offset, kept);
            staged_ += kept;
            captured += count;
        }
        // After the copies: the caller overwrites only what lies behind this.
        captured_.store(captured, std::memory_order_release);
    }

    void flush_staging() {
        capture_sink.append(staging_.data(), staged_);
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
    const std::string capture_path_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool closing_ = false;
    // What position() reads, written under the lock.
    std::atomic<bool> playing_{false};
    std::atomic<bool> capturing_{false};
    std::atomic<Clock::rep> start_{0};  // the clock at the write
    std::atomic<uint64_t> limit_{0};
    std::atomic<uint64_t> captured_{0};  // bytes since the write, not wrapped
    std::atomic<uint64_t> handoff_{0};
    const uint8_t* data_ = nullptr;
    uint64_t length_ = 0;
    std::vector<uint8_t> staging_;  // played, not yet in the file
    size_t staged_ = 0;
    std::thread capture_thread_;
};

}  // namespace

WaveDevice* open_null_wave_device(const WaveFormat& format, const std::string& capture_path,
                                  std::string& error) {
    auto* device = new (std::nothrow) NullWaveDevice(format, capture_path);
    if (device == nullptr) error = "out of memory";
    return device;
}

void wave_capture_keep_open(bool keep) { keep_capture_open.store(keep); }

bool wave_capture_finish() { return capture_sink.finish(); }

const char* wave_capture_error() {
    // The text lives on in a per-thread copy, so the caller may read it at leisure.
    thread_local std::string text;
    text = capture_sink.error();
    return text.c_str();
}

void wave_capture_end_at(uint64_t bytes) { capture_end.store(bytes); }

}  // namespace xm
