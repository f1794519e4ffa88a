// xmrender: renders XM modules to WAV or raw PCM through the offline
// renderer, which runs the very render_block path that playback uses.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "common/arithmetic.h"
#include "loader/module.h"
#include "loader/xm_loader.h"
#include "player/offline_render.h"
#include "tools/common/command_line.h"
#include "tools/common/load_note.h"
#include "tools/common/module_input.h"
#include "tools/common/output_file.h"
#include "tools/common/parallel.h"
#include "tools/xmrender/module_facts.h"
#include "tools/xmrender/options.h"
#include "tools/xmrender/pcm_writer.h"

#if defined(_WIN32)
#include <io.h>
#define XM_ISATTY(f) _isatty(_fileno(f))
#else
#include <unistd.h>

#include <future>
#include <memory>
#define XM_ISATTY(f) isatty(fileno(f))
#endif

namespace xm::render {
namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void on_interrupt(int) { interrupted = 1; }

enum class Outcome : uint8_t { kDone, kFailed, kBrokenPipe, kInterrupted };

void say(const std::string& message) { std::fprintf(stderr, "xmrender: %s\n", message.c_str()); }

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Rendered seconds per second of wall time.
double speed(int64_t frames, int32_t rate, double wall_seconds) {
    if (wall_seconds <= 0.0) return 0.0;
    return static_cast<double>(frames) / rate / wall_seconds;
}

// One bar for the whole run: each job counts by its share of frames, so
// inputs rendered at once fill it together. Whichever thread finds the bar
// free draws it; the others leave it.
class Progress {
  public:
    Progress(bool shown, size_t jobs, int32_t rate)
        : shown_(shown), done_(jobs), totals_(jobs), jobs_(jobs), rate_(rate) {}

    void update(size_t job, int64_t done, int64_t total) {
        if (!shown_) return;
        done_[job].store(done);
        totals_[job].store(total);
        const int64_t now_ms = static_cast<int64_t>(seconds_since(start_) * 1000.0);
        if (now_ms < next_ms_.load() || drawing_.test_and_set()) return;
        next_ms_.store(now_ms + 100);
        double fraction = 0.0;
        int64_t rendered = 0;
        size_t finished = 0;
        for (size_t i = 0; i < jobs_; ++i) {
            const int64_t d = done_[i].load();
            const int64_t t = totals_[i].load();
            const double share = t > 0 ? static_cast<double>(d) / static_cast<double>(t) : 0.0;
            fraction += share / static_cast<double>(jobs_);
            finished += t > 0 && d >= t;
            rendered += d;
        }
        constexpr int kWidth = 30;
        char bar[kWidth + 1];
        const int filled = static_cast<int>(fraction * kWidth);
        for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
        bar[kWidth] = '\0';
        char files[64] = "";
        if (jobs_ > 1) std::snprintf(files, sizeof files, "  %zu/%zu files", finished, jobs_);
        std::fprintf(stderr, "\r[%s] %3d%%%s  %.1fx real time ", bar, static_cast<int>(fraction * 100.0),
                     files, speed(rendered, rate_, now_ms / 1000.0));
        std::fflush(stderr);
        drawn_.store(true);
        drawing_.clear();
    }
    void clear() {
        if (!shown_ || drawing_.test_and_set()) return;
        if (drawn_.exchange(false)) {
            std::fprintf(stderr, "\r%72s\r", "");
            std::fflush(stderr);
        }
        drawing_.clear();
    }

