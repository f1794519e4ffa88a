// The one way the tools take options, in the manner of getopt_long: long
// options as "--name value" or "--name=value", one-letter forms as "-n value"
// or "-nvalue", flags bundled as "-qv", options and operands in any order,
// "--" ends the options and "-" is an operand. --help and --version are
// answered for every tool.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace xm::cli {

// Takes an option's value (empty for a flag); false with `problem` set, in a
// few words after the option's name, when the value is not usable.
using TakeValue = std::function<bool(const std::string& value, std::string& problem)>;

// One option: a tool's table of these is all it says about its command line.
struct Option {
    const char* name;   // long name without the dashes
    char letter;        // one-letter form, or 0
    const char* value;  // the value's name in the help ("S", "FILE"), or null for a flag
    const char* help;   // one short line
    TakeValue take;
};

struct Program {
    const char* name;      // "xmrender"
    const char* synopsis;  // what follows the name on the usage line(s), '\n' between forms
    const char* summary;   // one line under the usage
    const char* notes;     // after the options, or null
};

enum class Parsed : uint8_t { kRun, kHelp, kVersion, kUsageError };

// Goes through argv[1..argc-1] in order; operands are collected in order.
// Stops at the first problem, or at --help or --version.
Parsed parse_command_line(int argc, char** argv, const std::vector<Option>& options,
                          std::vector<std::string>& operands, std::string& problem);

std::string help_text(const Program& program, const std::vector<Option>& options);
std::string version_text(const Program& program);
// What a tool prints on standard error for a usage error, before it exits 2.
std::string usage_error_text(const Program& program, const std::string& problem);

// Answers --help and --version on standard output and usage errors on
// standard error; the exit status when the tool should end now (0 or 2),
// or -1 when it should run.
int answer_command_line(Parsed parsed, const Program& program, const std::vector<Option>& options,
                        const std::string& problem);

// Makers of the usual kinds of option value, so an option is one line.
TakeValue set_flag(bool* flag);
TakeValue take_text(std::string* text);  // refuses ""
TakeValue take_count(int64_t* count, int64_t least, int64_t most);
TakeValue take_seconds(double* seconds, bool zero_allowed);  // finite, at most 1e9
template <typename T>
TakeValue take_choice(T* chosen, std::vector<std::pair<const char*, T>> words);

// The words of a choice as "a, b or c", for messages.
std::string list_words(const std::vector<std::string>& words);

template <typename T>
TakeValue take_choice(T* chosen, std::vector<std::pair<const char*, T>> words) {
    return [chosen, words](const std::string& value, std::string& problem) {
        std::vector<std::string> names;
        for (const auto& [word, meaning] : words) {
            if (value == word) {
                *chosen = meaning;
                return true;
            }
            names.push_back(word);
        }
        problem = "must be " + list_words(names) + ", not \"" + value + "\"";
        return false;
    };
}

}  // namespace xm::cli
