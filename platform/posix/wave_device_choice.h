// POSIX only: which device wave_open opens, chosen process-wide by the tools
// and tests before the player opens its output, and the controls of the
// devices that stand in for a sound card.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/wave_device.h"

namespace xm {

enum class WaveDeviceKind : uint8_t {
    alsa,    // the "default" ALSA device (fails to open without ALSA support)
    null,    // plays nothing; the position follows a monotonic clock
    manual,  // for tests: the position is what the test sets
};

// Takes effect at the next wave_open. The default is alsa.
void wave_select_device(WaveDeviceKind kind);
WaveDeviceKind wave_selected_device();
// For the null device: a WAV file that receives, in real time, exactly the
// bytes the device plays. Null or "" captures nothing. Copied; takes effect
// at the next wave_open. The file is written under a temporary name beside
// it from the device's first write and appears under its own name only when
// complete: at the device's close, or at wave_capture_finish when it is kept
// open. A failed capture removes its temporary file and leaves the name as
// it was.
void wave_set_capture_path(const char* path);
// When set, closing a null device keeps its capture open, and the next null
// device with the same path and format goes on writing into it, so several
// songs played in turn make one file; wave_capture_finish completes it.
void wave_capture_keep_open(bool keep);
// Completes a capture that was kept open; true when there is none or it was
// written whole. Afterwards wave_capture_error() says why it failed.
bool wave_capture_finish();
// Why the capture failed, in a few words; "" while it has not. Cleared when
// a capture file is begun.
const char* wave_capture_error();
// The open null device's capture takes no byte at or beyond `bytes` since
// the device's write, so a player can end it on an exact frame; the next
// write lifts it.
void wave_capture_end_at(uint64_t bytes);
// Why the last wave_open failed, in a few words; "" after a success.
const char* wave_last_error();

// The manual device. Its calls are recorded in order while it is open.
enum class WaveCall : uint8_t { open, prepare, write, unprepare, reset, close };

struct WaveCallRecord {
    WaveCall call;
    WaveHeader* header;  // for prepare, write and unprepare; else null
    uint32_t flags;      // the header's flags as the call found them
};

// Makes the next manual wave_open fail (once), as a missing device would.
void manual_wave_fail_next_open();
// The format the last manual wave_open was given.
WaveFormat manual_wave_format();
// Sets the position the manual device reports; any thread may call it.
void manual_wave_set_position(uint32_t bytes);
// Makes the manual unprepare refuse, as a device still playing would.
void manual_wave_refuse_unprepare(bool refuse);
// The calls since the last manual_wave_clear_calls, without position
// queries (they come from the mixer thread and are counted apart).
std::vector<WaveCallRecord> manual_wave_calls();
uint64_t manual_wave_position_queries();
void manual_wave_clear_calls();
// Called (on the calling thread) at each recorded call, after it is recorded;
// lets a test look at the player's state at that moment. Null removes it.
using WaveCallObserver = void (*)(WaveCall call);
void manual_wave_set_observer(WaveCallObserver observer);

}  // namespace xm
