// libFuzzer entry: any bytes as a module image. What loads is played for a few
// blocks and released, so the sequencer and mixer see hostile songs too; the
// engine then renders it at a rate the bytes choose and must give, after a
// seek, the very frames of the uninterrupted render.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "loader/xm_loader.h"
#include "player/offline_render.h"
#include "support/play_briefly.h"

namespace {

constexpr int kBlocksPerInput = 6;
constexpr int32_t kEngineFrames = 20000;

void check_seek(const uint8_t* data, size_t size) {
    xm::RenderSettings settings;
    const uint8_t choice = data[size - 1];
    const int32_t rates[] = {8000, 22050, 44100, 48000};
    settings.rate = rates[choice & 3];
    settings.muted_channels = choice & 4 ? 0x5u : 0u;
    xm::OfflineRenderer renderer;
    if (!renderer.open_image(data, size, settings)) return;
    std::vector<int16_t> straight(2 * kEngineFrames);
    const int32_t got = renderer.read(straight.data(), kEngineFrames);
    const int32_t from = static_cast<int32_t>((choice >> 3) * 613 % kEngineFrames);
    if (got != kEngineFrames || !renderer.seek_frame(from)) std::abort();
    std::vector<int16_t> again(2 * static_cast<size_t>(kEngineFrames - from));
    if (renderer.read(again.data(), kEngineFrames - from) != kEngineFrames - from) std::abort();
    if (std::memcmp(again.data(), straight.data() + 2 * from, again.size() * sizeof(int16_t)) != 0)
        std::abort();
    renderer.position();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Tiny inputs that declare huge patterns or samples only measure calloc;
    // a limit in proportion to the input keeps each run fast.
    xm::load_memory_limit = (uint64_t{4} << 20) + uint64_t{256} * size;
    xm::LoadError error{};
    // Read where it lies, so a read past the input is one past libFuzzer's
    // own buffer, which AddressSanitizer sees.
    xm::Module* module = xm::load_from_image(data, size, &error);
    if (module != nullptr) {
        xm::test::play_briefly(module, kBlocksPerInput);
        xm::module_free(module);
        check_seek(data, size);
    }
    return 0;
}
