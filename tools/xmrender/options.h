// The command line of xmrender.
#pragma once

#include <cstdint>
#include <string>

namespace xm::render {

enum class OutputFormat : uint8_t { kFromName, kWav, kRaw };
enum class Length : uint8_t { kSongOnce, kFrames };

struct Options {
    Length length = Length::kSongOnce;
    int64_t frames = 0;  // for Length::kFrames
    OutputFormat format = OutputFormat::kFromName;
    bool info = false;
    bool quiet = false;
    bool help = false;
    std::string input;
    std::string output;  // "" with --info alone; "-" is standard output
};

extern const char* const kUsage;

// Parses argv; false with `problem` set when the command line is not usable.
bool parse_options(int argc, char** argv, Options* options, std::string* problem);

// The format that `options` asks for, deciding kFromName by the extension.
OutputFormat resolved_format(const Options& options);

}  // namespace xm::render
