/*
 * Turns xmplay's command line into an Options struct and settles how the options affect each
 * other. The table binds each option to a field of one Options object, and the shared cli parser
 * fills those fields as it reads argv. Checks that need more than one option run after that, since
 * options may come in any order.
 */
#include "tools/xmplay/options.h"

namespace xm::xmplay {

const cli::Program kProgram{"xmplay", "[OPTION]... [FILE.xm]...",
                            "Plays XM modules in turn (without a file, the built-in module).",
                            "Keys (when the input is a terminal): Space pause, Left/Right order, ,/. 10 s,\n"
                            "n/p next/previous file, l loop, 1-9 0 mute channel 1-10 ([ ] other tens),\n"
                            "u unmute all, v rows on or off, h or ? this list, q or Enter quit.\n"
                            "Otherwise it plays until its songs end or SIGINT/SIGTERM, which end it\n"
                            "with a complete capture.\n"};

// The entries keep pointers and references into `o`, so it must outlive the table and stay where
// it is.
std::vector<cli::Option> option_table(Options& o) {
    const std::vector<std::pair<const char*, WaveDeviceKind>> devices = {{"alsa", WaveDeviceKind::alsa},
                                                                         {"null", WaveDeviceKind::null}};
    auto device = cli::take_choice(&o.device, devices);
    return {
        {"device", 'd', "DEV", "alsa (the default device) or null (silent, by the clock)",
         [&o, device](const std::string& value, std::string& problem) {
             // Marks that the user named a device, which the default alsa in the field cannot
             // show. --capture needs to tell the two apart.
             o.device_given = true;
             return device(value, problem);
         }},
        {"capture", 'c', "FILE", "with the null device: write what it plays into FILE.wav",
         cli::take_text(&o.capture_path)},
        {"seconds", 's', "S", "play each song for S seconds", cli::take_seconds(&o.seconds, false)},
        {"passes", 'p', "N", "play each song N times through (0: forever)",
         [&o](const std::string& value, std::string& problem) {
             // Tells a typed --passes 1 from the default 1: --seconds 30 alone turns passes into
             // 0, while --seconds 30 --passes 1 keeps 1 and can end sooner.
             o.passes_given = true;
             return cli::take_count(&o.passes, 0, 1000000)(value, problem);
         }},
        {"rate", 'r', "HZ", "output rate, 8000 to 192000 (default 44100)",
         cli::take_count(&o.rate, 8000, 192000)},
        {"loop", 'l', nullptr, "play each song forever (as --passes 0)", cli::set_flag(&o.loop)},
        {"shuffle", 'z', nullptr, "play the files in random order", cli::set_flag(&o.shuffle)},
        {"repeat", 'R', nullptr, "start the list again after its last file", cli::set_flag(&o.repeat)},
        {"quiet", 'q', nullptr, "no status line", cli::set_flag(&o.quiet)},
        {"pattern", 'v', nullptr, "show each row of the pattern as it is heard", cli::set_flag(&o.pattern)},
        {"key-log", 0, "FILE", "write the frame of sound played when each key came",
         cli::take_text(&o.key_log_path)},
    };
}

cli::Parsed parse_options(int argc, char** argv, Options& options, std::string& problem) {
    const std::vector<cli::Option> table = option_table(options);
    const cli::Parsed parsed = cli::parse_command_line(argc, argv, table, options.files, problem);
    // Any other outcome skips the checks below, so the options are settled only when kRun is
    // returned.
    if (parsed != cli::Parsed::kRun) return parsed;
    for (const std::string& file : options.files) {
        if (file.empty()) {
            problem = "an empty name is neither a file nor standard input (-)";
            return cli::Parsed::kUsageError;
        }
    }
    // Only an explicit other device is an error. Without --device, a capture quietly moves from
    // the default alsa to null.
    if (!options.capture_path.empty()) {
        if (options.device_given && options.device != WaveDeviceKind::null) {
            problem = "--capture works with the null device only";
            return cli::Parsed::kUsageError;
        }
        options.device = WaveDeviceKind::null;
    }
    // A time limit alone plays on through the song's end, as xmrender does.
    if (options.loop || (options.seconds > 0 && !options.passes_given)) options.passes = 0;
    return cli::Parsed::kRun;
}

}  // namespace xm::xmplay
