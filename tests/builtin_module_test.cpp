// The built-in module, as the real loader and sequencer see it: the song the
// dialog plays must use the linear table, loop back to its restart position
// after about a minute, and exercise envelopes, instrument vibrato, both
// loop kinds and a broad set of effects.
#include "resources/builtin_module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "loader/module.h"
#include "mixer/voice_mixer.h"
#include "player/engine.h"
#include "player/offline_render.h"
#include "sequencer/song_start.h"
#include "sequencer/tick_driver.h"
#include "support/module_loading.h"
#include "tools/xmwriter/xm_writer.h"

namespace xm {
namespace {

// 64 bits wide, so that products with it match the 64-bit frame counts they are compared with.
constexpr int64_t kRate = 44100;

// Copies the bytes into a vector, the form that the loading helpers and the file comparison take.
std::vector<uint8_t> builtin_image() { return {builtin_module, builtin_module + builtin_module_size}; }

// Only a non-fatal expectation fits in a function that returns a value, so each caller asserts
// again that the module is there before it uses it.
test::ModulePtr load_builtin() {
    LoadError error{};
    test::ModulePtr module = test::load_image(builtin_image(), &error);
    EXPECT_NE(module, nullptr) << error.message;
    return module;
}

// The cells of every pattern that the song's order list names.
std::vector<PatternCell> played_cells(const Module& module) {
    // The set drops repeats, so a pattern that the order list names several times gives its cells
    // once, and a pattern that the list leaves out gives none. This way an effect counts only if
    // the song can reach its pattern.
    std::vector<PatternCell> cells;
    std::set<int> patterns;
    for (int i = 0; i < module.song_length; ++i) patterns.insert(module.order_table[i]);
    for (int p : patterns) {
        const Pattern& pattern = module.patterns[p];
        // A pattern's cells lie in one run, one for each channel in each row.
        cells.insert(cells.end(), pattern.cells, pattern.cells + pattern.row_count * module.channel_count);
    }
    return cells;
}

// Keeps the embedded array in step with the file in the source tree. The check for an empty vector
// tells a file that could not be read from one that differs.
TEST(BuiltinModule, EmbeddedBytesAreTheResourceFile) {
    std::vector<uint8_t> file = test::read_file(std::string(XM_SOURCE_DIR) + "/resources/tarvolin.xm");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(builtin_image(), file);
}

TEST(BuiltinModule, LoadsWithLinearTableAndRestartInsideTheSong) {
    test::ModulePtr module = load_builtin();
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(module->flags & kFlagLinearFrequencies);
    EXPECT_GT(module->restart_position, 0);  // the intro is not repeated
    EXPECT_LT(module->restart_position, module->song_length);
    EXPECT_GE(module->channel_count, 4);
    EXPECT_LE(module->channel_count, 32);
}

// Gathers the features over all instruments, so it is enough that some instrument has each one;
// they need not meet in a single instrument.
TEST(BuiltinModule, InstrumentsUseEnvelopesVibratoFadeoutAndBothLoopKinds) {
    test::ModulePtr module = load_builtin();
    ASSERT_NE(module, nullptr);
    bool volume_sustain = false, volume_loop = false, panning_envelope = false, vibrato = false,
         fadeout = false;
    std::set<int> loop_modes;
    for (int i = 0; i < module->instrument_count; ++i) {
        const Instrument& instrument = module->instruments[i];
        const uint8_t volume_type = instrument.volume_envelope_type;
        // Sustain and loop count only where the envelope itself is on, as the flags alone would
        // not be heard.
        volume_sustain |= (volume_type & kEnvelopeOn) && (volume_type & kEnvelopeSustain);
        volume_loop |= (volume_type & kEnvelopeOn) && (volume_type & kEnvelopeLoop);
        panning_envelope |= (instrument.panning_envelope_type & kEnvelopeOn) != 0;
        // Vibrato needs both a depth and a rate to move the pitch.
        vibrato |= instrument.vibrato_depth != 0 && instrument.vibrato_rate != 0;
        fadeout |= instrument.fadeout != 0;
        for (int s = 0; s < instrument.sample_count; ++s) loop_modes.insert(instrument.samples[s]->loop_mode);
    }
    EXPECT_TRUE(volume_sustain);
    EXPECT_TRUE(volume_loop);
    EXPECT_TRUE(panning_envelope);
    EXPECT_TRUE(vibrato);
    EXPECT_TRUE(fadeout);
    // Equality of the sets also rules out a loop mode beyond these three.
    EXPECT_EQ(loop_modes, (std::set<int>{kLoopNone, kLoopForward, kLoopPingPong}));
}

TEST(BuiltinModule, SamplesAreStoredInBothWidths) {
    // The widths live only in the file: the loader widens everything to 16 bits.
    test::ModulePtr module = load_builtin();
    ASSERT_NE(module, nullptr);
    std::vector<uint8_t> image = builtin_image();
    // Walk the file: header, patterns, then each instrument's sample headers.
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(image[at] | image[at + 1] << 8); };
    // The file stores its numbers with the low byte first; the shifts bind tighter than the or, so
    // the upper half lands in bits 16 to 31.
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    // The header size at offset 60 counts from that offset, so the patterns begin at 60 plus the
    // size.
    size_t at = 60 + u32(60);
    // Each pattern takes its own header length plus the size of its packed data, which stands 7
    // bytes into that header.
    for (uint32_t p = 0; p < u16(70); ++p) at += u32(at) + u16(at + 7);
    std::set<bool> sixteen_bit;
    for (uint32_t i = 0; i < u16(72); ++i) {
        uint32_t header = u32(at);
        uint32_t samples = u16(at + 27);
        size_t sample_at = at + header;
        // An instrument's sample headers stand together and the data of all its samples follows
        // them, so the lengths are added up first and skipped in one step afterwards.
        size_t data = 0;
        for (uint32_t s = 0; s < samples; ++s, sample_at += 40) {
            // Bit 0x10 of the type byte marks 16-bit data.
            sixteen_bit.insert((image[sample_at + 14] & 0x10) != 0);
            data += u32(sample_at);
        }
        at = sample_at + data;
    }
    // Landing exactly on the end shows that the walk read the right fields; one wrong size would
    // make it miss, and the widths gathered on the way would mean nothing.
    EXPECT_EQ(at, image.size());
    EXPECT_EQ(sixteen_bit, (std::set<bool>{false, true}));
}

// Sorts the cells into three sets: effect numbers, the high digits of the E effects' parameters,
// and the high digits of the volume column. A parameter of 0x93, for example, counts as E9x.
TEST(BuiltinModule, PlayedPatternsUseTheEffectRepertoire) {
    test::ModulePtr module = load_builtin();
    ASSERT_NE(module, nullptr);
    std::set<int> effects, extended, volume_groups;
    bool key_off_note = false, arpeggio = false;
    for (const PatternCell& cell : played_cells(*module)) {
        // Type 0 is the arpeggio only when it has a parameter; with none the cell has no effect,
        // so it is kept out of the set and tested on the next line.
        if (cell.effect_type != 0) effects.insert(cell.effect_type);
        arpeggio |= cell.effect_type == 0 && cell.effect_param != 0;
        if (cell.effect_type == 0xE) extended.insert(cell.effect_param >> 4);
        // Values below 0x10 are no volume command. A value of 0x64 falls into group 6.
        if (cell.volume_column >= 0x10) volume_groups.insert(cell.volume_column >> 4);
        key_off_note |= cell.note == kNoteKeyOff;
    }
    EXPECT_TRUE(arpeggio);
    EXPECT_TRUE(key_off_note);
    // 1-9, A-F, G (16), H (17), K (20), L (21), P (25), R (27), T (29), X (33).
    for (int effect :
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 16, 17, 20, 21, 25, 27, 29, 33}) {
        EXPECT_TRUE(effects.count(effect)) << "effect " << effect;
    }
    for (int sub : {0x1, 0x2, 0x4, 0x6, 0x7, 0x8, 0x9, 0xA, 0xB, 0xC, 0xD, 0xE}) {
        EXPECT_TRUE(extended.count(sub)) << "E" << sub << "x";
    }
    // Set volume (0x10-0x50), slides, fine slides, vibrato, panning, panning slides, tone portamento.
    for (int group : {0x1, 0x2, 0x3, 0x6, 0x7, 0x8, 0x9, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF}) {
        EXPECT_TRUE(volume_groups.count(group)) << "volume column " << group << "x";
    }
}

