#include "loader/xm_loader.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "loader/loader_internals.h"
#include "platform/heap.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <tmmintrin.h>
#endif
#include "sequencer/tick_driver.h"

namespace xm {

uint64_t load_memory_limit = kDefaultLoadMemoryLimit;

namespace loader_detail {

bool shuffled_cells = true;

void enter_part(LoadContext* context, ModulePart part, int32_t number, int32_t sample) {
    context->place = PartPlace{part, number, sample, context->position};
}

void note_cut(LoadContext* context) {
    if (context->cut) return;
    context->cut = true;
    context->cut_place = context->place;
}

void describe_cut(const LoadContext& context, char* text, size_t size) {
    const PartPlace& place = context.cut_place;
    char part[64];
    switch (place.part) {
        case ModulePart::kHeader:
            std::snprintf(text, size, "inside its header");
            return;
        case ModulePart::kPattern:
            std::snprintf(part, sizeof part, "pattern %d", static_cast<int>(place.number));
            break;
        case ModulePart::kInstrument:
            std::snprintf(part, sizeof part, "instrument %d", static_cast<int>(place.number));
            break;
        case ModulePart::kSampleData:
            std::snprintf(part, sizeof part, "the data of sample %d of instrument %d",
                          static_cast<int>(place.sample), static_cast<int>(place.number));
            break;
    }
    // A part of which no byte is there is missing rather than cut.
    if (place.start >= readable_end(context)) {
        std::snprintf(text, size, "where %s should begin", part);
    } else {
        std::snprintf(text, size, "inside %s", part);
    }
}

const uint8_t* view(LoadContext* context, int64_t offset, uint32_t count) {
    if (context->source == nullptr) return context->image + offset;
    if (offset < context->window_start || offset + count > context->window_end) {
        const int64_t left = context->end - offset;
        const uint32_t filled =
            left < context->window_capacity ? static_cast<uint32_t>(left) : context->window_capacity;
        context->window_start = offset;
        context->window_end = offset;
        fetch(context, offset, context->window, filled);
        context->window_end = offset + filled;
    }
    return context->window + (offset - context->window_start);
}

void fetch(LoadContext* context, int64_t offset, uint8_t* destination, uint32_t count) {
    if (count == 0) return;
    if (context->source == nullptr) {
        std::memcpy(destination, context->image + offset, count);
        return;
    }
    // What the window already holds is not read again.
    if (offset >= context->window_start && offset < context->window_end) {
        const int64_t held = context->window_end - offset;
        const uint32_t n = held < count ? static_cast<uint32_t>(held) : count;
        std::memcpy(destination, context->window + (offset - context->window_start), n);
        offset += n;
        destination += n;
        count -= n;
        if (count == 0) return;
    }
    const ModuleSource& source = *context->source;
    if (!source.read(source.context, static_cast<uint64_t>(offset), destination, count)) {
        std::memset(destination, 0, count);
        context->read_failed = true;
    }
}

void read_zero_filled(void* destination, uint32_t count, LoadContext* context) {
    std::memset(destination, 0, count);
    const int64_t left = bytes_left(*context);
    if (count > left) note_cut(context);
    const uint32_t present = count < left ? count : static_cast<uint32_t>(left);
    if (present == 0) return;
    std::memcpy(destination, view(context, context->position, present), present);
    context->position += present;
}

void seek_exact(LoadContext* context, int64_t target) {
    if (target < 0) target = 0;
    if (target > context->length) {
        note_cut(context);
        target = context->length;
    }
    context->position = target < context->end ? target : context->end;
}

void* take_zeroed(LoadContext* context, size_t count, size_t size) {
    if (count > SIZE_MAX / size) return nullptr;
    const uint64_t bytes = storage_bytes(uint64_t{count} * size);
    if (context->storage != nullptr && bytes <= context->storage_size - context->storage_used) {
        void* part = context->storage + context->storage_used;
        context->storage_used += static_cast<size_t>(bytes);
        return part;
    }
    return platform_alloc_zeroed(count * size);
}

int16_t* take_sample_buffer(LoadContext* context, size_t values) {
    if (values > SIZE_MAX / sizeof(int16_t)) return nullptr;
    const uint64_t bytes = storage_bytes(uint64_t{values} * sizeof(int16_t));
    if (context->storage != nullptr && bytes <= context->storage_size - context->storage_used) {
        uint8_t* buffer = context->storage + context->storage_used;
        context->storage_used += static_cast<size_t>(bytes);
        platform_prepare_pages(context->storage, context->storage_size, buffer, values * sizeof(int16_t));
        return reinterpret_cast<int16_t*>(buffer);
    }
    return alloc_array<int16_t>(values);
}

void set_error(LoadError* error, const char* format, ...) {
    if (error == nullptr) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(error->message, sizeof error->message, format, args);
    va_end(args);
}

}  // namespace loader_detail

using namespace loader_detail;

namespace {

constexpr uint32_t kHeaderFieldsSize = 276;  // offsets 60..335
constexpr int64_t kChannelCountEnd = 70;     // the channel count is at 68..69
constexpr uint32_t kPatternHeaderSize = 9;
constexpr int16_t kMaxSongLength = kOrderTableSize;
constexpr int32_t kUnstoredPatternRows = 64;
constexpr int16_t kFallbackBpm = 125;
constexpr uint8_t kHighestInstrument = 128;

constexpr uint8_t kCellPacked = 0x80;

void set_cut_error(const LoadContext& context) {
    char where[96];
    describe_cut(context, where, sizeof where);
    const uint32_t length = context.length;
    set_error(context.error, "the module ends after %u byte%s, %s", static_cast<unsigned>(length),
              length == 1 ? "" : "s", where);
}

// Keeps a cell within what the player knows.
void map_cell(PatternCell* cell) {
    if (cell->note == kFileNoteKeyOff) {
        cell->note = kNoteKeyOff;
    } else if (cell->note > kHighestNote && cell->note != kNoteKeyOff) {
        // Notes above the keyboard play as no note at all.
        cell->note = 0;
    }
    if (cell->instrument > kHighestInstrument) cell->instrument = 0;
}

uint8_t read_byte(LoadContext* context) {
    if (bytes_left(*context) <= 0) {
        note_cut(context);
        return 0;
    }
    const uint8_t byte = *view(context, context->position, 1);
    ++context->position;
    return byte;
}

// A cell near the end of the image, byte by byte: what is missing reads as 0.
void read_cell(PatternCell* cell, LoadContext* context) {
    uint8_t first = read_byte(context);
    uint8_t* fields = &cell->note;
    if (first & kCellPacked) {
        for (int bit = 0; bit < 5; ++bit) {
            fields[bit] = (first >> bit) & 1 ? read_byte(context) : 0;
        }
    } else {
        cell->note = first;
        for (int i = 1; i < 5; ++i) fields[i] = read_byte(context);
    }
    map_cell(cell);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define XM_SHUFFLED_CELLS 1

// The shuffled decoder writes a cell as eight little-endian bytes, its five
// fields first in the order of the file, and reads the note as the lowest.
static_assert(sizeof(PatternCell) == 5 && offsetof(PatternCell, note) == 0 &&
              offsetof(PatternCell, instrument) == 1 && offsetof(PatternCell, volume_column) == 2 &&
              offsetof(PatternCell, effect_type) == 3 && offsetof(PatternCell, effect_param) == 4);

// For each first byte of a cell, where its five fields lie among the cell's
// bytes (0x80: the field is absent and reads 0), and how many bytes the cell
// takes. A first byte without the packing bit is the note of a full cell.
struct CellForms {
    alignas(16) uint8_t picks[256][16];
    uint8_t lengths[256];
};

constexpr CellForms make_cell_forms() {
    CellForms forms{};
    for (int first = 0; first < 256; ++first) {
        uint8_t* pick = forms.picks[first];
        for (int i = 0; i < 16; ++i) pick[i] = 0x80;
        uint8_t next = 0;
        if ((first & kCellPacked) == 0) {
            for (; next < 5; ++next) pick[next] = next;
        } else {
            next = 1;
            for (int bit = 0; bit < 5; ++bit) {
                if ((first >> bit) & 1) pick[bit] = next++;
            }
        }
        forms.lengths[first] = next;
    }
    return forms;
}

constexpr CellForms kCellForms = make_cell_forms();

// Decodes cells from `p` while 16 bytes from it lie before `end` and a cell
// other than the last is left: one shuffle lays out the fields of a cell of
// any form, and its eight bytes are stored at once. Returns where it stopped.
__attribute__((target("ssse3"))) const uint8_t* decode_shuffled(PatternCell* cells, int32_t* c, int32_t count,
                                                                const uint8_t* p, const uint8_t* end) {
    int32_t i = *c;
    for (; i + 1 < count && end - p >= 16; ++i) {
        const uint8_t first = *p;
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i pick = _mm_load_si128(reinterpret_cast<const __m128i*>(kCellForms.picks[first]));
        p += kCellForms.lengths[first];
        uint64_t fields;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&fields), _mm_shuffle_epi8(bytes, pick));
        // Few cells need mapping: they are picked out before the eight
        // bytes are stored.
        if ((fields & 0xFF) > kHighestNote || (fields >> 8 & 0xFF) > kHighestInstrument) {
            PatternCell mapped;
            std::memcpy(&mapped, &fields, sizeof mapped);
            map_cell(&mapped);
            std::memcpy(&fields, &mapped, sizeof mapped);
        }
        std::memcpy(&cells[i], &fields, sizeof fields);
    }
    *c = i;
    return p;
}

// Asked once at start: a function's own static would need a guard, and
// that takes the whole exception runtime into the Windows program. A load
// before it is set only takes the portable decoder, which gives the same.
bool detect_byte_shuffles() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}
const bool kShufflesBytes = detect_byte_shuffles();

