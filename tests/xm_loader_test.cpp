/*
 * Builds XM module images as bytes, loads them, and compares the stored fields, the failure
 * reasons and the notes about cut images with values worked out by hand. Images are laid down raw
 * through Bytes or come from write_xm, and the writer is itself held to an image written by hand,
 * so tests that use it rest on known bytes. Later tests load one image by several routes
 * (length-prefixed block, bare memory, a source read through a small window) and require the same
 * module and the same texts. The decoder switches and the memory limit are globals shared with the
 * loader, so tests that change them do it through scope objects that set them again on the way
 * out.
 */
#include "loader/xm_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "loader/loader_internals.h"
#include "sequencer/tick_driver.h"
#include "support/module_loading.h"

namespace xm {
namespace {

// One of the loader's decoder switches set for a scope, and on again at its
// end, also when an assertion leaves early. Where the processor lacks the
// wide decoder, "on" takes the portable one: the expected values, derived
// by hand, still hold it to the format.
class LoaderSwitch {
  public:
    // Holds a reference to the flag itself, so the loader sees the new value at once and the flag
    // must outlive this object.
    LoaderSwitch(bool& flag, bool on) : flag_(flag) { flag_ = on; }
    // The resting state is taken to be true: no earlier value is saved. Two switches on the same
    // flag must therefore not be nested, because the end of the inner one would turn the flag on
    // for the rest of the outer scope.
    ~LoaderSwitch() { flag_ = true; }
    // A copy would turn the flag on when it ends, while the first object still counts on its
    // setting, so copying is ruled out.
    LoaderSwitch(const LoaderSwitch&) = delete;
    LoaderSwitch& operator=(const LoaderSwitch&) = delete;

