// xmplay: plays XM modules in turn in real time, with keys while the input is
// a terminal, until its songs end, q, Enter, SIGINT or SIGTERM.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "platform/posix/wave_device_choice.h"
#include "player/song_names.h"
#include "resources/builtin_module.h"
#include "tools/common/load_note.h"
#include "tools/common/module_input.h"
#include "tools/common/output_file.h"
#include "tools/terminal/terminal.h"
#include "tools/xmplay/keys.h"
#include "tools/xmplay/options.h"
#include "tools/xmplay/pattern_row.h"
#include "tools/xmplay/playing_song.h"

namespace xm::xmplay {
namespace {

// This wait paces the play loop: a turn without a key lasts about this long before signals, errors
// and the song's end are looked at again.
constexpr int kKeyPollMilliseconds = 10;
constexpr int64_t kSeekSeconds = 10;
constexpr auto kStatusInterval = std::chrono::milliseconds(100);

const char* const kHelpLine =
    "Space pause  Left/Right order  ,/. 10 s  n/p file  l loop  1-0 mute ([ ] tens)  u unmute  v rows  "
    "q quit";

void say(const std::string& message) { std::fprintf(stderr, "xmplay: %s\n", message.c_str()); }

// Counts in whole tenths of a second, cut off rather than rounded: 3,307,500 frames at 44,100 give
// 750 tenths, shown as 1:15.0. The rate must not be zero.
std::string clock_text(int64_t frames, int32_t rate) {
    const int64_t tenths = frames * 10 / rate;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(tenths / 600),
                  static_cast<long long>(tenths / 10 % 60), static_cast<long long>(tenths % 10));
    return text;
}

// Asked anew for each line, so a resized window is followed. Widths of 10 or less, or an output
// that is no terminal, give 80, which keeps the callers' width - 1 positive.
int terminal_width() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 10) return size.ws_col;
    return 80;
}

// One entry of the list: what to read, and what to call it.
struct Entry {
    std::string path;  // "": the built-in module
    std::string shown;
};

// Owns the bytes of one loaded module. The pointers lead into builtin_block or input, so they hold
// only while this object lives and that storage is not changed.
struct Song {
    std::vector<uint8_t> builtin_block;
    cli::ModuleInput input;
    const void* block = nullptr;
    const uint8_t* image = nullptr;
    size_t image_size = 0;
};

// Fills `song` from the built-in module when the path is empty, otherwise from the file or
// standard input. On false, play shows `problem` and counts the entry as failed.
bool load_song(const Entry& entry, Song& song, std::string& problem) {
    if (entry.path.empty()) {
        // The block is a four-byte length, low byte first, followed by the module: a size of
        // 0x1234 is stored as 34 12 00 00.
        song.builtin_block.resize(4 + builtin_module_size);
        for (int i = 0; i < 4; ++i)
            song.builtin_block[i] = static_cast<uint8_t>(builtin_module_size >> (8 * i));
        std::memcpy(song.builtin_block.data() + 4, builtin_module, builtin_module_size);
        song.block = song.builtin_block.data();
        song.image = song.builtin_block.data() + 4;
        song.image_size = builtin_module_size;
        return true;
    }
    if (!cli::read_module_input(entry.path, song.input, problem)) return false;
    song.block = song.input.block.get();
    song.image = song.input.image();
    song.image_size = song.input.image_size;
    return true;
}

// Goes through the list one entry at a time: run prepares the device, capture, log and keys, and
// play handles one song and returns where to go next. Mutes, bank, looping and pattern view are
// members rather than locals of play, so they carry over from song to song.
class Player {
  public:
    explicit Player(const Options& options) : options_(options) {}

    int run();

  private:
    // What play asks of run. kForward also covers an entry that could not be loaded or started, so
    // the list goes on past it; kFatal ends the list with exit code 1.
    enum class Next : uint8_t { kForward, kBack, kQuit, kFatal };

    Next play(const Entry& entry, size_t number, size_t count);
    void show_status(PlayingSong& song, const Entry& entry, const std::string& name, size_t number,
                     size_t count);
    void log_key(const PlayingSong& song, const char* what, int64_t more = -1);
    void clear_status();
    void say_above(const std::string& message);
    void show_row(PlayingSong& song);