bool shuffles_bytes() { return kShufflesBytes; }
#endif

// Decodes `count` zero-filled cells from the position. Past the end of the
// image every cell reads as zero bytes, which is the empty cell the
// allocation already holds.
void decode_cells(PatternCell* cells, int32_t count, LoadContext* context) {
    constexpr int64_t kLongestCell = 6;
    int32_t c = 0;
    // A stretch of the image at a time (all of it when it lies in memory);
    // while a whole cell of any form remains in it, no byte needs a check.
    while (c < count && bytes_left(*context) >= kLongestCell) {
        const int64_t left = bytes_left(*context);
        uint32_t span = static_cast<uint32_t>(left);
        if (context->source != nullptr) {
            // What the window holds from here on, unless that is less than a cell.
            const int64_t held = context->window_end - context->position;
            if (context->position >= context->window_start && held >= kLongestCell) {
                span = static_cast<uint32_t>(held);
            } else if (left > context->window_capacity) {
                span = context->window_capacity;
            }
        }
        const uint8_t* const start = view(context, context->position, span);
        const uint8_t* const last = start + span - kLongestCell;
        const uint8_t* p = start;
#if defined(XM_SHUFFLED_CELLS)
        if (shuffled_cells && shuffles_bytes()) p = decode_shuffled(cells, &c, count, p, start + span);
#endif
        for (; c < count && p <= last; ++c) {
            PatternCell* cell = &cells[c];
            const uint8_t first = *p++;
            if (first & kCellPacked) {
                // Each field takes the next byte when its bit is set; choosing
                // without a branch, as the bits follow no pattern a predictor
                // could learn.
                uint8_t* fields = &cell->note;
                for (int bit = 0; bit < 5; ++bit) {
                    const unsigned present = (first >> bit) & 1u;
                    fields[bit] = static_cast<uint8_t>(*p & -static_cast<uint8_t>(present));
                    p += present;
                }
            } else {
                cell->note = first;
                cell->instrument = p[0];
                cell->volume_column = p[1];
                cell->effect_type = p[2];
                cell->effect_param = p[3];
                p += 4;
            }
            map_cell(cell);
        }
        context->position += p - start;
    }
    for (; c < count && bytes_left(*context) > 0; ++c) read_cell(&cells[c], context);
    if (c < count) note_cut(context);
}