  private:
    bool& flag_;
};

using test::Bytes;
using test::load_failure;
using test::load_image;
using test::load_song;
using test::minimal_song;
using test::ModulePtr;
using test::one_sample_instrument;

// The first 60 bytes of an image, written by hand.
Bytes& file_start(Bytes& b) {
    // The pieces add up to 17 + 20 + 1 + 20 + 2 = 60 bytes, which puts the next field written, the
    // header size, at offset 60. The tests that patch or cut images count from there.
    return b.text("Extended Module: ", 17).text("hand made", 20).u8(0x1A).text("by hand", 20).u16(0x0104);
}

// The 276 header bytes from offset 60, orders zero-padded to 256.
Bytes& header_fields(Bytes& b, uint16_t song_length, uint16_t restart, uint16_t channels, uint16_t patterns,
                     uint16_t instruments, std::vector<uint8_t> orders = {0}) {
    // The size field counts itself: 4 bytes of size, eight 16-bit fields and 256 orders make 4 +
    // 16 + 256 = 276, so the first pattern record lands at 60 + 276 = 336.
    b.u32(276).u16(song_length).u16(restart).u16(channels).u16(patterns).u16(instruments);
    // These are the flags, the speed and the BPM, in that order; the header test expects 1, 6 and
    // 125 back.
    b.u16(1).u16(6).u16(125);
    // The orders came in by value, so padding them leaves the caller's list alone. A list longer
    // than 256 would be cut here, which keeps the header at its declared size in either case.
    orders.resize(256, 0);
    for (uint8_t o : orders) b.u8(o);
    return b;
}

// A header for `channels` channels and P patterns, then the given pattern
// records written as raw bytes; no instruments.
std::vector<uint8_t> image_with_raw_patterns(uint16_t channels, uint16_t pattern_count,
                                             const std::vector<uint8_t>& records) {
    // The song has one order, pattern 0, so with at least one declared pattern the loader has no
    // reason to add slots beyond the stored ones. The records go in untouched, which lets a test
    // give sizes and cells that do not agree with each other.
    Bytes b;
    file_start(b);
    header_fields(b, 1, 0, channels, pattern_count, 0);
    std::vector<uint8_t> image = b.data();
    image.insert(image.end(), records.begin(), records.end());
    return image;
}

// Writes 4 + 1 + 2 + 2 = 9 bytes, the value its own size field gives. The packed size is whatever
// the caller says and is not checked against the cells that follow. Returning the Bytes lets the
// caller chain the cells directly behind the header.
Bytes& pattern_header(Bytes& b, uint16_t rows, uint16_t packed_size) {
    return b.u32(9).u8(0).u16(rows).u16(packed_size);
}

// Compares field by field with EXPECT, so one bad cell reports each field that differs, and
// `where` tells which cell it was.
void expect_cell(const PatternCell& cell, PatternCell expected, const std::string& where) {
    EXPECT_EQ(cell.note, expected.note) << where;
    EXPECT_EQ(cell.instrument, expected.instrument) << where;
    EXPECT_EQ(cell.volume_column, expected.volume_column) << where;
    EXPECT_EQ(cell.effect_type, expected.effect_type) << where;
    EXPECT_EQ(cell.effect_param, expected.effect_param) << where;
}

// Looks at the cells as plain bytes, so a stray value in whatever field is found. The caller must
// pass the channel count the module was loaded with, since a larger one would read past the cells.
// A pattern of zero rows would pass without a look, which is why the tests check row_count as
// well.
bool all_cells_empty(const Pattern& pattern, int channels) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pattern.cells);
    for (size_t i = 0; i < static_cast<size_t>(pattern.row_count) * channels * sizeof(PatternCell); ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// ---------------------------------------------------------------- the block

TEST(XmLoaderBlock, AnyWrongByteOfTheMagicYieldsNoModule) {
    // The untouched image has to load first; otherwise a fault elsewhere in it could make the loop
    // below pass for the wrong reason.
    std::vector<uint8_t> image = write_xm(minimal_song());
    ASSERT_EQ(load_failure(image), "loaded");
    for (size_t i = 0; i < 17; ++i) {
        std::vector<uint8_t> broken = image;
        // An XOR with a value other than zero changes the byte whatever it was. 0x20 turns a
        // letter into its other case ('E' to 'e'), so a comparison that ignores case would fail
        // here, and it turns the closing space, the 17th byte, into 0.
        broken[i] ^= 0x20;
        EXPECT_EQ(load_failure(broken), "not an XM module") << "byte " << i;
    }
}

// An image shorter than 17 bytes is judged by the bytes it has. "Extended M" agrees with the magic
// in all 10, so the reason is the cut; "Extra" differs at its fourth byte, so it is no XM module
// however it might go on. The one-byte case also fixes the singular "1 byte" in the text.
TEST(XmLoaderBlock, AnImageShorterThanTheMagicIsACutModuleOnlyWhenItStartsLikeOne) {
    struct Case {
        std::string image;
        const char* result;
    };
    const Case cases[] = {
        {"E", "the module ends after 1 byte, inside its header"},
        {"Extended M", "the module ends after 10 bytes, inside its header"},
        {"Extended Module:", "the module ends after 16 bytes, inside its header"},
        {"Extra", "not an XM module"},
        {"MZ", "not an XM module"},
    };
    for (const Case& c : cases) {
        // Copying from begin to end leaves out the string's terminating zero, so "E" becomes an
        // image of exactly one byte.
        EXPECT_EQ(load_failure(std::vector<uint8_t>(c.image.begin(), c.image.end())), c.result) << c.image;
    }
}

TEST(XmLoaderBlock, EmptyOrMissingBlocksYieldNoModuleWithAReason) {
    // The first four bytes are the length prefix, here 0, and the bytes behind it begin like the
    // magic. A loader that looked past the prefix would report a cut header instead of an empty
    // module.
    LoadError error{};
    const uint8_t empty_block[8] = {0, 0, 0, 0, 'E', 'x', 't', 'e'};
    EXPECT_EQ(load_from_memory(empty_block, &error), nullptr);
    EXPECT_STREQ(error.message, "the module is empty (0 bytes)");
    EXPECT_EQ(load_from_memory(nullptr, &error), nullptr);
    EXPECT_STREQ(error.message, "no module block given");
    // The error argument may be left out, so a failing load must cope with having nowhere to put
    // its reason.
    EXPECT_EQ(load_from_memory(nullptr), nullptr);
}

TEST(XmLoaderBlock, ASuccessfulLoadClearsTheReason) {
    // A caller may use one LoadError for several loads, so success has to write an empty text over
    // the old one; leaving the field alone would make a good load look like a failed one.
    LoadError error{};
    std::strcpy(error.message, "stale");
    ModulePtr module = load_song(minimal_song(), &error);
    ASSERT_TRUE(module);
    EXPECT_STREQ(error.message, "");
}

TEST(XmLoaderBlock, TheBlockLengthBoundsTheImage) {
    // The length prefix says 16 bytes, so the magic is cut even though the
    // buffer goes on.
    std::vector<uint8_t> block = make_block(write_xm(minimal_song()));
    // The prefix is a 32-bit number with its low byte first, so 16, 0, 0, 0 reads as 16, one byte
    // fewer than the magic has.
    block[0] = 16;
    block[1] = block[2] = block[3] = 0;
    LoadError error{};
    EXPECT_EQ(load_from_memory(block.data(), &error), nullptr);
    EXPECT_STREQ(error.message, "the module ends after 16 bytes, inside its header");
}

TEST(XmLoaderBlock, ModuleFreeGivenNoModuleReturnsFalse) { EXPECT_FALSE(module_free(nullptr)); }

// ------------------------------------------------- a module written by hand

// Two channels, one pattern of two rows, one instrument with one looping
// 8-bit sample. The writer must produce exactly these bytes too.
std::vector<uint8_t> hand_made_module() {
    // Offsets for reading a failed byte comparison: the header runs from 60 to 336, the pattern
    // header to 345, its cells to 357, the instrument header to 620, the sample header to 660, and
    // three data bytes end the image at 663.
    Bytes b;
    file_start(b);
    header_fields(b, 2, 1, 2, 1, 1, {0, 0});
    // The packed size 12 is the sum of the four cells below: 3 + 5 + 1 + 3 bytes.
    pattern_header(b, 2, 12);
    b.raw({0x83, 0x31, 0x02});              // note 49, instrument 2
    b.raw({0x31, 0x02, 0x40, 0x0C, 0x20});  // the full form
    b.raw({0x80});                          // empty
    b.raw({0x83, 0x61, 0x81});              // key-off, instrument 129
    // Instrument: header size 263, one sample.
    b.u32(263).text("piano", 22).u8(0).u16(1);
    // This is the length of one sample header, matching the 40 bytes written further down.
    b.u32(40);
    // The upper 48 notes name sample 3 although the instrument has one sample. The loader keeps
    // the map as stored, and the test for the instrument's fields relies on that.
    for (int note = 0; note < 96; ++note) b.u8(note < 48 ? 0 : 3);
    // Each envelope has room for 12 points of 4 bytes, 48 bytes in all, so two points need 40
    // zeros behind them and the single panning point needs 44.
    b.u16(0).u16(64).u16(10).u16(32).zeros(40);  // volume envelope: 2 points
    b.u16(0).u16(32).zeros(44);                  // panning envelope: 1 point
    // The order is volume count 2, panning count 1, then sustain point, loop start and loop end
    // for volume (1, 0, 1) and the same three for panning (0, 0, 0).
    b.raw({2, 1, 1, 0, 1, 0, 0, 0});             // counts, sustain, loops
    b.raw({7, 1});                               // types
    b.raw({1, 2, 3, 4});                         // vibrato type, sweep, depth, rate
    b.u16(256);                                  // fadeout
    // The fields so far take 4 + 22 + 1 + 2 + 4 + 96 + 48 + 48 + 8 + 2 + 4 + 2 = 241 bytes. The
    // padding fills the header up to its declared 263, because the sample header is looked for at
    // the instrument's start plus that size.
    b.zeros(263 - 241);
    // Sample header: 3 bytes, forward loop from 1 for 2.
    b.u32(3).u32(1).u32(2).u8(48).u8(0xF0).u8(0x01).u8(200).u8(0xF4).u8(0).text("grand", 22);
    // These are differences, not values: 5, then 5 + 3 = 8, then 8 - 2 = 6 with 0xFE read as -2.
    // The loader stores them times 256, as 1280, 2048 and 1536.
    b.raw({5, 3, 0xFE});
    return b.data();
}

// Describes the same module as hand_made_module in the writer's terms. Cells carry the numbers of
// the file, before the loader maps them, and sample values are the decoded ones, which the writer
// has to turn into differences. A change to one of the two functions needs the matching change in
// the other.
XmSong hand_made_song_description() {
    XmSong song;
    song.name = "hand made";
    song.tracker_name = "by hand";
    song.channel_count = 2;
    song.restart_position = 1;
    song.orders = {0, 0};
    XmPatternDesc pattern;
    pattern.row_count = 2;
    // Cells go row by row, with the channels side by side inside a row. The writer must pick the
    // codings of the hand-written bytes: packed for the first, full for the one with five fields,
    // the single byte 0x80 for the empty one, and packed again. Key-off 97 and instrument 129 must
    // reach the file unchanged.
    pattern.cells = {{49, 2, 0, 0, 0}, {49, 2, 0x40, 0x0C, 0x20}, {}, {97, 129, 0, 0, 0}};
    song.patterns.push_back(pattern);
    XmSampleDesc sample;
    sample.name = "grand";
    sample.values = {5, 8, 6};
    sample.loop = XmLoop::kForward;
    sample.loop_start = 1;
    sample.loop_length = 2;
    sample.volume = 48;
    sample.finetune = -16;
    sample.panning = 200;
    sample.relative_note = -12;
    XmInstrumentDesc instrument = one_sample_instrument(sample);
    instrument.name = "piano";
    for (int note = 48; note < 96; ++note) instrument.note_sample_map[note] = 3;
    // After the points come an optional count for the file, the sustain point, loop start, loop
    // end and type. Without a count the writer stores the number of points, here 2 and, for
    // panning, 1.
    instrument.volume_envelope = {{{0, 64}, {10, 32}}, std::nullopt, 1, 0, 1, 7};
    instrument.panning_envelope = {{{0, 32}}, std::nullopt, 0, 0, 0, 1};
    instrument.vibrato_type = 1;
    instrument.vibrato_sweep = 2;
    instrument.vibrato_depth = 3;
    instrument.vibrato_rate = 4;
    instrument.fadeout = 256;
    song.instruments.push_back(instrument);
    return song;
}

// Holds the writer to bytes put together without it, so that a mistake made alike in writer and
// loader cannot cancel out in the tests that use both. The sizes are compared first because the
// loop indexes both vectors with one counter.
TEST(XmWriter, WritesTheSameBytesAsAModuleWrittenByHand) {
    std::vector<uint8_t> written = write_xm(hand_made_song_description());
    std::vector<uint8_t> expected = hand_made_module();
    ASSERT_EQ(written.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // The casts make a failure print numbers instead of characters. ASSERT stops at the first
        // difference, since one misplaced field would shift the bytes after it and bury the cause.
        ASSERT_EQ(int(written[i]), int(expected[i])) << "first difference at offset " << i;
    }
}

TEST(XmLoaderHandMade, HeaderFieldsAndOrderTable) {
    ModulePtr module = load_image(hand_made_module());
    ASSERT_TRUE(module);
    EXPECT_EQ(module->song_length, 2);
    EXPECT_EQ(module->restart_position, 1);
    EXPECT_EQ(module->channel_count, 2);
    EXPECT_EQ(module->instrument_count, 1);
    EXPECT_EQ(module->flags, 1);
    EXPECT_EQ(module->default_speed, 6);
    EXPECT_EQ(module->default_bpm, 125);
    // The count is the highest pattern number in the song's orders plus one; both orders name
    // pattern 0, so it is 1.
    EXPECT_EQ(module->referenced_pattern_count, 1);
    EXPECT_EQ(module->pattern_slot_count, 1);
    // The file has no field for the global volume or the tick callback: the loader has to fill in
    // both itself for the module to be ready to play.
    EXPECT_EQ(module->initial_global_volume, 64);
    EXPECT_EQ(module->tick_callback, &sequencer_tick);
}

TEST(XmLoaderHandMade, CellsOfBothCodings) {
    ModulePtr module = load_image(hand_made_module());
    ASSERT_TRUE(module);
    const Pattern& pattern = module->patterns[0];
    ASSERT_EQ(pattern.row_count, 2);
    expect_cell(pattern.cells[0], {49, 2, 0, 0, 0}, "row 0 channel 0");
    expect_cell(pattern.cells[1], {49, 2, 0x40, 0x0C, 0x20}, "row 0 channel 1");
    expect_cell(pattern.cells[2], {0, 0, 0, 0, 0}, "row 1 channel 0");
    // The file holds 97 and 129 here. Key-off is stored as 255 and an instrument above 128 as 0,
    // so a wrong result points at the mapping and not at the decoding of the cell.
    expect_cell(pattern.cells[3], {255, 0, 0, 0, 0}, "row 1 channel 1");
}

TEST(XmLoaderHandMade, InstrumentFields) {
    ModulePtr module = load_image(hand_made_module());
    ASSERT_TRUE(module);
    const Instrument& ins = module->instruments[0];
    EXPECT_EQ(ins.sample_count, 1);
    EXPECT_EQ(ins.note_sample_map[0], 0);
    EXPECT_EQ(ins.note_sample_map[47], 0);
    EXPECT_EQ(ins.note_sample_map[48], 3);
    EXPECT_EQ(ins.note_sample_map[95], 3);
    EXPECT_EQ(ins.volume_envelope[0].tick, 0);
    EXPECT_EQ(ins.volume_envelope[0].value, 64);
    EXPECT_EQ(ins.volume_envelope[1].tick, 10);
    EXPECT_EQ(ins.volume_envelope[1].value, 32);
    EXPECT_EQ(ins.panning_envelope[0].value, 32);
    EXPECT_EQ(ins.volume_point_count, 2);
    EXPECT_EQ(ins.panning_point_count, 1);
    EXPECT_EQ(ins.volume_sustain_point, 1);
    EXPECT_EQ(ins.volume_loop_start, 0);
    EXPECT_EQ(ins.volume_loop_end, 1);
    EXPECT_EQ(ins.volume_envelope_type, 7);
    EXPECT_EQ(ins.panning_envelope_type, 0) << "one point: the envelope is off";
    EXPECT_EQ(ins.vibrato_type, 1);
    EXPECT_EQ(ins.vibrato_sweep, 2);
    EXPECT_EQ(ins.vibrato_depth, 3);
    EXPECT_EQ(ins.vibrato_rate, 4);
    // The file says 256; the loader stores twice the fadeout.
    EXPECT_EQ(ins.fadeout, 512);
    // Unused slots point at the one shared empty sample instead of null. The map above sends notes
    // 48 to 95 to slot 3, so a lookup through it still ends at a sample.
    for (int s = 1; s < 16; ++s) EXPECT_EQ(ins.samples[s], &empty_sample) << s;
}

TEST(XmLoaderHandMade, SampleFieldsAndDecodedData) {
    ModulePtr module = load_image(hand_made_module());
    ASSERT_TRUE(module);
    const Sample& s = *module->instruments[0].samples[0];
    EXPECT_EQ(s.length, 3u);
    EXPECT_EQ(s.loop_start, 1u);
    EXPECT_EQ(s.loop_length, 2u);
    EXPECT_EQ(s.volume, 48);
    EXPECT_EQ(s.finetune, -16);
    EXPECT_EQ(s.panning, 200);
    EXPECT_EQ(s.relative_note, -12);
    // The file's data has 8 bits per value, but decoded data is 16-bit, and `bits` describes the
    // decoded form.
    EXPECT_EQ(s.bits, 16);
    EXPECT_EQ(s.loop_mode, kLoopForward);
    ASSERT_NE(s.data, nullptr);
    EXPECT_EQ(s.data[0], 1280);
    EXPECT_EQ(s.data[1], 2048);
    EXPECT_EQ(s.data[2], 1536);
    EXPECT_EQ(s.data[3], 2048) << "the loop end holds the loop start's value";
    // Eight values of slack follow the three of the sample, at indexes 3 to 10. Index 3 is the
    // loop end and was checked above, so the zeros start at 4.
    for (int i = 4; i < 11; ++i) EXPECT_EQ(s.data[i], 0) << i;
    ASSERT_NE(s.unrolled_loop, nullptr) << "a loop of 2 values is short";
    // The loop begins at value 1 and is 2 long, so the copy alternates between data[1] = 2048 and
    // data[2] = 1536, starting with the loop's first value.
    for (int j = 0; j < kUnrolledLoopValues; ++j) {
        ASSERT_EQ(s.unrolled_loop[j], j % 2 == 0 ? 2048 : 1536) << "copy value " << j;
    }
}

// Lengths and positions are in sample values, as written to the description; `unrolled` tells
// whether the loaded sample must carry a separate copy of its loop.
struct UnrollCase {
    const char* name;
    XmLoop loop;
    uint32_t length;
    uint32_t loop_start;
    uint32_t loop_length;
    bool unrolled;
};

// Only forward loops of up to 256 values are laid out again; the limit
// applies to the loop as the loader cuts it to the sample.
const UnrollCase kUnrollCases[] = {
    {"a forward loop of one value", XmLoop::kForward, 10, 9, 1, true},
    {"a forward loop of 256 values", XmLoop::kForward, 300, 44, 256, true},
    {"a forward loop of 257 values", XmLoop::kForward, 300, 43, 257, false},
    {"a loop running past the sample, cut to 200 values", XmLoop::kForward, 300, 100, 5000, true},
    {"a ping-pong loop", XmLoop::kPingPong, 300, 0, 16, false},
    {"no loop", XmLoop::kNone, 300, 0, 16, false},
};

TEST(XmLoaderSamples, ShortForwardLoopsComeWithTheirLoopLaidOutAgain) {
    for (const UnrollCase& c : kUnrollCases) {
        XmSong song = minimal_song();
        XmSampleDesc sample;
        // The values run from -50 to 49 and so fit 8-bit data.
        for (uint32_t i = 0; i < c.length; ++i) sample.values.push_back(static_cast<int16_t>(i % 100 - 50));
        sample.loop = c.loop;
        sample.loop_start = c.loop_start;
        sample.loop_length = c.loop_length;
        song.instruments.push_back(one_sample_instrument(sample));
        ModulePtr module = load_song(song);
        ASSERT_TRUE(module) << c.name;
        const Sample& loaded = *module->instruments[0].samples[0];
        // Compares presence in both directions: a missing copy fails, and so does one made for a
        // loop that is too long, runs back and forth or is absent.
        ASSERT_EQ(loaded.unrolled_loop != nullptr, c.unrolled) << c.name;
        if (!c.unrolled) continue;
        for (int j = 0; j < kUnrolledLoopValues; ++j) {
            // The expected value comes from the loaded loop fields, not from the case, because the
            // loader may have cut the loop: 5000 values from position 100 become 300 - 100 = 200.
            // With a loop of 200, copy value 200 is again the value at 100.
            ASSERT_EQ(loaded.unrolled_loop[j], loaded.data[loaded.loop_start + j % loaded.loop_length])
                << c.name << ", copy value " << j;
        }
    }
}

// ------------------------------------------------------------------- header

TEST(XmLoaderHeader, SongLengthAbove256IsTakenAs256) {
    // The field is set on its own while the order list stays short, so the cut to 256 is seen by
    // itself. 256 and 255 show that the limit belongs to the allowed range.
    struct Case {
        uint16_t field;
        int16_t expected;
    };
    for (Case c : {Case{300, 256}, Case{257, 256}, Case{256, 256}, Case{255, 255}, Case{1, 1}}) {
        XmSong song = minimal_song();
        song.song_length_field = c.field;
        ModulePtr module = load_song(song);
        ASSERT_TRUE(module) << c.field;
        EXPECT_EQ(module->song_length, c.expected) << c.field;
    }
}

// The last of the 256 orders is the one that names the highest pattern, so a scan that stopped one
// early would find only pattern 0 and count 1. Finding order 255 gives 3 + 1 = 4 patterns and as
// many slots.
TEST(XmLoaderHeader, ACutSongLengthStillScansAll256Orders) {
    XmSong song = minimal_song();
    song.orders.assign(256, 0);
    song.orders[255] = 3;
    song.song_length_field = 400;
    ModulePtr module = load_song(song);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->referenced_pattern_count, 4);
    EXPECT_EQ(module->pattern_slot_count, 4);
}

// A restart position is kept only below the song length: 3 of 4 stays, while 4 of 4 is already
// outside. The length used is the one after the cut, so 256 of 300 becomes 256 of 256 and falls
// back to 0. A song of length 0 has no valid position at all, so 2 becomes 0 there.
TEST(XmLoaderHeader, RestartPositionOutsideTheSongBecomesZero) {
    struct Case {
        uint16_t restart;
        uint16_t song_length;
        int16_t expected;
    };
    const Case cases[] = {{3, 4, 3}, {4, 4, 0}, {5, 4, 0}, {0xFFFF, 4, 0},  {0x8000, 4, 0},
                          {0, 4, 0}, {0, 0, 0}, {2, 0, 0}, {255, 256, 255}, {256, 300, 0}};
    for (const Case& c : cases) {
        XmSong song = minimal_song();
        song.orders.assign(4, 0);
        song.song_length_field = c.song_length;
        song.restart_position = c.restart;
        ModulePtr module = load_song(song);
        ASSERT_TRUE(module);
        EXPECT_EQ(module->restart_position, c.expected) << c.restart << " of " << c.song_length;
    }
}

// The limits themselves, 1 and 32, must load. The count in the reason is unsigned, so 0xFFFF shows
// as 65535 and not as -1.
TEST(XmLoaderHeader, ChannelCountsOutside1To32FailWithAReason) {
    struct Case {
        uint16_t channels;
        const char* result;
    };
    const Case cases[] = {
        {0, "module has no channels"},
        {33, "module has 33 channels; at most 32 can be played"},
        {40, "module has 40 channels; at most 32 can be played"},
        {0xFFFF, "module has 65535 channels; at most 32 can be played"},
        {1, "loaded"},
        {32, "loaded"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(load_failure(write_xm(minimal_song(c.channels))), c.result) << c.channels;
    }
}

// The field is read as a signed 16-bit number, so 0xFFFF and 0x8000 are negative and fall back
// like 0. There is no upper limit in this range of cases: 255 is kept, and so is the very low 1.
TEST(XmLoaderHeader, ABpmBelowOneIsStoredAs125) {
    struct Case {
        uint16_t bpm;
        int16_t expected;
    };
    for (Case c :
         {Case{0, 125}, Case{0xFFFF, 125}, Case{0x8000, 125}, Case{1, 1}, Case{32, 32}, Case{255, 255}}) {
        XmSong song = minimal_song();
        song.bpm = c.bpm;
        ModulePtr module = load_song(song);
        ASSERT_TRUE(module);
        EXPECT_EQ(module->default_bpm, c.expected) << c.bpm;
    }
}

// Neither field is brought into a range. The flags value has its top bit set and must come back as
// 0xFFFE, not as a negative number.
TEST(XmLoaderHeader, SpeedAndFlagsAreStoredAsTheFileGivesThem) {
    XmSong song = minimal_song();
    song.speed = 31;
    song.flags = 0xFFFE;
    ModulePtr module = load_song(song);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->default_speed, 31);
    EXPECT_EQ(module->flags, 0xFFFE);
}

// The known cell sits behind headers of different sizes, among them the odd 277, so a loader with
// a fixed offset of 336 would find it in the first round alone.
TEST(XmLoaderHeader, PatternsBeginAt60PlusTheHeaderSize) {
    for (uint32_t header_size : {276u, 277u, 300u, 1000u}) {
        XmSong song = minimal_song(1);
        song.header_size = header_size;
        song.patterns[0].cells = {{12, 1, 0, 0, 0}};
        ModulePtr module = load_song(song);
        ASSERT_TRUE(module) << header_size;
        expect_cell(module->patterns[0].cells[0], {12, 1, 0, 0, 0}, std::to_string(header_size));
    }
}

TEST(XmLoaderHeader, ASmallHeaderSizeStillReadsTheWholeOrderTable) {
    // H = 20 ends the header before the order table, so the order bytes are
    // the pattern record that starts at offset 80.
    Bytes b;
    file_start(b);
    // Eight 16-bit fields behind the 4-byte size make exactly the declared 20 bytes, so the
    // pattern record begins at 60 + 20 = 80, where the order table begins as well.
    b.u32(20).u16(1).u16(0).u16(1).u16(1).u16(0).u16(1).u16(6).u16(125);
    pattern_header(b, 1, 1);  // bytes 80..88: 09 00 00 00 00 01 00 01 00
    b.raw({0x80});
    // The order table takes 256 bytes from offset 80, up to 336. The zeros let that whole stretch
    // lie inside the image, so nothing here depends on how a cut image is read.
    b.zeros(300);
    ModulePtr module = load_image(b.data());
    ASSERT_TRUE(module);
    // The first order is the low byte of the pattern header's size, 9, and the song has one order,
    // so 9 + 1 = 10 patterns are referenced. Pattern 0 is the stored one with its single row;
    // pattern 9 is not stored and gets 64 empty rows.
    EXPECT_EQ(module->order_table[0], 9);
    EXPECT_EQ(module->order_table[5], 1);
    EXPECT_EQ(module->referenced_pattern_count, 10);
    EXPECT_EQ(module->pattern_slot_count, 10);
    EXPECT_EQ(module->patterns[0].row_count, 1);
    EXPECT_EQ(module->patterns[9].row_count, 64);
}

TEST(XmLoaderHeader, AHeaderSizeBeyondTheImageHoldsAtTheEndWithoutWrapping) {
    // 60 + 0xFFFFFFF0 wraps to 44 in 32 bits; the exact sum lies past the end,
    // so the pattern reads as zeros: no rows, hence 64 empty rows.
    for (uint32_t header_size : {0xFFFFFFF0u, 0xFFFFFFFFu, 0x80000000u}) {
        XmSong song = minimal_song(2);
        song.header_size = 276;
        song.patterns[0].cells = {{12, 1, 0, 0, 0}};
        std::vector<uint8_t> image = write_xm(song);
        // Patches the size field after writing, low byte first. The writer has laid the pattern at
        // its true place with a cell in it, so a loader that read it from there, or from some
        // wrapped offset, would hardly come up with 64 empty rows.
        for (int i = 0; i < 4; ++i) image[60 + i] = static_cast<uint8_t>(header_size >> (8 * i));
        ModulePtr module = load_image(image);
        ASSERT_TRUE(module) << header_size;
        EXPECT_EQ(module->patterns[0].row_count, 64);
        EXPECT_TRUE(all_cells_empty(module->patterns[0], 2));
    }
}

TEST(XmLoaderHeader, AnImageThatEndsInTheHeaderReadsZerosForTheRest) {
    // Everything after the channel count is missing: no patterns, no
    // instruments, speed and BPM 0 (the BPM then falls back to 125).
    Bytes b;
    file_start(b);
    // The image ends at 60 + 4 + 3 x 2 = 70 bytes, right behind the complete channel count. That
    // count is what the load cannot do without; the missing order table reads as zeros and names
    // pattern 0.
    b.u32(276).u16(1).u16(0).u16(4);
    ModulePtr module = load_image(b.data());
    ASSERT_TRUE(module);
    EXPECT_EQ(module->song_length, 1);
    EXPECT_EQ(module->channel_count, 4);
    EXPECT_EQ(module->default_speed, 0);
    EXPECT_EQ(module->default_bpm, 125);
    EXPECT_EQ(module->instrument_count, 0);
    EXPECT_EQ(module->order_table[0], 0);
    EXPECT_EQ(module->pattern_slot_count, 1);
    EXPECT_EQ(module->patterns[0].row_count, 64) << "order 0 names pattern 0, which is not stored";
}

// ----------------------------------------------------------------- patterns

TEST(XmLoaderCells, PackedAndFullCellsUseTheirBytes) {
    // Two channels, two rows; a second pattern right after checks that every
    // byte was consumed.
    Bytes records;
    // Four cells in 3 + 1 + 5 + 5 = 14 bytes: a packed one with note and instrument, an empty one,
    // and two in full form. The last begins with 0, which has bit 7 clear and so is itself the
    // note field, meaning no note.
    std::vector<uint8_t> cells = {0x83, 0x31, 0x02, 0x80, 0x31, 0x02, 0x40,
                                  0x0C, 0x20, 0x00, 0x03, 0x04, 0x05, 0x06};
    pattern_header(records, 2, static_cast<uint16_t>(cells.size()));
    for (uint8_t c : cells) records.u8(c);
    // 0x9F has bit 7 and bits 0 to 4 set, so all five fields follow. 0xE1 has bits 7, 6, 5 and 0
    // set: bits 5 and 6 stand for no field, so one byte follows, the note 0x10 = 16.
    pattern_header(records, 1, 6).raw({0x9F, 1, 2, 3, 4, 5, 0xE1, 0x10});
    ModulePtr module = load_image(image_with_raw_patterns(2, 2, records.data()));
    ASSERT_TRUE(module);
    const PatternCell* p = module->patterns[0].cells;
    expect_cell(p[0], {49, 2, 0, 0, 0}, "0x83 0x31 0x02");
    expect_cell(p[1], {0, 0, 0, 0, 0}, "0x80");
    expect_cell(p[2], {49, 2, 0x40, 0x0C, 0x20}, "full cell");
    expect_cell(p[3], {0, 3, 4, 5, 6}, "full cell without a note");
    const PatternCell* q = module->patterns[1].cells;
    expect_cell(q[0], {1, 2, 3, 4, 5}, "all five bits");
    expect_cell(q[1], {16, 0, 0, 0, 0}, "bits 5 and 6 ignored");
}

// The limits on both sides: note 96 stays, 97 becomes 255, 98 and above become 0; instrument 128
// stays and 129 becomes 0. Note and instrument are mapped apart from each other, so an invalid
// note leaves a valid instrument alone and the other way round.
TEST(XmLoaderCells, NotesAndInstrumentsAreMappedInBothCodings) {
    struct Case {
        uint8_t note;
        uint8_t instrument;
        uint8_t stored_note;
        uint8_t stored_instrument;
    };
    const Case cases[] = {
        {97, 1, 255, 1},  {96, 128, 96, 128}, {1, 129, 1, 0}, {98, 255, 0, 0},
        {127, 200, 0, 0}, {0, 5, 0, 5},       {50, 0, 50, 0},
    };
    // The same cells go through both codings. The full form works for them because each note is
    // below 128; a higher first byte would be taken for a packing byte. The last three fields are
    // constant and show that decoding stays in step.
    for (bool full : {false, true}) {
        Bytes records;
        Bytes cells;
        for (const Case& c : cases) {
            if (full) {
                cells.raw({c.note, c.instrument, 0x10, 0x01, 0x02});
            } else {
                cells.raw({0x9F, c.note, c.instrument, 0x10, 0x01, 0x02});
            }
        }
        pattern_header(records, static_cast<uint16_t>(std::size(cases)), static_cast<uint16_t>(cells.size()));
        for (uint8_t byte : cells.data()) records.u8(byte);
        ModulePtr module = load_image(image_with_raw_patterns(1, 1, records.data()));
        ASSERT_TRUE(module);
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            expect_cell(module->patterns[0].cells[i], {c.stored_note, c.stored_instrument, 0x10, 0x01, 0x02},
                        (full ? "full note " : "packed note ") + std::to_string(c.note) + " instrument " +
                            std::to_string(c.instrument));
        }
    }
}

