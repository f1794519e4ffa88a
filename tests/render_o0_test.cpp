// The optimiser must not change a single output bit: xmrender over the
// optimised library and xmrender_O0 over the unoptimised one render the same.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/render_fixtures.h"

#if !defined(XMRENDER_PATH) || !defined(XMRENDER_O0_PATH)
#error "XMRENDER_PATH and XMRENDER_O0_PATH must name the two xmrender binaries"
#endif

namespace xm::test {
namespace {

// Runs one xmrender binary through the shell and returns the bytes it wrote. The single quotes
// keep paths with spaces in one piece.
std::vector<uint8_t> render_with(const char* program, const std::string& input, const std::string& output) {
    const std::string command = std::string("'") + program + "' --quiet --frames 441000 --format raw '" +
                                input + "' '" + output + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return read_file(output);
}

TEST(OptimiserCheck, OptimisedAndUnoptimisedLibrariesRenderTheSameBytes) {
    std::vector<std::string> inputs = shared_module_paths(XM_SHARED_MODULES);
    const std::string fixture = temp_path("melody.xm");
    ASSERT_TRUE(write_file(fixture, write_xm(melody_song())));
    // The written song is always in the list, so the loop compares something even when the shared
    // folder gives no modules.
    inputs.push_back(fixture);
    for (const std::string& input : inputs) {
        const std::vector<uint8_t> optimised = render_with(XMRENDER_PATH, input, temp_path("optimised.raw"));
        const std::vector<uint8_t> unoptimised =
            render_with(XMRENDER_O0_PATH, input, temp_path("unoptimised.raw"));
        // 441000 frames * 4 bytes make 1764000. Without this check two empty outputs would compare
        // as equal.
        EXPECT_EQ(optimised.size(), 441000u * 4) << input;
        // Comparing inside EXPECT_TRUE keeps a failure from printing the contents of both buffers.
        EXPECT_TRUE(optimised == unoptimised) << std::filesystem::path(input).filename() << " differs at -O0";
    }
}

}  // namespace
}  // namespace xm::test
