// What every POSIX wave device does; wave_device.cpp hands the calls of
// platform/wave_device.h to the device that wave_open made.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wave_device.h"

namespace xm {

struct WaveDevice {
    virtual ~WaveDevice() = default;
    // Marks the header prepared.
    virtual bool prepare(WaveHeader* header);
    virtual bool write(WaveHeader* header) = 0;
    // Takes no lock and waits for nothing: the mixer thread asks every 5 ms.
    virtual uint32_t position() = 0;
    // Refuses while the header is the one playing, as a real device does.
    virtual bool unprepare(WaveHeader* header);
    virtual void reset() = 0;

  protected:
    WaveHeader* playing_header = nullptr;  // written and not yet reset
};

// Total bytes a written header plays: its length, times its loop count when
// it loops.
uint64_t header_play_limit(const WaveHeader& header);

WaveDevice* open_null_wave_device(const WaveFormat& format, const std::string& capture_path,
                                  std::string& error);
WaveDevice* open_alsa_wave_device(const WaveFormat& format, std::string& error);
// The tests' manual device, which the shipped library does not hold: it
// registers its opener when a test program links it.
using WaveDeviceOpener = WaveDevice* (*)(const WaveFormat& format, std::string& error);
void wave_register_manual_device(WaveDeviceOpener opener);

}  // namespace xm
