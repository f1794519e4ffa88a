#include "tools/xmrender/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/arithmetic.h"

namespace xm::render {

const char* const kUsage =
    "usage: xmrender [--seconds S | --frames N] [--format wav|raw] [--info] [--quiet] INPUT.xm OUTPUT\n"
    "\n"
    "Renders an XM module to 16-bit stereo PCM at 44100 Hz.\n"
    "  OUTPUT          file to write, or - for standard output\n"
    "  --seconds S     render round(S x 44100) frames\n"
    "  --frames N      render exactly the first N frames\n"
    "                  (without either: the song once, until it returns to a row\n"
    "                  it has played, at most 30 minutes)\n"
    "  --format F      wav (RIFF PCM) or raw (s16le, left first); by default wav\n"
    "                  when OUTPUT ends in .wav, raw otherwise\n"
    "  --info          print the module's facts; renders only when OUTPUT is given\n"
    "  --quiet         no progress and no summary\n"
    "  --help          print this and exit\n";

namespace {

constexpr double kMaxSeconds = 1.0e9;

bool parse_count(const char* text, int64_t* value) {
    if (*text == '\0' || *text == '-' || *text == '+') return false;
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed < 0) return false;
    *value = parsed;
    return true;
}

bool parse_seconds(const char* text, int64_t* frames) {
    if (*text == '\0') return false;
    errno = 0;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(seconds) || seconds < 0.0 || seconds > kMaxSeconds) {
        return false;
    }
    *frames = static_cast<int64_t>(round_half_even(seconds * 44100.0));
    return true;
}

bool ends_with_wav(const std::string& name) {
    if (name.size() < 4) return false;
    const std::string tail = name.substr(name.size() - 4);
    return tail[0] == '.' && (tail[1] == 'w' || tail[1] == 'W') && (tail[2] == 'a' || tail[2] == 'A') &&
           (tail[3] == 'v' || tail[3] == 'V');
}

}  // namespace

bool parse_options(int argc, char** argv, Options* options, std::string* problem) {
    bool length_given = false;
    bool options_done = false;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (options_done || arg == "-" || arg.size() < 2 || arg[0] != '-') {
            if (positional == 0) {
                options->input = arg;
            } else if (positional == 1) {
                options->output = arg;
            } else {
                *problem = "too many arguments: " + arg;
                return false;
            }
            ++positional;
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool has_value = false;
        const size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            has_value = true;
        }
        const bool takes_value = name == "--seconds" || name == "--frames" || name == "--format";
        if (takes_value && !has_value) {
            if (i + 1 >= argc) {
                *problem = name + " needs a value";
                return false;
            }
            value = argv[++i];
            has_value = true;
        }
        if (!takes_value && has_value) {
            *problem = name + " takes no value";
            return false;
        }
        if (name == "--help" || name == "-h") {
            options->help = true;
        } else if (name == "--info") {
            options->info = true;
        } else if (name == "--quiet" || name == "-q") {
            options->quiet = true;
        } else if (name == "--seconds" || name == "--frames") {
            if (length_given) {
                *problem = "give --seconds or --frames once, not both";
                return false;
            }
            length_given = true;
            options->length = Length::kFrames;
            const bool parsed = name == "--seconds" ? parse_seconds(value.c_str(), &options->frames)
                                                    : parse_count(value.c_str(), &options->frames);
            if (!parsed) {
                *problem = name + ": not a usable " +
                           (name == "--seconds" ? "number of seconds" : "frame count") + ": " + value;
                return false;
            }
        } else if (name == "--format") {
            if (value == "wav") {
                options->format = OutputFormat::kWav;
            } else if (value == "raw") {
                options->format = OutputFormat::kRaw;
            } else {
                *problem = "--format must be wav or raw, not " + value;
                return false;
            }
        } else {
            *problem = "unknown option " + name;
            return false;
        }
    }
    if (options->help) return true;
    if (positional == 0) {
        *problem = "no input module given";
        return false;
    }
    if (positional == 1 && !options->info) {
        *problem = "no output given (a file, or - for standard output)";
        return false;
    }
    return true;
}

OutputFormat resolved_format(const Options& options) {
    if (options.format != OutputFormat::kFromName) return options.format;
    return ends_with_wav(options.output) ? OutputFormat::kWav : OutputFormat::kRaw;
}

}  // namespace xm::render