// Such notes can occur in packed cells only, since a full cell's first byte has bit 7 clear. 255
// is already the stored form of key-off and stays; the others are above 97 and become no note.
TEST(XmLoaderCells, PackedNoteBytesAbove127MapLikeAnyOther) {
    struct Case {
        uint8_t note;
        uint8_t stored;
    };
    Bytes cells;
    const Case cases[] = {{255, 255}, {254, 0}, {128, 0}, {200, 0}};
    // 0x81 announces the note and nothing else, so each cell is two bytes.
    for (const Case& c : cases) cells.raw({0x81, c.note});
    Bytes records;
    pattern_header(records, static_cast<uint16_t>(std::size(cases)), static_cast<uint16_t>(cells.size()));
    for (uint8_t byte : cells.data()) records.u8(byte);
    ModulePtr module = load_image(image_with_raw_patterns(1, 1, records.data()));
    ASSERT_TRUE(module);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(module->patterns[0].cells[i].note, cases[i].stored) << int(cases[i].note);
    }
}

// 64 rows of two channels would be 128 cells. A loader that decoded them all the same would eat
// the second pattern's record, and the checks on that pattern would fail.
TEST(XmLoaderPatterns, PackedSizeZeroMeansEmptyCellsAndTheNextPatternFollowsTheHeader) {
    Bytes records;
    pattern_header(records, 64, 0);
    pattern_header(records, 1, 2).raw({0x81, 0x20, 0x80});
    ModulePtr module = load_image(image_with_raw_patterns(2, 2, records.data()));
    ASSERT_TRUE(module);
    EXPECT_EQ(module->patterns[0].row_count, 64);
    EXPECT_TRUE(all_cells_empty(module->patterns[0], 2));
    EXPECT_EQ(module->patterns[1].row_count, 1);
    expect_cell(module->patterns[1].cells[0], {0x20, 0, 0, 0, 0}, "second pattern");
}

TEST(XmLoaderPatterns, APatternWithoutRowsHas64EmptyRowsAndConsumesNoCells) {
    // The packed size says 5, but a pattern of 0 rows decodes no cells: the
    // next pattern starts right after the first one's 9-byte header.
    Bytes records;
    // Skipping 5 bytes here would begin the second pattern in the middle of its header, so its row
    // count and cell tell whether the size was ignored.
    pattern_header(records, 0, 5);
    pattern_header(records, 1, 2).raw({0x81, 0x21, 0x80});
    ModulePtr module = load_image(image_with_raw_patterns(2, 2, records.data()));
    ASSERT_TRUE(module);
    EXPECT_EQ(module->patterns[0].row_count, 64);
    EXPECT_TRUE(all_cells_empty(module->patterns[0], 2));
    EXPECT_EQ(module->patterns[1].row_count, 1);
    expect_cell(module->patterns[1].cells[0], {0x21, 0, 0, 0, 0}, "second pattern");
}

// The first pattern's cells take more than the one byte its size field admits. Decoding must go by
// rows times channels, and the next pattern must be looked for where the cells really ended; a
// jump by the field would land inside row 0.
TEST(XmLoaderPatterns, ThePackedSizeIsNotComparedWithTheCells) {
    XmSong song = minimal_song(1);
    song.patterns[0].row_count = 2;
    song.patterns[0].cells = {{10, 1, 2, 3, 4}, {11, 0, 0, 0, 0}};
    song.patterns[0].packed_size_field = 1;
    XmPatternDesc second;
    second.row_count = 1;
    second.cells = {{12, 0, 0, 0, 0}};
    song.patterns.push_back(second);
    ModulePtr module = load_song(song);
    ASSERT_TRUE(module);
    expect_cell(module->patterns[0].cells[0], {10, 1, 2, 3, 4}, "row 0");
    expect_cell(module->patterns[0].cells[1], {11, 0, 0, 0, 0}, "row 1");
    expect_cell(module->patterns[1].cells[0], {12, 0, 0, 0, 0}, "second pattern");
}

