// xmrender: renders an XM module to WAV or raw PCM through the offline
// renderer, which runs the very render_block path that playback uses.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/heap.h"
#include "player/offline_render.h"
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

int fail(const std::string& subject, const std::string& reason) {
    std::fprintf(stderr, "xmrender: %s: %s\n", subject.c_str(), reason.c_str());
    return 1;
}

bool read_file(const std::string& path, std::vector<uint8_t>* bytes, std::string* reason) {
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *reason = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    uint8_t buffer[1 << 16];
    while (true) {
        const size_t got = std::fread(buffer, 1, sizeof(buffer), file);
        bytes->insert(bytes->end(), buffer, buffer + got);
        if (got < sizeof(buffer)) break;
        if (bytes->size() > 0xFFFFFFFFu) break;
    }
    const bool failed = std::ferror(file) != 0;
    const int code = errno;
    std::fclose(file);
    if (failed) {
        *reason = std::string("cannot read: ") + std::strerror(code);
        return false;
    }
    if (bytes->size() > 0xFFFFFFFFu) {
        *reason = "too large to be a module";
        return false;
    }
    return true;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Rendered seconds per second of wall time.
double speed(int64_t frames, double wall_seconds) {
    if (wall_seconds <= 0.0) return 0.0;
    return static_cast<double>(frames) / kSampleRate / wall_seconds;
}

void show_progress(int64_t done, int64_t total, double wall_seconds) {
    const double fraction = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
    constexpr int kWidth = 30;
    char bar[kWidth + 1];
    const int filled = static_cast<int>(fraction * kWidth);
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%  %.1f s  %.1fx real time ", bar, static_cast<int>(fraction * 100.0),
                 static_cast<double>(done) / kSampleRate, speed(done, wall_seconds));
    std::fflush(stderr);
}

void clear_progress() {
    std::fprintf(stderr, "\r%72s\r", "");
    std::fflush(stderr);
}

int run(int argc, char** argv) {
    Options options;
    std::string problem;
    if (!parse_options(argc, argv, &options, &problem)) {
        std::fprintf(stderr, "xmrender: %s\n%s", problem.c_str(), kUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const auto start = std::chrono::steady_clock::now();

    std::vector<uint8_t> image;
    std::string reason;
    if (!read_file(options.input, &image, &reason)) return fail(options.input, reason);
    void* block = make_module_block(image.data(), image.size());
    if (block == nullptr) return fail(options.input, "out of memory");

    const bool song_once = options.length == Length::kSongOnce;
    SongPass pass{PassEnd::kCap, -1, -1, 0};
    LoadError error{};
    if ((options.info || song_once) && !measure_song_pass(block, kSongCapFrames, &pass, &error)) {
        platform_free(block);
        return fail(options.input, error.message);
    }
    OfflineRenderer renderer;
    const bool opened = renderer.open(block);
    platform_free(block);
    if (!opened) return fail(options.input, renderer.error());

    if (options.info) {
        // Facts go to standard output unless the PCM does.
        std::FILE* out = options.output == "-" ? stderr : stdout;
        print_facts(out, module_facts(image.data(), image.size(), *renderer.module()), pass);
        errno = 0;
        if (std::fflush(out) != 0 || std::ferror(out) != 0) {
            return fail(out == stdout ? "standard output" : "standard error",
                        std::string("write failed: ") + std::strerror(errno));
        }
    }
    if (options.output.empty()) return 0;

    const int64_t total = song_once ? pass.frames : options.frames;
    const bool wav = resolved_format(options) == OutputFormat::kWav;
    const std::string output_name = options.output == "-" ? "standard output" : options.output;
    if (wav && total > kMaxWavFrames) {
        return fail(output_name,
                    "too long for a WAV file (at most " + std::to_string(kMaxWavFrames) + " frames)");
    }

    PcmWriter writer;
    if (!writer.open(options.output, wav, total)) return fail(output_name, writer.error());

    const bool progress = !options.quiet && XM_ISATTY(stderr);
    double next_progress = 0.1;  // short renders show no bar
    int64_t done = 0;
    while (done < total) {
        const int16_t* pcm = renderer.next_block();
        const int64_t left = total - done;
        const int32_t frames =
            left < renderer.frames_per_block() ? static_cast<int32_t>(left) : renderer.frames_per_block();
        if (!writer.write(pcm, frames)) {
            if (progress) clear_progress();
            return fail(output_name, writer.error());
        }
        done += frames;
        if (progress) {
            const double now = seconds_since(start);
            if (now >= next_progress) {
                show_progress(done, total, now);
                next_progress = now + 0.1;
            }
        }
    }
    if (!writer.finish()) {
        if (progress) clear_progress();
        return fail(output_name, writer.error());
    }
    const double wall = seconds_since(start);
    if (progress) clear_progress();
    if (!options.quiet) {
        const std::string ending = song_once ? describe_pass_end(pass) : "the requested length";
        std::fprintf(stderr, "xmrender: %s -> %s: %lld frames (%s), %s; %.1fx real time\n",
                     options.input.c_str(), output_name.c_str(), static_cast<long long>(total),
                     format_duration(total).c_str(), ending.c_str(), speed(total, wall));
    }
    return 0;
}

}  // namespace
}  // namespace xm::render

int main(int argc, char** argv) {
#if defined(SIGPIPE)
    // A closed pipe shows as a failed write, which is reported.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    return xm::render::run(argc, argv);
}
