// The command line of xmplay.
#pragma once

#include <string>

#include "platform/posix/wave_device_choice.h"

namespace xm::xmplay {

struct Options {
    WaveDeviceKind device = WaveDeviceKind::alsa;
    std::string capture_path;  // "" : none
    double seconds = 0;        // 0: no limit
    std::string file;          // "": the demo song
    bool help = false;
};

// False with `error` set when the arguments make no sense.
bool parse_options(int argc, char** argv, Options& options, std::string& error);
const char* usage_text();

}  // namespace xm::xmplay
