// xmrender plays nothing, and linked whole it must not take in the sound
// device: that would bring the C library's static loader along with it. This
// opener stands in for the device's own, so the linker leaves that out.
#include <string>

#include "platform/posix/wave_backend.h"

namespace xm {

WaveDevice* open_alsa_wave_device(const WaveFormat&, std::string& error) {
    error = "xmrender plays no sound";
    return nullptr;
}

}  // namespace xm
