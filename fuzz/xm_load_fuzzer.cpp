// libFuzzer entry: any bytes as a module image. What loads is played for a few
// blocks and released, so the sequencer and mixer see hostile songs too; the
// engine then renders it at a rate the bytes choose and must give, after a
// seek or after another engine takes the render over, the very frames of the
// uninterrupted render, and its float mix must be the one the frame-by-frame
// reading of the mixer's rules gives over the same ticks. The same bytes read
// through a source, a small window at a time, must give the same module.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "loader/loader_internals.h"
#include "loader/xm_loader.h"
#include "player/offline_render.h"
#include "support/play_briefly.h"
#include "support/reference_render.h"

namespace {

constexpr int kBlocksPerInput = 6;
constexpr int32_t kEngineFrames = 20000;
constexpr int kReferenceBlocks = 12;

int32_t chosen_rate(const uint8_t* data, size_t size) {
    const int32_t rates[] = {8000, 22050, 44100, 48000};
    return rates[data[size - 1] & 3];
}

void check_reference(const uint8_t* data, size_t size) {
    xm::RenderSettings settings;
    settings.rate = chosen_rate(data, size);
    xm::OfflineRenderer renderer;
    if (!renderer.open_image(data, size, settings)) return;
    xm::LoadError error{};
    xm::Module* module = xm::load_from_image(data, size, &error);
    if (module == nullptr) std::abort();
    std::unique_ptr<xm::Engine> engine = xm::test::reference_engine(*module, settings.rate);
    if (engine == nullptr) std::abort();
    const int32_t block_frames = engine->ring.block_frames;
    std::vector<float> want(2 * static_cast<size_t>(block_frames));
    std::vector<float> got(want.size());
    for (int b = 0; b < kReferenceBlocks; ++b) {
        if (!xm::test::reference_block(*engine, want.data())) std::abort();
        for (float& value : want) value /= 32768.0f;
        if (renderer.read_float(got.data(), block_frames) != block_frames ||
            std::memcmp(want.data(), got.data(), want.size() * sizeof(float)) != 0)
            std::abort();
    }
    engine.reset();
    xm::module_free(module);
}

void check_seek(const uint8_t* data, size_t size) {
    xm::RenderSettings settings;
    const uint8_t choice = data[size - 1];
    settings.rate = chosen_rate(data, size);
    settings.muted_channels = choice & 4 ? 0x5u : 0u;
    xm::OfflineRenderer renderer;
    if (!renderer.open_image(data, size, settings)) return;
    std::vector<int16_t> straight(2 * kEngineFrames);
    const int32_t got = renderer.read(straight.data(), kEngineFrames);
    const int32_t from = static_cast<int32_t>((choice >> 3) * 613 % kEngineFrames);
    if (got != kEngineFrames || !renderer.seek_frame(from)) std::abort();
    std::vector<int16_t> again(2 * static_cast<size_t>(kEngineFrames - from));
    if (renderer.read(again.data(), kEngineFrames - from) != kEngineFrames - from) std::abort();
    if (std::memcmp(again.data(), straight.data() + 2 * from, again.size() * sizeof(int16_t)) != 0)
        std::abort();
    renderer.position();

    // Taken over by another engine part way, with the first one gone before
    // the second reads, the render goes on the same.
    const int32_t half = from / 2;
    auto source = std::make_unique<xm::OfflineRenderer>();
    xm::OfflineRenderer second;
    if (!source->open_image(data, size, settings) || !source->seek_frame(half) ||
        !second.open_image(data, size, settings) || !second.resume_from(*source)) {
        std::abort();
    }
    source.reset();
    std::vector<int16_t> taken(2 * static_cast<size_t>(kEngineFrames - half));
    if (second.read(taken.data(), kEngineFrames - half) != kEngineFrames - half) std::abort();
    if (std::memcmp(taken.data(), straight.data() + 2 * half, taken.size() * sizeof(int16_t)) != 0)
        std::abort();
}

struct Bytes {
    const uint8_t* data;
    size_t size;
};

bool read_bytes(void* context, uint64_t offset, void* destination, size_t count) {
    const Bytes& bytes = *static_cast<const Bytes*>(context);
    if (count == 0 || offset > bytes.size || count > bytes.size - offset) std::abort();
    std::memcpy(destination, bytes.data + offset, count);
    return true;
}

bool same_sample(const xm::Sample& a, const xm::Sample& b) {
    if (a.length != b.length || a.loop_start != b.loop_start || a.loop_length != b.loop_length ||
        a.loop_mode != b.loop_mode || a.volume != b.volume || a.finetune != b.finetune ||
        (a.data == nullptr) != (b.data == nullptr) ||
        (a.unrolled_loop == nullptr) != (b.unrolled_loop == nullptr))
        return false;
    if (a.data != nullptr &&
        std::memcmp(a.data, b.data, (a.length + xm::kSampleSlack) * sizeof(int16_t)) != 0)
        return false;
    return a.unrolled_loop == nullptr ||
           std::memcmp(a.unrolled_loop, b.unrolled_loop, xm::kUnrolledLoopValues * sizeof(int16_t)) == 0;
}

bool same_module(const xm::Module& a, const xm::Module& b) {
    if (a.pattern_slot_count != b.pattern_slot_count || a.instrument_count != b.instrument_count ||
        a.channel_count != b.channel_count ||
        std::memcmp(a.order_table, b.order_table, sizeof a.order_table) != 0)
        return false;
    for (int32_t p = 0; p < a.pattern_slot_count; ++p) {
        if (a.patterns[p].row_count != b.patterns[p].row_count ||
            std::memcmp(a.patterns[p].cells, b.patterns[p].cells,
                        sizeof(xm::PatternCell) * static_cast<size_t>(a.patterns[p].row_count) *
                            a.channel_count) != 0)
            return false;
    }
    for (int32_t i = 0; i < a.instrument_count; ++i) {
        const xm::Instrument& x = a.instruments[i];
        const xm::Instrument& y = b.instruments[i];
        if (x.sample_count != y.sample_count || std::memcmp(x.note_sample_map, y.note_sample_map, 96) != 0)
            return false;
        for (int32_t s = 0; s < x.sample_count; ++s) {
            if (!same_sample(*x.samples[s], *y.samples[s])) return false;
        }
    }
    return true;
}

// Loads through a source whose window the bytes choose, from the smallest
// the loader takes up.
void check_source(const uint8_t* data, size_t size, const xm::Module* module, const xm::LoadError& error) {
    Bytes bytes{data, size};
    const xm::ModuleSource source{&bytes, size, read_bytes};
    const uint32_t window_bytes = xm::loader_detail::kLongestView + data[0] % 64 * 61;
    std::vector<uint8_t> window(window_bytes);
    xm::LoadError through{};
    xm::Module* again = xm::loader_detail::load_through_window(source, &through, window.data(), window_bytes);
    if ((again == nullptr) != (module == nullptr) || std::strcmp(through.message, error.message) != 0 ||
        std::strcmp(through.note, error.note) != 0 || (again != nullptr && !same_module(*module, *again)))
        std::abort();
    xm::module_free(again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Tiny inputs that declare huge patterns or samples only measure calloc;
    // a limit in proportion to the input keeps each run fast.
    xm::load_memory_limit = (uint64_t{4} << 20) + uint64_t{256} * size;
    xm::LoadError error{};
    // Read where it lies, so a read past the input is one past libFuzzer's
    // own buffer, which AddressSanitizer sees.
    xm::Module* module = xm::load_from_image(data, size, &error);
    if (size != 0) check_source(data, size, module, error);
    if (module != nullptr) {
        xm::test::play_briefly(module, kBlocksPerInput);
        xm::module_free(module);
        check_seek(data, size);
        check_reference(data, size);
    }
    return 0;
}
