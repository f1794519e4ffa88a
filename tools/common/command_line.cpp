/*
 * Matches a tool's argument words against its option table and builds the texts that answer help,
 * version and usage errors. Parsing comes first: each option found is handed to its take function,
 * which checks the value and writes it through a pointer the tool supplied. The parse result and
 * problem text then go to answer_command_line, which prints what is due and returns an exit
 * status, or -1 to carry on. The help and version entries live here, outside the tools' tables,
 * and serve both lookup and the help listing.
 */
#include "tools/common/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#ifndef XM_VERSION
#define XM_VERSION "unknown"
#endif

namespace xm::cli {

namespace {

// These two have no take function, and calling an empty std::function throws. apply therefore has
// to recognise them before it reaches the take call.
const Option kHelp{"help", 'h', nullptr, "print this help and exit", nullptr};
const Option kVersion{"version", 'V', nullptr, "print the version and exit", nullptr};

// The tool's table is searched first, so an entry there with the same name hides the built-in one.
// The pointer returned points into the caller's vector or at a built-in, so the vector must not
// change while it is in use.
const Option* find_long(const std::vector<Option>& options, const std::string& name) {
    for (const Option& option : options) {
        if (name == option.name) return &option;
    }
    if (name == kHelp.name) return &kHelp;
    if (name == kVersion.name) return &kVersion;
    return nullptr;
}

const Option* find_letter(const std::vector<Option>& options, char letter) {
    for (const Option& option : options) {
        // A letter of 0 marks an option with a long form only, so it must not take part in the
        // match.
        if (option.letter != 0 && option.letter == letter) return &option;
    }
    if (letter == kHelp.letter) return &kHelp;
    if (letter == kVersion.letter) return &kVersion;
    return nullptr;
}

std::string shown_name(const Option& option) { return std::string("--") + option.name; }

// Hands the value on; kRun, or what --help and --version ask for.
Parsed apply(const Option& option, const std::string& value, std::string& problem) {
    // Compares addresses, not names, which works because the lookups return pointers to these very
    // objects. Copying an Option on the way here would break it.
    if (&option == &kHelp) return Parsed::kHelp;
    if (&option == &kVersion) return Parsed::kVersion;
    std::string reason;
    if (!option.take(value, reason)) {
        problem = shown_name(option) + ": " + reason;
        return Parsed::kUsageError;
    }
    return Parsed::kRun;
}

}  // namespace

// Options take effect as they are reached, so those before a problem or --help have already stored
// their values when this returns early. Operands are appended; the vector is not cleared first.
Parsed parse_command_line(int argc, char** argv, const std::vector<Option>& options,
                          std::vector<std::string>& operands, std::string& problem) {
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // An empty word and a lone "-" are both shorter than two characters, so they count as
        // operands. Before "--", a word like "-5" is read as an option letter.
        if (options_ended || argument.size() < 2 || argument[0] != '-') {
            operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        if (argument[1] == '-') {
            const size_t equals = argument.find('=');
            // For "--rate=48000" the '=' is at 6, so 4 characters from position 2 give "rate".
            // Only the first '=' splits, so a value may contain more of them.
            const std::string name =
                argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const Option* option = find_long(options, name);
            if (option == nullptr) {
                problem = "unknown option --" + name;
                return Parsed::kUsageError;
            }
            std::string value;
            if (option->value == nullptr) {
                // Tests for the '=' itself, so a flag written with '=' and nothing after it is
                // refused too.
                if (equals != std::string::npos) {
                    problem = shown_name(*option) + " takes no value";
                    return Parsed::kUsageError;
                }
            } else if (equals != std::string::npos) {
                value = argument.substr(equals + 1);
            } else if (i + 1 < argc) {
                // The next word is taken whatever it looks like, even "--" or one starting with a
                // dash. Advancing i keeps it from being parsed again.
                value = argv[++i];
            } else {
                problem = shown_name(*option) + " needs a value (" + option->value + ")";
                return Parsed::kUsageError;
            }
            const Parsed parsed = apply(*option, value, problem);
            if (parsed != Parsed::kRun) return parsed;
            continue;
        }
        // One or more one-letter options; the first that takes a value takes
        // the rest of the word, or the next word.
        for (size_t at = 1; at < argument.size(); ++at) {
            const Option* option = find_letter(options, argument[at]);
            if (option == nullptr) {
                problem = std::string("unknown option -") + argument[at];
                return Parsed::kUsageError;
            }
            std::string value;
            if (option->value != nullptr) {
                // If q is a flag and n takes a value, "-qn5" applies q at 1, then n at 2 with "5".
                // An '=' is not special here: "-n=5" gives "=5".
                if (at + 1 < argument.size()) {
                    value = argument.substr(at + 1);
                } else if (i + 1 < argc) {
                    value = argv[++i];
                } else {
                    problem = shown_name(*option) + " needs a value (" + option->value + ")";
                    return Parsed::kUsageError;
                }
                // The rest of the word was the value, so this ends the letter loop once the option
                // is applied.
                at = argument.size();
            }
            const Parsed parsed = apply(*option, value, problem);
            if (parsed != Parsed::kRun) return parsed;
        }
    }
    return Parsed::kRun;
}

std::string help_text(const Program& program, const std::vector<Option>& options) {
    std::string text;
    std::string synopsis = program.synopsis;
    const char* lead = "usage: ";
    size_t start = 0;
    // With <=, an empty synopsis still gives one usage line holding just the program name.
    while (start <= synopsis.size()) {
        size_t end = synopsis.find('\n', start);
        if (end == std::string::npos) end = synopsis.size();
        const std::string form = synopsis.substr(start, end - start);
        text += std::string(lead) + program.name + (form.empty() ? "" : " ") + form + "\n";
        // Seven spaces, as wide as "usage: ", line up the further forms.
        lead = "       ";
        start = end + 1;
    }
    text += std::string(program.summary) + "\n\n";

    std::vector<const Option*> all;
    for (const Option& option : options) all.push_back(&option);
    all.push_back(&kHelp);
    all.push_back(&kVersion);
    std::vector<std::string> left;
    size_t width = 0;
    for (const Option* option : all) {
        // Both branches are six characters wide, so long names line up with or without a letter.
        std::string entry = option->letter != 0 ? std::string("  -") + option->letter + ", " : "      ";
        entry += shown_name(*option);
        if (option->value != nullptr) entry += std::string(" ") + option->value;
        width = entry.size() > width ? entry.size() : width;
        left.push_back(entry);
    }
    for (size_t i = 0; i < all.size(); ++i) {
        // width is the longest entry, so the subtraction can't wrap below zero and at least two
        // spaces precede the help.
        text += left[i] + std::string(width + 2 - left[i].size(), ' ') + all[i]->help + "\n";
    }
    if (program.notes != nullptr) text += std::string("\n") + program.notes;
    return text;
}

std::string version_text(const Program& program) {
    return std::string(program.name) + " (xmplayer) " + XM_VERSION + "\n";
}

std::string usage_error_text(const Program& program, const std::string& problem) {
    std::string synopsis = program.synopsis;
    const size_t end = synopsis.find('\n');
    // Keeps only the first form, so the error stays short; the full list is left to --help.
    if (end != std::string::npos) synopsis.resize(end);
    return std::string(program.name) + ": " + problem + "\nusage: " + program.name +
           (synopsis.empty() ? "" : " ") + synopsis + "\nTry '" + program.name +
           " --help' for more information.\n";
}

int answer_command_line(Parsed parsed, const Program& program, const std::vector<Option>& options,
                        const std::string& problem) {
    switch (parsed) {
        case Parsed::kRun:
            return -1;
        case Parsed::kHelp:
        case Parsed::kVersion: {
            const std::string text =
                parsed == Parsed::kHelp ? help_text(program, options) : version_text(program);
            std::fputs(text.c_str(), stdout);
            // Output is buffered, so a failed write, such as to a full disk, may show only at the
            // flush. Without this check the tool would report success for lost text.
            if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
                std::fprintf(stderr, "%s: standard output: write failed\n", program.name);
                return 1;
            }
            return 0;
        }
        case Parsed::kUsageError:
            std::fputs(usage_error_text(program, problem).c_str(), stderr);
            return 2;
    }
    // Reached only if parsed holds none of the enumerators.
    return 2;
}

