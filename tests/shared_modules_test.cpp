// Real modules from several trackers load, and what they hold is plausible.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "loader/xm_loader.h"
#include "support/model_invariants.h"
#include "support/module_loading.h"

namespace xm {
namespace {

namespace fs = std::filesystem;

// Collects the .xm files directly inside XM_SHARED_MODULES. A directory that can't be opened sets
// ec and yields an empty iterator instead of throwing, so the callers see an empty list and skip
// their test.
std::vector<fs::path> shared_modules() {
    std::vector<fs::path> paths;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(XM_SHARED_MODULES, ec)) {
        if (entry.path().extension() == ".xm") paths.push_back(entry.path());
    }
    // Directory iteration has no specified order; sorting keeps runs and their failure output
    // comparable.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Header facts of the known modules, read off the files' headers.
struct KnownModule {
    const char* file;
    // Each field is compared for equality except stored_patterns, which is a lower bound because
    // the loaded module may hold more pattern slots than that.
    int song_length, restart, channels, stored_patterns, instruments, flags, speed, bpm;
};
const KnownModule kKnown[] = {
    {"ballz--finalman-quickie.xm", 25, 5, 8, 11, 8, 1, 3, 120},
    {"bomberclone--mario_is_a_weenie.xm", 8, 0, 8, 8, 13, 1, 7, 112},
    {"bomberclone--slice_me_nice.xm", 35, 0, 8, 14, 17, 0, 6, 121},
    {"flobopuyo--flobopuyo_game2.xm", 11, 2, 8, 7, 3, 1, 6, 137},
    {"njam--dali.xm", 11, 0, 4, 4, 19, 0, 6, 125},
    {"pekka-kana-2--intro.xm", 7, 0, 4, 6, 8, 1, 8, 133},
    {"vodovod--walk.xm", 4, 0, 8, 3, 128, 1, 6, 125},
    {"vor--mph.xm", 14, 0, 8, 9, 7, 1, 9, 125},
};

// Applies the general bounds to each module found, and the exact header facts only to those whose
// file name is in kKnown. An extra .xm file in the directory therefore needs no table entry, but
// it must still meet the bounds.
TEST(SharedModules, EveryModuleLoadsAndHoldsAPlausibleSong) {
    std::vector<fs::path> paths = shared_modules();
    if (paths.empty()) GTEST_SKIP() << "no modules in " << XM_SHARED_MODULES;
    for (const fs::path& path : paths) {
        const std::string name = path.filename().string();
        LoadError error{};
        test::ModulePtr module = test::load_image(test::read_file(path.string()), &error);
        // Has to be an ASSERT: the module is dereferenced right below, and a failed load ends the
        // whole test with the loader's message.
        ASSERT_TRUE(module) << name << ": " << error.message;
        const Module& m = *module;
        EXPECT_GE(m.song_length, 1) << name;
        EXPECT_GE(m.channel_count, 1) << name;
        EXPECT_LE(m.channel_count, 32) << name;
        EXPECT_GE(m.default_speed, 1) << name;
        EXPECT_GE(m.default_bpm, 32) << name;
        int samples_with_data = 0;
        for (int i = 0; i < m.instrument_count; ++i) {
            for (int s = 0; s < m.instruments[i].sample_count; ++s) {
                // The comparison adds 1 for each sample with a nonzero length. Empty samples are
                // allowed, as long as the module has at least one with data.
                samples_with_data += m.instruments[i].samples[s]->length != 0;
            }
        }
        EXPECT_GE(samples_with_data, 1) << name;
        test::expect_model_invariants(m, name);
        for (int p = 0; p < m.pattern_slot_count; ++p) EXPECT_LE(m.patterns[p].row_count, 256) << name;
        for (int i = 0; i < m.instrument_count; ++i) {
            for (int s = 0; s < m.instruments[i].sample_count; ++s) {
                EXPECT_LE(m.instruments[i].samples[s]->volume, 64) << name;
            }
        }
        for (const KnownModule& known : kKnown) {
            // A listed module that is absent from the directory is not reported, since the table
            // is only searched by the names that were found.
            if (name != known.file) continue;
            EXPECT_EQ(m.song_length, known.song_length) << name;
            EXPECT_EQ(m.restart_position, known.restart) << name;
            EXPECT_EQ(m.channel_count, known.channels) << name;
            EXPECT_GE(m.pattern_slot_count, known.stored_patterns) << name;
            EXPECT_EQ(m.instrument_count, known.instruments) << name;
            EXPECT_EQ(m.flags, known.flags) << name;
            EXPECT_EQ(m.default_speed, known.speed) << name;
            EXPECT_EQ(m.default_bpm, known.bpm) << name;
        }
    }
}

// Keeps a first module alive while the same file is loaded and freed 20 more times, so each round
// allocates and releases beside a live module. The pattern slot count and the first instrument's
// sample count stand in for the whole song.
TEST(SharedModules, LoadingAndFreeingAgainAndAgainGivesTheSameSong) {
    std::vector<fs::path> paths = shared_modules();
    if (paths.empty()) GTEST_SKIP() << "no modules in " << XM_SHARED_MODULES;
    for (const fs::path& path : paths) {
        // One block serves all 21 loads of a file, so a load that altered these bytes could upset
        // the ones after it. It is declared outside the loop and outlives each module made from
        // it.
        std::vector<uint8_t> block = make_block(test::read_file(path.string()));
        Module* first = load_from_memory(block.data());
        ASSERT_NE(first, nullptr) << path;
        for (int round = 0; round < 20; ++round) {
            Module* again = load_from_memory(block.data());
            ASSERT_NE(again, nullptr) << path;
            EXPECT_EQ(again->pattern_slot_count, first->pattern_slot_count);
            EXPECT_EQ(again->instruments[0].sample_count, first->instruments[0].sample_count);
            EXPECT_TRUE(module_free(again));
        }
        EXPECT_TRUE(module_free(first));
    }
}

}  // namespace
}  // namespace xm
