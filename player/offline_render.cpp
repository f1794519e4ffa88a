#include "player/offline_render.h"

#include <cfenv>
#include <cstring>

#include "mixer/voice.h"
#include "mixer/voice_mixer.h"
#include "platform/heap.h"
#include "player/block_renderer.h"
#include "player/output_device.h"
#include "sequencer/channel.h"
#include "sequencer/row_internals.h"
#include "sequencer/song_start.h"

namespace xm {

namespace {

void copy_message(LoadError* error, const char* message) {
    if (error == nullptr) return;
    std::strncpy(error->message, message, sizeof(error->message) - 1);
    error->message[sizeof(error->message) - 1] = '\0';
}

bool player_state_busy() {
    return playing_module != nullptr || pcm_ring != nullptr || mix_ring_allocation != nullptr;
}

constexpr const char* kBusyMessage = "another song is playing or rendering in this process";

}  // namespace

void* make_module_block(const void* image, size_t size) {
    if (size > 0xFFFFFFFFu || (image == nullptr && size != 0)) return nullptr;
    auto* block = static_cast<uint8_t*>(platform_alloc_zeroed(size + 4));
    if (block == nullptr) return nullptr;
    const uint32_t length = static_cast<uint32_t>(size);
    block[0] = static_cast<uint8_t>(length);
    block[1] = static_cast<uint8_t>(length >> 8);
    block[2] = static_cast<uint8_t>(length >> 16);
    block[3] = static_cast<uint8_t>(length >> 24);
    if (size != 0) std::memcpy(block + 4, image, size);
    return block;
}

void OfflineRenderer::fail(const char* message) { copy_message(&error_, message); }

bool OfflineRenderer::open(const void* block) {
    close();
    error_.message[0] = '\0';
    if (block == nullptr) {
        fail("no module given");
        return false;
    }
    if (player_state_busy()) {
        fail(kBusyMessage);
        return false;
    }

    // What output_open does for playback, without a device.
    std::fesetround(FE_TONEAREST);
    mixer_init(kOutputRate);
    set_ring_geometry(kOutputRate);

    Module* module = load_from_memory(block, &error_);
    if (module == nullptr) {
        if (error_.message[0] == '\0') fail("not a loadable module");
        return false;
    }

    // What playback_start does, in its order, minus the device and thread.
    song_start(*module);
    playing_module = module;
    pcm_ring = static_cast<int16_t*>(platform_alloc_zeroed(static_cast<size_t>(ring_frames) * 4));
    mix_ring_allocation = platform_alloc_zeroed(static_cast<size_t>(ring_frames) * 8 + 256);
    if (pcm_ring == nullptr || mix_ring_allocation == nullptr) {
        module_ = module;
        close();
        fail("out of memory");
        return false;
    }
    mix_ring = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(mix_ring_allocation) + 15) &
                                        ~static_cast<uintptr_t>(15));
    write_block = 0;
    module_ = module;
    frames_rendered_ = 0;
    return true;
}

bool OfflineRenderer::open_image(const void* image, size_t size) {
    close();
    void* block = make_module_block(image, size);
    if (block == nullptr) {
        error_.message[0] = '\0';
        fail(size > 0xFFFFFFFFu ? "module image too large" : "out of memory");
        return false;
    }
    const bool opened = open(block);
    platform_free(block);
    return opened;
}

const int16_t* OfflineRenderer::next_block() {
    if (module_ == nullptr) return nullptr;
    // No device reads the ring here, so every block goes into block 0, which
    // stays in the cache; going round the ring would bring each block's
    // memory in afresh for the same PCM.
    write_block = 0;
    render_block();
    frames_rendered_ += block_frames;
    return pcm_ring;
}

int32_t OfflineRenderer::frames_per_block() const { return module_ != nullptr ? block_frames : 0; }

void OfflineRenderer::close() {
    if (module_ == nullptr) return;
    // The float ring goes first and its reference is cleared, so that
    // playback_stop inside module_free finds nothing left to release.
    platform_free(mix_ring_allocation);
    mix_ring_allocation = nullptr;
    mix_ring = nullptr;
    module_free(module_);
    playing_module = nullptr;
    platform_free(pcm_ring);
    pcm_ring = nullptr;
    write_block = 0;
    module_ = nullptr;
}