// Forces the full form for cells that would be shorter packed, the empty one included, which then
// is five zero bytes. The loaded cells must not show which coding the file used.
TEST(XmLoaderPatterns, TheWriterCanCodeEveryCellInFull) {
    XmSong song = minimal_song(2);
    song.patterns[0].coding = XmCellCoding::kFull;
    song.patterns[0].row_count = 2;
    song.patterns[0].cells = {{10, 1, 0, 0, 0}, {}, {0, 0, 0, 0x0F, 3}, {97, 0, 0, 0, 0}};
    std::vector<uint8_t> image = write_xm(song);
    ModulePtr module = load_image(image);
    ASSERT_TRUE(module);
    expect_cell(module->patterns[0].cells[0], {10, 1, 0, 0, 0}, "0");
    expect_cell(module->patterns[0].cells[1], {0, 0, 0, 0, 0}, "1");
    expect_cell(module->patterns[0].cells[2], {0, 0, 0, 0x0F, 3}, "2");
    expect_cell(module->patterns[0].cells[3], {255, 0, 0, 0, 0}, "3");
}

// The highest order, 20, sets the size at 21 although it is not the last in the list. Patterns 0
// to 17 are stored with 8 rows, so the row count tells stored slots from the added ones, 18 to 20.
TEST(XmLoaderPatterns, OrdersNamingUnstoredPatternsAddEmpty64RowPatterns) {
    XmSong song = minimal_song(3);
    song.patterns.assign(18, XmPatternDesc{});
    for (XmPatternDesc& p : song.patterns) p.row_count = 8;
    song.orders = {0, 20, 17, 3};
    ModulePtr module = load_song(song);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->referenced_pattern_count, 21);
    EXPECT_EQ(module->pattern_slot_count, 21);
    EXPECT_EQ(module->patterns[17].row_count, 8);
    for (int p = 18; p <= 20; ++p) {
        EXPECT_EQ(module->patterns[p].row_count, 64) << p;
        ASSERT_NE(module->patterns[p].cells, nullptr) << p;
        EXPECT_TRUE(all_cells_empty(module->patterns[p], 3)) << p;
    }
}

// The table holds the larger of two numbers: the 3 stored patterns and the highest pattern of the
// song's orders plus one. In the first case order 0 names pattern 1, giving 2 referenced but 3
// slots; in the last, order 5 gives 6 of both.
TEST(XmLoaderPatterns, OnlyTheSongsOrdersSizeThePatternTable) {
    struct Case {
        std::vector<uint8_t> orders;
        uint16_t song_length;
        int32_t referenced;
        int32_t slots;
    };
    const Case cases[] = {
        {{1, 200, 250}, 1, 2, 3},  // entries past the song length do not count
        {{0, 1, 2}, 3, 3, 3},
        {{7, 1, 2}, 0, 0, 3},  // no song: exactly the stored patterns
        {{5}, 1, 6, 6},
    };
    for (const Case& c : cases) {
        XmSong song = minimal_song(1);
        song.patterns.assign(3, XmPatternDesc{});
        song.orders = c.orders;
        song.song_length_field = c.song_length;
        ModulePtr module = load_song(song);
        ASSERT_TRUE(module);
        EXPECT_EQ(module->referenced_pattern_count, c.referenced) << c.song_length;
        EXPECT_EQ(module->pattern_slot_count, c.slots) << c.song_length;
    }
}

// The length is a signed 16-bit number, so 0xFFFF is -1 and is kept as such; the cut to 256
// applies to lengths that are too large. Order 9 lies outside a song without orders and must not
// add slots.
TEST(XmLoaderPatterns, ANegativeSongLengthReferencesNoPattern) {
    XmSong song = minimal_song(1);
    song.orders = {9};
    song.song_length_field = 0xFFFF;
    ModulePtr module = load_song(song);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->song_length, -1);
    EXPECT_EQ(module->referenced_pattern_count, 0);
    EXPECT_EQ(module->pattern_slot_count, 1);
    EXPECT_EQ(module->restart_position, 0);
}

TEST(XmLoaderPatterns, AnImageThatEndsInsideTheCellsReadsZerosForTheRest) {
    Bytes records;
    // 0x83 announces a note and an instrument. The note 0x31 = 49 is there, the instrument reads
    // as 0. For the next cells the first byte itself reads as 0, which is a full cell of five
    // zeros, the same as an empty one.
    pattern_header(records, 3, 15).raw({0x83, 0x31});  // the instrument byte and two cells are missing
    ModulePtr module = load_image(image_with_raw_patterns(1, 1, records.data()));
    ASSERT_TRUE(module);
    EXPECT_EQ(module->patterns[0].row_count, 3);
    expect_cell(module->patterns[0].cells[0], {49, 0, 0, 0, 0}, "cut cell");
    expect_cell(module->patterns[0].cells[1], {0, 0, 0, 0, 0}, "missing cell");
    expect_cell(module->patterns[0].cells[2], {0, 0, 0, 0, 0}, "missing cell");
}

// ------------------------------------------------------ images that end early

// The first bytes of the built-in module, kept in tests/fixtures/truncated.
TEST(XmLoaderCut, ARealModuleCutShortIsRefusedOnlyBeforeItsChannelCountNamingWhereItEnds) {
    // A refused load explains itself in `message`, a load that made do with part of the file in
    // `note`, and the other text stays empty. The channel count sits at offset 68, so 68 bytes
    // hold none of it and 69 bytes hold its low byte, which is enough to go on.
    struct Case {
        const char* file;
        const char* result;
        const char* note;
    };
    const Case cases[] = {
        {"tarvolin_first_10.xm", "the module ends after 10 bytes, inside its header", ""},
        {"tarvolin_first_45.xm", "the module ends after 45 bytes, inside its header", ""},
        {"tarvolin_first_68.xm", "the module ends after 68 bytes, inside its header", ""},
        // The low byte of the count is there: 10 channels, the rest zeros.
        {"tarvolin_first_69.xm", "loaded",
         "the module ends after 69 bytes, inside its header; what is missing is taken as zeros"},
        {"tarvolin_first_700.xm", "loaded",
         "the module ends after 700 bytes, inside pattern 0; what is missing is taken as zeros"},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> image =
            test::read_file(std::string(XM_SOURCE_DIR) + "/tests/fixtures/truncated/" + c.file);
        // A fixture that could not be found would otherwise show up as a confusing difference in
        // the reason.
        ASSERT_FALSE(image.empty()) << c.file;
        LoadError error{};
        ModulePtr module = load_image(image, &error);
        EXPECT_EQ(module ? "loaded" : std::string(error.message), c.result) << c.file;
        EXPECT_STREQ(error.note, c.note) << c.file;
        if (module) {
            EXPECT_EQ(module->channel_count, 10) << c.file;
        }
    }
}

// Two patterns, then instrument 1 with one sample and instrument 2 with two.
XmSong song_to_cut() {
    XmSong song = minimal_song(2);
    // Only the first cell is listed; the writer fills the rest of the pattern with empty cells of
    // one byte each. The sizes in the test below count on that.
    song.patterns[0].cells = {{49, 1, 0, 0, 0}};
    song.patterns.push_back(song.patterns[0]);
    song.orders = {0, 1};
    XmSampleDesc sample;
    // Fifty values of 8 bits take 50 bytes in the file.
    sample.values.assign(50, 7);
    XmInstrumentDesc two = one_sample_instrument(sample);
    two.samples.push_back(sample);
    song.instruments = {one_sample_instrument(sample), two};
    return song;
}

TEST(XmLoaderCut, ASongCutAfterItsHeaderIsKeptAndTheNoteSaysWhereItEnds) {
    const std::vector<uint8_t> whole = write_xm(song_to_cut());
    XmSong without_instruments = song_to_cut();
    without_instruments.instruments.clear();
    // Pattern 0 starts at 336 and takes 9 + 3 + 7 x 1 bytes; instruments
    // with samples take 263 header bytes, each sample header 40.
    const size_t pattern_1 = 336 + 9 + 10;
    // Writing the song without its instruments gives the offset at which instrument 1 begins: 336
    // + 19 + 19 = 374.
    const size_t instrument_1 = write_xm(without_instruments).size();
    // An instrument is its header, then the headers of its samples, then their data one after
    // another. Instrument 2 begins at 374 + 263 + 40 + 50 = 727, and its second sample's data at
    // 727 + 263 + 80 + 50 = 1120.
    const size_t instrument_2 = instrument_1 + 263 + 40 + 50;
    const size_t data_2_2 = instrument_2 + 263 + 80 + 50;
    struct Case {
        size_t size;
        const char* where;
    };
    const Case cases[] = {
        {200, "inside its header"},
        {336, "where pattern 0 should begin"},
        {340, "inside pattern 0"},
        {pattern_1, "where pattern 1 should begin"},
        {pattern_1 + 10, "inside pattern 1"},
        {instrument_1, "where instrument 1 should begin"},
        {instrument_1 + 28, "inside instrument 1"},
        {instrument_1 + 290, "inside instrument 1"},
        {instrument_1 + 303, "where the data of sample 1 of instrument 1 should begin"},
        {instrument_1 + 320, "inside the data of sample 1 of instrument 1"},
        {instrument_2 + 300, "inside instrument 2"},
        {data_2_2, "where the data of sample 2 of instrument 2 should begin"},
        {data_2_2 + 49, "inside the data of sample 2 of instrument 2"},
    };
    // Confirms the offsets above against the real image: 1120 + 50 = 1170 bytes. If the writer's
    // layout changed, this would fail here and not as a row of puzzling notes.
    ASSERT_EQ(whole.size(), data_2_2 + 50);
    for (const Case& c : cases) {
        LoadError error{};
        // Each size is either exactly the end of one part, when the next one "should begin" there,
        // or one that stops within a part. Sample headers count as part of their instrument, which
        // is why a cut 290 bytes in is still "inside instrument 1".
        ModulePtr module = load_image(std::vector<uint8_t>(whole.begin(), whole.begin() + c.size), &error);
        ASSERT_TRUE(module) << c.size << ": " << error.message;
        EXPECT_EQ(std::string(error.note), "the module ends after " + std::to_string(c.size) + " bytes, " +
                                               c.where + "; what is missing is taken as zeros");
    }
    // Checks the note the way the earlier test checks the reason: a load of the complete image
    // must clear an old text.
    LoadError error{};
    std::strcpy(error.note, "stale");
    ASSERT_TRUE(load_image(whole, &error));
    EXPECT_STREQ(error.note, "") << "a whole module has no note";
}

// The count is really 0 here and not just missing, so the reason must be about channels. An image
// cut before its count would also yield 0, but must be reported as ending inside its header.
TEST(XmLoaderCut, AWholeModuleWithoutChannelsIsStillSaidToHaveNone) {
    EXPECT_EQ(load_failure(write_xm(minimal_song(0))), "module has no channels");
}

// ------------------------------------------------------------- bare images

void expect_same_sample(const Sample& a, const Sample& b, const std::string& where) {
    EXPECT_EQ(a.length, b.length) << where;
    EXPECT_EQ(a.loop_start, b.loop_start) << where;
    EXPECT_EQ(a.loop_length, b.loop_length) << where;
    EXPECT_EQ(a.volume, b.volume) << where;
    EXPECT_EQ(a.finetune, b.finetune) << where;
    EXPECT_EQ(a.panning, b.panning) << where;
    EXPECT_EQ(a.bits, b.bits) << where;
    EXPECT_EQ(a.loop_mode, b.loop_mode) << where;
    EXPECT_EQ(a.relative_note, b.relative_note) << where;
    // The two must agree on having data before either pointer is followed; ASSERT leaves the
    // helper when one has data and the other has none.
    ASSERT_EQ(a.data == nullptr, b.data == nullptr) << where;
    if (a.data != nullptr) {
        // The slack counts as well: when a loop ends at the end of the sample, the value needed
        // for interpolation lies there.
        EXPECT_EQ(std::memcmp(a.data, b.data, (a.length + kSampleSlack) * sizeof(int16_t)), 0) << where;
    }
    ASSERT_EQ(a.unrolled_loop == nullptr, b.unrolled_loop == nullptr) << where;
    if (a.unrolled_loop != nullptr) {
        EXPECT_EQ(std::memcmp(a.unrolled_loop, b.unrolled_loop, kUnrolledLoopValues * sizeof(int16_t)), 0)
            << where;
    }
}