bool allocate_cells(Pattern* pattern, int32_t row_count, int32_t channel_count, LoadContext* context) {
    pattern->row_count = row_count;
    uint64_t cells = static_cast<uint64_t>(row_count) * static_cast<uint64_t>(channel_count);
    context->budget.cell_bytes += cells * sizeof(PatternCell);
    // Deliberate safety limit: a hostile header may not make the load take unbounded memory.
    if (context->budget.cell_bytes > load_memory_limit) {
        set_error(context->error, "patterns would take more than %u MiB",
                  static_cast<unsigned>(load_memory_limit >> 20));
        return false;
    }
    pattern->cells = take_zeroed_array<PatternCell>(context, cells);
    if (pattern->cells == nullptr) {
        set_error(context->error, "out of memory");
        return false;
    }
    return true;
}

// The patterns the order table plays and the slots for all patterns.
void count_pattern_slots(Module* module, uint32_t stored_count) {
    int32_t referenced = 0;
    for (int32_t i = 0; i < module->song_length; ++i) {
        if (module->order_table[i] >= referenced) referenced = module->order_table[i] + 1;
    }
    module->referenced_pattern_count = referenced;
    module->pattern_slot_count =
        static_cast<int32_t>(stored_count) > referenced ? static_cast<int32_t>(stored_count) : referenced;
}

