// libFuzzer entry: any bytes as a module image. What loads is played for a few
// blocks and released, so the sequencer and mixer see hostile songs too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "loader/xm_loader.h"
#include "support/play_briefly.h"

namespace {

constexpr int kBlocksPerInput = 6;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    std::vector<uint8_t> block(4 + size);
    for (int i = 0; i < 4; ++i) block[i] = static_cast<uint8_t>(size >> (8 * i));
    if (size != 0) std::memcpy(block.data() + 4, data, size);
    // Tiny inputs that declare huge patterns or samples only measure calloc;
    // a limit in proportion to the input keeps each run fast.
    xm::load_memory_limit = (uint64_t{4} << 20) + uint64_t{256} * size;
    xm::LoadError error{};
    xm::Module* module = xm::load_from_memory(block.data(), &error);
    if (module != nullptr) {
        xm::test::play_briefly(module, kBlocksPerInput);
        xm::module_free(module);
    }
    return 0;
}
