// Golden hashes of rendered songs: any change of a single output bit in the
// first ten seconds of a song shows here. scripts/update-golden records them
// anew, on purpose only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/render_fixtures.h"
#include "support/sha256.h"

namespace xm::test {
namespace {

// Ten seconds at 44100 Hz only; at other rates the frame count stays and the duration changes.
constexpr int64_t kGoldenFrames = 441000;  // 10 s
constexpr const char* kNotRecorded = "NOT RECORDED";
const std::string kHashFile = std::string(XM_SOURCE_DIR) + "/tests/golden/hashes.txt";
const std::string kStressFolder = std::string(XM_SOURCE_DIR) + "/tests/fixtures/stress";

// `recorded` tells a usable hash file from one that is absent, holds only comments or blank lines,
// or carries the kNotRecorded marker.
struct Hashes {
    bool recorded = false;
    std::map<std::string, std::string> by_name;
};

// A file that cannot be opened yields no lines and so returns with `recorded` false, without an
// error of its own.
Hashes read_hashes(const std::string& path) {
    Hashes hashes;
    std::ifstream in(path);
    std::string line;
    bool any_line = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        any_line = true;
        // The marker counts wherever it stands: entries read before it are dropped as well.
        if (line == kNotRecorded) return Hashes{};
        std::istringstream fields(line);
        std::string name, hash;
        // A line with fewer than two fields adds no entry, and a repeated name keeps its last
        // hash.
        if (fields >> name >> hash) hashes.by_name[name] = hash;
    }
    hashes.recorded = any_line;
    return hashes;
}

std::string pcm_hash(const std::vector<uint8_t>& image, int32_t rate = 44100) {
    const std::vector<int16_t> pcm = render_pcm(image, kGoldenFrames, rate);
    // Two samples per frame, so 882000 are expected. Anything else gives this text in place of a
    // hash, which cannot equal a real SHA-256, so the song is reported by name instead of stopping
    // the run.
    if (pcm.size() != static_cast<size_t>(kGoldenFrames) * 2) return "does-not-load";
    std::vector<uint8_t> bytes;
    bytes.reserve(pcm.size() * 2);
    for (int16_t value : pcm) {
        // Written out low byte first by hand, so the hash does not depend on the byte order of the
        // machine.
        bytes.push_back(static_cast<uint8_t>(value & 0xFF));
        bytes.push_back(static_cast<uint8_t>((static_cast<uint16_t>(value) >> 8) & 0xFF));
    }
    return sha256_hex(bytes.data(), bytes.size());
}

// Name and hash of every song there is to render here.
std::vector<std::pair<std::string, std::string>> actual_hashes() {
    std::vector<std::pair<std::string, std::string>> actual;
    for (const std::string& path : shared_module_paths(XM_SHARED_MODULES)) {
        actual.emplace_back(std::filesystem::path(path).filename().string(), pcm_hash(read_file(path)));
    }
    for (const NamedImage& fixture : render_fixture_images()) {
        actual.emplace_back(fixture.name, pcm_hash(fixture.image));
        // Other output rates, by the same formulas: the same frame count.
        for (const int32_t rate : {22050, 48000}) {
            actual.emplace_back(fixture.name + "@" + std::to_string(rate), pcm_hash(fixture.image, rate));
        }
    }
    for (const std::string& path : shared_module_paths(kStressFolder)) {
        actual.emplace_back("stress:" + std::filesystem::path(path).filename().string(),
                            pcm_hash(read_file(path)));
    }
    return actual;
}

std::string listing(const std::vector<std::pair<std::string, std::string>>& hashes) {
    std::string text;
    for (const auto& [name, hash] : hashes) text += name + " " + hash + "\n";
    return text;
}

// Renders everything first, then either writes the listing or compares it. The comparison runs
// both ways: recorded songs must have been rendered, and rendered songs must have been recorded.
TEST(GoldenHashes, FirstTenSecondsMatchTheRecordedHashes) {
    const auto actual = actual_hashes();
    // The variable holds the path to write to; unset or empty means compare. In update mode
    // nothing is compared.
    if (const char* update = std::getenv("XM_GOLDEN_UPDATE"); update != nullptr && *update != '\0') {
        std::ofstream out(update);
        out << "# SHA-256 of the first 441000 frames (10 s) of each song's PCM, s16le stereo,\n"
               "# left first. Shared modules by file name, writer-made songs as fixture:NAME,\n"
               "# the songs of tests/fixtures/stress as stress:FILE.\n"
               "# Record anew with scripts/update-golden, only for an intended change.\n"
            << listing(actual);
        ASSERT_TRUE(static_cast<bool>(out)) << "cannot write " << update;
        return;
    }
    const Hashes recorded = read_hashes(kHashFile);
    // Fatal, since there is nothing to compare with. The message carries the full listing, in the
    // same "name hash" form that read_hashes parses.
    ASSERT_TRUE(recorded.recorded) << "golden hashes not recorded in " << kHashFile
                                   << "; the actual hashes are:\n"
                                   << listing(actual);
    // A recorded song that is not there to render fails too: a checkout
    // without the shared modules must not pass with their hashes unchecked.
    for (const auto& [name, hash] : recorded.by_name) {
        const bool rendered =
            std::any_of(actual.begin(), actual.end(), [&](const auto& entry) { return entry.first == name; });
        if (!rendered) ADD_FAILURE() << name << ": recorded, but no such song was found to render";
    }
    for (const auto& [name, hash] : actual) {
        const auto found = recorded.by_name.find(name);
        if (found == recorded.by_name.end()) {
            // Does not stop the test, so one run reports all the songs that differ or lack a hash.
            ADD_FAILURE() << name << ": no recorded hash; actual " << hash;
        } else {
            EXPECT_EQ(hash, found->second) << name << " renders differently";
        }
    }
}

}  // namespace
}  // namespace xm::test
