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
constexpr uint16_t kBitsPerSample = 16;
constexpr uint32_t kMixerPollMilliseconds = 5;
constexpr uint32_t kStopPollMilliseconds = 50;

// The process-wide player starts its thread with no parameter.
void mixer_thread_body(void* context) {
    mixer_thread(context != nullptr ? *static_cast<Engine*>(context) : process_engine);
}
}  // namespace

Engine process_engine;

WaveFormat output_format(int32_t rate) {
    WaveFormat format{};
    format.format_tag = kWaveFormatPcm;
    format.channels = kOutputChannels;
    format.samples_per_second = static_cast<uint32_t>(rate);
    format.average_bytes_per_second = static_cast<uint32_t>(rate) * kBytesPerFrame;
    format.block_align = kBytesPerFrame;
    format.bits_per_sample = kBitsPerSample;
    format.extra_size = 0;
    return format;
}

bool output_open(Engine& engine, int32_t rate) {
    if (!wave_open(&engine.output_device, output_format(rate))) return false;

    // Rounding to nearest-even with every exception masked is what the
    // mixer's arithmetic assumes.
    std::fesetenv(FE_DFL_ENV);
    set_ring_geometry(engine.ring, rate);
    mixer_init(engine.mixer, rate);
    return true;
}

bool playback_start(Engine& engine, Module* module) {
    if (module == nullptr) return false;
    song_start(*module, engine.sequencer);
    engine.playing_module = module;

    BlockRing& ring = engine.ring;
    if (!allocate_pcm_ring(ring)) {
        engine.playing_module = nullptr;
        return false;
    }
    WaveHeader& header = engine.output_header;
    header = WaveHeader{};
    header.data = ring.pcm_ring;
    header.buffer_length = static_cast<uint32_t>(ring.ring_frames) * kBytesPerFrame;
    header.bytes_recorded = 0;
    header.user = 0;
    header.flags = WAVE_HEADER_BEGIN_LOOP | WAVE_HEADER_END_LOOP;
    header.loops = kWaveEndlessLoops;
    wave_prepare_header(engine.output_device, &header);

    if (!allocate_mix_ring(ring)) {
        // Nothing may render into a missing buffer: give back what exists.
        wave_unprepare_header(engine.output_device, &header);
        release_pcm_ring(ring);
        header = WaveHeader{};
        engine.playing_module = nullptr;
        return false;
    }

    // About two seconds of the song lie ready before the device starts.
    ring.write_block = 0;
    do {
        render_block(engine);
    } while (ring.write_block != 0);

    wave_write(engine.output_device, &header);
    engine.stop_request.store(0, std::memory_order_release);
    engine.mixer_thread_handle =
        thread_create(mixer_thread_body, &engine == &process_engine ? nullptr : &engine);
    thread_set_time_critical(engine.mixer_thread_handle);
    return true;
}

void mixer_thread(Engine& engine) {
    BlockRing& ring = engine.ring;
    engine.mixer_exited.store(0, std::memory_order_release);
    while (engine.stop_request.load(std::memory_order_acquire) == 0) {
        const uint32_t bytes = wave_get_position(engine.output_device);
        const uint32_t frame = bytes / kBytesPerFrame;
        const auto play_block = static_cast<int32_t>(frame % static_cast<uint32_t>(ring.ring_frames) /
                                                     static_cast<uint32_t>(ring.block_frames));
        // Every block the play position has left, in order; never the one it is in.
        while (ring.write_block != play_block) {
            engine.rendering_busy.store(1, std::memory_order_release);
            render_block(engine);
            engine.rendering_busy.store(0, std::memory_order_release);
        }
        sleep_ms(kMixerPollMilliseconds);
    }
    engine.mixer_exited.store(1, std::memory_order_release);
    thread_exit(0);
}

bool playback_stop(Engine& engine, Module* module) {
    if (module == nullptr) return false;
    engine.stop_request.store(1, std::memory_order_release);
    while (engine.rendering_busy.load(std::memory_order_acquire) != 0) {
    }
    if (engine.mixer_thread_handle != nullptr) {
        uint8_t exited = engine.mixer_exited.load(std::memory_order_acquire);
        while (exited == 0) {
            sleep_ms(kStopPollMilliseconds);
            exited = engine.mixer_exited.load(std::memory_order_acquire);
        }
        // A stop that comes before the thread has run would find the flag
        // still set from the last thread; the thread's own end is certain.
        thread_wait(engine.mixer_thread_handle);
        thread_close(engine.mixer_thread_handle);
        engine.mixer_thread_handle = nullptr;
    }
    release_mix_ring(engine.ring);
    WaveHeader& header = engine.output_header;
    if (header.data != nullptr) {
        // The device still plays the buffer and may refuse; the flag goes regardless.
        wave_unprepare_header(engine.output_device, &header);
        header.flags &= ~WAVE_HEADER_PREPARED;
    }
    engine.playing_module = nullptr;
    return true;
}

}  // namespace xm
