/*
 * Routes the wave calls to a device object that wave_open builds from process-wide settings. The
 * kind, capture path and last error share choice_mutex, while the manual opener is an atomic. Once
 * open, calls go straight through the handle without that mutex: a header is prepared, then
 * written, and can be unprepared once a reset has let go of it.
 */
#include "platform/wave_device.h"

#include <atomic>
#include <mutex>
#include <string>

#include "platform/posix/wave_backend.h"
#include "platform/posix/wave_device_choice.h"

namespace xm {

namespace {

// Set by tools and tests before the player opens its output.
std::mutex choice_mutex;
WaveDeviceKind chosen_kind = WaveDeviceKind::alsa;
std::string capture_path;
std::string last_error;
// The manual device lives with the tests, which register it.
std::atomic<WaveDeviceOpener> manual_opener{nullptr};

}  // namespace

void wave_register_manual_device(WaveDeviceOpener opener) {
    // Pairs with the acquire load in wave_open.
    manual_opener.store(opener, std::memory_order_release);
}

bool WaveDevice::prepare(WaveHeader* header) {
    header->flags |= WAVE_HEADER_PREPARED;
    return true;
}

bool WaveDevice::unprepare(WaveHeader* header) {
    // The device's write sets playing_header and its reset clears it, so reset comes first.
    if (header == playing_header) return false;
    header->flags &= ~WAVE_HEADER_PREPARED;
    return true;
}

uint64_t header_play_limit(const WaveHeader& header) {
    const uint32_t looping = WAVE_HEADER_BEGIN_LOOP | WAVE_HEADER_END_LOOP;
    // Looping needs both flags: 4000 bytes with 3 loops give 12000, but 4000 if either flag is
    // missing. A loop count of 0 plays once.
    uint64_t repetitions = (header.flags & looping) == looping ? header.loops : 1;
    if (repetitions == 0) repetitions = 1;
    return repetitions * header.buffer_length;
}

void wave_select_device(WaveDeviceKind kind) {
    std::lock_guard lock(choice_mutex);
    chosen_kind = kind;
}

WaveDeviceKind wave_selected_device() {
    std::lock_guard lock(choice_mutex);
    return chosen_kind;
}

void wave_set_capture_path(const char* path) {
    std::lock_guard lock(choice_mutex);
    capture_path = path == nullptr ? "" : path;
}

const char* wave_last_error() {
    std::lock_guard lock(choice_mutex);
    // Points into last_error, so the text holds only until the next wave_open replaces it.
    return last_error.c_str();
}

bool wave_open(WaveHandle* device, const WaveFormat& format) {
    WaveDeviceKind kind;
    std::string path;
    {
        // Copies the settings so that the mutex is not held while a device opens, which may be
        // slow.
        std::lock_guard lock(choice_mutex);
        kind = chosen_kind;
        path = capture_path;
    }
    std::string error;
    WaveDevice* opened = nullptr;
    if (format.format_tag != kWaveFormatPcm || format.channels == 0 || format.block_align == 0 ||
        format.samples_per_second == 0) {
        error = "unsupported output format";
    } else if (kind == WaveDeviceKind::null) {
        opened = open_null_wave_device(format, path, error);
    } else if (kind == WaveDeviceKind::manual) {
        const WaveDeviceOpener opener = manual_opener.load(std::memory_order_acquire);
        if (opener != nullptr) {
            opened = opener(format, error);
        } else {
            error = "no manual device in this build";
        }
    } else {
        opened = open_alsa_wave_device(format, error);
    }
    {
        std::lock_guard lock(choice_mutex);
        // A success also clears the reason left by an earlier failure.
        last_error = opened == nullptr ? error : "";
    }
    // On failure the caller's handle is left untouched.
    if (opened == nullptr) return false;
    *device = opened;
    return true;
}

bool wave_prepare_header(WaveHandle device, WaveHeader* header) {
    if (device == nullptr || header == nullptr) return false;
    return device->prepare(header);
}

bool wave_write(WaveHandle device, WaveHeader* header) {
    if (device == nullptr || header == nullptr || header->data == nullptr ||
        (header->flags & WAVE_HEADER_PREPARED) == 0) {
        return false;
    }
    return device->write(header);
}

uint32_t wave_get_position(WaveHandle device) { return device == nullptr ? 0 : device->position(); }

bool wave_unprepare_header(WaveHandle device, WaveHeader* header) {
    if (device == nullptr || header == nullptr) return false;
    return device->unprepare(header);
}

void wave_reset(WaveHandle device) {
    if (device != nullptr) device->reset();
}

// The virtual destructor runs the device's own teardown, which for ALSA joins the feeder thread;
// deleting null does nothing.
void wave_close(WaveHandle device) { delete device; }

}  // namespace xm