// The counts that bound the loops below are checked with ASSERT, so that two modules of different
// size are not indexed past the end of the smaller. Other fields use EXPECT, so one run shows all
// their differences.
void expect_same_module(const Module& a, const Module& b, const std::string& where) {
    EXPECT_EQ(a.song_length, b.song_length) << where;
    EXPECT_EQ(a.restart_position, b.restart_position) << where;
    EXPECT_EQ(a.channel_count, b.channel_count) << where;
    EXPECT_EQ(a.referenced_pattern_count, b.referenced_pattern_count) << where;
    ASSERT_EQ(a.pattern_slot_count, b.pattern_slot_count) << where;
    ASSERT_EQ(a.instrument_count, b.instrument_count) << where;
    EXPECT_EQ(a.flags, b.flags) << where;
    EXPECT_EQ(a.default_speed, b.default_speed) << where;
    EXPECT_EQ(a.default_bpm, b.default_bpm) << where;
    EXPECT_EQ(std::memcmp(a.order_table, b.order_table, kOrderTableSize), 0) << where;
    EXPECT_EQ(a.initial_global_volume, b.initial_global_volume) << where;
    EXPECT_EQ(a.tick_callback, b.tick_callback) << where;
    for (int32_t p = 0; p < a.pattern_slot_count; ++p) {
        const Pattern& x = a.patterns[p];
        const Pattern& y = b.patterns[p];
        ASSERT_EQ(x.row_count, y.row_count) << where << ", pattern " << p;
        // Stored cells are compared as one block, rows times channels times the size of a cell.
        const size_t bytes = static_cast<size_t>(x.row_count) * a.channel_count * sizeof(PatternCell);
        EXPECT_EQ(std::memcmp(x.cells, y.cells, bytes), 0) << where << ", pattern " << p;
    }
    // The instrument count is signed and can be negative, as 0xFFFF in a file is -1; that means no
    // instruments.
    for (int32_t i = 0; i < (a.instrument_count > 0 ? a.instrument_count : 0); ++i) {
        const Instrument& x = a.instruments[i];
        const Instrument& y = b.instruments[i];
        const std::string at = where + ", instrument " + std::to_string(i + 1);
        ASSERT_EQ(x.sample_count, y.sample_count) << at;
        // Everything after the sample pointers is plain bytes.
        const size_t fields = offsetof(Instrument, note_sample_map);
        // Two loads have their samples at different addresses, so the comparison starts behind the
        // pointer table, and the samples are compared by content below.
        EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&x) + fields,
                              reinterpret_cast<const uint8_t*>(&y) + fields, sizeof(Instrument) - fields),
                  0)
            << at;
        for (int s = 0; s < kMaxSamplesPerInstrument; ++s) {
            // The shared empty sample is recognised by its address. Both modules must use it in
            // the same slots; a sample of length 0 with a header of its own is not the same thing.
            ASSERT_EQ(x.samples[s] == &empty_sample, y.samples[s] == &empty_sample) << at << ", slot " << s;
            if (x.samples[s] != &empty_sample) expect_same_sample(*x.samples[s], *y.samples[s], at);
        }
    }
}

std::vector<std::vector<uint8_t>> images_of_every_kind() {
    // Collects images for the tests that compare ways of loading. Some of them must fail: for
    // those tests a refusal with the same reason is as good a result as a module.
    std::vector<std::vector<uint8_t>> images = {hand_made_module(), write_xm(song_to_cut())};
    const std::vector<uint8_t> whole = write_xm(song_to_cut());
    // 1 and 16 end in the magic, 45 before the channel count, 69 halfway through it, 340 inside
    // pattern 0. The last size, 1170 - 70 = 1100, stops inside the data of the first sample of
    // instrument 2, which runs from 1070 to 1120.
    for (size_t size : {size_t{1}, size_t{16}, size_t{45}, size_t{69}, size_t{340}, whole.size() - 70}) {
        images.emplace_back(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    }
    images.push_back(std::vector<uint8_t>{'M', 'Z', 0x90, 0});
    images.push_back(write_xm(minimal_song(33)));
    for (const char* folder : {XM_SHARED_MODULES, XM_SOURCE_DIR "/tests/fixtures/stress"}) {
        std::error_code ec;
        // With the error_code form a folder that cannot be opened gives an empty range instead of
        // an exception, so the images built above are still tested.
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            if (entry.path().extension() == ".xm") images.push_back(test::read_file(entry.path().string()));
        }
    }
    return images;
}

// A refused image must be refused by both routes, with equal texts; the modules are compared only
// when there are two to compare.
TEST(XmLoaderImage, ABareImageLoadsAsTheBlockThatHoldsItWithTheSameReason) {
    for (const std::vector<uint8_t>& image : images_of_every_kind()) {
        const std::string where = std::to_string(image.size()) + " bytes";
        LoadError from_block{};
        ModulePtr a = load_image(image, &from_block);
        LoadError from_image{};
        ModulePtr b(load_from_image(image.data(), image.size(), &from_image));
        EXPECT_STREQ(from_image.message, from_block.message) << where;
        EXPECT_STREQ(from_image.note, from_block.note) << where;
        ASSERT_EQ(a == nullptr, b == nullptr) << where;
        if (a) expect_same_module(*a, *b, where);
    }
}

TEST(XmLoaderImage, NoImageOrAnEmptyOneYieldsNoModuleWithAReason) {
    LoadError error{};
    const uint8_t byte = 'E';
    // A valid pointer with size 0 and a null pointer with a size get different reasons. The last
    // line of the test drops both the pointer and the error object.
    EXPECT_EQ(load_from_image(&byte, 0, &error), nullptr);
    EXPECT_STREQ(error.message, "the module is empty (0 bytes)");
    EXPECT_EQ(load_from_image(nullptr, 10, &error), nullptr);
    EXPECT_STREQ(error.message, "no module image given");
    EXPECT_EQ(load_from_image(nullptr, 0), nullptr);
}

TEST(XmLoaderImage, AnImageOf4GiBOrMoreIsRefusedBeforeAByteIsRead) {
    // Only the first byte exists: a read of any other would be outside it.
    const uint8_t byte = 'E';
    // Cut to 32 bits, these sizes would be 0 and 336, an empty image and one as long as the
    // headers. They show whether the full size is tested before it is narrowed.
    for (uint64_t size : {uint64_t{1} << 32, (uint64_t{1} << 32) + 336}) {
        // Where size_t has 32 bits such a size cannot be passed at all, so there is nothing to
        // test.
        if (size > std::numeric_limits<size_t>::max()) continue;
        LoadError error{};
        EXPECT_EQ(load_from_image(&byte, static_cast<size_t>(size), &error), nullptr) << size;
        EXPECT_STREQ(error.message, "the module image is 4 GiB or more; no module is that large") << size;
    }
}

// ------------------------------------------------------------------ sources

// A source over an image in memory. It counts reads that do not lie inside
// the image, and fails every read of a byte at `fail_at` or beyond.
struct ImageSource {
    // A reference, so the image must outlive this object. An object made from the image alone has
    // fail_at at its highest value and thus no failing read.
    const std::vector<uint8_t>& image;
    uint64_t fail_at = UINT64_MAX;
    int outside = 0;

    // The source carries the address of this object as its context, so the object has to stay
    // alive and in place while the source is in use.
    ModuleSource source() { return ModuleSource{this, image.size(), &ImageSource::read}; }
    static bool read(void* context, uint64_t offset, void* destination, size_t count) {
        auto* self = static_cast<ImageSource*>(context);
        // The offset is compared before it is subtracted, so the remainder cannot wrap, and the
        // count is compared with that remainder, so no sum can overflow. A read of zero bytes is
        // counted as outside too: the loader is held to asking for at least one byte.
        if (count == 0 || offset > self->image.size() || count > self->image.size() - offset) {
            ++self->outside;
            return false;
        }
        // The read covers offset up to offset + count - 1, so it touches fail_at exactly when the
        // sum is larger. With fail_at 17, a read of 17 bytes from 0 succeeds and one of 18 fails.
        if (offset + count > self->fail_at) return false;
        std::memcpy(destination, self->image.data() + offset, count);
        return true;
    }
};

// Loads through a window of a chosen size in place of the loader's usual one. The window is freed
// on return, so the finished module must not point into it.
ModulePtr load_through(ImageSource& image, uint32_t window_bytes, LoadError* error) {
    std::vector<uint8_t> window(window_bytes);
    const ModuleSource source = image.source();
    return ModulePtr(loader_detail::load_through_window(source, error, window.data(), window_bytes));
}

TEST(XmLoaderSource, AnImageReadAStretchAtATimeLoadsAsFromMemoryWithTheSameReason) {
    // The smallest window holds just the header fields, so cells, headers and
    // sample data keep crossing its edges.
    const uint32_t windows[] = {loader_detail::kLongestView, 1000, loader_detail::kWindowBytes};
    for (const std::vector<uint8_t>& image : images_of_every_kind()) {
        LoadError from_memory{};
        ModulePtr a(load_from_image(image.data(), image.size(), &from_memory));
        for (uint32_t window : windows) {
            const std::string where =
                std::to_string(image.size()) + " bytes, window " + std::to_string(window);
            ImageSource source{image};
            LoadError through{};
            ModulePtr b = load_through(source, window, &through);
            // Checked for refused images too: asking beyond the end is wrong even if the load
            // would have failed anyway.
            EXPECT_EQ(source.outside, 0) << where;
            EXPECT_STREQ(through.message, from_memory.message) << where;
            EXPECT_STREQ(through.note, from_memory.note) << where;
            ASSERT_EQ(a == nullptr, b == nullptr) << where;
            if (a) expect_same_module(*a, *b, where);
        }
    }
}

// The cells of `bytes` as the format codes them: a first byte with bit 7
// set says which of the five fields follow (bits 0 to 4), any other is the
// note of a cell of five bytes; bytes past the end read as zeros. Key-off
// (97) is stored as 255, other notes above 96 as none, instruments above
// 128 as none.
std::vector<PatternCell> cells_as_coded(const std::vector<uint8_t>& bytes, size_t count) {
    // A second decoder, written plainly one byte at a time, gives the expected cells for the
    // loader's faster ones. It must stay free of loader code, or an error could appear on both
    // sides.
    size_t at = 0;
    // Past the end it hands out 0 and does not advance, so a cut inside a cell leaves the
    // remaining fields at 0.
    auto next = [&] { return at < bytes.size() ? bytes[at++] : uint8_t{0}; };
    std::vector<PatternCell> cells(count);
    for (PatternCell& cell : cells) {
        uint8_t fields[5] = {};
        const uint8_t first = next();
        if (first & 0x80) {
            // The fields follow in the order of their bits. For 0x85, bits 0 and 2 are set, so two
            // bytes follow: the note and then the volume column, with the instrument at 0.
            for (int bit = 0; bit < 5; ++bit) fields[bit] = (first >> bit) & 1 ? next() : 0;
        } else {
            fields[0] = first;
            for (int i = 1; i < 5; ++i) fields[i] = next();
        }
        if (fields[0] == 97) {
            fields[0] = 255;
        } else if (fields[0] > 96 && fields[0] != 255) {
            // 255 is left alone because it already is the stored key-off; a packed cell can carry
            // it directly.
            fields[0] = 0;
        }
        if (fields[1] > 128) fields[1] = 0;
        cell = {fields[0], fields[1], fields[2], fields[3], fields[4]};
    }
    return cells;
}

TEST(XmLoaderCells, EveryFormOfCellDecodesAlikeWithAndWithoutByteShuffles) {
    // Each of the 256 first bytes four times, in a fixed shuffled order,
    // with arbitrary bytes after it; the image is cut at the end and, in a
    // second image, inside the last cells.
    constexpr uint16_t kChannels = 4;
    std::vector<uint8_t> coded;
    // A fixed seed makes the bytes the same in each run, so a failing cell can be looked at again.
    uint32_t seed = 12345;
    auto random_byte = [&] {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23: in a generator that works modulo a power of two, the lowest bits
        // repeat after very few steps.
        return static_cast<uint8_t>(seed >> 16);
    };
    std::vector<int> firsts;
    for (int round = 0; round < 4; ++round) {
        for (int first = 0; first < 256; ++first) firsts.push_back(first);
    }
    for (size_t i = firsts.size() - 1; i > 0; --i)
        std::swap(firsts[i], firsts[(random_byte() * 256u + random_byte()) % (i + 1)]);
    for (int first : firsts) {
        coded.push_back(static_cast<uint8_t>(first));
        for (int i = 0; i < 5; ++i) coded.push_back(random_byte());
    }
    const size_t cell_count = firsts.size();
    // Four rounds of 256 first bytes are 1024 cells, which is 256 rows of 4 channels.
    const auto rows = static_cast<uint16_t>(cell_count / kChannels);
    for (size_t cut : {size_t{0}, size_t{7}}) {
        Bytes records;
        pattern_header(records, rows, static_cast<uint16_t>(coded.size()));
        std::vector<uint8_t> image = image_with_raw_patterns(kChannels, 1, records.data());
        image.insert(image.end(), coded.begin(), coded.end() - static_cast<std::ptrdiff_t>(cut));
        const std::vector<PatternCell> expected = cells_as_coded(
            std::vector<uint8_t>(coded.begin(), coded.end() - static_cast<std::ptrdiff_t>(cut)), cell_count);
        for (bool shuffled : {true, false}) {
            const LoaderSwitch use(loader_detail::shuffled_cells, shuffled);
            // Window 0 stands for loading from memory. The small windows make cells cross a
            // window's edge, where a decoder that reads several bytes at once has to stop or
            // refill correctly.
            for (uint32_t window : {uint32_t{0}, loader_detail::kLongestView, uint32_t{1000}}) {
                ImageSource source{image};
                ModulePtr module = window == 0 ? load_image(image) : load_through(source, window, nullptr);
                ASSERT_TRUE(module);
                for (size_t c = 0; c < cell_count; ++c) {
                    expect_cell(module->patterns[0].cells[c], expected[c],
                                "cell " + std::to_string(c) + " first byte " + std::to_string(firsts[c]) +
                                    (shuffled ? " shuffled" : " portable") + " window " +
                                    std::to_string(window) + " cut " + std::to_string(cut));
                }
            }
        }
    }
}