    // Held by reference, so the options must outlive the player.
    const Options& options_;
    bool keys_ = false;
    // status_ says whether a status line is wanted at all; status_drawn_ says that one is on the
    // screen now, with no newline after it.
    bool status_ = false;
    bool status_drawn_ = false;
    // One bit per channel, bit 0 for the first; a set bit mutes.
    uint32_t muted_ = 0;
    int32_t bank_ = 0;
    bool looping_ = false;
    bool help_ = false;
    bool pattern_view_ = false;
    int32_t shown_order_ = -1;  // the row last shown by the pattern view
    int32_t shown_row_ = -1;
    int failed_ = 0;
    int played_ = 0;
    uint32_t stalls_ = 0;
    uint64_t repeated_ms_ = 0;
    bool capture_failed_ = false;
    std::FILE* key_log_ = nullptr;
};

// One line per key: the frame of the song's sound the device had played
// when the key was taken, and what it was.
void Player::log_key(const PlayingSong& song, const char* what, int64_t more) {
    if (key_log_ == nullptr) return;
    std::fprintf(key_log_, "%lld %s", static_cast<long long>(song.frames_played()), what);
    // The extra field is left out when `more` is negative. The mute key uses it for the channel,
    // counted from 1.
    if (more >= 0) std::fprintf(key_log_, " %lld", static_cast<long long>(more));
    std::fputc('\n', key_log_);
    std::fflush(key_log_);
}

void Player::clear_status() {
    if (!status_drawn_) return;
    // The carriage return goes to the first column, and ESC [ K erases from there to the end of
    // the line.
    std::fputs("\r\x1b[K", stdout);
    std::fflush(stdout);
    status_drawn_ = false;
}

// The message goes to stderr but the status line to stdout, so the erasing must be flushed before
// the message is written. The status line comes back with the next show_status.
void Player::say_above(const std::string& message) {
    clear_status();
    std::fflush(stdout);
    say(message);
}

