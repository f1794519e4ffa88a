// xmrender: renders XM modules to WAV or raw PCM through the offline
// renderer, which runs the very render_block path that playback uses.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "loader/xm_loader.h"
#include "player/offline_render.h"
#include "tools/common/command_line.h"
#include "tools/common/module_input.h"
#include "tools/common/output_file.h"
#include "tools/xmrender/module_facts.h"
#include "tools/xmrender/options.h"
#include "tools/xmrender/pcm_writer.h"

#if defined(_WIN32)
#include <io.h>
#define XM_ISATTY(f) _isatty(_fileno(f))
#else
#include <unistd.h>
#define XM_ISATTY(f) isatty(fileno(f))
#endif

namespace xm::render {
namespace {

constexpr int64_t kSongCapFrames = int64_t{30} * 60 * kSampleRate;

volatile std::sig_atomic_t interrupted = 0;

extern "C" void on_interrupt(int) { interrupted = 1; }

enum class Outcome : uint8_t { kDone, kFailed, kBrokenPipe, kInterrupted };

void say(const std::string& message) { std::fprintf(stderr, "xmrender: %s\n", message.c_str()); }

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Rendered seconds per second of wall time.
double speed(int64_t frames, double wall_seconds) {
    if (wall_seconds <= 0.0) return 0.0;
    return static_cast<double>(frames) / kSampleRate / wall_seconds;
}

// One bar for the whole run: finished jobs count whole, the current one by
// its share of frames.
class Progress {
  public:
    Progress(bool shown, size_t jobs) : shown_(shown), jobs_(jobs) {}

    void update(size_t job, int64_t done, int64_t total) {
        if (!shown_) return;
        const double now = seconds_since(start_);
        if (now < next_) return;
        next_ = now + 0.1;
        const double share = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
        const double fraction = (static_cast<double>(job) + share) / static_cast<double>(jobs_);
        rendered_ += done - last_done_;
        last_done_ = done;
        constexpr int kWidth = 30;
        char bar[kWidth + 1];
        const int filled = static_cast<int>(fraction * kWidth);
        for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
        bar[kWidth] = '\0';
        char files[64] = "";
        if (jobs_ > 1) std::snprintf(files, sizeof files, "  file %zu/%zu", job + 1, jobs_);
        std::fprintf(stderr, "\r[%s] %3d%%%s  %.1fx real time ", bar, static_cast<int>(fraction * 100.0),
                     files, speed(rendered_, now));
        std::fflush(stderr);
        drawn_ = true;
    }
    void next_job() { last_done_ = 0; }
    void clear() {
        if (!drawn_) return;
        std::fprintf(stderr, "\r%72s\r", "");
        std::fflush(stderr);
        drawn_ = false;
    }