// The makers here capture the bare pointer, so its target must outlive the option table's use.
TakeValue set_flag(bool* flag) {
    return [flag](const std::string&, std::string&) {
        *flag = true;
        return true;
    };
}

TakeValue take_text(std::string* text) {
    return [text](const std::string& value, std::string& problem) {
        if (value.empty()) {
            problem = "needs a name, not an empty one";
            return false;
        }
        *text = value;
        return true;
    };
}

TakeValue take_count(int64_t* count, int64_t least, int64_t most) {
    return [count, least, most](const std::string& value, std::string& problem) {
        // strtoll sets errno on overflow but never clears it, so an old error would otherwise
        // reject a good value.
        errno = 0;
        char* end = nullptr;
        const long long parsed = std::strtoll(value.c_str(), &end, 10);
        // strtoll skips leading spaces, accepts '+', stops at the first non-digit and turns ""
        // into 0, so each needs its own test. "12x" leaves end at 'x' and is refused. An
        // overflowing number comes back clamped, which the range test alone could miss.
        if (value.empty() || value[0] == ' ' || value[0] == '+' || errno != 0 || *end != '\0' ||
            parsed < least || parsed > most) {
            problem = "not a whole number from " + std::to_string(least) + " to " + std::to_string(most) +
                      ": \"" + value + "\"";
            return false;
        }
        *count = parsed;
        return true;
    };
}

TakeValue take_seconds(double* seconds, bool zero_allowed) {
    return [seconds, zero_allowed](const std::string& value, std::string& problem) {
        errno = 0;
        char* end = nullptr;
        const double parsed = std::strtod(value.c_str(), &end);
        // strtod also reads "inf" and "nan", which isfinite turns away. "1.5s" fails because end
        // stops at the 's'.
        const bool usable = !value.empty() && value[0] != ' ' && errno == 0 && *end == '\0' &&
                            std::isfinite(parsed) && parsed <= 1.0e9 &&
                            (zero_allowed ? parsed >= 0.0 : parsed > 0.0);
        if (!usable) {
            problem = std::string("not a usable number of seconds (") + (zero_allowed ? "0" : "above 0") +
                      " to 1e9): \"" + value + "\"";
            return false;
        }
        *seconds = parsed;
        return true;
    };
}

std::string list_words(const std::vector<std::string>& words) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        // " or " goes only before the last word: two words give "a or b", one word stands alone,
        // and an empty list gives an empty string.
        if (i > 0) text += i + 1 == words.size() ? " or " : ", ";
        text += words[i];
    }
    return text;
}

}  // namespace xm::cli