// The row heard, above the status line, once each time play enters another.
void Player::show_row(PlayingSong& song) {
    const Heard heard = song.heard();
    if (heard.order == shown_order_ && heard.row == shown_row_) return;
    shown_order_ = heard.order;
    shown_row_ = heard.row;
    std::string line = row_text(song.module(), heard.order, heard.pattern, heard.row);
    if (status_) {
        const size_t width = static_cast<size_t>(terminal_width() - 1);
        if (line.size() > width) line.resize(width);
        clear_status();
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void Player::show_status(PlayingSong& song, const Entry& entry, const std::string& name, size_t number,
                         size_t count) {
    const Heard heard = song.heard();
    // The file's name comes last: a narrow terminal cuts it first.
    std::string line;
    char text[160];
    std::snprintf(text, sizeof text, "ord %02d/%02d pat %02d row %02d  spd %d bpm %d  ", heard.order,
                  song.song_length(), heard.pattern, heard.row, heard.speed, heard.bpm);
    line += text;
    line += clock_text(heard.frame, song.rate()) + "/" + clock_text(song.pass_frames(), song.rate()) + " ";
    // A mark per channel from its loudest voice, '#' for a note at full
    // volume; a muted one shows as 'm'.
    static const char kLevels[] = " .:-=+*#";
    line += '|';
    for (int c = 0; c < song.channel_count() && c < kMaxChannels; ++c) {
        const int level = heard.levels[c];
        // Silence gives the blank and other levels give 1 to 7: level 64 gives 1 + 448 / 128 = 4,
        // shown as '='. From 110 up the mark is '#', and the cap keeps 128, which would give 8,
        // inside the table.
        const int mark = level == 0 ? 0 : std::min(7, 1 + level * 7 / 128);
        line += (muted_ >> c & 1) != 0 ? 'm' : kLevels[mark];
    }
    line += "| ";
    if (song.paused()) line += "paused ";
    if (looping_) line += "loop ";
    if (bank_ > 0) {
        // Bank 1 shows as channels 11-20. Bank 0 is the starting state and is not mentioned.
        std::snprintf(text, sizeof text, "keys 1-0: ch %d-%d ", bank_ * 10 + 1, bank_ * 10 + 10);
        line += text;
    }
    if (count > 1) {
        std::snprintf(text, sizeof text, "[%zu/%zu] ", number, count);
        line += text;
    }
    line += entry.shown;
    if (!name.empty()) line += " \"" + name + "\"";
    // One column stays free so that the line does not wrap; a carriage return could not get back
    // to the start of a wrapped line.
    const size_t width = static_cast<size_t>(terminal_width() - 1);
    if (line.size() > width) line.resize(width);
    // Writes over the previous line in place; ESC [ K removes what is left of it when the new one
    // is shorter.
    std::printf("\r%s\x1b[K", line.c_str());
    std::fflush(stdout);
    status_drawn_ = true;
}

// Plays one entry from loading to its end. Each turn of the loop looks at the stop signal, the
// capture, stalls and the song's end before it waits for keys, and draws last. `number` and
// `count` serve only the display and the key log.
Player::Next Player::play(const Entry& entry, size_t number, size_t count) {
    Song loaded;
    std::string problem;
    if (!load_song(entry, loaded, problem)) {
        say_above(problem);
        ++failed_;
        return Next::kForward;
    }
    SongSettings settings;
    settings.rate = static_cast<int32_t>(options_.rate);
    // Zero passes stands for looping, here as in the options, so the loop key's last setting also
    // decides how the next song starts.
    settings.passes = looping_ ? 0 : static_cast<int32_t>(options_.passes);
    // Rounded to the nearest frame: 0.006 seconds at 44,100 is 264.6 frames and becomes 265. -1
    // stands for no limit.
    settings.frame_limit =
        options_.seconds > 0
            ? static_cast<int64_t>(options_.seconds * static_cast<double>(options_.rate) + 0.5)
            : -1;
    settings.muted_channels = muted_;
    // Declared after `loaded` and therefore destroyed before it, while the module's bytes still
    // exist.
    PlayingSong song;
    bool device_failed = false;
    if (!song.start(loaded.block, settings, problem, device_failed)) {
        // A device failure ends the whole list, while any other failure to start counts against
        // this entry only.
        if (device_failed) {
            say_above(std::string("cannot open the ") +
                      (options_.device == WaveDeviceKind::null ? "null" : "alsa") + " device: " + problem);
            return Next::kFatal;
        }
        say_above(entry.shown + ": " + problem);
        ++failed_;
        return Next::kForward;
    }
    ++played_;
    if (key_log_ != nullptr) {
        std::fprintf(key_log_, "song %zu %s\n", number, entry.shown.c_str());
        std::fflush(key_log_);
    }
    if (!entry.path.empty()) {
        const std::string note = cli::load_note(loaded.input);
        if (!note.empty()) say_above(entry.shown + ": " + note);
    }
    const std::string name = read_song_names(loaded.image, loaded.image_size, song.module()).song;
    shown_order_ = shown_row_ = -1;
    if (!status_ && !options_.quiet) {
        std::printf("playing %s%s%s (%s per pass)\n", entry.shown.c_str(), name.empty() ? "" : ": ",
                    name.c_str(), clock_text(song.pass_frames(), song.rate()).c_str());
        std::fflush(stdout);
    }
    Next next = Next::kForward;
    // Set one interval back so that the first turn draws the status line without waiting.
    auto last_status = std::chrono::steady_clock::now() - kStatusInterval;
    uint32_t seen_stalls = 0;
    uint64_t seen_repeated_ms = 0;
    while (true) {
        if (stop_signalled()) {
            next = Next::kQuit;
            break;
        }
        const char* capture_error = wave_capture_error();
        if (*capture_error != '\0') {
            say_above(capture_error);
            // Remembers that the message has been shown, so run does not print it a second time
            // when it finishes the capture.
            capture_failed_ = true;
            next = Next::kFatal;
            break;
        }
        // The song's counts are running totals, so the message gives the difference from what was
        // last reported: a total of 120 ms after 80 is told as 40 ms.
        if (song.stalls() != seen_stalls) {
            seen_stalls = song.stalls();
            say_above("the output stalled longer than its ring: " +
                      std::to_string(song.repeated_ms() - seen_repeated_ms) +
                      " ms of sound was played again, and playback now runs late");
            seen_repeated_ms = song.repeated_ms();
        }
        // `next` is still kForward here, so a song that ends by itself leads to the following
        // entry.
        if (song.ended()) break;
        uint8_t bytes[64];
        ssize_t got = 0;
        if (keys_) {
            pollfd input{STDIN_FILENO, POLLIN, 0};
            if (poll(&input, 1, kKeyPollMilliseconds) > 0) got = read(STDIN_FILENO, bytes, sizeof bytes);
        } else {
            // With no descriptors to watch, poll is a plain pause that a signal can cut short.
            poll(nullptr, 0, kKeyPollMilliseconds);
        }
        // Mute keys read together change the song once.
        bool mutes_changed = false;
        // `bytes` is filled only by a successful read; a timeout leaves `got` at 0 and a failed
        // read makes it -1, and both pass a count of zero.
        for (const KeyPress& press : decode_keys(bytes, got > 0 ? static_cast<size_t>(got) : 0)) {
            // Mutes gathered so far are applied before any other key acts, which keeps the order
            // typed: 1, 2 and then a full stop sets both mutes in one call and seeks afterwards.
            if (mutes_changed && press.key != Key::kMute && press.key != Key::kUnmuteAll) {
                song.set_muted_channels(muted_);
                mutes_changed = false;
            }
            switch (press.key) {
                case Key::kPause:
                    if (song.paused()) {
                        log_key(song, "resume");
                        if (!song.resume(problem)) {
                            say_above(problem);
                            next = Next::kFatal;
                        }
                    } else {
                        // Must be read before pause(), because the log line holds this frame as
                        // well as the one at which the device stopped.
                        const int64_t taken = song.frames_played();
                        song.pause();
                        // With the frame the device stopped at.
                        if (key_log_ != nullptr) {
                            std::fprintf(key_log_, "%lld pause %lld\n", static_cast<long long>(taken),
                                         static_cast<long long>(song.frames_played()));
                            std::fflush(key_log_);
                        }
                    }
                    break;
                case Key::kOrderBack:
                    log_key(song, "order-back");
                    song.step_order(-1);
                    break;
                case Key::kOrderForward:
                    log_key(song, "order-forward");
                    song.step_order(1);
                    break;
                case Key::kSecondsBack:
                    log_key(song, "back");
                    song.seek_seconds(-kSeekSeconds);
                    break;
                case Key::kSecondsForward:
                    log_key(song, "forward");
                    song.seek_seconds(kSeekSeconds);
                    break;
                case Key::kNextFile:
                    log_key(song, "next");
                    next = Next::kForward;
                    // A break would leave only the switch, so the goto ends both loops. Keys that
                    // came after this one in the same read are dropped.
                    goto done;
                case Key::kPreviousFile:
                    log_key(song, "previous");
                    next = Next::kBack;
                    goto done;
                case Key::kLoop:
                    log_key(song, "loop");
                    looping_ = !looping_;
                    song.set_looping(looping_);
                    break;
                case Key::kMute: {
                    // Key 5 in bank 1 gives index 14, which flips bit 14 and is logged as channel
                    // 15. An index of kMaxChannels or more is ignored, which also keeps the shift
                    // in range.
                    const int32_t channel = bank_ * 10 + press.channel;
                    if (channel < kMaxChannels) {
                        log_key(song, "mute", channel + 1);
                        muted_ ^= 1u << channel;
                        mutes_changed = true;
                    }
                    break;
                }
                case Key::kBankDown:
                    // The bank stops at 0 and, in the case below, at 3 instead of wrapping round.
                    bank_ = bank_ > 0 ? bank_ - 1 : 0;
                    break;
                case Key::kBankUp:
                    bank_ = bank_ < 3 ? bank_ + 1 : 3;
                    break;
                case Key::kUnmuteAll:
                    log_key(song, "unmute");
                    muted_ = 0;
                    mutes_changed = true;
                    break;
                case Key::kPatternView:
                    pattern_view_ = !pattern_view_;
                    // Forgets the last row shown, so that switching the view on prints the current
                    // row even if it has not changed.
                    shown_order_ = shown_row_ = -1;
                    break;
                case Key::kHelp:
                    help_ = true;
                    break;
                case Key::kQuit:
                    log_key(song, "quit");
                    next = Next::kQuit;
                    goto done;
            }
            // A failed resume only sets `next` inside the switch; this check is what leaves the
            // loops.
            if (next == Next::kFatal) goto done;
        }
        if (mutes_changed) song.set_muted_channels(muted_);
        // Printed once after all the keys of a read, even if help was asked for several times
        // among them.
        if (help_) {
            clear_status();
            std::printf("%s\n", kHelpLine);
            help_ = false;
        }
        if (pattern_view_ && !song.paused()) show_row(song);
        if (status_ && std::chrono::steady_clock::now() - last_status >= kStatusInterval) {
            show_status(song, entry, name, number, count);
            last_status = std::chrono::steady_clock::now();
        }
    }
// Each way out after a successful start passes here, by goto or by leaving the loop, so the song
// is stopped and its stalls are added to the totals before run goes on.
done:
    song.stop();
    stalls_ += song.stalls();
    repeated_ms_ += song.repeated_ms();
    // Drawn once more without regard to the interval, then closed with a newline, so the final
    // position stays on the screen and later output starts below it.
    if (status_) show_status(song, entry, name, number, count);
    if (status_drawn_) {
        std::fputs("\n", stdout);
        std::fflush(stdout);
        status_drawn_ = false;
    }
    return next;
}

// Returns the exit code. Checks that can refuse the job come first, before the device is chosen
// and the terminal changed.
int Player::run() {
    std::vector<Entry> entries;
    for (const std::string& file : options_.files) {
        entries.push_back({file, file == "-" ? "standard input" : file});
    }
    if (entries.empty()) entries.push_back({"", "the built-in module"});
    if (!options_.capture_path.empty()) {
        // Done before playing starts, since the capture would otherwise overwrite a module that is
        // still to be read.
        for (const Entry& entry : entries) {
            if (!entry.path.empty() && cli::same_file(entry.path, options_.capture_path)) {
                say(options_.capture_path + " is the input " + entry.path + "; not writing over it");
                return 1;
            }
        }
    }
    // Shuffling moves indices, not entries: with {2, 0, 1} the first song is entries[2]. Going
    // back therefore follows the order played.
    std::vector<size_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 random(std::random_device{}());
    if (options_.shuffle) std::shuffle(order.begin(), order.end(), random);

    if (!options_.key_log_path.empty()) {
        key_log_ = std::fopen(options_.key_log_path.c_str(), "w");
        if (key_log_ == nullptr) {
            say("cannot write the key log " + options_.key_log_path + ": " + std::strerror(errno));
            return 1;
        }
    }
    wave_select_device(options_.device);
    wave_set_capture_path(options_.capture_path.c_str());
    // One capture file for the whole list, completed at the end.
    wave_capture_keep_open(true);
    install_stop_signals();
    // A module read from standard input leaves no keys to read there.
    keys_ = isatty(STDIN_FILENO) != 0 &&
            std::find(options_.files.begin(), options_.files.end(), "-") == options_.files.end();
    status_ = !options_.quiet && isatty(STDOUT_FILENO) != 0;
    looping_ = options_.passes == 0;
    pattern_view_ = options_.pattern;
    // Lives until run returns, so its destructor also sets the terminal back when an exception
    // passes through to main.
    RawKeys raw_keys;
    if (keys_ && status_) {
        std::printf("%s\n", kHelpLine);
        std::fflush(stdout);
    }

    bool fatal = false;
    size_t at = 0;
    while (at < order.size()) {
        const Next next = play(entries[order[at]], at + 1, order.size());
        if (next == Next::kQuit) break;
        if (next == Next::kFatal) {
            fatal = true;
            break;
        }
        if (next == Next::kBack) {
            // Going back from the first entry plays that entry again.
            at = at > 0 ? at - 1 : 0;
            continue;
        }
        ++at;
        // Without the test of played_, repeating a list in which nothing can be played would go
        // round without end. A repeated shuffled list gets a new order each round.
        if (at == order.size() && options_.repeat && played_ > 0) {
            at = 0;
            if (options_.shuffle) std::shuffle(order.begin(), order.end(), random);
        }
    }
    if (key_log_ != nullptr) std::fclose(key_log_);
    key_log_ = nullptr;
    // Comes after the last song, because the one capture file spans the whole list.
    if (!wave_capture_finish() && !capture_failed_) {
        say(wave_capture_error());
        capture_failed_ = true;
    }
    if (stalls_ > 0) {
        say(std::to_string(stalls_) + (stalls_ == 1 ? " stall" : " stalls") + " of the output; " +
            std::to_string(repeated_ms_) + " ms of sound was played again");
    }
    // For a single entry the message from play has already said it.
    if (failed_ > 0 && entries.size() > 1) {
        say(std::to_string(failed_) + " of " + std::to_string(entries.size()) + " files could not be played");
    }
    // One of the three conditions is enough for 1. Quitting by key or signal is not a failure in
    // itself.
    return fatal || capture_failed_ || failed_ > 0 ? 1 : 0;
}

}  // namespace
}  // namespace xm::xmplay

int main(int argc, char** argv) {
    // A write to a closed pipe then returns an error instead of ending the program.
    std::signal(SIGPIPE, SIG_IGN);
    // Past a file size limit the capture's write fails (EFBIG) and is reported.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        xm::xmplay::Options options;
        std::string problem;
        const xm::cli::Parsed parsed = xm::xmplay::parse_options(argc, argv, options, problem);
        // Gives the option table its own object, apart from the parsed values in `options`.
        xm::xmplay::Options unused;
        const int answered = xm::cli::answer_command_line(parsed, xm::xmplay::kProgram,
                                                          xm::xmplay::option_table(unused), problem);
        // A negative value means that nothing was answered and playing goes on; otherwise it is
        // the exit code.
        if (answered >= 0) return answered;
        xm::xmplay::Player player(options);
        return player.run();
    } catch (const std::bad_alloc&) {
        // This handler must stand before the one for std::exception, which would match bad_alloc
        // too.
        std::fputs("xmplay: out of memory\n", stderr);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "xmplay: %s\n", failure.what());
    }
    return 1;
}