TEST(BuiltinModule, OnePassLastsAboutAMinuteAndReturnsToTheRestartPosition) {
    std::vector<uint8_t> block = make_block(builtin_image());
    SongPass pass{};
    LoadError error{};
    // The limit of ten minutes, 26,460,000 frames, ends the measurement of a song that does not
    // come back.
    ASSERT_TRUE(measure_song_pass(block.data(), 10 * 60 * kRate, &pass, &error)) << error.message;
    test::ModulePtr module = load_builtin();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(pass.end, PassEnd::kReturned);
    EXPECT_EQ(pass.order, module->restart_position);
    EXPECT_EQ(pass.row, 0);
    // The pass may last from 50 to 75 seconds, that is 2,205,000 to 3,307,500 frames.
    EXPECT_GE(pass.frames, 50 * kRate);
    EXPECT_LE(pass.frames, 75 * kRate);
}

// Finds the pass without measure_song_pass, so that the two tests check the same length and return
// point by separate ways.
TEST(BuiltinModule, SequencerReachesTheRestartPositionAfterTheLastOrder) {
    // Counted tick by tick through the sequencer itself: each tick lasts
    // samples_per_tick frames as it stands after the tick.
    test::ModulePtr module = load_builtin();
    ASSERT_NE(module, nullptr);
    mixer_init(process_engine.mixer, static_cast<int32_t>(kRate));
    song_start(*module, process_engine.sequencer);
    const int32_t last_order = module->song_length - 1;
    bool last_order_played = false;
    int64_t frames = 0;
    int32_t entered_order = -1, entered_row = -1;
    // The bound on ticks ends the loop even if the song never leaves its last order.
    for (int64_t ticks = 0; ticks < 1000000; ++ticks) {
        if (module->tick == 0) {
            // At tick 0 a new row is about to begin. A pending jump stands in next_order and
            // next_row, where a negative value means none; then the current position holds.
            entered_order = module->next_order >= 0 ? module->next_order : module->order_pos;
            entered_row = module->next_row >= 0 ? module->next_row : module->row;
            // Tested before the tick runs, so the first row after the return adds no frames to the
            // pass. It must also come before the flag is updated, so that entering the last order
            // is not taken for leaving it.
            if (last_order_played && entered_order != last_order) break;
            last_order_played |= entered_order == last_order;
        }
        sequencer_tick(*module);
        // Added after the tick, because the tick itself may change the tempo and with it the
        // length.
        frames += module->samples_per_tick;
    }
    EXPECT_TRUE(last_order_played);
    EXPECT_EQ(entered_order, module->restart_position);
    EXPECT_EQ(entered_row, 0);
    EXPECT_GE(frames, 50 * kRate);
    EXPECT_LE(frames, 75 * kRate);
}

TEST(BuiltinModule, RendersWithoutClipping) {
    OfflineRenderer renderer;
    std::vector<uint8_t> image = builtin_image();
    ASSERT_TRUE(renderer.open_image(image.data(), image.size())) << renderer.error();
    int peak = 0;
    int64_t loud_frames = 0;
    // 62 seconds at this rate are 2,734,200 frames, within the length range that the tests above
    // allow for a pass.
    while (renderer.frames_rendered() < 62 * kRate) {
        const int16_t* block = renderer.next_block();
        ASSERT_NE(block, nullptr);
        for (int32_t i = 0; i < renderer.frames_per_block() * 2; ++i) {
            // Widened before abs, so that -32768 gives 32768 and fails the limit below.
            int value = std::abs(static_cast<int>(block[i]));
            peak = std::max(peak, value);
            // Each side's value counts on its own, so a frame that is loud on both sides adds two.
            loud_frames += value > 1000;
        }
    }
    EXPECT_LT(peak, 32767);  // headroom left, nothing saturated
    EXPECT_GT(peak, 8000);   // and not near silence
    EXPECT_GT(loud_frames, 20 * kRate);
}

}  // namespace
}  // namespace xm
