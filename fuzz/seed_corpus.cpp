// Writes the fuzzer's seed modules into a folder: small songs that between
// them use every cell coding, effect, volume-column command, envelope and
// sample form the loader and the sequencer know.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/xmwriter/xm_writer.h"

namespace {

using namespace xm;

// Builds a sawtooth between -32 and 31 whose slope depends on the seed, scaled by 900 for 16 bits
// (-28800 to 27900) or by 3 for 8 bits (-96 to 93).
XmSampleDesc make_sample(bool sixteen, XmLoop loop, int length, int seed) {
    XmSampleDesc s;
    s.sixteen_bit = sixteen;
    s.loop = loop;
    for (int i = 0; i < length; ++i) {
        int v = ((i * (7 + seed)) % 64) - 32;
        s.values.push_back(static_cast<int16_t>(sixteen ? v * 900 : v * 3));
    }
    // The loop covers the middle half: length 64 gives start 16 and length 32. The fields are
    // filled for unlooped samples too.
    s.loop_start = static_cast<uint32_t>(length / 4);
    s.loop_length = static_cast<uint32_t>(length / 2);
    s.finetune = static_cast<int8_t>(seed * 16 - 64);
    s.relative_note = static_cast<int8_t>(seed - 2);
    // The cast keeps the low byte, so seed 6 gives 300, stored as 44.
    s.panning = static_cast<uint8_t>(seed * 50);
    s.volume = static_cast<uint8_t>(40 + seed * 5);
    return s;
}

XmInstrumentDesc make_instrument(int seed) {
    XmInstrumentDesc ins;
    ins.name = "seed instrument";
    ins.samples.push_back(make_sample(false, XmLoop::kForward, 64, seed));
    ins.samples.push_back(make_sample(true, XmLoop::kPingPong, 48, seed + 1));
    // The width of the unlooped sample follows the seed's parity, so instruments with neighbouring
    // seeds cover both.
    ins.samples.push_back(make_sample(seed % 2 == 0, XmLoop::kNone, 32, seed + 2));
    // Splits the 96 notes evenly: 0 to 31 play sample 0, 32 to 63 sample 1, 64 to 95 sample 2.
    for (int n = 0; n < 96; ++n) ins.note_sample_map[n] = static_cast<uint8_t>(n / 32);
    ins.volume_envelope = {{{0, 64}, {4, 40}, {10, 50}, {20, 10}, {40, 0}}, std::nullopt, 2, 1, 3, 7};
    ins.panning_envelope = {{{0, 32}, {8, 0}, {16, 64}},   std::nullopt, 1, 0, 2,
                            static_cast<uint8_t>(seed % 8)};
    ins.vibrato_type = static_cast<uint8_t>(seed % 4);
    ins.vibrato_sweep = 4;
    ins.vibrato_depth = 6;
    ins.vibrato_rate = 10;
    ins.fadeout = static_cast<uint16_t>(256 * (seed + 1));
    return ins;
}

// Fills 32 rows from the running cell number k, so the output is the same in every run. Effect
// types advance by one per cell from first_effect and wrap after 35.
XmPatternDesc effects_pattern(uint16_t channels, int first_effect) {
    XmPatternDesc p;
    p.row_count = 32;
    for (int row = 0; row < p.row_count; ++row) {
        for (int c = 0; c < channels; ++c) {
            XmCell cell;
            int k = row * channels + c;
            if (row % 4 == 0) cell.note = static_cast<uint8_t>(24 + (k * 5) % 60);
            // 97 is the key-off note of the XM format. Row 30 is no multiple of 4, so it replaces
            // no note.
            if (row == 30) cell.note = 97;
            // Notes come every 4 rows but instruments every 8, so rows such as 4 and 12 hold notes
            // without an instrument.
            if (row % 8 == 0) cell.instrument = static_cast<uint8_t>(1 + k % 3);
            cell.effect_type = static_cast<uint8_t>((first_effect + k) % 36);
            cell.effect_param = static_cast<uint8_t>((k * 37) & 0xFF);
            // The high nibble is the sub-command, the low one a small argument: k = 20 gives 0x42.
            // Such cells lie 36 apart, so one pattern reaches at most four sub-commands; other
            // first_effect values reach others.
            if (cell.effect_type == 0x0E) cell.effect_param = static_cast<uint8_t>((k % 16) << 4 | (k % 3));
            // Stays within 0x10 to 0xFF, so the column is filled in every cell.
            cell.volume_column = static_cast<uint8_t>(0x10 + (k * 11) % 0xF0);
            p.cells.push_back(cell);
        }
    }
    return p;
}

// The folder must exist, since fopen creates none. A file that cannot be opened is skipped, and
// the remaining songs are still written.
void write(const std::string& folder, const std::string& name, const XmSong& song) {
    std::vector<uint8_t> image = write_xm(song);
    std::string path = folder + "/" + name + ".xm";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];

    XmSong minimal;
    minimal.channel_count = 1;
    minimal.orders = {0};
    minimal.patterns.resize(1);
    minimal.patterns[0].row_count = 1;
    // One channel times one row needs exactly one cell.
    minimal.patterns[0].cells = {{49, 1, 0, 0, 0}};
    minimal.instruments = {make_instrument(0)};
    write(folder, "minimal", minimal);

    for (int variant = 0; variant < 4; ++variant) {
        XmSong song;
        song.channel_count = static_cast<uint16_t>(variant == 3 ? 32 : 4 + variant * 2);
        song.flags = static_cast<uint16_t>(variant % 2 == 0 ? 1 : 0);
        song.speed = static_cast<uint16_t>(2 + variant);
        song.bpm = static_cast<uint16_t>(80 + variant * 50);
        // Order 3 names the empty pattern, which must therefore be pushed after the three effect
        // patterns.
        song.orders = {0, 1, 2, 1, 3};
        song.restart_position = 1;
        for (int p = 0; p < 3; ++p) {
            XmPatternDesc pattern = effects_pattern(song.channel_count, p * 11 + variant * 5);
            if (p == 1 && variant == 1) pattern.coding = XmCellCoding::kFull;
            song.patterns.push_back(pattern);
        }
        XmPatternDesc empty;
        empty.coding = XmCellCoding::kNoData;
        song.patterns.push_back(empty);
        // Three instruments match the numbers 1 to 3 that effects_pattern writes; the extra
        // default one in variant 2 is named by no cell.
        for (int i = 0; i < 3; ++i) song.instruments.push_back(make_instrument(i + variant));
        if (variant == 2) song.instruments.push_back(XmInstrumentDesc{});
        write(folder, "effects_" + std::to_string(variant), song);
    }

    XmSong unstored;
    unstored.channel_count = 2;
    // Only pattern 0 exists, so orders 5 and 2 point past the stored patterns.
    unstored.orders = {0, 5, 2};
    unstored.patterns.resize(1);
    unstored.patterns[0].row_count = 0;
    unstored.instruments = {make_instrument(3)};
    write(folder, "unstored_patterns", unstored);
    return 0;
}
