#include "tools/xmplay/options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace xm::xmplay {

const char* usage_text() {
    return "usage: xmplay [--device alsa|null] [--capture FILE.wav] [--seconds S] [FILE.xm]\n"
           "Plays FILE.xm (without one, the built-in module) until q, Enter, the end of\n"
           "input, Ctrl-C or S seconds.\n"
           "  --device alsa   the default ALSA device (the default)\n"
           "  --device null   no sound; the play position follows the clock\n"
           "  --capture FILE  with the null device: write what it plays into a WAV file\n"
           "  --seconds S     stop after S seconds\n"
           "The status line shows the song position the player has rendered, which\n"
           "runs up to two seconds ahead of the sound.\n";
}

bool parse_options(int argc, char** argv, Options& options, std::string& error) {
    bool device_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                error = std::string(name) + " needs a value";
                return nullptr;
            }
            return argv[++i];
        };
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--device") {
            const char* name = value("--device");
            if (name == nullptr) return false;
            if (std::strcmp(name, "alsa") == 0) {
                options.device = WaveDeviceKind::alsa;
            } else if (std::strcmp(name, "null") == 0) {
                options.device = WaveDeviceKind::null;
            } else {
                error = std::string("unknown device \"") + name + "\" (alsa or null)";
                return false;
            }
            device_given = true;
        } else if (argument == "--capture") {
            const char* path = value("--capture");
            if (path == nullptr) return false;
            if (*path == '\0') {
                error = "--capture needs a file name";
                return false;
            }
            options.capture_path = path;
        } else if (argument == "--seconds") {
            const char* text = value("--seconds");
            if (text == nullptr) return false;
            char* end = nullptr;
            const double seconds = std::strtod(text, &end);
            if (end == text || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > 1e7) {
                error = std::string("--seconds needs a positive number, not \"") + text + "\"";
                return false;
            }
            options.seconds = seconds;
        } else if (argument.size() > 1 && argument[0] == '-') {
            error = "unknown option " + argument;
            return false;
        } else if (!options.file.empty()) {
            error = "only one module file can be played";
            return false;
        } else {
            options.file = argument;
        }
    }
    if (!options.capture_path.empty()) {
        if (device_given && options.device != WaveDeviceKind::null) {
            error = "--capture works with the null device only";
            return false;
        }
        options.device = WaveDeviceKind::null;
    }
    return true;
}

}  // namespace xm::xmplay