TEST(XmLoaderSource, TheSourceEntryReadsTheWholeModule) {
    const std::vector<uint8_t> image = write_xm(song_to_cut());
    ImageSource source{image};
    // Uses the entry that takes no window, unlike load_through, so the loader's own window and the
    // default error argument are covered as well.
    ModulePtr a(load_from_source(source.source()));
    ModulePtr b(load_from_image(image.data(), image.size()));
    ASSERT_TRUE(a);
    EXPECT_EQ(source.outside, 0);
    expect_same_module(*a, *b, "load_from_source");
}

TEST(XmLoaderSource, AReadThatFailsFailsTheLoadWhereverItFails) {
    const std::vector<uint8_t> image = write_xm(song_to_cut());
    // In the magic, the header fields, pattern 0, instrument 1 and the last
    // sample's data.
    for (uint64_t fail_at : {uint64_t{0}, uint64_t{17}, uint64_t{100}, uint64_t{340},
                             uint64_t{image.size() - 300}, uint64_t{image.size() - 1}}) {
        for (uint32_t window : {loader_detail::kLongestView, loader_detail::kWindowBytes}) {
            // A read that fails is not the same as an image that ends. The missing bytes are not
            // taken as zeros: even the very last byte of the last sample costs the whole load, and
            // no note is left.
            ImageSource source{image, fail_at};
            LoadError error{};
            EXPECT_EQ(load_through(source, window, &error), nullptr) << fail_at;
            EXPECT_STREQ(error.message, "the module could not be read") << fail_at;
            EXPECT_STREQ(error.note, "") << fail_at;
        }
    }
}

TEST(XmLoaderSource, EmptyMissingOrGiantSourcesAreRefusedBeforeAByteIsRead) {
    const std::vector<uint8_t> nothing;
    ImageSource image{nothing};
    ModuleSource source = image.source();
    LoadError error{};
    EXPECT_EQ(load_from_source(source, &error), nullptr);
    EXPECT_STREQ(error.message, "the module is empty (0 bytes)");
    source.size = uint64_t{1} << 32;
    EXPECT_EQ(load_from_source(source, &error), nullptr);
    EXPECT_STREQ(error.message, "the module image is 4 GiB or more; no module is that large");
    // The image behind the source is empty, so whichever read was attempted would have been
    // counted as outside.
    EXPECT_EQ(image.outside, 0) << "no byte is read";
    // The size is still 4 GiB at this point, so the reason also shows that a missing read function
    // is noticed before the size is looked at.
    source.read = nullptr;
    EXPECT_EQ(load_from_source(source, &error), nullptr);
    EXPECT_STREQ(error.message, "no module source given");
}

// -------------------------------------------------------------- instruments

TEST(XmLoaderInstruments, MoreThan16SamplesFailTheLoadNamingTheInstrument) {
    XmSong song = minimal_song();
    XmSampleDesc sample;
    sample.values = {1, 2, 3};
    song.instruments.assign(7, one_sample_instrument(sample));
    // Changes the number in the file and not the samples behind it, so the refusal must come from
    // the count alone. Index 6 is named as instrument 7: the texts count from 1.
    song.instruments[6].sample_count_field = 17;
    EXPECT_EQ(load_failure(write_xm(song)), "instrument 7 declares 17 samples");
    song.instruments[6].sample_count_field = 16;
    EXPECT_EQ(load_failure(write_xm(song)), "loaded") << "16 is the most an instrument can hold";
}

TEST(XmLoaderInstruments, AnInstrumentWithoutSamplesTakesItsHeaderSize) {
    XmSampleDesc sample;
    sample.values = {3, 4};
    // 29 is the shortest such header, 4 + 22 + 1 + 2 bytes up to and including the sample count.
    // The instrument behind it is found only if the declared size, and not a fixed one, is added
    // to the start.
    for (uint32_t size : {29u, 40u, 263u}) {
        XmSong song = minimal_song();
        XmInstrumentDesc empty;
        empty.name = "silence";
        empty.header_size = size;
        song.instruments = {empty, one_sample_instrument(sample)};
        std::vector<uint8_t> image = write_xm(song);
        ModulePtr module = load_image(image);
        ASSERT_TRUE(module) << size;
        const Instrument& ins = module->instruments[0];
        EXPECT_EQ(ins.sample_count, 0);
        for (Sample* slot : ins.samples) EXPECT_EQ(slot, &empty_sample);
        EXPECT_EQ(ins.fadeout, 0);
        EXPECT_EQ(ins.volume_point_count, 0);
        const Instrument& next = module->instruments[1];
        ASSERT_EQ(next.sample_count, 1) << size;
        EXPECT_EQ(next.samples[0]->length, 2u);
        EXPECT_EQ(next.samples[0]->data[1], 4 * 256);
    }
}

TEST(XmLoaderInstruments, AnInstrumentWithoutSamplesIgnoresTheRestOfItsHeader) {
    // Header size 263, but everything after the sample count is garbage.
    Bytes b;
    file_start(b);
    header_fields(b, 1, 0, 1, 0, 2);
    b.u32(263).text("empty", 22).u8(0).u16(0);
    // Fills offsets 29 to 262 with bytes that would give visible map entries, envelopes and a
    // fadeout if they were taken over.
    for (int i = 29; i < 263; ++i) b.u8(0xA5);
    b.u32(29).text("empty too", 22).u8(0).u16(0);
    ModulePtr module = load_image(b.data());
    ASSERT_TRUE(module);
    for (int i = 0; i < 2; ++i) {
        const Instrument& ins = module->instruments[i];
        EXPECT_EQ(ins.sample_count, 0);
        for (Sample* slot : ins.samples) EXPECT_EQ(slot, &empty_sample);
        // Every field after the sample slots is zero.
        Instrument zero;
        // memset also clears padding between the fields, which matters because the comparison
        // below covers the whole struct. The slots are set afterwards, since an empty slot holds
        // an address and not zero.
        std::memset(&zero, 0, sizeof zero);
        for (Sample*& slot : zero.samples) slot = &empty_sample;
        EXPECT_EQ(0, std::memcmp(&ins, &zero, sizeof(Instrument))) << "instrument " << i + 1;
    }
}

TEST(XmLoaderInstruments, SampleHeadersBeginAtTheInstrumentStartPlusItsHeaderSize) {
    XmSampleDesc sample;
    sample.values = {10, 20, 30};
    // 241 ends right behind the fadeout, 263 is the size the other tests use and 400 leaves a long
    // gap. Two equal instruments in a row show that the second is found too, after the first one's
    // sample data.
    for (uint32_t size : {241u, 263u, 400u}) {
        XmSong song = minimal_song();
        XmInstrumentDesc ins = one_sample_instrument(sample);
        ins.header_size = size;
        ins.fadeout = 100;
        song.instruments = {ins, ins};
        ModulePtr module = load_song(song);
        ASSERT_TRUE(module) << size;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(module->instruments[i].fadeout, 200) << size;
            ASSERT_EQ(module->instruments[i].samples[0]->length, 3u) << size;
            EXPECT_EQ(module->instruments[i].samples[0]->data[2], 30 * 256) << size;
        }
    }
}

TEST(XmLoaderInstruments, AHeaderSizeBeyondTheImageLeavesZeroSampleHeaders) {
    XmSampleDesc sample;
    sample.values = {10, 20, 30};
    XmSong song = minimal_song();
    song.instruments = {one_sample_instrument(sample)};
    std::vector<uint8_t> image = write_xm(song);
    // The header size becomes 0xFFFFFFF0, which wraps to a point inside the
    // header in 32 bits.
    size_t instrument_start = image.size() - 263 - 40 - 3;
    // Writes 0xFFFFFFF0 with its low byte first at the instrument's start, found by counting back
    // over 263 header bytes, 40 of sample header and 3 of data. The exact sum lies beyond the
    // image, so the sample header reads as zeros and the sample is empty.
    for (int i = 0; i < 4; ++i) image[instrument_start + i] = i == 0 ? 0xF0 : 0xFF;
    ModulePtr module = load_image(image);
    ASSERT_TRUE(module);
    const Sample& s = *module->instruments[0].samples[0];
    EXPECT_EQ(s.length, 0u);
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.loop_mode, kLoopNone);
    EXPECT_EQ(s.bits, 8) << "a sample without data keeps the bits of its header";
}

// The double is kept to 16 bits, so a high bit is lost: 0x8001 x 2 = 0x10002 is stored as 0x0002,
// while 0x0FFF becomes 0x1FFE.
TEST(XmLoaderInstruments, FadeoutIsDoubledIn16Bits) {
    struct Case {
        uint16_t file;
        uint16_t stored;
    };
    for (Case c :
         {Case{256, 512}, Case{0, 0}, Case{0x0FFF, 0x1FFE}, Case{0x8001, 0x0002}, Case{0xFFFF, 0xFFFE}}) {
        XmSampleDesc sample;
        sample.values = {1};
        XmSong song = minimal_song();
        song.instruments = {one_sample_instrument(sample)};
        song.instruments[0].fadeout = c.file;
        ModulePtr module = load_song(song);
        ASSERT_TRUE(module);
        EXPECT_EQ(module->instruments[0].fadeout, c.stored) << c.file;
    }
}

// Three rules in order. The count is cut to 12; fewer than 2 points turn the envelope off, type 0;
// and a loop start that is not below the cut count clears the loop bit, value 4. So 20 points with
// loop start 13 and type 6 become 12 points with type 2.
TEST(XmLoaderInstruments, EnvelopesKeepTwelvePointsAndALoopThatCanTurn) {
    struct Case {
        uint8_t count;
        uint8_t loop_start;
        uint8_t type;
        uint8_t stored_count;
        uint8_t stored_type;
    };
    const Case cases[] = {
        {1, 0, 7, 1, 0},     // one point: off
        {0, 0, 5, 0, 0},     // no points: off
        {2, 1, 7, 2, 7},     // loop from the last point
        {2, 2, 7, 2, 3},     // loop start past the points: loop bit cleared
        {12, 11, 5, 12, 5},  //
        {12, 12, 7, 12, 3},  //
        {15, 3, 7, 12, 7},   // count cut to 12
        {20, 13, 6, 12, 2},  // cut, and the loop start is past the 12
        {255, 200, 4, 12, 0},
    };
    for (const Case& c : cases) {
        XmSampleDesc sample;
        sample.values = {1};
        XmInstrumentDesc ins = one_sample_instrument(sample);
        // Point i has tick 4i and value 64 - i, so the last one, number 11, is 44 and 53. The
        // checks below use it to see that all 12 file points are kept even when the count is
        // smaller.
        for (int i = 0; i < 12; ++i) {
            ins.volume_envelope.points.push_back(
                {static_cast<uint16_t>(i * 4), static_cast<uint16_t>(64 - i)});
        }
        ins.panning_envelope = ins.volume_envelope;
        for (XmEnvelopeDesc* e : {&ins.volume_envelope, &ins.panning_envelope}) {
            e->point_count_field = c.count;
            e->loop_start = c.loop_start;
            e->type = c.type;
        }
        XmSong song = minimal_song();
        song.instruments = {ins};
        ModulePtr module = load_song(song);
        ASSERT_TRUE(module);
        const Instrument& loaded = module->instruments[0];
        std::string where =
            "count " + std::to_string(c.count) + " loop start " + std::to_string(c.loop_start);
        EXPECT_EQ(loaded.volume_point_count, c.stored_count) << where;
        EXPECT_EQ(loaded.panning_point_count, c.stored_count) << where;
        EXPECT_EQ(loaded.volume_envelope_type, c.stored_type) << where;
        EXPECT_EQ(loaded.panning_envelope_type, c.stored_type) << where;
        // The loop start is stored as the file gives it even when it is out of range; it is the
        // cleared type bit that keeps the loop from being used.
        EXPECT_EQ(loaded.volume_loop_start, c.loop_start) << where;
        EXPECT_EQ(loaded.volume_envelope[11].tick, 44) << where;
        EXPECT_EQ(loaded.panning_envelope[11].value, 53) << where;
        // The array has more places than the file has points, and these must be zero, whatever
        // count the file gave.
        for (int i = 12; i < kEnvelopePoints; ++i) {
            EXPECT_EQ(loaded.volume_envelope[i].tick, 0) << where;
            EXPECT_EQ(loaded.volume_envelope[i].value, 0) << where;
        }
    }
}

// With one volume point and two panning points, the volume type drops to 0 and the panning type
// stays 5, which shows that each envelope is judged by its own count.
TEST(XmLoaderInstruments, OneEnvelopeAtATimeIsTurnedOff) {
    XmSampleDesc sample;
    sample.values = {1};
    XmInstrumentDesc ins = one_sample_instrument(sample);
    ins.volume_envelope = {{{0, 64}}, std::nullopt, 0, 0, 0, 1};
    ins.panning_envelope = {{{0, 32}, {5, 0}}, std::nullopt, 0, 0, 1, 5};
    XmSong song = minimal_song();
    song.instruments = {ins};
    ModulePtr module = load_song(song);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->instruments[0].volume_envelope_type, 0);
    EXPECT_EQ(module->instruments[0].panning_envelope_type, 5);
    EXPECT_EQ(module->instruments[0].panning_loop_end, 1);
}

