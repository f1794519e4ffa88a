// xmplay: plays a module through player_play and stops it through
// player_stop on q, Enter, the end of input, SIGINT, SIGTERM or a time limit.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "loader/xm_loader.h"
#include "platform/posix/wave_device_choice.h"
#include "player/block_renderer.h"
#include "player/output_device.h"
#include "player/player.h"
#include "resources/builtin_module.h"
#include "tools/terminal/terminal.h"
#include "tools/xmplay/options.h"
#include "tools/xmwriter/xm_writer.h"

namespace {

using namespace xm;
using namespace xm::xmplay;

bool read_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) error = "read error";
    return !failed;
}

// The song name stands in bytes 17 to 36 of an XM image.
std::string module_name(const std::vector<uint8_t>& image) {
    std::string name;
    for (size_t i = 17; i < 37 && i < image.size(); ++i) {
        const uint8_t c = image[i];
        name += (c >= 32 && c < 127) ? static_cast<char>(c) : ' ';
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

// True when the user asked to stop: q, Enter, or the end of input.
bool input_says_stop(int timeout_ms) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&input, 1, timeout_ms);
    if (ready <= 0) return false;
    char key = 0;
    const ssize_t got = read(STDIN_FILENO, &key, 1);
    if (got == 0) return true;
    if (got < 0) return errno != EINTR && errno != EAGAIN;
    return key == 'q' || key == 'Q' || key == '\n' || key == '\r';
}

void show_status(Module& song, const std::string& name, double elapsed, bool terminal) {
    // The mixer thread publishes where it has rendered to after every block.
    const uint32_t position = process_engine.rendered_position.load(std::memory_order_relaxed);
    const int32_t order = static_cast<int32_t>(position >> 16);
    const int32_t row = static_cast<int32_t>(position & 0xFFFF);
    const int minutes = static_cast<int>(elapsed / 60);
    const double seconds = elapsed - minutes * 60;
    std::printf("%sorder %3d/%-3d row %2d  %d:%04.1f  %s%s", terminal ? "\r" : "", order, song.song_length,
                row, minutes, seconds, name.c_str(), terminal ? "   " : "\n");
    std::fflush(stdout);
}

const char* device_name(WaveDeviceKind kind) { return kind == WaveDeviceKind::null ? "null" : "alsa"; }

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parse_options(argc, argv, options, error)) {
        std::fprintf(stderr, "xmplay: %s\n%s", error.c_str(), usage_text());
        return 2;
    }
    if (options.help) {
        std::fputs(usage_text(), stdout);
        return 0;
    }

    std::vector<uint8_t> image;
    if (options.file.empty()) {
        image.assign(builtin_module, builtin_module + builtin_module_size);
    } else if (!read_file(options.file, image, error)) {
        std::fprintf(stderr, "xmplay: cannot read %s: %s\n", options.file.c_str(), error.c_str());
        return 1;
    }
    const std::string shown = options.file.empty() ? "the built-in module" : options.file;
    const std::vector<uint8_t> block = make_block(image);

    wave_select_device(options.device);
    wave_set_capture_path(options.capture_path.c_str());
    install_stop_signals();

    Module* song = player_play(block.data());
    if (song == nullptr) {
        if (process_engine.output_device == nullptr) {
            std::fprintf(stderr, "xmplay: cannot open the %s device: %s\n", device_name(options.device),
                         wave_last_error());
        } else {
            LoadError load_error{};
            module_free(load_from_memory(block.data(), &load_error));
            std::fprintf(stderr, "xmplay: cannot load %s: %s\n", shown.c_str(), load_error.message);
        }
        player_stop();
        return 1;
    }

    const std::string name = module_name(image);
    const bool terminal = isatty(STDOUT_FILENO) != 0;
    const auto start = std::chrono::steady_clock::now();
    auto last_status = start - std::chrono::seconds(1);
    {
        RawKeys keys;
        while (!stop_signalled()) {
            const auto now = std::chrono::steady_clock::now();
            const double elapsed = std::chrono::duration<double>(now - start).count();
            if (options.seconds > 0 && elapsed >= options.seconds) break;
            if (now - last_status >= std::chrono::milliseconds(terminal ? 100 : 1000)) {
                show_status(*song, name, elapsed, terminal);
                last_status = now;
            }
            if (input_says_stop(50)) break;
        }
    }
    player_stop();
    if (terminal) std::printf("\n");
    return 0;
}
