/*
 * Drives winmm wave output behind the portable device calls. A WaveHandle is the HWAVEOUT itself
 * under another type, and winmm reads and updates the caller's WaveHeader as its own WAVEHDR, so
 * no state is kept here. Calls go open, prepare, write, then reset, unprepare, close; header and
 * data must stay in place until the unprepare succeeds.
 */
#include "platform/wave_device.h"

// windows.h brings in the wave output interface (mmsystem.h) as well.
#include <windows.h>

#include <cstddef>

namespace xm {

// The header record is handed to winmm as it is, so it must be a WAVEHDR.
static_assert(sizeof(WaveHeader) == sizeof(WAVEHDR));
// Equal size alone would not catch two swapped fields of the same width, so the offsets are
// checked too.
static_assert(offsetof(WaveHeader, data) == offsetof(WAVEHDR, lpData));
static_assert(offsetof(WaveHeader, buffer_length) == offsetof(WAVEHDR, dwBufferLength));
static_assert(offsetof(WaveHeader, bytes_recorded) == offsetof(WAVEHDR, dwBytesRecorded));
static_assert(offsetof(WaveHeader, user) == offsetof(WAVEHDR, dwUser));
static_assert(offsetof(WaveHeader, flags) == offsetof(WAVEHDR, dwFlags));
static_assert(offsetof(WaveHeader, loops) == offsetof(WAVEHDR, dwLoops));
static_assert(offsetof(WaveHeader, next) == offsetof(WAVEHDR, lpNext));
static_assert(offsetof(WaveHeader, reserved) == offsetof(WAVEHDR, reserved));
static_assert(WAVE_HEADER_PREPARED == WHDR_PREPARED);
static_assert(WAVE_HEADER_BEGIN_LOOP == WHDR_BEGINLOOP);
static_assert(WAVE_HEADER_END_LOOP == WHDR_ENDLOOP);

namespace {

HWAVEOUT native(WaveHandle device) { return reinterpret_cast<HWAVEOUT>(device); }
WAVEHDR* native(WaveHeader* header) { return reinterpret_cast<WAVEHDR*>(header); }

}  // namespace

bool wave_open(WaveHandle* device, const WaveFormat& format) {
    WAVEFORMATEX native_format{};
    native_format.wFormatTag = format.format_tag;
    native_format.nChannels = format.channels;
    native_format.nSamplesPerSec = format.samples_per_second;
    native_format.nAvgBytesPerSec = format.average_bytes_per_second;
    native_format.nBlockAlign = format.block_align;
    native_format.wBitsPerSample = format.bits_per_sample;
    native_format.cbSize = format.extra_size;
    HWAVEOUT opened = nullptr;
    // With CALLBACK_NULL winmm announces no finished buffer; progress is learned only by asking
    // for the position.
    if (waveOutOpen(&opened, WAVE_MAPPER, &native_format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR)
        return false;
    *device = reinterpret_cast<WaveHandle>(opened);
    return true;
}

bool wave_prepare_header(WaveHandle device, WaveHeader* header) {
    return waveOutPrepareHeader(native(device), native(header), sizeof(WAVEHDR)) == MMSYSERR_NOERROR;
}

bool wave_write(WaveHandle device, WaveHeader* header) {
    return waveOutWrite(native(device), native(header), sizeof(WAVEHDR)) == MMSYSERR_NOERROR;
}

uint32_t wave_get_position(WaveHandle device) {
    // Zeroed first, so a call that fails without filling it in reads as position 0.
    MMTIME time{};
    time.wType = TIME_BYTES;
    static_assert(sizeof(MMTIME) == 12);
    waveOutGetPosition(native(device), &time, sizeof(MMTIME));
    return time.u.cb;
}

// While the buffer is still queued winmm answers WAVERR_STILLPLAYING, hence false; an endless loop
// stays queued until wave_reset.
bool wave_unprepare_header(WaveHandle device, WaveHeader* header) {
    return waveOutUnprepareHeader(native(device), native(header), sizeof(WAVEHDR)) == MMSYSERR_NOERROR;
}

// Resetting also marks the pending buffers done, which lets the unprepare succeed, and sets the
// position back to zero.
void wave_reset(WaveHandle device) {
    if (device != nullptr) waveOutReset(native(device));
}

void wave_close(WaveHandle device) {
    if (device != nullptr) waveOutClose(native(device));
}

}  // namespace xm
