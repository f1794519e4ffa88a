// Pieces of the XM loader shared by its files: little-endian fields, exact
// seeks, the memory budget of one load, the part of the module being read
// and the failure reason.
#pragma once

#include <cstddef>
#include <cstdint>

#include "loader/memory_stream.h"
#include "loader/module.h"
#include "loader/xm_loader.h"

namespace xm::loader_detail {

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Bytes of pattern cells and of sample data that one load has handed out.
struct LoadBudget {
    uint64_t cell_bytes = 0;
    uint64_t sample_bytes = 0;
};

// The part of the module a load is reading, so that an image that ends early
// can be told about by the part it ends in.
enum class ModulePart : uint8_t { kHeader, kPattern, kInstrument, kSampleData };

struct PartPlace {
    ModulePart part = ModulePart::kHeader;
    int32_t number = 0;  // pattern (from 0) or instrument (from 1)
    int32_t sample = 0;  // slot from 1, for kSampleData
    int64_t start = 0;   // image offset where the part begins
};

// Bytes a load through a source holds at once: the header fields, an
// instrument's header with its sample headers, or a stretch of cells.
constexpr uint32_t kWindowBytes = 16384;
// The longest single view a load asks for (the header fields).
constexpr uint32_t kLongestView = 276;
// The text every module begins with.
constexpr char kMagic[] = "Extended Module: ";
constexpr uint32_t kMagicSize = sizeof kMagic - 1;
// Where the header's own size field stands, after the magic, the song name,
// the 0x1A byte, the tracker name and the version.
constexpr int64_t kHeaderStart = 60;
constexpr uint32_t kSampleHeaderSize = 40;

// One load: where its bytes come from, its budget and reason, and where the
// image ended when it ended before the module did.
struct LoadContext {
    // The image lies whole at `image`, or `source` reads it into `window`.
    const uint8_t* image = nullptr;
    const ModuleSource* source = nullptr;
    uint8_t* window = nullptr;
    uint32_t window_capacity = 0;
    int64_t window_start = 0;  // image offsets the window holds
    int64_t window_end = 0;
    uint32_t length = 0;  // of the image, as said
    // The offset past the last byte that is read: the offsets are those of
    // a memory stream, signed 32-bit, so at most 2 GiB of an image are read.
    int64_t end = 0;
    int64_t position = 0;
    bool read_failed = false;  // a source read failed; zeros stood in
    LoadError* error = nullptr;
    LoadBudget budget{};
    PartPlace place{};
    bool cut = false;
    PartPlace cut_place{};
    // The module's storage, and how much of it is handed out.
    uint8_t* storage = nullptr;
    size_t storage_size = 0;
    size_t storage_used = 0;
};

inline int64_t readable_end(const LoadContext& context) { return context.end; }
inline int64_t bytes_left(const LoadContext& context) { return context.end - context.position; }

// Image bytes [offset, offset + count), which lie before the end; count is
// at most the window's capacity. Valid until the next view or fetch.
const uint8_t* view(LoadContext* context, int64_t offset, uint32_t count);
// Copies image bytes [offset, offset + count), which lie before the end,
// from the window and the source; a failed read leaves zeros.
void fetch(LoadContext* context, int64_t offset, uint8_t* destination, uint32_t count);

// Whether cells are decoded with byte shuffles where the processor has
// them; off, the portable decoder does it, with the same cells.
extern bool shuffled_cells;
// Whether sample differences are summed 32 at a time where the processor
// has AVX-512; off, eight at a time (SSE2) or one by one, with the same
// values.
extern bool wide_sample_sums;

// Loads into a zero-filled module from a context set up over the image or a
// source; nonzero on success.
int load_module(Module* module, LoadContext* context);
// load_from_source with a window of `window_bytes` (at least kLongestView).
Module* load_through_window(const ModuleSource& source, LoadError* error, uint8_t* window,
                            uint32_t window_bytes);

// From here on reads belong to `part`.
void enter_part(LoadContext* context, ModulePart part, int32_t number, int32_t sample = 0);
// Records, once, that the image ended in the part being read.
void note_cut(LoadContext* context);
// Tells where the image ended, into `text` ("inside pattern 3", ...).
void describe_cut(const LoadContext& context, char* text, size_t size);

// Reads `count` bytes into `destination` after zeroing it, so bytes past the
// end of the image read as zeros.
void read_zero_filled(void* destination, uint32_t count, LoadContext* context);
// Moves to an exact offset from the image start, held to 0..length.
void seek_exact(LoadContext* context, int64_t target);

void set_error(LoadError* error, const char* format, ...);

// The bytes a part of `bytes` bytes takes in a module's storage: every part
// starts a cache line after the storage's start (on a cache line where the
// storage does, as POSIX pages do; Win32's heap gives 8 bytes, which every
// part needs at most).
constexpr size_t kStorageAlignment = 64;
// A part of no bytes takes a line too, so that every part lies inside the
// storage.
inline uint64_t storage_bytes(uint64_t bytes) {
    return bytes == 0 ? kStorageAlignment
                      : (bytes + kStorageAlignment - 1) & ~uint64_t{kStorageAlignment - 1};
}
// `count` zero-filled records from the storage, or from the heap when the
// storage has no room for them; null when neither has.
void* take_zeroed(LoadContext* context, size_t count, size_t size);
template <typename T>
T* take_zeroed_array(LoadContext* context, size_t count) {
    return static_cast<T*>(take_zeroed(context, count, sizeof(T)));
}
// A buffer of `values` sample values, to be written whole, from the storage
// or the heap; null when neither has room.
int16_t* take_sample_buffer(LoadContext* context, size_t values);

// The 40-byte sample header `h` brought into the loaded form of `sample`,
// all counts in values.
void decode_sample_header(const uint8_t* h, Sample* sample);
// Reads one 40-byte sample header into `sample` and brings it into the
// loaded form, all counts in values.
void read_sample_header(Sample* sample, LoadContext* context);
// Reads and decodes the data of one sample whose buffer exists.
void read_sample_data(Sample* sample, LoadContext* context);

}  // namespace xm::loader_detail
