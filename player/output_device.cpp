#include "player/output_device.h"

#include <cfenv>
#include <cstddef>

#include "mixer/voice_mixer.h"
#include "platform/heap.h"
#include "platform/sleep.h"
#include "player/block_renderer.h"
#include "sequencer/song_start.h"

namespace xm {

namespace {
constexpr uint16_t kOutputChannels = 2;
constexpr uint16_t kBytesPerFrame = 4;  // two 16-bit values
constexpr uint16_t kBitsPerSample = 16;
constexpr uint32_t kEndlessLoops = 0xFFFFFFFF;
constexpr size_t kMixRingSlack = 256;  // room to align mix_ring to 16 bytes
constexpr uintptr_t kMixRingAlignment = 16;
constexpr uint32_t kMixerPollMilliseconds = 5;
constexpr uint32_t kStopPollMilliseconds = 50;
}  // namespace

WaveHandle output_device;
int32_t block_frames;
int32_t ring_frames;
int16_t* pcm_ring;
void* mix_ring_allocation;
float* mix_ring;
WaveHeader output_header;
int32_t write_block;
Module* playing_module;

std::atomic<uint8_t> stop_request{0};
std::atomic<uint8_t> rendering_busy{0};
std::atomic<uint8_t> mixer_exited{1};
ThreadHandle mixer_thread_handle;

void set_ring_geometry(int32_t rate) {
    block_frames = (rate * kBlockMilliseconds / 1000 + 3) & ~3;
    // The final factor 2 makes the ring 100 blocks long, not 50.
    ring_frames = (kRingMilliseconds / kBlockMilliseconds) * block_frames * 2;
}

bool output_open(int32_t rate) {
    WaveFormat format{};
    format.format_tag = kWaveFormatPcm;
    format.channels = kOutputChannels;
    format.samples_per_second = static_cast<uint32_t>(rate);
    format.average_bytes_per_second = static_cast<uint32_t>(rate) * kBytesPerFrame;
    format.block_align = kBytesPerFrame;
    format.bits_per_sample = kBitsPerSample;
    format.extra_size = 0;
    if (!wave_open(&output_device, format)) return false;

    // Rounding to nearest-even with every exception masked is what the
    // mixer's arithmetic assumes.
    std::fesetenv(FE_DFL_ENV);
    set_ring_geometry(rate);
    mixer_init(rate);
    return true;
}

bool playback_start(Module* module) {
    if (module == nullptr) return false;
    song_start(*module);
    playing_module = module;

    const size_t frames = static_cast<size_t>(ring_frames);
    pcm_ring = static_cast<int16_t*>(platform_alloc_zeroed(frames * kBytesPerFrame));
    if (pcm_ring == nullptr) {
        playing_module = nullptr;
        return false;
    }
    output_header = WaveHeader{};
    output_header.data = pcm_ring;
    output_header.buffer_length = static_cast<uint32_t>(ring_frames) * kBytesPerFrame;
    output_header.bytes_recorded = 0;
    output_header.user = 0;
    output_header.flags = WAVE_HEADER_BEGIN_LOOP | WAVE_HEADER_END_LOOP;
    output_header.loops = kEndlessLoops;
    wave_prepare_header(output_device, &output_header);

    mix_ring_allocation = platform_alloc_zeroed(frames * 2 * sizeof(float) + kMixRingSlack);
    if (mix_ring_allocation == nullptr) {
        // Nothing may render into a missing buffer: give back what exists.
        wave_unprepare_header(output_device, &output_header);
        platform_free(pcm_ring);
        pcm_ring = nullptr;
        output_header = WaveHeader{};
        playing_module = nullptr;
        return false;
    }
    mix_ring =
        reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(mix_ring_allocation) + kMixRingAlignment - 1) &
                                 ~(kMixRingAlignment - 1));

    // About two seconds of the song lie ready before the device starts.
    write_block = 0;
    do {
        render_block();
    } while (write_block != 0);

    wave_write(output_device, &output_header);
    stop_request.store(0, std::memory_order_release);
    mixer_thread_handle = thread_create(mixer_thread);
    thread_set_time_critical(mixer_thread_handle);
    return true;
}

void mixer_thread() {
    mixer_exited.store(0, std::memory_order_release);
    while (stop_request.load(std::memory_order_acquire) == 0) {
        const uint32_t bytes = wave_get_position(output_device);
        const uint32_t frame = bytes / kBytesPerFrame;
        const auto play_block = static_cast<int32_t>(frame % static_cast<uint32_t>(ring_frames) /
                                                     static_cast<uint32_t>(block_frames));
        // Every block the play position has left, in order; never the one it is in.
        while (write_block != play_block) {
            rendering_busy.store(1, std::memory_order_release);
            render_block();
            rendering_busy.store(0, std::memory_order_release);
        }
        sleep_ms(kMixerPollMilliseconds);
    }
    mixer_exited.store(1, std::memory_order_release);
    thread_exit(0);
}

bool playback_stop(Module* module) {
    if (module == nullptr) return false;
    stop_request.store(1, std::memory_order_release);
    while (rendering_busy.load(std::memory_order_acquire) != 0) {
    }
    if (mixer_thread_handle != nullptr) {
        uint8_t exited = mixer_exited.load(std::memory_order_acquire);
        while (exited == 0) {
            sleep_ms(kStopPollMilliseconds);
            exited = mixer_exited.load(std::memory_order_acquire);
        }
        // A stop that comes before the thread has run would find the flag
        // still set from the last thread; the thread's own end is certain.
        thread_wait(mixer_thread_handle);
        thread_close(mixer_thread_handle);
        mixer_thread_handle = nullptr;
    }
    if (mix_ring_allocation != nullptr) {
        platform_free(mix_ring_allocation);
        mix_ring_allocation = nullptr;
        mix_ring = nullptr;
    }
    if (output_header.data != nullptr) {
        // The device still plays the buffer and may refuse; the flag goes regardless.
        wave_unprepare_header(output_device, &output_header);
        output_header.flags &= ~WAVE_HEADER_PREPARED;
    }
    playing_module = nullptr;
    return true;
}

}  // namespace xm
