#include "tools/xmrender/options.h"

#include <cctype>

#include "common/arithmetic.h"

namespace xm::render {

const cli::Program kProgram{
    "xmrender",
    "[OPTION]... INPUT.xm OUTPUT\n[OPTION]... -o DIR INPUT.xm...\n--info [OPTION]... INPUT.xm [OUTPUT]",
    "Renders XM modules to 16-bit stereo PCM at 44100 Hz, as playback plays them.",
    "Without --seconds or --frames a song plays once, until it returns to a row it\n"
    "has played (at most 30 minutes). INPUT - is standard input, OUTPUT - standard\n"
    "output (raw unless --format says otherwise). Output files appear only when\n"
    "complete; a failed render leaves what was there.\n"};

namespace {

struct FormatName {
    const char* word;    // for --format
    const char* suffix;  // of a file name that asks for it
    OutputFormat format;
};

// Longer suffixes first, so that one that ends another wins.
const FormatName kFormats[] = {
    {"wav", ".wav", OutputFormat::kWav},
    {"raw", ".raw", OutputFormat::kRaw},
};

bool ends_with_folded(const std::string& name, const std::string& suffix) {
    if (name.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        const char c = name[name.size() - suffix.size() + i];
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
    return ".wav";
}

// The input's file name without its folder and its last extension.
std::string stem_of(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = leaf.rfind('.');
    if (dot != std::string::npos && dot > 0) leaf.resize(dot);
    return leaf;
}

}  // namespace

std::vector<cli::Option> option_table(Options& o) {
    std::vector<std::pair<const char*, OutputFormat>> formats;
    for (const FormatName& name : kFormats) formats.emplace_back(name.word, name.format);
    auto length = [&o](bool seconds) -> cli::TakeValue {
        return [&o, seconds](const std::string& value, std::string& problem) {
            if (o.length == Length::kFrames) {
                problem = "give --seconds or --frames once, not both";
                return false;
            }
            o.length = Length::kFrames;
            if (!seconds) return cli::take_count(&o.frames, 0, INT64_C(1) << 40)(value, problem);
            double s = 0;
            if (!cli::take_seconds(&s, true)(value, problem)) return false;
            o.frames = static_cast<int64_t>(round_half_even(s * 44100.0));
            return true;
        };
    };
    return {
        {"seconds", 's', "S", "render round(S x 44100) frames", length(true)},
        {"frames", 0, "N", "render exactly the first N frames", length(false)},
        {"format", 'f', "F", "wav or raw (s16le, left first); else from OUTPUT's name",
         cli::take_choice(&o.format, formats)},
        {"output-dir", 'o', "DIR", "write each INPUT to DIR/NAME.wav (or .raw)",
         cli::take_text(&o.output_dir)},
        {"info", 'i', nullptr, "print each module's facts; render only with an OUTPUT",
         cli::set_flag(&o.info)},
        {"quiet", 'q', nullptr, "no progress and no summary", cli::set_flag(&o.quiet)},
    };
}

cli::Parsed parse_options(int argc, char** argv, Options& options, std::string& problem) {
    const std::vector<cli::Option> table = option_table(options);
    std::vector<std::string> operands;
    const cli::Parsed parsed = cli::parse_command_line(argc, argv, table, operands, problem);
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
        options.output = operands[1];
    } else if (!options.info) {
        problem = "no output given (a file, or - for standard output)";
        return cli::Parsed::kUsageError;
    }
    return cli::Parsed::kRun;
}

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
        Job job{options.inputs[0], options.output, OutputFormat::kRaw};
        if (!job.output.empty() && !output_format(options, job.output, job.format, problem)) return false;
        jobs.push_back(job);
        return true;
    }
    const OutputFormat format =
        options.format == OutputFormat::kFromName ? OutputFormat::kWav : options.format;
    std::string folder = options.output_dir;
    if (folder.back() != '/' && folder.back() != '\\') folder += '/';
    for (const std::string& input : options.inputs) {
        if (input == "-") {
            problem =
                "standard input has no name to write under " + options.output_dir + "; give INPUT OUTPUT";
            return false;
        }
        const std::string output = folder + stem_of(input) + suffix_of(format);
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