  private:
    const bool shown_;
    const size_t jobs_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    double next_ = 0.1;  // short renders show no bar
    int64_t rendered_ = 0;
    int64_t last_done_ = 0;
    bool drawn_ = false;
};

Outcome render_job(const Options& options, const Job& job, size_t index, Progress& progress) {
    const auto start = std::chrono::steady_clock::now();
    if (!job.output.empty() && cli::same_file(job.input, job.output)) {
        say(job.output + " is the input " + job.input + "; not writing over it");
        return Outcome::kFailed;
    }
    cli::ModuleInput input;
    std::string problem;
    if (!cli::read_module_input(job.input, input, problem)) {
        say(problem);
        return Outcome::kFailed;
    }
    const bool song_once = options.length == Length::kSongOnce;
    SongPass pass{PassEnd::kCap, -1, -1, 0};
    LoadError error{};
    if ((options.info || song_once) && !measure_song_pass(input.block.get(), kSongCapFrames, &pass, &error)) {
        say(input.name + ": " + error.message);
        return Outcome::kFailed;
    }
    OfflineRenderer renderer;
    if (!renderer.open(input.block.get())) {
        say(input.name + ": " + renderer.error());
        return Outcome::kFailed;
    }
    if (options.info) {
        // Facts go to standard output unless the PCM does.
        std::FILE* out = job.output == "-" ? stderr : stdout;
        if (options.inputs.size() > 1) std::fprintf(out, "file:             %s\n", input.name.c_str());
        print_facts(out, module_facts(input.image(), input.image_size, *renderer.module()), pass);
        errno = 0;
        if (std::fflush(out) != 0 || std::ferror(out) != 0) {
            if (out == stdout && errno == EPIPE) return Outcome::kBrokenPipe;
            say(std::string(out == stdout ? "standard output" : "standard error") +
                ": write failed: " + std::strerror(errno));
            return Outcome::kFailed;
        }
    }
    if (job.output.empty()) return Outcome::kDone;
    input.block.reset();  // the song holds what it needs

    const int64_t total = song_once ? pass.frames : options.frames;
    const bool wav = job.format == OutputFormat::kWav;
    const std::string shown = job.output == "-" ? "standard output" : job.output;
    if (wav && total > kMaxWavFrames) {
        say(shown + ": too long for a WAV file (at most " + std::to_string(kMaxWavFrames) + " frames)");
        return Outcome::kFailed;
    }
    cli::OutputFile file;
    if (!file.open(job.output, problem)) {
        say(problem);
        return Outcome::kFailed;
    }
    PcmWriter writer;
    writer.open(file.stream(), wav, total);
    auto write_failed = [&]() {
        progress.clear();
        file.abandon();
        if (job.output == "-" && writer.error_code() == EPIPE) return Outcome::kBrokenPipe;
        say(shown + ": " + writer.error());
        return Outcome::kFailed;
    };
    int64_t done = 0;
    while (done < total) {
        if (interrupted) {
            progress.clear();
            file.abandon();
            return Outcome::kInterrupted;
        }
        const int16_t* pcm = renderer.next_block();
        const int64_t left = total - done;
        const int32_t frames =
            left < renderer.frames_per_block() ? static_cast<int32_t>(left) : renderer.frames_per_block();
        if (!writer.write(pcm, frames)) return write_failed();
        done += frames;
        progress.update(index, done, total);
    }
    if (!writer.finish()) return write_failed();
    if (!file.commit(problem)) {
        progress.clear();
        say(problem);
        return Outcome::kFailed;
    }
    const double wall = seconds_since(start);
    progress.clear();
    if (!options.quiet) {
        const std::string ending = song_once ? describe_pass_end(pass) : "the requested length";
        std::fprintf(stderr, "xmrender: %s -> %s: %lld frames (%s), %s; %.1fx real time\n",
                     input.name.c_str(), shown.c_str(), static_cast<long long>(total),
                     format_duration(total).c_str(), ending.c_str(), speed(total, wall));
    }
    return Outcome::kDone;
}

int run(int argc, char** argv) {
    Options options;
    std::string problem;
    const cli::Parsed parsed = parse_options(argc, argv, options, problem);
    Options unused;
    const int answered = cli::answer_command_line(parsed, kProgram, option_table(unused), problem);
    if (answered >= 0) return answered;
    std::vector<Job> jobs;
    if (!plan_jobs(options, jobs, problem)) {
        std::fputs(cli::usage_error_text(kProgram, problem).c_str(), stderr);
        return 2;
    }
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);

    Progress progress(!options.quiet && XM_ISATTY(stderr), jobs.size());
    bool failed = false;
    for (size_t i = 0; i < jobs.size(); ++i) {
        progress.next_job();
        switch (render_job(options, jobs[i], i, progress)) {
            case Outcome::kDone:
                break;
            case Outcome::kFailed:
                failed = true;
                break;
            case Outcome::kBrokenPipe:
                // The reader has what it wanted: end as cat does, quietly.
#if defined(SIGPIPE)
                std::signal(SIGPIPE, SIG_DFL);
                std::raise(SIGPIPE);
#endif
                return 1;
            case Outcome::kInterrupted:
                say("interrupted; no output written");
                return 130;
        }
    }
    return failed ? 1 : 0;
}

}  // namespace
}  // namespace xm::render

int main(int argc, char** argv) {
#if defined(SIGPIPE)
    // A closed pipe shows as a failed write (EPIPE), so it can be told apart.
    std::signal(SIGPIPE, SIG_IGN);
#endif
#if defined(SIGXFSZ)
    // Past a file size limit the write fails (EFBIG) and is reported.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    try {
        return xm::render::run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("xmrender: out of memory\n", stderr);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "xmrender: %s\n", failure.what());
    }
    return 1;
}
