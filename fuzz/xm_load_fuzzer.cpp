// libFuzzer entry: any bytes as a module image. What loads is played for a few
// blocks and released, so the sequencer and mixer see hostile songs too.
#include <cstddef>
#include <cstdint>

#include "loader/xm_loader.h"
#include "support/play_briefly.h"

namespace {

constexpr int kBlocksPerInput = 6;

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
    }
    return 0;
}