bool load_patterns(Module* module, uint32_t stored_count, LoadContext* context) {
    const int32_t referenced = module->referenced_pattern_count;
    module->patterns = take_zeroed_array<Pattern>(context, static_cast<size_t>(module->pattern_slot_count));
    if (module->patterns == nullptr) {
        set_error(context->error, "out of memory");
        return false;
    }

    const int32_t channels = module->channel_count;
    for (uint32_t p = 0; p < stored_count; ++p) {
        enter_part(context, ModulePart::kPattern, static_cast<int32_t>(p));
        uint8_t header[kPatternHeaderSize];
        read_zero_filled(header, sizeof header, context);
        int32_t stored_rows = le16(header + 5);
        uint16_t packed_size = le16(header + 7);
        // A pattern without rows becomes 64 empty rows, so every pattern has a row 0.
        int32_t rows = stored_rows == 0 ? kUnstoredPatternRows : stored_rows;
        Pattern* pattern = &module->patterns[p];
        if (!allocate_cells(pattern, rows, channels, context)) return false;
        if (packed_size == 0) continue;
        decode_cells(pattern->cells, stored_rows * channels, context);
    }
    for (int32_t p = static_cast<int32_t>(stored_count); p < referenced; ++p) {
        if (!allocate_cells(&module->patterns[p], kUnstoredPatternRows, channels, context)) return false;
    }
    return true;
}

void read_envelope_points(EnvelopePoint* points, LoadContext* context) {
    uint8_t bytes[kStoredEnvelopePoints * 4];
    read_zero_filled(bytes, sizeof bytes, context);
    for (int i = 0; i < kStoredEnvelopePoints; ++i) {
        points[i].tick = le16(bytes + 4 * i);
        points[i].value = le16(bytes + 4 * i + 2);
    }
}

// Keeps an envelope within the points that were loaded.
void bound_envelope(uint8_t* point_count, uint8_t loop_start, uint8_t* type) {
    if (*point_count < 2) *type = 0;
    // At most 12 points are stored, whatever the count says.
    if (*point_count > kStoredEnvelopePoints) *point_count = kStoredEnvelopePoints;
    // A loop that starts past the last point cannot turn, so it is dropped.
    if (loop_start >= *point_count) *type = static_cast<uint8_t>(*type & ~kEnvelopeLoop);
}