TEST(XmLoaderInstruments, ANonPositiveInstrumentCountLoadsNoInstrument) {
    for (uint16_t count : {uint16_t{0}, uint16_t{0xFFFF}}) {
        XmSong song = minimal_song();
        song.instrument_count_field = count;
        ModulePtr module = load_song(song);
        ASSERT_TRUE(module) << count;
        EXPECT_EQ(module->instrument_count, static_cast<int16_t>(count));
        // The pointer is set even when there is nothing to point at, so code that holds a module
        // need not treat this as a special case.
        EXPECT_NE(module->instruments, nullptr);
    }
}

TEST(XmLoaderInstruments, InstrumentsPastTheEndOfTheImageHaveNoSamples) {
    XmSong song = minimal_song();
    // Nothing is stored behind the pattern, so each of the 300 instrument headers reads as zeros,
    // which means no samples.
    song.instrument_count_field = 300;
    ModulePtr module = load_song(song);
    ASSERT_TRUE(module);
    ASSERT_EQ(module->instrument_count, 300);
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(module->instruments[i].sample_count, 0);
        EXPECT_EQ(module->instruments[i].samples[0], &empty_sample);
    }
}

// ------------------------------------------------------------------ samples

// Loads one instrument with the given samples and hands back the module.
ModulePtr load_samples(const std::vector<XmSampleDesc>& samples) {
    // The module is empty when the load fails, so callers assert it before they use it.
    XmSong song = minimal_song();
    XmInstrumentDesc ins;
    ins.samples = samples;
    song.instruments = {ins};
    return load_song(song);
}

// For {127, 1, 0xFF} the 8-bit sums are 127, 128 and 127 again; 128 wraps to -128, so the stored
// values are 32512, -32768 and 32512. In the 16-bit case {100, 0, 0xD4, 0xFE}, the second
// difference is 0xFED4 = -300, giving 100 - 300 = -200.
TEST(XmLoaderSamples, DifferencesDecodeAsRunningSumsThatWrap) {
    struct Case {
        bool sixteen_bit;
        std::vector<uint8_t> bytes;
        std::vector<int16_t> values;
    };
    const Case cases[] = {
        {false, {5, 3, 0xFE}, {1280, 2048, 1536}},
        {true, {100, 0, 0xD4, 0xFE}, {100, -200}},
        {false, {127, 1, 0xFF}, {32512, -32768, 32512}},  // 8-bit sums wrap modulo 256
        {true, {0xFF, 0x7F, 1, 0}, {32767, -32768}},      // 16-bit sums wrap modulo 65536
        {false, {0x80, 0x80}, {-32768, 0}},
    };
    for (const Case& c : cases) {
        XmSampleDesc sample;
        sample.sixteen_bit = c.sixteen_bit;
        // Puts the bytes into the file as they are, past the writer's own coding into differences.
        sample.raw_data = c.bytes;
        ModulePtr module = load_samples({sample});
        ASSERT_TRUE(module);
        const Sample& s = *module->instruments[0].samples[0];
        ASSERT_EQ(s.length, c.values.size());
        EXPECT_EQ(s.bits, 16);
        for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(s.data[i], c.values[i]) << i;
        EXPECT_EQ(s.data[s.length], 0);
    }
}

// Sums of long runs: every length from 1 to 40 values (groups of 8 and 16
// and every remainder), each image whole and cut after every stored byte,
// from memory and through a source with a window smaller than the data.
// The first sample of `image`, loaded from memory and through a source,
// with the wide sums on and off: `length` values that begin with `expected`.
void expect_first_sample(const std::vector<uint8_t>& image, uint32_t length,
                         const std::vector<int16_t>& expected, const std::string& where) {
    for (bool wide : {true, false}) {
        const LoaderSwitch use(loader_detail::wide_sample_sums, wide);
        const std::string how = where + (wide ? ", wide" : "");
        ImageSource source{image};
        ModulePtr from_source = load_through(source, loader_detail::kLongestView, nullptr);
        ModulePtr from_memory(load_from_image(image.data(), image.size()));
        // The references let the loop visit both modules without copying them or taking them from
        // their owners.
        for (const ModulePtr& module : {std::cref(from_memory), std::cref(from_source)}) {
            ASSERT_TRUE(module) << how;
            const Sample& s = *module.get()->instruments[0].samples[0];
            ASSERT_EQ(s.length, length) << how;
            // `expected` may be longer than the sample; the extra entries then cover the slack
            // behind it.
            EXPECT_EQ(std::vector<int16_t>(s.data, s.data + expected.size()), expected) << how;
        }
    }
}

TEST(XmLoaderSamples, LongRunsOfDifferencesSumAtEveryLengthAndEveryCut) {
    for (bool sixteen : {false, true}) {
        // Every stored difference is 3 (8-bit) or 1001 = 0x03E9 (16-bit).
        const uint32_t step = sixteen ? 1001 : 3;
        for (uint32_t length = 1; length <= 40; ++length) {
            XmSampleDesc sample;
            sample.sixteen_bit = sixteen;
            // The declared length stays whole while the image is cut, so the loader has to supply
            // the missing values itself.
            sample.length_field = length * (sixteen ? 2 : 1);
            std::vector<uint8_t> raw;
            for (uint32_t i = 0; i < length; ++i) {
                raw.push_back(static_cast<uint8_t>(step));
                if (sixteen) raw.push_back(static_cast<uint8_t>(step >> 8));
            }
            sample.raw_data = raw;
            XmSong song = minimal_song();
            song.instruments = {one_sample_instrument(sample)};
            const std::vector<uint8_t> whole = write_xm(song);
            for (uint32_t stored = 0; stored <= raw.size(); ++stored) {
                // The sample data is the last thing in the image, so shortening the end takes away
                // data bytes and nothing else.
                const std::vector<uint8_t> image(whole.begin(), whole.end() - (raw.size() - stored));
                // Values 0..k-1 are the sums of k whole differences; a 16-bit
                // value cut after its low byte adds that byte (0xE9); the rest
                // hold the last sum.
                std::vector<int16_t> expected(length + kSampleSlack, 0);
                const uint32_t whole_values = sixteen ? stored / 2 : stored;
                uint32_t sum = 0;
                for (uint32_t i = 0; i < length; ++i) {
                    if (i < whole_values) sum += step;
                    // With three bytes stored of 16-bit data, the first value is 1001, the second
                    // 1001 + 0xE9 = 1234, and the third stays at 1234.
                    if (sixteen && i == whole_values && stored % 2 != 0) sum += 0xE9;
                    // The 16-bit sums pass the signed range: 40 differences reach 40040, stored as
                    // 40040 - 65536 = -25496. The 8-bit sums go into the high byte.
                    expected[i] = sixteen ? static_cast<int16_t>(sum & 0xFFFF)
                                          : static_cast<int16_t>(static_cast<uint16_t>((sum & 0xFF) << 8));
                }
                const std::string where = std::string(sixteen ? "16" : "8") + "-bit, " +
                                          std::to_string(length) + " values, " + std::to_string(stored) +
                                          " bytes stored";
                expect_first_sample(image, length, expected, where);
            }
        }
    }
}

// Arbitrary differences, so that each value has its own sum: a sum carried
// to the wrong group or lane shows.
TEST(XmLoaderSamples, ArbitraryDifferencesSumAlikeInGroupsOfAnySize) {
    uint32_t seed = 99;
    auto random_byte = [&] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    for (bool sixteen : {false, true}) {
        // Lengths just below, at and just above multiples of 16 and 32, where a group ends and
        // single values take over, and one long run that carries a sum through many groups.
        for (uint32_t length : {31u, 32u, 33u, 47u, 64u, 65u, 96u, 97u, 130u, 1000u}) {
            XmSampleDesc sample;
            sample.sixteen_bit = sixteen;
            sample.length_field = length * (sixteen ? 2 : 1);
            std::vector<uint8_t> raw(sample.length_field.value());
            for (uint8_t& byte : raw) byte = random_byte();
            sample.raw_data = raw;
            XmSong song = minimal_song();
            song.instruments = {one_sample_instrument(sample)};
            const std::vector<uint8_t> image = write_xm(song);
            // Each value is the sum of the differences up to it, in 16 bits;
            // an 8-bit sum is the high byte of its value.
            std::vector<int16_t> expected(length);
            uint16_t sum = 0;
            for (uint32_t i = 0; i < length; ++i) {
                if (sixteen) {
                    sum = static_cast<uint16_t>(sum + (raw[2 * i] | raw[2 * i + 1] << 8));
                } else {
                    // Adding in the high byte makes an 8-bit sum wrap by itself: 0x80 twice gives
                    // 0x8000 and then 0x0000, because the carry leaves the 16 bits.
                    sum = static_cast<uint16_t>(sum + (raw[i] << 8));
                }
                expected[i] = static_cast<int16_t>(sum);
            }
            expect_first_sample(
                image, length, expected,
                std::string(sixteen ? "16" : "8") + "-bit, " + std::to_string(length) + " values");
        }
    }
}

TEST(XmLoaderSamples, TheWriterCodesValuesAsDifferences) {
    // The steps from the highest to the lowest value do not fit as plain differences: 127 to -128
    // is -255 and has to be stored as 1, modulo 256. The 16-bit list does the same, modulo 65536.
    std::vector<int16_t> values8 = {0, 127, -128, 5, -1, 64};
    std::vector<int16_t> values16 = {0, 32767, -32768, 1000, -1000, 7};
    for (bool sixteen : {false, true}) {
        XmSampleDesc sample;
        sample.sixteen_bit = sixteen;
        sample.values = sixteen ? values16 : values8;
        ModulePtr module = load_samples({sample});
        ASSERT_TRUE(module);
        const Sample& s = *module->instruments[0].samples[0];
        ASSERT_EQ(s.length, sample.values.size());
        for (size_t i = 0; i < s.length; ++i) {
            EXPECT_EQ(s.data[i], sixteen ? sample.values[i] : sample.values[i] * 256) << i;
        }
    }
}

// The fields are halved for 16-bit data before the loop is checked: 20, 8 and 40 bytes become 10,
// 4 and 20 values, and the loop is cut to 10 - 4 = 6. Without a usable loop, the start is 0 and
// the loop length is the sample's length. A loop length of 0xFFFFFFFF from 2 must be cut to 8,
// although the 32-bit sum would wrap to 1.
TEST(XmLoaderSamples, TypeAndLoopFieldsGiveTheLoopMode) {
    struct Case {
        uint8_t type;
        uint32_t length, loop_start, loop_length;  // bytes, as in the file
        uint32_t stored_length, stored_start, stored_loop_length;
        uint8_t mode;
    };
    const Case cases[] = {
        {0x00, 100, 10, 20, 100, 0, 100, kLoopNone},         // no loop: the loop fields do not count
        {0x01, 100, 10, 20, 100, 10, 20, kLoopForward},      //
        {0x02, 100, 10, 20, 100, 10, 20, kLoopPingPong},     //
        {0x03, 100, 10, 20, 100, 10, 20, kLoopPingPong},     // ping-pong wins
        {0xEC, 100, 10, 20, 100, 0, 100, kLoopNone},         // other bits are ignored
        {0x01, 100, 10, 0, 100, 0, 100, kLoopNone},          // an empty loop is no loop
        {0x11, 200, 20, 100, 100, 10, 50, kLoopForward},     // 16-bit: bytes become values
        {0x11, 200, 20, 1, 100, 0, 100, kLoopNone},          // a 1-byte 16-bit loop is empty
        {0x10, 7, 0, 0, 3, 0, 3, kLoopNone},                 // odd byte counts round down
        {0x12, 201, 21, 101, 100, 10, 50, kLoopPingPong},    //
        {0x01, 10, 4, 10, 10, 4, 6, kLoopForward},           // a loop past the end is cut there
        {0x02, 10, 2, 100, 10, 2, 8, kLoopPingPong},         //
        {0x01, 10, 10, 5, 10, 0, 10, kLoopNone},             // a loop that starts at the end is dropped
        {0x01, 10, 50, 5, 10, 0, 10, kLoopNone},             //
        {0x01, 10, 0xFFFFFFF0, 0x20, 10, 0, 10, kLoopNone},  // the sum wraps in 32 bits
        {0x01, 10, 2, 0xFFFFFFFF, 10, 2, 8, kLoopForward},   //
        {0x11, 20, 8, 40, 10, 4, 6, kLoopForward},           // checked in values, after the halving
        {0x01, 10, 9, 1, 10, 9, 1, kLoopForward},            // a loop that ends at the end stays
    };
    for (const Case& c : cases) {
        XmSampleDesc sample;
        // The data really has the declared length, so the end of the image plays no part in these
        // results.
        sample.raw_data = std::vector<uint8_t>(c.length, 1);
        sample.length_field = c.length;
        sample.loop_start_field = c.loop_start;
        sample.loop_length_field = c.loop_length;
        sample.type_field = c.type;
        ModulePtr module = load_samples({sample});
        ASSERT_TRUE(module);
        const Sample& s = *module->instruments[0].samples[0];
        std::string where = "type " + std::to_string(c.type) + " length " + std::to_string(c.length) +
                            " loop " + std::to_string(c.loop_start) + "+" + std::to_string(c.loop_length);
        EXPECT_EQ(s.length, c.stored_length) << where;
        EXPECT_EQ(s.loop_start, c.stored_start) << where;
        EXPECT_EQ(s.loop_length, c.stored_loop_length) << where;
        EXPECT_EQ(s.loop_mode, c.mode) << where;
        EXPECT_EQ(s.bits, 16) << where;
    }
}

