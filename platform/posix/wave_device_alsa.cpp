// The "default" ALSA playback device. A feeder thread of the device hands
// the looping buffer to ALSA in short chunks; the position is the bytes
// written minus those ALSA still holds.
//
// The library is loaded when a device first opens, not linked: a program
// that never plays (the renderer, most tests) starts without loading it, and
// a machine without it fails the open with the reason.
#include "platform/posix/wave_backend.h"

#if defined(XM_HAVE_ALSA)

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace xm {

namespace {

// What ALSA holds ahead of the sound: a key's change is heard after it, so
// it stays short; the feeder tops it up every 10 ms.
constexpr unsigned kLatencyMicroseconds = 50000;
constexpr const char* kLibraryName = "libasound.so.2";

// The library's calls that the device makes, with the library's own types.
struct AlsaLibrary {
    decltype(&snd_pcm_open) pcm_open = nullptr;
    decltype(&snd_pcm_nonblock) pcm_nonblock = nullptr;
    decltype(&snd_pcm_set_params) pcm_set_params = nullptr;
    decltype(&snd_pcm_writei) pcm_writei = nullptr;
    decltype(&snd_pcm_recover) pcm_recover = nullptr;
    decltype(&snd_pcm_delay) pcm_delay = nullptr;
    decltype(&snd_pcm_drop) pcm_drop = nullptr;
    decltype(&snd_pcm_prepare) pcm_prepare = nullptr;
    decltype(&snd_pcm_close) pcm_close = nullptr;
    decltype(&snd_strerror) strerror = nullptr;
    decltype(&snd_lib_error_set_handler) lib_error_set_handler = nullptr;
    std::string error;  // why it could not be loaded; "" when loaded
};

template <class Function>
bool bind(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    return function != nullptr;
}

// Loaded once per process, on the first open; kept to the end.
const AlsaLibrary& alsa() {
    static const AlsaLibrary library = [] {
        AlsaLibrary l;
        void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* reason = dlerror();
            l.error = std::string("cannot load ") + kLibraryName + ": " +
                      (reason != nullptr ? reason : "not found");
            return l;
        }
        const bool bound =
            bind(handle, "snd_pcm_open", l.pcm_open) && bind(handle, "snd_pcm_nonblock", l.pcm_nonblock) &&
            bind(handle, "snd_pcm_set_params", l.pcm_set_params) &&
            bind(handle, "snd_pcm_writei", l.pcm_writei) && bind(handle, "snd_pcm_recover", l.pcm_recover) &&
            bind(handle, "snd_pcm_delay", l.pcm_delay) && bind(handle, "snd_pcm_drop", l.pcm_drop) &&
            bind(handle, "snd_pcm_prepare", l.pcm_prepare) && bind(handle, "snd_pcm_close", l.pcm_close) &&
            bind(handle, "snd_strerror", l.strerror) &&
            bind(handle, "snd_lib_error_set_handler", l.lib_error_set_handler);
        if (!bound) l.error = std::string(kLibraryName) + " lacks a call the device needs";
        return l;
    }();
    return library;
}

// The library prints its own complaints to stderr; the open's result says why instead.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}
constexpr uint32_t kChunkMilliseconds = 10;

class AlsaWaveDevice final : public WaveDevice {
  public:
    AlsaWaveDevice(const AlsaLibrary& alsa, snd_pcm_t* pcm, const WaveFormat& format)
        : alsa_(alsa),
          pcm_(pcm),
          frame_bytes_(format.block_align),
          chunk_(static_cast<size_t>(format.samples_per_second) * kChunkMilliseconds / 1000 *
                     format.block_align +
                 format.block_align) {
        feeder_ = std::thread([this] { feed(); });
    }

    ~AlsaWaveDevice() override {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
            playing_header = nullptr;
        }
        wake_.notify_all();
        feeder_.join();
        alsa_.pcm_close(pcm_);
    }

    bool write(WaveHeader* header) override {
        std::lock_guard lock(mutex_);
        if (playing_header != nullptr) return false;
        data_ = static_cast<const uint8_t*>(header->data);
        length_ = header->buffer_length - header->buffer_length % frame_bytes_;
        limit_ = header_play_limit(*header);
        limit_ -= limit_ % frame_bytes_;
        written_ = 0;
        played_.store(0, std::memory_order_relaxed);
        playing_header = header;
        wake_.notify_all();
        return true;
    }

    // Takes no lock: the mixer thread asks.
    uint32_t position() override {
        // Orders the caller's earlier writes into the buffer before the
        // feeder's later reads of them.
        handoff_.fetch_add(1, std::memory_order_release);
        return static_cast<uint32_t>(played_.load(std::memory_order_acquire));
    }

    void reset() override {
        std::lock_guard lock(mutex_);
        playing_header = nullptr;
        data_ = nullptr;
        played_.store(0, std::memory_order_relaxed);
        wake_.notify_all();
    }

  private:
    void feed() {
        std::unique_lock lock(mutex_);
        bool running = false;
        while (!closing_) {
            if (playing_header == nullptr || length_ == 0 || written_ >= limit_) {
                if (running) {
                    lock.unlock();
                    alsa_.pcm_drop(pcm_);
                    alsa_.pcm_prepare(pcm_);
                    lock.lock();
                    running = false;
                    continue;
                }
                wake_.wait(lock);
                continue;
            }
            running = true;
            // Copied under the lock: once reset returns, the buffer is never read again.
            const uint64_t offset = written_ % length_;
            uint64_t count = chunk_.size() - chunk_.size() % frame_bytes_;
            if (count > length_ - offset) count = length_ - offset;
            if (count > limit_ - written_) count = limit_ - written_;
            (void)handoff_.load(std::memory_order_acquire);
            std::memcpy(chunk_.data(), data_ + offset, count);
            const WaveHeader* header = playing_header;
            lock.unlock();

            snd_pcm_sframes_t frames = alsa_.pcm_writei(pcm_, chunk_.data(), count / frame_bytes_);
            if (frames < 0) frames = alsa_.pcm_recover(pcm_, static_cast<int>(frames), 1) < 0 ? -1 : 0;
            snd_pcm_sframes_t delay = 0;
            if (alsa_.pcm_delay(pcm_, &delay) < 0 || delay < 0) delay = 0;

            lock.lock();
            if (frames < 0) {
                // The device is gone; stop feeding it instead of spinning.
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(kChunkMilliseconds));
                lock.lock();
                continue;
            }
            if (playing_header != header) continue;
            written_ += static_cast<uint64_t>(frames) * frame_bytes_;
            const uint64_t held = static_cast<uint64_t>(delay) * frame_bytes_;
            const uint64_t played = written_ > held ? written_ - held : 0;
            // After the copy: the caller overwrites only what lies behind this.
            if (played > played_.load(std::memory_order_relaxed))
                played_.store(played, std::memory_order_release);
        }
        lock.unlock();
        if (running) alsa_.pcm_drop(pcm_);
    }

    const AlsaLibrary& alsa_;
    snd_pcm_t* const pcm_;
    const uint32_t frame_bytes_;
    std::vector<uint8_t> chunk_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool closing_ = false;
    const uint8_t* data_ = nullptr;
    uint64_t length_ = 0;
    uint64_t limit_ = 0;
    uint64_t written_ = 0;  // bytes handed to ALSA since the write
    std::atomic<uint64_t> played_{0};
    std::atomic<uint64_t> handoff_{0};
    std::thread feeder_;
};

}  // namespace