void read_instrument_fields(Instrument* instrument, LoadContext* context) {
    uint8_t sample_header_size[4];
    read_zero_filled(sample_header_size, sizeof sample_header_size, context);
    read_zero_filled(instrument->note_sample_map, kNoteSampleMapSize, context);
    read_envelope_points(instrument->volume_envelope, context);
    read_envelope_points(instrument->panning_envelope, context);
    uint8_t f[16];
    read_zero_filled(f, sizeof f, context);
    instrument->volume_point_count = f[0];
    instrument->panning_point_count = f[1];
    instrument->volume_sustain_point = f[2];
    instrument->volume_loop_start = f[3];
    instrument->volume_loop_end = f[4];
    instrument->panning_sustain_point = f[5];
    instrument->panning_loop_start = f[6];
    instrument->panning_loop_end = f[7];
    instrument->volume_envelope_type = f[8];
    instrument->panning_envelope_type = f[9];
    instrument->vibrato_type = f[10];
    instrument->vibrato_sweep = f[11];
    instrument->vibrato_depth = f[12];
    instrument->vibrato_rate = f[13];
    instrument->fadeout = static_cast<uint16_t>(le16(f + 14) << 1);
    bound_envelope(&instrument->volume_point_count, instrument->volume_loop_start,
                   &instrument->volume_envelope_type);
    bound_envelope(&instrument->panning_point_count, instrument->panning_loop_start,
                   &instrument->panning_envelope_type);
}

bool load_instrument(Instrument* instrument, int number, LoadContext* context) {
    enter_part(context, ModulePart::kInstrument, number);
    const int64_t start = context->position;
    uint8_t head[29];
    read_zero_filled(head, 4, context);
    seek_exact(context, start + 27);  // past name and type
    read_zero_filled(head + 27, 2, context);
    const int64_t header_size = le32(head);
    const uint16_t sample_count = le16(head + 27);
    if (sample_count > kMaxSamplesPerInstrument) {
        set_error(context->error, "instrument %d declares %u samples", number,
                  static_cast<unsigned>(sample_count));
        return false;
    }
    instrument->sample_count = sample_count;
    if (sample_count == 0) {
        for (Sample*& slot : instrument->samples) slot = &empty_sample;
        seek_exact(context, start + header_size);
        return true;
    }

    read_instrument_fields(instrument, context);
    seek_exact(context, start + header_size);

    for (int s = 0; s < sample_count; ++s) {
        Sample* sample = take_zeroed_array<Sample>(context, 1);
        instrument->samples[s] = sample;
        if (sample == nullptr) {
            set_error(context->error, "out of memory");
            return false;
        }
        read_sample_header(sample, context);
        if (sample->length == 0) continue;
        const uint64_t values = uint64_t{sample->length} + kSampleSlack;
        context->budget.sample_bytes += values * sizeof(int16_t);
        // Deliberate safety limit: declared lengths are not trusted with unbounded memory.
        if (context->budget.sample_bytes > load_memory_limit) {
            set_error(context->error, "samples would take more than %u MiB",
                      static_cast<unsigned>(load_memory_limit >> 20));
            return false;
        }
        // A short forward loop's unrolled copy follows the slack, in the same
        // block; its fixed size is no declared length, so the limit leaves it.
        // The decoding writes every value of the block.
        sample->data =
            take_sample_buffer(context, values + (loop_unrolls(*sample) ? kUnrolledLoopValues : 0));
        if (sample->data == nullptr) {
            set_error(context->error, "out of memory");
            return false;
        }
    }
    for (int s = sample_count; s < kMaxSamplesPerInstrument; ++s) instrument->samples[s] = &empty_sample;
    for (int s = 0; s < sample_count; ++s) {
        Sample* sample = instrument->samples[s];
        if (sample->length == 0) continue;
        enter_part(context, ModulePart::kSampleData, number, s + 1);
        read_sample_data(sample, context);
        if (loop_unrolls(*sample)) unroll_loop(*sample, sample->data + sample->length + kSampleSlack);
    }
    return true;
}

