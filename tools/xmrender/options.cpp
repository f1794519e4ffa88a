/*
 * Turns the command line into an Options value and that into a list of render jobs. option_table()
 * supplies entries that write into the Options, and parse_options() runs them, rejects
 * combinations that conflict and settles the values that depend on several options. plan_jobs()
 * comes after a successful parse, because it reads the first input without checking that there is
 * one. The kFormats table drives the --format words, the recognition of output names and the
 * suffixes of generated names.
 */
#include "tools/xmrender/options.h"

#include <algorithm>
#include <cctype>

#include "common/arithmetic.h"

namespace xm::render {

const cli::Program kProgram{
    "xmrender", "[OPTION]... INPUT.xm OUTPUT\n[OPTION]... -o DIR INPUT.xm...",
    "Renders XM modules to stereo PCM, 16-bit or float, as playback plays them.",
    "A song plays once (to a row it played, at most 30 min) unless told otherwise.\n"
    "- is standard input or output; LIST as 1,3,5-8. Outputs appear only complete.\n"};

namespace {

struct FormatName {
    const char* word;    // for --format
    const char* suffix;  // of a file name that asks for it
    OutputFormat format;
};

// Longer suffixes first, so that one that ends another wins.
const FormatName kFormats[] = {
    {"f32", ".f32.wav", OutputFormat::kFloatWav},
    {"wav", ".wav", OutputFormat::kWav},
    {"raw", ".raw", OutputFormat::kRaw},
};

// "1,3,5-8" as bits 0, 2 and 4..7; channels 1 to 32.
bool take_channel_list(const std::string& value, uint32_t& mask, std::string& problem) {
    // The mask is built in place, so after a failure it may hold the channels of the items before
    // the bad one.
    mask = 0;
    size_t from = 0;
    // The test is <= so that an empty value or a trailing comma still yields one empty item, which
    // number() rejects. After the last item, from becomes size + 1 and the loop ends.
    while (from <= value.size()) {
        // With no comma left, find() gives npos, and min() turns that into the end of the text.
        const size_t comma = std::min(value.find(',', from), value.size());
        const std::string item = value.substr(from, comma - from);
        const size_t dash = item.find('-');
        int64_t first = 0;
        int64_t last = 0;
        std::string ignored;
        auto number = [&ignored](const std::string& text, int64_t& n) {
            // The message of take_count() is dropped, because the caller reports the whole list
            // instead. The range 1 to 32 also keeps the shift below within 0 to 31.
            return !text.empty() && cli::take_count(&n, 1, 32)(text, ignored);
        };
        // A single number is treated as a range of one: the comma expression copies first into
        // last and yields true.
        const bool ok = dash == std::string::npos
                            ? number(item, first) && (last = first, true)
                            : number(item.substr(0, dash), first) && number(item.substr(dash + 1), last);
        // A range written backwards, such as 8-5, is an error and not an empty range.
        if (!ok || last < first) {
            problem = "must list channels 1 to 32, as 1,3,5-8, not \"" + value + "\"";
            return false;
        }
        // For 1,3,5-8 the bits are 0x01, 0x04 and 0xF0, together 0xF5. Channels named twice do no
        // harm, since the bits are ORed.
        for (int64_t c = first; c <= last; ++c) mask |= 1u << (c - 1);
        from = comma + 1;
    }
    return true;
}

// Just the name is folded to lower case, so suffixes must be given in lower case, as kFormats has
// them. SONG.WAV matches .wav.
bool ends_with_folded(const std::string& name, const std::string& suffix) {
    if (name.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        const char c = name[name.size() - suffix.size() + i];
        // The cast matters because tolower() is undefined for negative values other than EOF,
        // which a signed char can hold for bytes above 127.
        if (std::tolower(static_cast<unsigned char>(c)) != suffix[i]) return false;
    }
    return true;
}

std::string format_words() {
    std::vector<std::string> words;
    for (const FormatName& name : kFormats) words.push_back(name.word);
    return cli::list_words(words);
}

std::string format_suffixes() {
    std::vector<std::string> suffixes;
    for (const FormatName& name : kFormats) suffixes.push_back(name.suffix);
    return cli::list_words(suffixes);
}

const char* suffix_of(OutputFormat format) {
    for (const FormatName& name : kFormats) {
        if (name.format == format) return name.suffix;
    }
    // Reached for kFromName, which has no row in the table.
    return ".wav";
}

// The input's file name without its folder and its last extension.
std::string stem_of(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = leaf.rfind('.');
    // Just the last extension goes, so a.b.xm becomes a.b. A leading dot is kept, so a file called
    // .xm does not end up with an empty stem.
    if (dot != std::string::npos && dot > 0) leaf.resize(dot);
    return leaf;
}

}  // namespace

// The entries keep references to the Options, so it must outlive the table and stay where it is.
std::vector<cli::Option> option_table(Options& o) {
    std::vector<std::pair<const char*, OutputFormat>> formats;
    for (const FormatName& name : kFormats) formats.emplace_back(name.word, name.format);
    auto length = [&o](bool seconds) -> cli::TakeValue {
        return [&o, seconds](const std::string& value, std::string& problem) {
            // Both options share this check: whichever comes first sets the length to kFrames, and
            // a second one, of either kind, is refused.
            if (o.length == Length::kFrames) {
                problem = "give --seconds or --frames once, not both";
                return false;
            }
            o.length = Length::kFrames;
            if (!seconds) return cli::take_count(&o.frames, 0, INT64_C(1) << 40)(value, problem);
            return cli::take_seconds(&o.seconds, true)(value, problem);
        };
    };
    auto channels = [&o](bool solo) -> cli::TakeValue {
        return [&o, solo](const std::string& value, std::string& problem) {
            // Both options store into the same mask, so they exclude each other. An accepted list
            // names at least one channel and leaves the mask nonzero, which is how a second use is
            // noticed.
            if (o.muted != 0 || o.solo) {
                problem = "give --mute or --solo once";
                return false;
            }
            // The list is stored as written, even for --solo. parse_options() inverts it once
            // parsing is over.
            o.solo = solo;
            return take_channel_list(value, o.muted, problem);
        };
    };
    return {
        {"seconds", 's', "S", "render round(S x rate) frames", length(true)},
        {"frames", 0, "N", "render exactly N frames", length(false)},
        {"format", 'f', "F", "wav, f32 (float WAV) or raw; else from OUTPUT's name",
         cli::take_choice(&o.format, formats)},
        {"rate", 'r', "HZ", "output rate, 8000 to 192000 (default 44100)",
         [&o](const std::string& value, std::string& problem) {
             int64_t rate = 0;
             if (!cli::take_count(&rate, 8000, 192000)(value, problem)) return false;
             o.rate = static_cast<int32_t>(rate);
             return true;
         }},
        {"passes", 'p', "N", "end after N passes of the song (0: only by length)",
         [&o](const std::string& value, std::string& problem) {
             int64_t passes = 0;
             if (!cli::take_count(&passes, 0, 1000)(value, problem)) return false;
             o.passes = static_cast<int32_t>(passes);
             // Tells an explicit --passes 1 from the default of 1, which parse_options() needs
             // when a length is given.
             o.passes_given = true;
             return true;
         }},
        {"fade", 0, "S", "fade the last S seconds out to silence", cli::take_seconds(&o.fade_seconds, true)},
        {"start", 0, "ORDER[:ROW]", "start where play first reaches that order and row",
         [&o](const std::string& value, std::string& problem) {
             const size_t colon = value.find(':');
             int64_t order = 0;
             int64_t row = 0;
             // Without a colon, substr(0, npos) is the whole text and the row stays 0, so 12 means
             // order 12 row 0 and 12:5 means row 5.
             if (!cli::take_count(&order, 0, 255)(value.substr(0, colon), problem)) return false;
             if (colon != std::string::npos &&
                 !cli::take_count(&row, 0, 255)(value.substr(colon + 1), problem)) {
                 return false;
             }
             o.start_order = static_cast<int32_t>(order);
             o.start_row = static_cast<int32_t>(row);
             return true;
         }},
        {"start-time", 0, "S", "start S seconds into the song", cli::take_seconds(&o.start_seconds, true)},
        {"mute", 'm', "LIST", "silence these channels", channels(false)},
        {"solo", 0, "LIST", "silence every channel but these", channels(true)},
        {"jobs", 'j', "N", "use N cores: inputs at once, or a long one in pieces",
         cli::take_count(&o.jobs, 1, 1024)},
        {"stems", 0, "DIR", "write DIR/NAME-chNN.wav for each channel, solo", cli::take_text(&o.stems_dir)},
        {"output-dir", 'o', "DIR", "write each INPUT to DIR/NAME.wav (or .raw)",
         cli::take_text(&o.output_dir)},
        {"info", 'i', nullptr, "print each module's facts; render only with OUTPUT", cli::set_flag(&o.info)},
        {"quiet", 'q', nullptr, "no progress and no summary", cli::set_flag(&o.quiet)},
    };
}

cli::Parsed parse_options(int argc, char** argv, Options& options, std::string& problem) {
    const std::vector<cli::Option> table = option_table(options);
    std::vector<std::string> operands;
    const cli::Parsed parsed = cli::parse_command_line(argc, argv, table, operands, problem);
    // Results other than kRun go straight back, before the operands are checked, so a missing
    // input is not reported over them.
    if (parsed != cli::Parsed::kRun) return parsed;
    for (const std::string& operand : operands) {
        if (operand.empty()) {
            problem = "an empty name is neither a file nor standard input (-)";
            return cli::Parsed::kUsageError;
        }
    }
    if (operands.empty()) {
        problem = "no input module given";
        return cli::Parsed::kUsageError;
    }
    // Both start at -1, so a value of zero or more means that the option was given.
    if (options.start_order >= 0 && options.start_seconds >= 0) {
        problem = "give --start or --start-time, not both";
        return cli::Parsed::kUsageError;
    }
    if (options.length == Length::kSongOnce && options.passes == 0) {
        problem = "--passes 0 never ends: give --seconds or --frames too";
        return cli::Parsed::kUsageError;
    }
    // A given length replaces the default single pass, which would otherwise end a longer render
    // early. This must follow the check above, which takes passes == 0 to be the user's own
    // choice.
    if (options.length == Length::kFrames && !options.passes_given) options.passes = 0;
    // From here on the mask means muted channels in both cases. --solo 1,3 arrives as 0x5 and
    // becomes 0xFFFFFFFA, which leaves just channels 1 and 3 sounding. Inverting a second time
    // would undo it.
    if (options.solo) options.muted = ~options.muted;
    if (!options.stems_dir.empty()) {
        if (operands.size() != 1 || !options.output_dir.empty()) {
            problem = "--stems takes one INPUT and no OUTPUT";
            return cli::Parsed::kUsageError;
        }
        options.inputs = operands;
        return cli::Parsed::kRun;
    }
    // With -o every operand is an input, however many there are. Without it the second operand is
    // the output.
    if (!options.output_dir.empty()) {
        options.inputs = operands;
        return cli::Parsed::kRun;
    }
    if (operands.size() > 2) {
        problem = "too many arguments: " + operands[2] + " (several inputs go with -o DIR)";
        return cli::Parsed::kUsageError;
    }
    options.inputs = {operands[0]};
    if (operands.size() == 2) {
        // With --info and a single operand the output stays empty, which plan_jobs() turns into a
        // job that only prints facts.
        options.output = operands[1];
    } else if (!options.info) {
        problem = "no output given (a file, or - for standard output)";
        return cli::Parsed::kUsageError;
    }
    return cli::Parsed::kRun;
}

// An explicit --format wins over the name, and standard output, which has no name to go by, gets
// raw. On failure the format is left untouched.
bool output_format(const Options& options, const std::string& output, OutputFormat& format,
                   std::string& problem) {
    if (options.format != OutputFormat::kFromName) {
        format = options.format;
        return true;
    }
    if (output == "-") {
        format = OutputFormat::kRaw;
        return true;
    }
    for (const FormatName& name : kFormats) {
        if (ends_with_folded(output, name.suffix)) {
            format = name.format;
            return true;
        }
    }
    problem = "cannot tell the format of " + output + " from its name: give --format " + format_words() +
              ", or a name ending in " + format_suffixes();
    return false;
}

bool plan_jobs(const Options& options, std::vector<Job>& jobs, std::string& problem) {
    jobs.clear();
    if (options.output_dir.empty()) {
        // kRaw is a placeholder that output_format() replaces when there is an output to write.
        Job job{options.inputs[0], options.output, OutputFormat::kRaw};
        if (!job.output.empty() && !output_format(options, job.output, job.format, problem)) return false;
        jobs.push_back(job);
        return true;
    }
    // Here the output name is made from the format, so there is no name to infer it from, and WAV
    // is the default.
    const OutputFormat format =
        options.format == OutputFormat::kFromName ? OutputFormat::kWav : options.format;
    std::string folder = options.output_dir;
    // back() needs a non-empty string, which the test at the top of the function ensures.
    if (folder.back() != '/' && folder.back() != '\\') folder += '/';
    for (const std::string& input : options.inputs) {
        if (input == "-") {
            problem =
                "standard input has no name to write under " + options.output_dir + "; give INPUT OUTPUT";
            return false;
        }
        const std::string output = folder + stem_of(input) + suffix_of(format);
        // Inputs from different folders can share a stem: a/x.xm and b/x.xm both map to DIR/x.wav.
        // The clash is refused while planning, so neither output overwrites the other.
        for (const Job& earlier : jobs) {
            if (earlier.output == output) {
                problem = earlier.input + " and " + input + " would both be written to " + output;
                return false;
            }
        }
        jobs.push_back({input, output, format});
    }
    return true;
}

}  // namespace xm::render
