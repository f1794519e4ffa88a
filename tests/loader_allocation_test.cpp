// Every allocation of the loader goes through the platform heap. This program
// brings its own heap, which the linker then takes instead of the platform's,
// to count what is live and to refuse a chosen allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "loader/loader_internals.h"
#include "loader/xm_loader.h"
#include "platform/heap.h"
#include "player/engine.h"
#include "player/output_device.h"
#include "support/module_loading.h"

namespace xm {
namespace {

struct HeapLog {
    long live = 0;
    long made = 0;
    long refuse_at = -1;  // the index of the allocation to refuse; -1: none
    std::vector<size_t> sizes;
    bool pages_refused = false;  // no block of pages is given
};
HeapLog heap_log;

}  // namespace

void* platform_alloc_zeroed(size_t bytes) {
    if (heap_log.made++ == heap_log.refuse_at) return nullptr;
    void* block = std::calloc(1, bytes == 0 ? 1 : bytes);
    if (block != nullptr) {
        ++heap_log.live;
        heap_log.sizes.push_back(bytes);
    }
    return block;
}

// Blocks that hold anything are logged alike; their bytes are made
// nonzero, so a part the loader failed to write shows.
void* platform_alloc(size_t bytes) {
    void* block = platform_alloc_zeroed(bytes);
    if (block != nullptr) std::memset(block, 0xA5, bytes);
    return block;
}

void platform_free(void* block) {
    if (block != nullptr) --heap_log.live;
    std::free(block);
}

// Blocks of pages are logged like the others, and zero-filled as promised.
void* platform_alloc_pages(size_t bytes) {
    if (heap_log.pages_refused) return nullptr;
    return platform_alloc_zeroed(bytes);
}

void platform_prepare_pages(void*, size_t, void*, size_t) {}

void platform_free_pages(void* block, size_t) { platform_free(block); }

namespace {

using test::load_image;
using test::ModulePtr;

void reset_heap_log(long refuse_at = -1, bool pages_refused = false) {
    heap_log = HeapLog{0, 0, refuse_at, {}, pages_refused};
}

// Two patterns, an unstored one, three instruments (one without samples,
// one with an 8-bit and a 16-bit sample).
XmSong busy_song() {
    XmSong song = test::minimal_song(3);
    song.orders = {0, 1, 2};
    song.patterns.push_back(XmPatternDesc{});
    song.patterns[1].cells = {{49, 1, 0x40, 1, 2}};
    XmSampleDesc eight;
    eight.values = {1, 2, 3, 4};
    eight.loop = XmLoop::kForward;
    eight.loop_start = 1;
    eight.loop_length = 2;
    XmSampleDesc sixteen;
    sixteen.sixteen_bit = true;
    sixteen.values = {100, -100, 50};
    XmInstrumentDesc two = test::one_sample_instrument(eight);
    two.samples.push_back(sixteen);
    two.samples.push_back(XmSampleDesc{});  // length 0: no data
    song.instruments = {XmInstrumentDesc{}, two, test::one_sample_instrument(eight)};
    return song;
}

TEST(LoaderAllocation, LoadAndFreeLeaveNothingAllocated) {
    std::vector<uint8_t> block = make_block(write_xm(busy_song()));
    // The module and its storage; without the storage, the table of 3
    // patterns and their cells, the instrument array, 4 samples and 3
    // sample buffers have a block each.
    for (const auto& [pages_refused, blocks] :
         {std::pair{false, 2}, std::pair{true, 1 + 1 + 3 + 1 + 4 + 3}}) {
        reset_heap_log(-1, pages_refused);
        Module* module = load_from_memory(block.data());
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(heap_log.live, blocks) << pages_refused;
        EXPECT_TRUE(module_free(module));
        EXPECT_EQ(heap_log.live, 0) << pages_refused;
    }
}

// Every part of the storage starts on a 64-byte line.
constexpr size_t line(size_t bytes) { return (bytes + 63) / 64 * 64; }

TEST(LoaderAllocation, BuffersHoldTheSampleAndEightValuesOfSlack) {
    XmSong song = test::minimal_song(2);
    XmSampleDesc sample;
    sample.values.assign(100, 3);
    song.instruments = {test::one_sample_instrument(sample)};
    std::vector<uint8_t> block = make_block(write_xm(song));
    // The module, the pattern table, 4 rows x 2 cells, the instrument array,
    // the sample and its 108 values: in the storage, or each in its own block.
    const std::vector<size_t> stored = {
        sizeof(Module), line(sizeof(Pattern)) + line(4 * 2 * sizeof(PatternCell)) + line(sizeof(Instrument)) +
                            line(sizeof(Sample)) + line(108 * sizeof(int16_t))};
    const std::vector<size_t> apart = {sizeof(Module),     sizeof(Pattern), 4 * 2 * sizeof(PatternCell),
                                       sizeof(Instrument), sizeof(Sample),  108 * sizeof(int16_t)};
    for (bool pages_refused : {false, true}) {
        reset_heap_log(-1, pages_refused);
        Module* module = load_from_memory(block.data());
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(heap_log.sizes, pages_refused ? apart : stored) << pages_refused;
        module_free(module);
        EXPECT_EQ(heap_log.live, 0);
    }
}

TEST(LoaderAllocation, ABareImageIsReadWhereItLiesWithTheAllocationsOfItsBlock) {
    const std::vector<uint8_t> image = write_xm(busy_song());
    const std::vector<uint8_t> block = make_block(image);
    reset_heap_log();
    module_free(load_from_memory(block.data()));
    const std::vector<size_t> from_block = heap_log.sizes;
    reset_heap_log();
    Module* module = load_from_image(image.data(), image.size());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(heap_log.sizes, from_block) << "no copy of the image, nothing else either";
    EXPECT_EQ(heap_log.live, 2) << "the module and its storage";
    module_free(module);
    EXPECT_EQ(heap_log.live, 0);
}

// The heap hands out sample buffers full of 0xA5 bytes: values, slack and
// the unrolled loop must all be written by the load, whichever way it reads.
TEST(LoaderAllocation, EveryValueOfASampleBufferIsWrittenByTheLoad) {
    const std::vector<uint8_t> image = write_xm(busy_song());
    // The 8-bit values 1, 2, 3, 4 are 256 times that; the loop end (3)
    // takes the value at the loop start (1), and the loop of 2 is laid out.
    std::vector<int16_t> eight = {256, 512, 768, 512, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int j = 0; j < kUnrolledLoopValues; ++j) eight.push_back(j % 2 == 0 ? 512 : 768);
    const std::vector<int16_t> sixteen = {100, -100, 50, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Through {
        const std::vector<uint8_t>& image;
        static bool read(void* context, uint64_t offset, void* destination, size_t count) {
            std::memcpy(destination, static_cast<Through*>(context)->image.data() + offset, count);
            return true;
        }
    } through{image};
    const ModuleSource source{&through, image.size(), &Through::read};
    // Buffers from the storage start as zeros, which the slack should be:
    // the blocks of their own show what the load leaves out.
    for (bool pages_refused : {false, true}) {
        for (bool from_source : {false, true}) {
            reset_heap_log(-1, pages_refused);
            Module* module =
                from_source ? load_from_source(source) : load_from_image(image.data(), image.size());
            ASSERT_NE(module, nullptr);
            const Sample& a = *module->instruments[1].samples[0];
            const Sample& b = *module->instruments[1].samples[1];
            EXPECT_EQ(std::vector<int16_t>(a.data, a.data + eight.size()), eight) << from_source;
            EXPECT_EQ(std::vector<int16_t>(b.data, b.data + sixteen.size()), sixteen) << from_source;
            EXPECT_EQ(a.unrolled_loop, a.data + 4 + kSampleSlack) << from_source;
            module_free(module);
            EXPECT_EQ(heap_log.live, 0);
        }
    }
}

// Everything a load puts into a module, with the sample values, as text.
std::string contents(const Module& module) {
    std::string text;
    auto add = [&](long value) { text += std::to_string(value) + ' '; };
    for (long field : {long{module.song_length}, long{module.restart_position}, long{module.channel_count},
                       long{module.referenced_pattern_count}, long{module.pattern_slot_count},
                       long{module.instrument_count}, long{module.flags}, long{module.default_speed},
                       long{module.default_bpm}}) {
        add(field);
    }
    for (uint8_t order : module.order_table) add(order);
    for (int32_t p = 0; p < module.pattern_slot_count; ++p) {
        const Pattern& pattern = module.patterns[p];
        add(pattern.row_count);
        for (int32_t c = 0; c < pattern.row_count * module.channel_count; ++c) {
            const PatternCell& cell = pattern.cells[c];
            for (uint8_t field :
                 {cell.note, cell.instrument, cell.volume_column, cell.effect_type, cell.effect_param})
                add(field);
        }
    }
    for (int32_t i = 0; i < module.instrument_count; ++i) {
        const Instrument& instrument = module.instruments[i];
        add(instrument.sample_count);
        for (uint8_t entry : instrument.note_sample_map) add(entry);
        for (const EnvelopePoint& point : instrument.volume_envelope) add(point.tick * 65536L + point.value);
        for (const EnvelopePoint& point : instrument.panning_envelope) add(point.tick * 65536L + point.value);
        add(instrument.volume_point_count);
        add(instrument.panning_point_count);
        add(instrument.volume_envelope_type);
        add(instrument.panning_envelope_type);
        add(instrument.fadeout);
        for (int32_t s = 0; s < instrument.sample_count; ++s) {
            const Sample& sample = *instrument.samples[s];
            for (long field : {long{sample.length}, long{sample.loop_start}, long{sample.loop_length},
                               long{sample.volume}, long{sample.finetune}, long{sample.panning},
                               long{sample.bits}, long{sample.loop_mode}, long{sample.relative_note}}) {
                add(field);
            }
            if (sample.length == 0) continue;
            for (uint32_t v = 0; v < sample.length + kSampleSlack; ++v) add(sample.data[v]);
            if (sample.unrolled_loop != nullptr) {
                for (int v = 0; v < kUnrolledLoopValues; ++v) add(sample.unrolled_loop[v]);
            }
        }
    }
    return text;
}

// The storage is sized by a walk over the headers ahead of the load; where
// the walk is misled (a stored pattern size that is not that of its cells,
// an image cut anywhere), the parts it did not foresee get blocks of their
// own, and the module is the same as one built without the storage.
TEST(LoaderAllocation, TheStorageChangesNothingInTheModule) {
    std::vector<std::vector<uint8_t>> images;
    const std::vector<uint8_t> busy = write_xm(busy_song());
    for (size_t length = 1; length <= busy.size(); ++length) {
        images.emplace_back(busy.begin(), busy.begin() + static_cast<std::ptrdiff_t>(length));
    }
    for (uint16_t packed_size : {uint16_t{1}, uint16_t{200}, uint16_t{60000}}) {
        XmSong song = busy_song();
        song.patterns[1].packed_size_field = packed_size;
        images.push_back(write_xm(song));
    }
    // Sample headers further from the instrument's start than the walk
    // reads at once.
    for (uint32_t header_size : {uint32_t{1000}, uint32_t{5000}}) {
        XmSong song = busy_song();
        song.instruments[1].header_size = header_size;
        images.push_back(write_xm(song));
    }
    // The walk reads from memory, or from a source through the smallest
    // window and through the usual one.
    struct Through {
        const std::vector<uint8_t>* image;
        static bool read(void* context, uint64_t offset, void* destination, size_t count) {
            std::memcpy(destination, static_cast<Through*>(context)->image->data() + offset, count);
            return true;
        }
    };
    size_t spilled = 0;
    for (const std::vector<uint8_t>& image : images) {
        reset_heap_log(-1, true);
        Module* apart = load_from_image(image.data(), image.size());
        const long blocks_apart = heap_log.live;
        Through through{&image};
        const ModuleSource source{&through, image.size(), &Through::read};
        for (uint32_t window : {uint32_t{0}, loader_detail::kLongestView, loader_detail::kWindowBytes}) {
            const std::string where =
                std::to_string(image.size()) + " bytes, window " + std::to_string(window);
            reset_heap_log();
            std::vector<uint8_t> bytes(window);
            Module* stored = window == 0
                                 ? load_from_image(image.data(), image.size())
                                 : loader_detail::load_through_window(source, nullptr, bytes.data(), window);
            ASSERT_EQ(stored == nullptr, apart == nullptr) << where;
            if (stored != nullptr) {
                EXPECT_EQ(contents(*stored), contents(*apart)) << where;
                if (heap_log.live > 2) ++spilled;
                // The whole module lies in the storage.
                if (image == busy) {
                    EXPECT_EQ(heap_log.live, 2) << where;
                }
                EXPECT_LE(heap_log.live, blocks_apart + 1) << where;
            }
            module_free(stored);
            EXPECT_EQ(heap_log.live, 0) << where;
        }
        module_free(apart);
    }
    // The lying sizes do mislead the walk.
    EXPECT_GT(spilled, 0u);
}

TEST(LoaderAllocation, ARefusedStorageLeavesEachPartABlockOfItsOwn) {
    std::vector<uint8_t> block = make_block(write_xm(busy_song()));
    reset_heap_log();
    Module* stored = load_from_memory(block.data());
    ASSERT_NE(stored, nullptr);
    // The module is made first, then the storage is asked for.
    reset_heap_log(1);
    Module* apart = load_from_memory(block.data());
    ASSERT_NE(apart, nullptr);
    EXPECT_EQ(heap_log.live, 1 + 1 + 3 + 1 + 4 + 3);
    EXPECT_EQ(contents(*apart), contents(*stored));
    module_free(apart);
    module_free(stored);
}

TEST(LoaderAllocation, RefusedImagesAllocateNothing) {
    const uint8_t byte = 'E';
    for (uint64_t size : {uint64_t{0}, uint64_t{1} << 32}) {
        if (size > std::numeric_limits<size_t>::max()) continue;
        reset_heap_log();
        EXPECT_EQ(load_from_image(&byte, static_cast<size_t>(size)), nullptr) << size;
        EXPECT_EQ(heap_log.made, 0) << size;
    }
}

TEST(LoaderAllocation, AFailedLoadReleasesEverythingItBuilt) {
    XmSong song = busy_song();
    song.instruments[2].sample_count_field = 17;
    std::vector<uint8_t> block = make_block(write_xm(song));
    reset_heap_log();
    LoadError error{};
    EXPECT_EQ(load_from_memory(block.data(), &error), nullptr);
    EXPECT_STREQ(error.message, "instrument 3 declares 17 samples");
    EXPECT_GT(heap_log.made, 8);
    EXPECT_EQ(heap_log.live, 0);
}

TEST(LoaderAllocation, EveryRefusedAllocationFailsTheLoadAndLeaksNothing) {
    std::vector<uint8_t> block = make_block(write_xm(busy_song()));
    reset_heap_log(-1, true);
    module_free(load_from_memory(block.data()));
    const long allocations = heap_log.made;
    ASSERT_EQ(allocations, 13);
    for (long refuse = 0; refuse < allocations; ++refuse) {
        reset_heap_log(refuse, true);
        LoadError error{};
        EXPECT_EQ(load_from_memory(block.data(), &error), nullptr) << refuse;
        EXPECT_STREQ(error.message, "out of memory") << refuse;
        EXPECT_EQ(heap_log.live, 0) << "allocation " << refuse << " refused";
    }
}

// With the storage given but the walk misled by a stored pattern size, so
// that parts also take blocks of their own beside it: refusing any of
// those fails the load and leaves nothing, and refusing the storage itself
// only sends every part to a block of its own.
TEST(LoaderAllocation, RefusalsBesideTheStorageLeakNothing) {
    XmSong song = busy_song();
    song.patterns[1].packed_size_field = 200;
    std::vector<uint8_t> block = make_block(write_xm(song));
    reset_heap_log(-1, true);
    module_free(load_from_memory(block.data()));
    const long apart = heap_log.made;
    reset_heap_log();
    module_free(load_from_memory(block.data()));
    const long beside = heap_log.made;
    // The module record, the storage and at least one part beside it.
    ASSERT_GE(beside, 3);
    ASSERT_LT(beside, apart);
    int loaded = 0;
    for (long refuse = 0; refuse < beside; ++refuse) {
        reset_heap_log(refuse);
        LoadError error{};
        Module* module = load_from_memory(block.data(), &error);
        if (module != nullptr) {
            // Only the storage may go: its parts then come one by one.
            EXPECT_EQ(heap_log.made, apart + 1) << refuse;
            ++loaded;
            module_free(module);
        } else {
            EXPECT_STREQ(error.message, "out of memory") << refuse;
        }
        EXPECT_EQ(heap_log.live, 0) << "allocation " << refuse << " refused";
    }
    EXPECT_EQ(loaded, 1);
}

TEST(LoaderAllocation, RejectedImagesAllocateNothingThatStays) {
    std::vector<std::vector<uint8_t>> images = {{}, {'E', 'x'}};
    XmSong no_channels = test::minimal_song(0);
    images.push_back(write_xm(no_channels));
    for (const std::vector<uint8_t>& image : images) {
        std::vector<uint8_t> block = make_block(image);
        reset_heap_log();
        EXPECT_EQ(load_from_memory(block.data()), nullptr);
        EXPECT_EQ(heap_log.live, 0) << image.size();
    }
}

TEST(LoaderAllocation, ModuleFreeWaitsUntilNoBlockIsBeingRendered) {
    std::vector<uint8_t> block = make_block(write_xm(busy_song()));
    Module* module = load_from_memory(block.data());
    ASSERT_NE(module, nullptr);
    // The song the process-wide player plays, its mixer thread inside a block.
    process_engine.playing_module = module;
    process_engine.rendering_busy.store(1);
    std::atomic<bool> freed{false};
    std::thread releaser([&] { freed = module_free(module); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(freed.load()) << "released while a block was being rendered";
    process_engine.rendering_busy.store(0);
    releaser.join();
    EXPECT_TRUE(freed.load());
    EXPECT_EQ(process_engine.playing_module, nullptr);
}

}  // namespace
}  // namespace xm