WaveDevice* open_alsa_wave_device(const WaveFormat& format, std::string& error) {
    if (format.bits_per_sample != 16 || format.block_align != 2 * format.channels) {
        error = "only 16-bit PCM is supported";
        return nullptr;
    }
    const AlsaLibrary& library = alsa();
    if (!library.error.empty()) {
        error = library.error;
        return nullptr;
    }
    library.lib_error_set_handler(quiet_alsa_errors);
    snd_pcm_t* pcm = nullptr;
    // Non-blocking open, so a busy device fails at once instead of hanging.
    int result = library.pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (result < 0) {
        error = std::string("cannot open the ALSA device \"default\": ") + library.strerror(result);
        return nullptr;
    }
    result = library.pcm_nonblock(pcm, 0);
    if (result >= 0) {
        result = library.pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                        format.channels, format.samples_per_second, 1, kLatencyMicroseconds);
    }
    if (result < 0) {
        error = std::string("the ALSA device \"default\" refuses 16-bit stereo: ") + library.strerror(result);
        library.pcm_close(pcm);
        return nullptr;
    }
    auto* device = new (std::nothrow) AlsaWaveDevice(library, pcm, format);
    if (device == nullptr) {
        library.pcm_close(pcm);
        error = "out of memory";
    }
    return device;
}

}  // namespace xm

#else

namespace xm {

WaveDevice* open_alsa_wave_device(const WaveFormat&, std::string& error) {
    error = "this build has no ALSA support";
    return nullptr;
}

}  // namespace xm

#endif
