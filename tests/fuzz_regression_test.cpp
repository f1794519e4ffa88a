// Hostile modules, and every input that fuzzing found to break the loader or
// the player, load cleanly or fail with a reason; what loads keeps the model's
// invariants and plays without touching memory it does not own (checked
// under ASan). Inputs live in tests/fixtures/fuzz/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "loader/xm_loader.h"
#include "support/model_invariants.h"
#include "support/module_loading.h"
#include "support/play_briefly.h"

namespace xm {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> fixtures() {
    std::vector<fs::path> paths;
    std::error_code ec;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(XM_SOURCE_DIR "/tests/fixtures/fuzz", ec)) {
        if (entry.is_regular_file()) paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(FuzzRegressions, EveryFoundInputLoadsAndPlaysOrFailsWithAReason) {
    std::vector<fs::path> paths = fixtures();
    if (paths.empty()) GTEST_SKIP() << "no fuzz fixtures";
    for (const fs::path& path : paths) {
        const std::string name = path.filename().string();
        std::vector<uint8_t> block = make_block(test::read_file(path.string()));
        LoadError error{};
        Module* module = load_from_memory(block.data(), &error);
        if (module == nullptr) {
            EXPECT_STRNE(error.message, "") << name;
            continue;
        }
        test::expect_model_invariants(*module, name);
        EXPECT_TRUE(test::play_briefly(module, 6)) << name;
        EXPECT_TRUE(module_free(module)) << name;
    }
}

}  // namespace
}  // namespace xm
