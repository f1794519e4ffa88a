// Whole songs against the plain reading of the mixer's rules: one engine
// renders as playback does, another runs the same ticks block by block and
// mixes every voice one frame at a time. Every shortcut the mixer takes on
// the voices real songs make (steady runs, short loops across their turns,
// plans kept from block to block, silent voices left at rest, the wide
// loops) must give the very bits of the frame loop, in the float mix itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "player/engine.h"
#include "player/offline_render.h"
#include "support/reference_render.h"
#include "support/render_fixtures.h"

namespace xm {
namespace {

void expect_mix_as_the_rules_read(const std::vector<uint8_t>& image, int32_t rate, int32_t seconds) {
    RenderSettings settings;
    settings.rate = rate;
    OfflineRenderer renderer;
    ASSERT_TRUE(renderer.open_image(image.data(), image.size(), settings)) << renderer.error();

    test::ModulePtr module = test::load_image(image);
    ASSERT_NE(module, nullptr);
    const std::unique_ptr<Engine> engine = test::reference_engine(*module, rate);
    ASSERT_NE(engine, nullptr);

    const int32_t block_frames = engine->ring.block_frames;
    std::vector<float> want(2 * static_cast<size_t>(block_frames));
    std::vector<float> got(want.size());
    const int64_t blocks = int64_t{seconds} * rate / block_frames;
    for (int64_t b = 0; b < blocks; ++b) {
        ASSERT_TRUE(test::reference_block(*engine, want.data())) << "a voice reads outside its data";
        // Dividing by 2^15 changes no bit of the mantissa.
        for (float& value : want) value /= 32768.0f;
        ASSERT_EQ(renderer.read_float(got.data(), block_frames), block_frames);
        if (std::memcmp(want.data(), got.data(), want.size() * sizeof(float)) == 0) continue;
        size_t at = 0;
        while (std::memcmp(&want[at], &got[at], sizeof(float)) == 0) ++at;
        FAIL() << "frame " << b * block_frames + static_cast<int64_t>(at / 2)
               << (at % 2 == 0 ? " left" : " right") << ": " << got[at] << " instead of " << want[at];
    }
}

struct Song {
    std::string name;
    std::vector<uint8_t> image;
};

void PrintTo(const Song& song, std::ostream* out) { *out << song.name; }

std::vector<Song> songs() {
    std::vector<Song> all;
    for (const std::string& path : test::shared_module_paths(XM_SHARED_MODULES)) {
        all.push_back({std::filesystem::path(path).stem().string(), test::read_file(path)});
    }
    for (const std::string& path :
         test::shared_module_paths(std::string(XM_SOURCE_DIR) + "/tests/fixtures/stress")) {
        all.push_back({"stress_" + std::filesystem::path(path).stem().string(), test::read_file(path)});
    }
    all.push_back({"tarvolin", test::read_file(std::string(XM_SOURCE_DIR) + "/resources/tarvolin.xm")});
    for (test::NamedImage& fixture : test::render_fixture_images()) {
        all.push_back({fixture.name, std::move(fixture.image)});
    }
    for (Song& song : all) {
        std::replace_if(
            song.name.begin(), song.name.end(), [](char c) { return !std::isalnum(c); }, '_');
    }
    return all;
}

class RenderReference : public ::testing::TestWithParam<Song> {};

TEST_P(RenderReference, FirstHalfMinuteMixesAsTheRulesRead) {
    ASSERT_FALSE(GetParam().image.empty()) << "cannot read " << GetParam().name;
    expect_mix_as_the_rules_read(GetParam().image, 44100, 30);
}

// The ramps, ticks and increments of other rates, by the same formulas.
TEST_P(RenderReference, OtherRatesMixAsTheRulesRead) {
    ASSERT_FALSE(GetParam().image.empty()) << "cannot read " << GetParam().name;
    for (const int32_t rate : {8000, 22050, 48000, 96000, 192000}) {
        SCOPED_TRACE(rate);
        expect_mix_as_the_rules_read(GetParam().image, rate, 4);
    }
}

INSTANTIATE_TEST_SUITE_P(Songs, RenderReference, ::testing::ValuesIn(songs()),
                         [](const ::testing::TestParamInfo<Song>& info) { return info.param.name; });

// The songs above must be there: without the shared modules the check
// would pass on the writer-made songs alone.
TEST(RenderReferenceSongs, TheSharedModulesAreThere) {
    EXPECT_FALSE(test::shared_module_paths(XM_SHARED_MODULES).empty())
        << "no modules in " << XM_SHARED_MODULES;
}

}  // namespace
}  // namespace xm
