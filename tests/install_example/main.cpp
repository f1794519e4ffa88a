// render_example IN.xm OUT.raw FRAMES: renders the first FRAMES frames of a
// module offline to raw 16-bit stereo PCM, using only the installed package.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "player/offline_render.h"
#include "player/player.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: render_example IN.xm OUT.raw FRAMES\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) return 1;
    std::vector<unsigned char> image;
    unsigned char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof(buffer), in)) > 0;)
        image.insert(image.end(), buffer, buffer + got);
    std::fclose(in);

    // Playing instead: Module* song = xm::player_play(block); ... xm::player_stop();
    void (*stop)() = &xm::player_stop;
    if (stop == nullptr) return 1;

    xm::OfflineRenderer renderer;
    if (!renderer.open_image(image.data(), image.size())) {
        std::fprintf(stderr, "render_example: %s: %s\n", argv[1], renderer.error());
        return 1;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) return 1;
    long long left = std::atoll(argv[3]);
    while (left > 0) {
        const int16_t* pcm = renderer.next_block();
        const long long frames = left < renderer.frames_per_block() ? left : renderer.frames_per_block();
        if (std::fwrite(pcm, 4, static_cast<size_t>(frames), out) != static_cast<size_t>(frames)) return 1;
        left -= frames;
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