// A forward loop stores its first value at the loop end, a ping-pong loop repeats its last one,
// and a sample without a loop gets 0. For 4 + 6 the place is index 10, which held 11 before:
// forward puts 5 there, ping-pong 10.
TEST(XmLoaderSamples, TheLoopEndHoldsTheInterpolationPartner) {
    // Values 1..20 (times 256 for 8-bit data): the loop end's value tells
    // which partner was stored.
    struct Case {
        XmLoop loop;
        bool sixteen_bit;
        uint32_t loop_start, loop_length;  // values
        uint32_t end;
        int16_t partner;  // in sample values
    };
    const Case cases[] = {
        {XmLoop::kForward, false, 4, 6, 10, 5}, {XmLoop::kPingPong, false, 4, 6, 10, 10},
        {XmLoop::kForward, true, 0, 20, 20, 1}, {XmLoop::kPingPong, true, 0, 20, 20, 20},
        {XmLoop::kNone, false, 0, 0, 20, 0},    {XmLoop::kForward, false, 19, 1, 20, 20},
    };
    for (const Case& c : cases) {
        XmSampleDesc sample;
        for (int i = 1; i <= 20; ++i) sample.values.push_back(static_cast<int16_t>(i));
        sample.sixteen_bit = c.sixteen_bit;
        sample.loop = c.loop;
        sample.loop_start = c.loop_start;
        sample.loop_length = c.loop_length;
        ModulePtr module = load_samples({sample});
        ASSERT_TRUE(module);
        const Sample& s = *module->instruments[0].samples[0];
        int scale = c.sixteen_bit ? 1 : 256;
        std::string where = std::to_string(c.loop_start) + "+" + std::to_string(c.loop_length);
        ASSERT_EQ(loop_end(s), c.end) << where;
        EXPECT_EQ(s.data[c.end], c.partner * scale) << where;
        // The values count from 1, so the last one in the loop equals the loop end as a number; it
        // must not have been overwritten by the partner.
        EXPECT_EQ(s.data[c.end - 1], static_cast<int>(c.end) * scale)
            << "the loop itself is untouched " << where;
        // Starts behind the partner when the loop ends with the sample, at 21, and at the sample's
        // end, 20, when the loop ends earlier.
        for (uint32_t i = std::max(c.end + 1, s.length); i < s.length + 8; ++i)
            EXPECT_EQ(s.data[i], 0) << where;
    }
}

TEST(XmLoaderSamples, SixteenBitForwardLoopExample) {
    XmSampleDesc sample;
    sample.sixteen_bit = true;
    for (int i = 0; i < 100; ++i) sample.values.push_back(static_cast<int16_t>(i * 37 - 1000));
    sample.loop = XmLoop::kForward;
    sample.loop_start = 10;
    sample.loop_length = 50;
    XmSong song = minimal_song();
    song.instruments = {one_sample_instrument(sample)};
    std::vector<uint8_t> image = write_xm(song);
    ModulePtr module = load_image(image);
    ASSERT_TRUE(module);
    const Sample& s = *module->instruments[0].samples[0];
    EXPECT_EQ(s.length, 100u);
    EXPECT_EQ(s.loop_start, 10u);
    EXPECT_EQ(s.loop_length, 50u);
    // The loop runs from 10 for 50 values, so index 60 is the first one behind it and must repeat
    // the value at 10, which is -630.
    EXPECT_EQ(s.data[60], s.data[10]);
    EXPECT_EQ(s.data[10], 10 * 37 - 1000);
}

TEST(XmLoaderSamples, AnEightBitSampleWithoutLoopHasZeroSlack) {
    XmSampleDesc sample;
    for (int i = 0; i < 100; ++i) sample.values.push_back(static_cast<int16_t>(i % 50 + 1));
    ModulePtr module = load_samples({sample});
    ASSERT_TRUE(module);
    const Sample& s = *module->instruments[0].samples[0];
    EXPECT_EQ(s.length, 100u);
    // A sample without a loop describes its whole length in the loop fields, from 0 for 100
    // values, so the loop's end is also the sample's end.
    EXPECT_EQ(s.loop_start, 0u);
    EXPECT_EQ(s.loop_length, 100u);
    EXPECT_EQ(s.loop_mode, kLoopNone);
    EXPECT_EQ(s.bits, 16);
    EXPECT_EQ(s.data[99], 50 * 256);
    for (int i = 100; i < 108; ++i) EXPECT_EQ(s.data[i], 0) << i;
}

TEST(XmLoaderSamples, AnOddSixteenBitLengthReadsWholeValuesOnly) {
    // Length 7 bytes: 3 values from 6 bytes; the next sample's data starts at
    // the seventh byte.
    XmSampleDesc odd;
    odd.sixteen_bit = true;
    odd.length_field = 7;
    odd.raw_data = std::vector<uint8_t>{1, 0, 2, 0, 3, 0};
    XmSampleDesc next;
    next.raw_data = std::vector<uint8_t>{9, 1};
    ModulePtr module = load_samples({odd, next});
    ASSERT_TRUE(module);
    const Sample& a = *module->instruments[0].samples[0];
    const Sample& b = *module->instruments[0].samples[1];
    ASSERT_EQ(a.length, 3u);
    // The differences 1, 2 and 3 add up to 1, 3 and 6.
    EXPECT_EQ(a.data[0], 1);
    EXPECT_EQ(a.data[1], 3);
    EXPECT_EQ(a.data[2], 6);
    ASSERT_EQ(b.length, 2u);
    // If the odd seventh byte were skipped with the first sample, this one would begin with the
    // difference 1 instead of 9.
    EXPECT_EQ(b.data[0], 9 * 256);
    EXPECT_EQ(b.data[1], 10 * 256);
}

TEST(XmLoaderSamples, SamplesOfLengthZeroHaveNoDataAndTakeNoBytes) {
    XmSampleDesc empty;
    empty.volume = 33;
    XmSampleDesc full;
    full.values = {7, 8};
    ModulePtr module = load_samples({empty, full, empty});
    ASSERT_TRUE(module);
    const Instrument& ins = module->instruments[0];
    ASSERT_EQ(ins.sample_count, 3);
    EXPECT_EQ(ins.samples[0]->data, nullptr);
    EXPECT_EQ(ins.samples[0]->length, 0u);
    EXPECT_EQ(ins.samples[0]->volume, 33);
    // A declared sample of length 0 keeps its own header, volume 33 included, so it must not be
    // replaced by the shared empty sample, which is for slots the instrument does not declare.
    EXPECT_NE(ins.samples[0], &empty_sample);
    EXPECT_EQ(ins.samples[1]->data[0], 7 * 256);
    EXPECT_EQ(ins.samples[1]->data[1], 8 * 256);
    EXPECT_EQ(ins.samples[2]->data, nullptr);
    for (int s = 3; s < 16; ++s) EXPECT_EQ(ins.samples[s], &empty_sample) << s;
}

TEST(XmLoaderSamples, HeaderBytesAreStoredWithTheirSigns) {
    struct Case {
        uint8_t volume;
        int8_t finetune;
        uint8_t panning;
        int8_t relative_note;
    };
    // Volume and panning are unsigned, finetune and relative note signed. Volume 200 is above the
    // usual 64 and is stored as it is, without a limit.
    for (Case c : {Case{64, -128, 255, -96}, Case{0, 127, 0, 127}, Case{200, -1, 128, 0}}) {
        XmSampleDesc sample;
        sample.values = {1};
        sample.volume = c.volume;
        sample.finetune = c.finetune;
        sample.panning = c.panning;
        sample.relative_note = c.relative_note;
        ModulePtr module = load_samples({sample});
        ASSERT_TRUE(module);
        const Sample& s = *module->instruments[0].samples[0];
        EXPECT_EQ(s.volume, c.volume);
        EXPECT_EQ(s.finetune, c.finetune);
        EXPECT_EQ(s.panning, c.panning);
        EXPECT_EQ(s.relative_note, c.relative_note);
    }
}

TEST(XmLoaderSamples, SampleDataCutByTheEndOfTheImageReadsAsZeroDifferences) {
    XmSampleDesc sample;
    sample.length_field = 6;
    sample.raw_data = std::vector<uint8_t>{5, 3};
    sample.sixteen_bit = false;
    ModulePtr module = load_samples({sample});
    ASSERT_TRUE(module);
    const Sample& s = *module->instruments[0].samples[0];
    ASSERT_EQ(s.length, 6u);
    // 5 gives 1280 and 5 + 3 gives 2048; a difference of 0 then holds the last sum to the end of
    // the sample. The seventh entry is slack and is 0, so the hold stops at the sample's length.
    const int16_t expected[] = {1280, 2048, 2048, 2048, 2048, 2048, 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(s.data[i], expected[i]) << i;
}

TEST(XmLoaderSamples, SixteenBitDataCutInsideAValueKeepsItsLowByte) {
    XmSampleDesc sample;
    sample.sixteen_bit = true;
    sample.length_field = 6;
    sample.raw_data = std::vector<uint8_t>{0x10, 0x01, 0x20};
    ModulePtr module = load_samples({sample});
    ASSERT_TRUE(module);
    const Sample& s = *module->instruments[0].samples[0];
    ASSERT_EQ(s.length, 3u);
    // The first difference is 0x0110. Of the second, only the low byte 0x20 exists and its high
    // byte counts as 0, so the value is 0x0110 + 0x0020 = 0x0130, which the third keeps.
    EXPECT_EQ(s.data[0], 0x0110);
    EXPECT_EQ(s.data[1], 0x0130);
    EXPECT_EQ(s.data[2], 0x0130);
}

// ------------------------------------------------------------- safety limits

// Restores the memory limit when a test ends.
struct LimitGuard {
    // Takes the limit in force when the guard is made, so the guard has to come before the line
    // that changes the limit.
    uint64_t saved = load_memory_limit;
    ~LimitGuard() { load_memory_limit = saved; }
};

TEST(XmLoaderLimits, AGiantDeclaredSampleFailsInsteadOfTakingTheMemory) {
    XmSampleDesc sample;
    // Three bytes are stored, but the declared length would decode to about 8 GiB of 16-bit
    // values. The limit has to work on the declared length, in numbers wider than 32 bits.
    sample.length_field = 0xFFFFFFFF;
    sample.raw_data = std::vector<uint8_t>{1, 2, 3};
    XmSong song = minimal_song();
    song.instruments = {one_sample_instrument(sample)};
    EXPECT_EQ(load_failure(write_xm(song)), "samples would take more than 256 MiB");
}

TEST(XmLoaderLimits, TheSampleLimitCountsAllSamplesOfTheModule) {
    LimitGuard guard;
    // 1 MiB is 1,048,576 bytes: one sample of 600,016 fits and two, at 1,200,032, do not. Each
    // would pass alone, so a limit applied per sample would miss it.
    load_memory_limit = 1 << 20;
    XmSampleDesc sample;
    sample.length_field = 300000;  // 600,016 bytes once decoded
    sample.raw_data = std::vector<uint8_t>{1};
    XmSong song = minimal_song();
    song.instruments = {one_sample_instrument(sample)};
    EXPECT_EQ(load_failure(write_xm(song)), "loaded");
    song.instruments[0].samples.push_back(sample);
    EXPECT_EQ(load_failure(write_xm(song)), "samples would take more than 1 MiB");
}

TEST(XmLoaderLimits, PatternCellsHaveTheirOwnLimit) {
    // 65535 patterns past the end of a tiny image would each be 64 empty rows.
    XmSong song = minimal_song(32);
    // 65535 patterns of 64 rows and 32 channels are about 134 million cells of five fields each,
    // far over the default limit that applies until the guard below.
    song.pattern_count_field = 0xFFFF;
    EXPECT_EQ(load_failure(write_xm(song)), "patterns would take more than 256 MiB");
    LimitGuard guard;
    // Exactly the size of two patterns of 64 rows and 32 channels. Two must load, so reaching the
    // limit is allowed, and the third goes over it.
    load_memory_limit = 64 * 32 * sizeof(PatternCell) * 2;
    song.pattern_count_field = 2;
    song.patterns.clear();
    EXPECT_EQ(load_failure(write_xm(song)), "loaded");
    song.pattern_count_field = 3;
    // The reason gives the limit in whole MiB, so this tiny one is shown as 0.
    EXPECT_EQ(load_failure(write_xm(song)), "patterns would take more than 0 MiB");
}

}  // namespace
}  // namespace xm
