// The command line of xmrender.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/command_line.h"

namespace xm::render {

enum class OutputFormat : uint8_t { kFromName, kWav, kRaw };
enum class Length : uint8_t { kSongOnce, kFrames };

struct Options {
    Length length = Length::kSongOnce;
    int64_t frames = 0;  // for Length::kFrames
    OutputFormat format = OutputFormat::kFromName;
    bool info = false;
    bool quiet = false;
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