// Copies image bytes [offset, offset + count) into `destination`, zeros
// for those past the end, and leaves the position.
void peek(LoadContext* context, int64_t offset, uint8_t* destination, uint32_t count) {
    std::memset(destination, 0, count);
    if (offset >= context->end) return;
    const int64_t left = context->end - offset;
    fetch(context, offset, destination, count < left ? count : static_cast<uint32_t>(left));
}

// Where seek_exact moves to, and where a read of `count` bytes ends.
int64_t exact_place(const LoadContext& context, int64_t target) {
    if (target < 0) target = 0;
    if (target > context.length) target = context.length;
    return target < context.end ? target : context.end;
}
int64_t after_read(const LoadContext& context, int64_t position, uint64_t count) {
    return count < static_cast<uint64_t>(context.end - position) ? position + static_cast<int64_t>(count)
                                                                 : context.end;
}

// The bytes read at once at an instrument's start: its header and sample
// headers, unless the header is larger than usual.
constexpr uint32_t kInstrumentPeek = 1024;

// The bytes of storage the module takes: a walk over the pattern and
// instrument headers from the position, along the load's own steps, with
// each pattern's stored size standing for the bytes of its cells. Zero
// when the parts would pass the load's limits, which the load then tells.
uint64_t storage_needed(const Module& module, uint32_t stored_patterns, LoadContext* context) {
    const uint64_t channels = static_cast<uint64_t>(module.channel_count);
    uint64_t bytes =
        storage_bytes(uint64_t{sizeof(Pattern)} * static_cast<uint64_t>(module.pattern_slot_count));
    uint64_t cell_bytes = 0;
    uint64_t sample_bytes = 0;
    int64_t position = context->position;
    for (uint32_t p = 0; p < stored_patterns; ++p) {
        uint8_t header[kPatternHeaderSize];
        peek(context, position, header, sizeof header);
        position = after_read(*context, position, sizeof header);
        const uint32_t stored_rows = le16(header + 5);
        const uint64_t cells = channels * (stored_rows == 0 ? kUnstoredPatternRows : stored_rows);
        cell_bytes += cells * sizeof(PatternCell);
        bytes += storage_bytes(cells * sizeof(PatternCell));
        if (stored_rows != 0) position = after_read(*context, position, le16(header + 7));
    }
    if (static_cast<int32_t>(stored_patterns) < module.referenced_pattern_count) {
        const uint64_t unstored = static_cast<uint64_t>(module.referenced_pattern_count) - stored_patterns;
        const uint64_t cells = channels * kUnstoredPatternRows;
        cell_bytes += unstored * cells * sizeof(PatternCell);
        bytes += unstored * storage_bytes(cells * sizeof(PatternCell));
    }
    if (cell_bytes > load_memory_limit) return 0;

    const int32_t instrument_count = module.instrument_count > 0 ? module.instrument_count : 0;
    bytes += storage_bytes(uint64_t{sizeof(Instrument)} * static_cast<uint64_t>(instrument_count));
    for (int32_t i = 0; i < instrument_count; ++i) {
        // The header size at 0 and the sample count at 27; the sample
        // headers follow the instrument's header, in the same read when it
        // has the usual size.
        const int64_t start = position;
        uint8_t head[kInstrumentPeek];
        peek(context, start, head, sizeof head);
        const uint16_t sample_count = le16(head + 27);
        if (sample_count > kMaxSamplesPerInstrument) return 0;
        position = exact_place(*context, start + le32(head));
        if (sample_count == 0) continue;
        const uint32_t header_bytes = sample_count * kSampleHeaderSize;
        uint8_t apart[kMaxSamplesPerInstrument * kSampleHeaderSize];
        const uint8_t* headers = apart;
        // Only a place inside the peek is taken there: a pointer beyond it
        // must not even be formed.
        if (position >= start && position - start <= static_cast<int64_t>(sizeof head - header_bytes)) {
            headers = head + (position - start);
        } else {
            peek(context, position, apart, header_bytes);
        }
        position = after_read(*context, position, header_bytes);
        bytes += sample_count * storage_bytes(sizeof(Sample));
        uint64_t stored = 0;
        for (int s = 0; s < sample_count; ++s) {
            Sample sample{};
            decode_sample_header(headers + s * kSampleHeaderSize, &sample);
            if (sample.length == 0) continue;
            const uint64_t values = uint64_t{sample.length} + kSampleSlack;
            sample_bytes += values * sizeof(int16_t);
            if (sample_bytes > load_memory_limit) return 0;
            bytes +=
                storage_bytes((values + (loop_unrolls(sample) ? kUnrolledLoopValues : 0)) * sizeof(int16_t));
            stored += uint64_t{sample.length} * (sample.bits / 8);
        }
        position = after_read(*context, position, stored);
    }
    return bytes;
}

}  // namespace