  private:
    const bool shown_;
    std::vector<std::atomic<int64_t>> done_;
    std::vector<std::atomic<int64_t>> totals_;
    const size_t jobs_;
    const int32_t rate_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::atomic<int64_t> next_ms_{100};  // short renders show no bar
    std::atomic_flag drawing_ = ATOMIC_FLAG_INIT;
    std::atomic<bool> drawn_{false};
};

RenderSettings settings_of(const Options& options) {
    RenderSettings settings;
    settings.rate = options.rate;
    settings.passes = options.passes;
    settings.fade_seconds = options.fade_seconds;
    settings.muted_channels = options.muted;
    return settings;
}

int64_t requested_frames(const Options& options) {
    return options.frames >= 0 ? options.frames
                               : static_cast<int64_t>(round_half_even(options.seconds * options.rate));
}

// Where the render begins, in frames from the song start; -1 with `problem`
// set when the song never gets there.
int64_t start_frame(const Options& options, const void* block, std::string& problem) {
    if (options.start_seconds >= 0) {
        return static_cast<int64_t>(round_half_even(options.start_seconds * options.rate));
    }
    if (options.start_order < 0) return 0;
    OfflineRenderer finder;
    if (!finder.open(block, settings_of(options))) {
        problem = finder.error();
        return -1;
    }
    if (!finder.seek_order(options.start_order, options.start_row)) {
        problem = "play never reaches order " + std::to_string(options.start_order) + " row " +
                  std::to_string(options.start_row) + " in its first pass";
        return -1;
    }
    return finder.frames_rendered();
}

// Opens the song with the options' end and moves to where the render begins;
// false with `problem` set. The song is `loaded` (the renderer takes it) or
// loaded from `block`.
bool open_at_start(const Options& options, const void* block, RenderSettings& settings,
                   OfflineRenderer& renderer, std::string& problem, Module* loaded = nullptr) {
    const int64_t start = start_frame(options, block, problem);
    if (start < 0) {
        module_free(loaded);
        return false;
    }
    if (options.length == Length::kFrames) {
        settings.frame_limit = start + requested_frames(options);
    }
    if (!(loaded != nullptr ? renderer.open_module(loaded, settings) : renderer.open(block, settings))) {
        problem = renderer.error();
        return false;
    }
    if (!renderer.seek_frame(start)) {
        problem = "the render ends before the start it was given";
        return false;
    }
    return true;
}

// A renderer's frames, a chunk at a time, in the layout's sample type. Each
// segment's write takes the file's lock, so a few large ones keep the
// segments from queueing for it.
class Chunk {
  public:
    static constexpr int32_t kFrames = 32768;
    explicit Chunk(bool float32) : pcm_(float32 ? 0 : 2 * kFrames), floats_(float32 ? 2 * kFrames : 0) {}

    // Up to `frames` (at most kFrames) frames; how many came.
    int32_t read(OfflineRenderer& renderer, int32_t frames) {
        return floats_.empty() ? renderer.read(pcm_.data(), frames)
                               : renderer.read_float(floats_.data(), frames);
    }
    const void* bytes() const {
        return floats_.empty() ? static_cast<const void*>(pcm_.data()) : floats_.data();
    }

