// The command line of xmplay.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/wave_device_choice.h"
#include "tools/common/command_line.h"

namespace xm::xmplay {

struct Options {
    WaveDeviceKind device = WaveDeviceKind::alsa;
    bool device_given = false;
    std::string capture_path;  // "" : none
    double seconds = 0;        // 0: no limit; each song plays at most this long
    int64_t passes = 1;        // 0: endless
    bool passes_given = false;
    int64_t rate = 44100;
    bool loop = false;
    bool shuffle = false;
    bool repeat = false;
    bool quiet = false;
    bool pattern = false;            // show each row as it is heard
    std::string key_log_path;        // "" : none
    std::vector<std::string> files;  // none: the built-in module
};

extern const cli::Program kProgram;

std::vector<cli::Option> option_table(Options& options);

// Parses argv; for kUsageError `problem` says why.
cli::Parsed parse_options(int argc, char** argv, Options& options, std::string& problem);

}  // namespace xm::xmplay