namespace loader_detail {

int load_module(Module* module, LoadContext* context) {
    LoadError* const error = context->error;
    if (error != nullptr) error->note[0] = '\0';
    char magic[kMagicSize];
    context->position = 0;
    read_zero_filled(magic, kMagicSize, context);
    if (std::memcmp(magic, kMagic, kMagicSize) != 0) {
        // An image that is the start of the magic is a module cut short.
        const uint32_t present = context->length < kMagicSize ? context->length : kMagicSize;
        if (context->cut && present > 0 && std::memcmp(magic, kMagic, present) == 0) {
            set_cut_error(*context);
        } else {
            set_error(error, "not an XM module");
        }
        return 0;
    }
    module->tick_callback = sequencer_tick;
    module->initial_global_volume = 64;

    uint8_t h[kHeaderFieldsSize];
    context->position = kHeaderStart < context->end ? kHeaderStart : context->end;
    read_zero_filled(h, sizeof h, context);
    const uint32_t header_size = le32(h);
    module->song_length = static_cast<int16_t>(le16(h + 4));
    module->restart_position = static_cast<int16_t>(le16(h + 6));
    const uint16_t channels = le16(h + 8);
    module->channel_count = static_cast<int16_t>(channels);
    const uint16_t stored_patterns = le16(h + 10);
    module->instrument_count = static_cast<int16_t>(le16(h + 12));
    module->flags = le16(h + 14);
    module->default_speed = static_cast<int16_t>(le16(h + 16));
    module->default_bpm = static_cast<int16_t>(le16(h + 18));
    std::memcpy(module->order_table, h + 20, kOrderTableSize);
    seek_exact(context, kHeaderStart + header_size);

    // The order table holds 256 entries; a longer song is cut there.
    if (module->song_length > kMaxSongLength) module->song_length = kMaxSongLength;
    // The song continues only at an order position it has.
    if (module->restart_position < 0 || module->restart_position >= module->song_length) {
        module->restart_position = 0;
    }
    // A tempo below 1 would never end a tick; such a song plays at the usual 125.
    if (module->default_bpm < 1) module->default_bpm = kFallbackBpm;
    if (module->channel_count < 1 || module->channel_count > kMaxChannels) {
        if (context->length < kChannelCountEnd) {
            // The count was read, in whole or in part, from bytes that are not there.
            set_cut_error(*context);
        } else if (channels == 0) {
            set_error(error, "module has no channels");
        } else {
            set_error(error, "module has %u channels; at most %d can be played",
                      static_cast<unsigned>(channels), kMaxChannels);
        }
        return 0;
    }

    count_pattern_slots(module, stored_patterns);
    // Every part of the module comes from one block where the walk foresees
    // it; without that block each part has its own.
    const uint64_t needed = storage_needed(*module, stored_patterns, context);
    if (needed != 0 && needed <= SIZE_MAX) {
        context->storage = static_cast<uint8_t*>(platform_alloc_pages(static_cast<size_t>(needed)));
        if (context->storage != nullptr) {
            context->storage_size = static_cast<size_t>(needed);
            module->storage = context->storage;
            module->storage_size = context->storage_size;
        }
    }
    if (!load_patterns(module, stored_patterns, context)) return 0;

    const int32_t instrument_count = module->instrument_count > 0 ? module->instrument_count : 0;
    module->instruments = take_zeroed_array<Instrument>(context, static_cast<size_t>(instrument_count));
    if (module->instruments == nullptr) {
        set_error(error, "out of memory");
        return 0;
    }
    for (int32_t i = 0; i < instrument_count; ++i) {
        if (!load_instrument(&module->instruments[i], i + 1, context)) return 0;
    }
    if (context->cut && error != nullptr) {
        char where[96];
        describe_cut(*context, where, sizeof where);
        std::snprintf(error->note, sizeof error->note,
                      "the module ends after %u bytes, %s; what is missing is taken as zeros",
                      static_cast<unsigned>(context->length), where);
    }
    return 1;
}

}  // namespace loader_detail