  private:
    std::vector<int16_t> pcm_;  // one of the two holds the chunk
    std::vector<float> floats_;
};

// Writes the rest of the render into `writer`, in the layout's sample type.
template <typename OnFrames>
bool write_render(OfflineRenderer& renderer, const PcmLayout& layout, PcmWriter& writer,
                  OnFrames&& on_frames) {
    // Straight into the writer's chunk: no copy between.
    while (true) {
        if (interrupted) return false;
        int32_t room = 0;
        void* at = writer.reserve(Chunk::kFrames, room);
        if (at == nullptr) return false;
        const int32_t got = layout.float32 ? renderer.read_float(static_cast<float*>(at), room)
                                           : renderer.read(static_cast<int16_t*>(at), room);
        if (got <= 0) return true;
        if (!writer.commit(got)) return false;
        on_frames(got);
    }
}

#if defined(_WIN32)
constexpr bool kSegmentsWork = false;
#else
// Segments go straight into the file at their places, as the host's bytes.
constexpr bool kSegmentsWork = std::endian::native == std::endian::little;
#endif
// Shorter renders are not worth a segment of their own.
constexpr int64_t kSegmentSeconds = 20;
// With seeks at about a twelfth of a render, more segments than this add little.
constexpr size_t kMostSegments = 8;

// Renders frames [first, first + total) of the song as `segments` pieces at
// once, each on an engine of its own that seeks to where its piece begins
// (exactly, so the bytes are those of one render), and writes each at its
// place in `file` after the header.
#if defined(_WIN32)
bool write_segments(const void*, const RenderSettings&, int64_t, int64_t, const PcmLayout&, std::FILE*,
                    size_t, size_t, Progress&, std::string& problem) {
    problem = "segments need positioned writes";
    return false;
}
#else
// A long seek goes ten seconds of song at a time, so that an interrupt stops
// it soon; a seek forward goes on from where the last one stood.
bool seek_unless_interrupted(OfflineRenderer& renderer, int64_t frame) {
    const int64_t step = int64_t{10} * renderer.rate();
    for (int64_t at = renderer.frames_rendered(); frame - at > step && interrupted == 0; at += step) {
        if (!renderer.seek_frame(at + step)) return false;
    }
    return interrupted == 0 && renderer.seek_frame(frame);
}

bool write_segments(const void* block, const RenderSettings& settings, int64_t first, int64_t total,
                    const PcmLayout& layout, std::FILE* file, size_t segments, size_t index,
                    Progress& progress, std::string& problem) {
    const int descriptor = fileno(file);
    const int64_t frame_bytes = layout.bytes_per_frame();
    const int64_t header = layout.wav ? kWavHeaderBytes : 0;
    if (layout.wav) {
        uint8_t bytes[kWavHeaderBytes];
        wav_header(total, layout, bytes);
        if (pwrite(descriptor, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
            problem = std::string("write failed: ") + std::strerror(errno);
            return false;
        }
    }
    // The runner goes through the song at about a twelfth of the cost of
    // rendering, so each segment is shorter than the one before by that
    // share of it, and all of them end at about the same time.
    constexpr double kSeekShare = 0.08;
    std::vector<int64_t> bounds(segments + 1, first);
    double weight = 1.0;
    double weights = 0.0;
    for (size_t s = 0; s < segments; ++s, weight *= 1.0 - kSeekShare) weights += weight;
    weight = 1.0;
    double reached = 0.0;
    for (size_t s = 1; s < segments; ++s, weight *= 1.0 - kSeekShare) {
        reached += weight / weights;
        bounds[s] = first + static_cast<int64_t>(reached * static_cast<double>(total));
    }
    bounds[segments] = first + total;
    std::vector<std::string> failures(segments);
    std::atomic<int64_t> done{0};
    // One renderer runs through the song ahead of the others, as a seek
    // does, and hands each later segment its state where that segment
    // begins: the song is run up to each start once, not once per segment.
    // Segment 0 seeks on its own. The runner is the first task, so the
    // segments also get their states when the tasks run one by one.
    std::vector<std::unique_ptr<OfflineRenderer>> renderers(segments);
    std::vector<std::promise<bool>> handed(segments);
    std::vector<std::future<bool>> states(segments);
    for (size_t s = 0; s < segments; ++s) states[s] = handed[s].get_future();
    std::string runner_failure;
    cli::for_each_in_parallel(segments + 1, segments + 1, [&](size_t task) {
        if (task == 0) {
            OfflineRenderer runner;
            bool good = segments < 2 || runner.open(block, settings);
            if (!good) runner_failure = runner.error();
            for (size_t s = 1; s < segments; ++s) {
                if (good && !seek_unless_interrupted(runner, bounds[s])) {
                    runner_failure = runner.error();
                    good = false;
                }
                if (good) {
                    auto renderer = std::make_unique<OfflineRenderer>();
                    if (!renderer->open(block, settings) || !renderer->resume_from(runner)) {
                        runner_failure = renderer->error();
                        good = false;
                    }
                    renderers[s] = std::move(renderer);
                }
                handed[s].set_value(good);
            }
            return;
        }
        const size_t s = task - 1;
        const int64_t from = bounds[s];
        const int64_t to = bounds[s + 1];
        if (s == 0) {
            renderers[0] = std::make_unique<OfflineRenderer>();
            if (!renderers[0]->open(block, settings) || !renderers[0]->seek_frame(from)) {
                failures[0] = renderers[0]->error();
                return;
            }
        } else if (!states[s].get()) {
            failures[s] = runner_failure.empty() ? "the render was stopped" : runner_failure;
            return;
        }
        OfflineRenderer& renderer = *renderers[s];
        Chunk chunk(layout.float32);
        for (int64_t at = from; at < to;) {
            if (interrupted) return;
            const auto want = static_cast<int32_t>(std::min<int64_t>(Chunk::kFrames, to - at));
            const int32_t got = chunk.read(renderer, want);
            if (got != want) {
                failures[s] = "the render ended early";
                return;
            }
            const size_t count = static_cast<size_t>(got) * static_cast<size_t>(frame_bytes);
            const off_t offset = static_cast<off_t>(header + (at - first) * frame_bytes);
            if (pwrite(descriptor, chunk.bytes(), count, offset) != static_cast<ssize_t>(count)) {
                failures[s] = std::string("write failed: ") + std::strerror(errno);
                return;
            }
            at += got;
            progress.update(index, done += got, total);
        }
        renderers[s].reset();
    });
    for (const std::string& failure : failures) {
        if (failure.empty()) continue;
        problem = failure;
        return false;
    }
    return !interrupted;
}
#endif

Outcome render_job(const Options& options, const Job& job, size_t index, Progress& progress,
                   size_t segment_workers) {
    const auto start = std::chrono::steady_clock::now();
    if (!job.output.empty() && cli::same_file(job.input, job.output)) {
        say(job.output + " is the input " + job.input + "; not writing over it");
        return Outcome::kFailed;
    }
    cli::ModuleInput input;
    std::string problem;
    // A file is read straight into the song, without its image; the facts
    // and a start at an order need the image itself.
    const bool whole_image = options.info || options.start_order >= 0;
    if (!(whole_image ? cli::read_module_input(job.input, input, problem)
                      : cli::open_module_input(job.input, input, problem))) {
        say(problem);
        return Outcome::kFailed;
    }
    std::string note;
    Module* loaded = nullptr;
    if (!whole_image && (loaded = cli::load_module_input(input, note, problem)) == nullptr) {
        say(problem);
        return Outcome::kFailed;
    }
    OfflineRenderer renderer;
    RenderSettings settings = settings_of(options);
    if (!open_at_start(options, input.block.get(), settings, renderer, problem, loaded)) {
        say(input.name + ": " + problem);
        return Outcome::kFailed;
    }
    // A song kept from a file that ends early is rendered, and said so.
    if (!options.quiet || options.info) {
        if (whole_image) note = cli::load_note(input);
        if (!note.empty()) say(input.name + ": " + note);
    }
    // The walk of one pass costs time: only where it is told.
    const bool tell_pass = options.info || (!options.quiet && options.length == Length::kSongOnce);
    const SongPass pass = tell_pass ? renderer.song_pass() : SongPass{PassEnd::kCap, -1, -1, 0};
    if (options.info) {
        // Facts go to standard output unless the PCM does.
        std::FILE* out = job.output == "-" ? stderr : stdout;
        if (options.inputs.size() > 1) std::fprintf(out, "file:             %s\n", input.name.c_str());
        print_facts(out, module_facts(input.image(), input.image_size, *renderer.module()), pass,
                    options.rate);
        errno = 0;
        if (std::fflush(out) != 0 || std::ferror(out) != 0) {
            if (out == stdout && errno == EPIPE) return Outcome::kBrokenPipe;
            say(std::string(out == stdout ? "standard output" : "standard error") +
                ": write failed: " + std::strerror(errno));
            return Outcome::kFailed;
        }
    }
    if (job.output.empty()) return Outcome::kDone;

    const int64_t first = renderer.frames_rendered();
    const int64_t total = renderer.length_frames() - first;
    const PcmLayout layout{job.format != OutputFormat::kRaw, job.format == OutputFormat::kFloatWav,
                           options.rate};
    const std::string shown = job.output == "-" ? "standard output" : job.output;
    if (layout.wav && total > layout.max_wav_frames()) {
        say(shown + ": too long for a WAV file (at most " + std::to_string(layout.max_wav_frames()) +
            " frames)");
        return Outcome::kFailed;
    }
    cli::OutputFile file;
    if (!file.open(job.output, problem)) {
        say(problem);
        return Outcome::kFailed;
    }
    // The line that says what was written and how the render ended.
    auto tell = [&](size_t segments_used) {
        if (options.quiet) return;
        std::string ending = "the requested length";
        if (options.length == Length::kSongOnce) {
            ending =
                options.passes == 1 ? describe_pass_end(pass) : std::to_string(options.passes) + " passes";
        } else if (total < requested_frames(options)) {
            ending = std::to_string(options.passes) + (options.passes == 1 ? " pass" : " passes");
        }
        if (segments_used > 1) ending += ", in " + std::to_string(segments_used) + " segments";
        std::fprintf(stderr, "xmrender: %s -> %s: %lld frames (%s), %s; %.1fx real time\n",
                     input.name.c_str(), shown.c_str(), static_cast<long long>(total),
                     format_duration(total, options.rate).c_str(), ending.c_str(),
                     speed(total, options.rate, seconds_since(start)));
    };
    // A long render into a file goes as segments on several cores; a pipe
    // or a terminal takes its bytes in order.
    const size_t segments = std::min<size_t>(
        {segment_workers, kMostSegments, static_cast<size_t>(total / (kSegmentSeconds * options.rate))});
    if (kSegmentsWork && segments > 1 && !file.is_stdout() && std::ftell(file.stream()) == 0) {
        renderer.close();
        // Each segment loads the song again, from the image.
        if (!cli::read_file_image(input, problem)) {
            file.abandon();
            say(problem);
            return Outcome::kFailed;
        }
        const bool written = write_segments(input.block.get(), settings, first, total, layout, file.stream(),
                                            segments, index, progress, problem);
        if (interrupted) {
            progress.clear();
            file.abandon();
            return Outcome::kInterrupted;
        }
        if (!written) {
            progress.clear();
            file.abandon();
            say(shown + ": " + problem);
            return Outcome::kFailed;
        }
        if (!file.commit(problem)) {
            progress.clear();
            say(problem);
            return Outcome::kFailed;
        }
        progress.clear();
        tell(segments);
        return Outcome::kDone;
    }
    input.block.reset();  // the song holds what it needs
    PcmWriter writer;
    writer.open(file.stream(), layout, total);
    int64_t done = 0;
    const bool written = write_render(renderer, layout, writer, [&](int32_t frames) {
        done += frames;
        progress.update(index, done, total);
    });
    if (interrupted) {
        progress.clear();
        file.abandon();
        return Outcome::kInterrupted;
    }
    if (!written || !writer.finish()) {
        progress.clear();
        file.abandon();
        if (job.output == "-" && writer.error_code() == EPIPE) return Outcome::kBrokenPipe;
        say(shown + ": " + writer.error());
        return Outcome::kFailed;
    }
    if (!file.commit(problem)) {
        progress.clear();
        say(problem);
        return Outcome::kFailed;
    }
    progress.clear();
    tell(1);
    return Outcome::kDone;
}

// One solo render per channel, each on an engine and thread of its own.
int render_stems(const Options& options) {
    const std::string& path = options.inputs[0];
    cli::ModuleInput input;
    std::string problem;
    if (!cli::read_module_input(path, input, problem)) {
        say(problem);
        return 1;
    }
    OfflineRenderer probe;
    if (!probe.open(input.block.get(), settings_of(options))) {
        say(input.name + ": " + probe.error());
        return 1;
    }
    const int32_t channels = probe.module()->channel_count;
    probe.close();
    const OutputFormat format =
        options.format == OutputFormat::kFromName ? OutputFormat::kWav : options.format;
    const PcmLayout layout{format != OutputFormat::kRaw, format == OutputFormat::kFloatWav, options.rate};
    std::string folder = options.stems_dir;
    if (folder.back() != '/') folder += '/';
    const size_t slash = path.find_last_of('/');
    std::string stem = path == "-" ? "stdin" : path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (const size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.resize(dot);

    std::vector<std::string> failures(static_cast<size_t>(channels));
    cli::for_each_in_parallel(static_cast<size_t>(channels), cli::processor_count(), [&](size_t index) {
        const int32_t c = static_cast<int32_t>(index);
        {
            char name[32];
            std::snprintf(name, sizeof name, "-ch%02d%s", c + 1,
                          format == OutputFormat::kRaw ? ".raw" : ".wav");
            const std::string output = folder + stem + name;
            RenderSettings settings = settings_of(options);
            settings.muted_channels = ~(1u << c);
            OfflineRenderer renderer;
            std::string reason;
            cli::OutputFile file;
            if (!open_at_start(options, input.block.get(), settings, renderer, reason) ||
                !file.open(output, reason)) {
                failures[c] = reason;
                return;
            }
            const int64_t total = renderer.length_frames() - renderer.frames_rendered();
            PcmWriter writer;
            writer.open(file.stream(), layout, total);
            if (!write_render(renderer, layout, writer, [](int32_t) {}) || !writer.finish()) {
                file.abandon();
                failures[c] = interrupted ? "interrupted" : output + ": " + writer.error();
                return;
            }
            if (!file.commit(reason)) failures[c] = reason;
        }
    });
    bool failed = false;
    for (const std::string& failure : failures) {
        if (failure.empty()) continue;
        say(failure);
        failed = true;
    }
    if (!failed && !options.quiet) {
        std::fprintf(stderr, "xmrender: %s -> %s%s-chNN: %d channels\n", input.name.c_str(), folder.c_str(),
                     stem.c_str(), channels);
    }
    return failed ? 1 : 0;
}

int run(int argc, char** argv) {
    Options options;
    std::string problem;
    const cli::Parsed parsed = parse_options(argc, argv, options, problem);
    Options unused;
    const int answered = cli::answer_command_line(parsed, kProgram, option_table(unused), problem);
    if (answered >= 0) return answered;
    if (!options.stems_dir.empty()) {
        std::signal(SIGINT, on_interrupt);
        std::signal(SIGTERM, on_interrupt);
        return render_stems(options);
    }
    std::vector<Job> jobs;
    if (!plan_jobs(options, jobs, problem)) {
        std::fputs(cli::usage_error_text(kProgram, problem).c_str(), stderr);
        return 2;
    }
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);

    Progress progress(!options.quiet && XM_ISATTY(stderr), jobs.size(), options.rate);
    // Facts and standard output keep their order: those runs go one by one.
    bool one_by_one = options.info;
    for (const Job& job : jobs) one_by_one = one_by_one || job.output == "-";
    size_t workers = options.jobs > 0 ? static_cast<size_t>(options.jobs) : cli::processor_count();
    const size_t all_workers = workers;
    if (one_by_one || workers > jobs.size()) workers = one_by_one ? 1 : jobs.size();
    std::vector<Outcome> outcomes(jobs.size(), Outcome::kDone);
    std::atomic<bool> reader_gone{false};
    cli::for_each_in_parallel(jobs.size(), workers, [&](size_t i) {
        // A reader that went away wants nothing more.
        if (interrupted || reader_gone) {
            outcomes[i] = reader_gone ? Outcome::kBrokenPipe : Outcome::kInterrupted;
            return;
        }
        // One input to a file: its segments take the processors instead.
        const size_t segment_workers = jobs.size() == 1 && !one_by_one ? all_workers : 1;
        outcomes[i] = render_job(options, jobs[i], i, progress, segment_workers);
        if (outcomes[i] == Outcome::kBrokenPipe) reader_gone = true;
    });
    bool failed = false;
    for (Outcome outcome : outcomes) {
        switch (outcome) {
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