void SongPassTracker::reset() {
    std::memset(seen_, 0, sizeof(seen_));
    order_ = -1;
    row_ = -1;
}

bool SongPassTracker::returns_before_tick(const Module& module) {
    if (module.tick != 0) return false;  // not a row tick

    // The row this tick enters, as the tick driver will pick it.
    int32_t order = module.next_order >= 0 ? module.next_order : module.order_pos;
    int32_t row = module.next_row >= 0 ? module.next_row : module.row;
    if (order < 0 || order >= kOrderTableSize) return false;
    // A row beyond the pattern's end enters row 0, as in the tick driver.
    if (module.next_row >= 0 && row >= pattern_row_count(module, order)) row = 0;
    if (row < 0 || row >= 256) return false;

    const int32_t channel_count = module.channel_count < kChannelSlots ? module.channel_count : kChannelSlots;
    for (int32_t i = 0; i < channel_count; ++i) {
        if (channels[i].loop_count != 0) return false;  // a pattern loop repeats rows
    }

    const int32_t position = order * 256 + row;
    const uint8_t bit = static_cast<uint8_t>(1u << (position & 7));
    if ((seen_[position >> 3] & bit) != 0) {
        order_ = order;
        row_ = row;
        return true;
    }
    seen_[position >> 3] |= bit;
    return false;
}

bool measure_song_pass(const void* block, int64_t cap_frames, SongPass* pass, LoadError* error) {
    if (error != nullptr) error->message[0] = '\0';
    if (pass == nullptr || block == nullptr) {
        copy_message(error, "no module given");
        return false;
    }
    if (player_state_busy()) {
        copy_message(error, kBusyMessage);
        return false;
    }

    // Everything process-wide that the sequencer writes is kept aside: the
    // walk must leave no trace in a render that follows it.
    auto* saved_voices = alloc_zeroed_array<Voice>(kVoiceTableSize);
    auto* saved_channels = alloc_zeroed_array<Channel>(kChannelSlots);
    if (saved_voices == nullptr || saved_channels == nullptr) {
        platform_free(saved_voices);
        platform_free(saved_channels);
        copy_message(error, "out of memory");
        return false;
    }
    std::memcpy(saved_voices, voice_table, sizeof(Voice) * kVoiceTableSize);
    std::memcpy(saved_channels, channels, sizeof(Channel) * kChannelSlots);
    const Sample saved_empty_sample = empty_sample;
    const Instrument saved_empty_instrument = empty_instrument;

    bool loaded = false;
    mixer_init(kOutputRate);
    LoadError local_error{};
    Module* module = load_from_memory(block, error != nullptr ? error : &local_error);
    if (module != nullptr) {
        loaded = true;
        SongPassTracker tracker;
        song_start(*module);
        int64_t frame = 0;
        pass->end = PassEnd::kCap;
        pass->order = -1;
        pass->row = -1;
        while (true) {
            if (frame >= cap_frames) {
                frame = cap_frames < 0 ? 0 : cap_frames;
                break;
            }
            if (tracker.returns_before_tick(*module)) {
                pass->end = PassEnd::kReturned;
                pass->order = tracker.returned_order();
                pass->row = tracker.returned_row();
                break;
            }
            module->tick_callback(*module);
            // The block renderer gives every tick at least one frame.
            frame += module->samples_per_tick < 1 ? 1 : module->samples_per_tick;
        }
        pass->frames = frame;
        module_free(module);
        playing_module = nullptr;
    } else if (error != nullptr && error->message[0] == '\0') {
        copy_message(error, "not a loadable module");
    }

    std::memcpy(voice_table, saved_voices, sizeof(Voice) * kVoiceTableSize);
    std::memcpy(channels, saved_channels, sizeof(Channel) * kChannelSlots);
    empty_sample = saved_empty_sample;
    empty_instrument = saved_empty_instrument;
    platform_free(saved_voices);
    platform_free(saved_channels);
    return loaded;
}

}  // namespace xm