namespace {

// A load of the whole image at `image`.
LoadContext image_context(const uint8_t* image, uint32_t length, LoadError* error) {
    LoadContext context;
    context.image = image;
    context.length = length;
    context.end = length > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : length;
    context.error = error;
    return context;
}

// Loads through a context over an image that is not empty.
Module* load_with(LoadContext* context) {
    Module* module = alloc_zeroed_array<Module>(1);
    if (module == nullptr) {
        set_error(context->error, "out of memory");
        return nullptr;
    }
    const int loaded = load_module(module, context);
    if (context->read_failed) {
        // Whatever the zeros made of it, the module is not what the file holds.
        set_error(context->error, "the module could not be read");
        if (context->error != nullptr) context->error->note[0] = '\0';
        module_free(module);
        return nullptr;
    }
    if (!loaded) {
        module_free(module);
        return nullptr;
    }
    return module;
}

void clear_reason(LoadError* error) {
    if (error == nullptr) return;
    error->message[0] = '\0';
    error->note[0] = '\0';
}

// The reason an image of `size` bytes is not read at all, or null.
const char* refusal(uint64_t size) {
    if (size == 0) return "the module is empty (0 bytes)";
    if (size > kMaxBlockImageSize) return "the module image is 4 GiB or more; no module is that large";
    return nullptr;
}

}  // namespace

int module_load(Module* module, MemoryStream* stream, LoadError* error) {
    LoadContext context = image_context(stream->base, stream->length, error);
    const int loaded = load_module(module, &context);
    stream->position = static_cast<int32_t>(context.position);
    return loaded;
}

Module* load_from_memory(const void* block, LoadError* error) {
    clear_reason(error);
    if (block == nullptr) {
        set_error(error, "no module block given");
        return nullptr;
    }
    const MemoryStream stream = stream_open(block);
    if (stream.length == 0) {
        set_error(error, "the module is empty (0 bytes)");
        return nullptr;
    }
    LoadContext context = image_context(stream.base, stream.length, error);
    return load_with(&context);
}

Module* load_from_image(const void* image, size_t size, LoadError* error) {
    clear_reason(error);
    if (image == nullptr && size != 0) {
        set_error(error, "no module image given");
        return nullptr;
    }
    if (const char* reason = refusal(uint64_t{size})) {
        set_error(error, "%s", reason);
        return nullptr;
    }
    LoadContext context =
        image_context(static_cast<const uint8_t*>(image), static_cast<uint32_t>(size), error);
    return load_with(&context);
}

Module* loader_detail::load_through_window(const ModuleSource& source, LoadError* error, uint8_t* window,
                                           uint32_t window_bytes) {
    clear_reason(error);
    if (source.read == nullptr) {
        set_error(error, "no module source given");
        return nullptr;
    }
    if (const char* reason = refusal(source.size)) {
        set_error(error, "%s", reason);
        return nullptr;
    }
    LoadContext context = image_context(nullptr, static_cast<uint32_t>(source.size), error);
    context.source = &source;
    context.window = window;
    context.window_capacity = window_bytes;
    return load_with(&context);
}

Module* load_from_source(const ModuleSource& source, LoadError* error) {
    uint8_t window[kWindowBytes];
    return load_through_window(source, error, window, sizeof window);
}

}  // namespace xm
