// The command line of xmrender.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/command_line.h"

namespace xm::render {

enum class OutputFormat : uint8_t { kFromName, kWav, kRaw, kFloatWav };
enum class Length : uint8_t { kSongOnce, kFrames };

struct Options {
    Length length = Length::kSongOnce;
    int64_t frames = -1;   // for Length::kFrames, from --frames
    double seconds = -1;   // for Length::kFrames, from --seconds
    int32_t rate = 44100;  // output frames per second
    int32_t passes = 1;    // the render ends after this many passes; 0: never by passes
    bool passes_given = false;
    double fade_seconds = 0;   // the last seconds fade out
    int32_t start_order = -1;  // --start ORDER[:ROW]
    int32_t start_row = 0;
    double start_seconds = -1;  // --start-time S
    uint32_t muted = 0;         // bit c mutes channel c + 1
    bool solo = false;          // `muted` holds the soloed channels, to be inverted
    std::string stems_dir;      // --stems DIR: one file per channel
    OutputFormat format = OutputFormat::kFromName;
    bool info = false;
    bool quiet = false;
    int64_t jobs = 0;        // inputs rendered at once; 0: one per processor
    std::string output_dir;  // -o DIR: every input to DIR/NAME.EXT
    std::vector<std::string> inputs;
    std::string output;  // without -o: "" with --info alone; "-" is standard output
};

// One input and where it goes.
struct Job {
    std::string input;
    std::string output;  // "" : facts only
    OutputFormat format = OutputFormat::kRaw;
};

extern const cli::Program kProgram;

// The option table, writing into `options`.
std::vector<cli::Option> option_table(Options& options);

// Parses argv; for kUsageError `problem` says why.
cli::Parsed parse_options(int argc, char** argv, Options& options, std::string& problem);

// The format for `output` under `options`, from --format or the name; false
// with `problem` set when the name says none.
bool output_format(const Options& options, const std::string& output, OutputFormat& format,
                   std::string& problem);

// What to render, in order; false with `problem` set (a usage error).
bool plan_jobs(const Options& options, std::vector<Job>& jobs, std::string& problem);

}  // namespace xm::render
