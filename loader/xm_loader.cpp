#include "loader/xm_loader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "loader/loader_internals.h"
#include "platform/heap.h"
#include "sequencer/tick_driver.h"

namespace xm {

uint64_t load_memory_limit = kDefaultLoadMemoryLimit;

namespace loader_detail {

void read_zero_filled(void* destination, uint32_t count, MemoryStream* stream) {
    std::memset(destination, 0, count);
    stream_read(destination, count, stream);
}

void seek_exact(MemoryStream* stream, int64_t target) {
    if (target < 0) target = 0;
    if (target > stream->length) target = stream->length;
    if (target > INT32_MAX) target = INT32_MAX;
    stream_seek(stream, static_cast<int32_t>(target), kSeekSet);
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

constexpr char kMagic[] = "Extended Module: ";
constexpr uint32_t kMagicSize = 17;
constexpr int64_t kHeaderStart = 60;
constexpr uint32_t kHeaderFieldsSize = 276;  // offsets 60..335
constexpr uint32_t kPatternHeaderSize = 9;
constexpr int32_t kMaxChannels = 32;
constexpr int16_t kMaxSongLength = kOrderTableSize;
constexpr int32_t kUnstoredPatternRows = 64;
constexpr int16_t kFallbackBpm = 125;
constexpr uint8_t kFileNoteKeyOff = 97;
constexpr uint8_t kHighestInstrument = 128;

constexpr uint8_t kCellPacked = 0x80;

uint8_t read_byte(MemoryStream* stream) {
    uint8_t byte = 0;
    stream_read(&byte, 1, stream);
    return byte;
}

void read_cell(PatternCell* cell, MemoryStream* stream) {
    uint8_t first = read_byte(stream);
    uint8_t* fields = &cell->note;
    if (first & kCellPacked) {
        for (int bit = 0; bit < 5; ++bit) {
            fields[bit] = (first >> bit) & 1 ? read_byte(stream) : 0;
        }
    } else {
        cell->note = first;
        for (int i = 1; i < 5; ++i) fields[i] = read_byte(stream);
    }
    if (cell->note == kFileNoteKeyOff) {
        cell->note = kNoteKeyOff;
    } else if (cell->note > kHighestNote && cell->note != kNoteKeyOff) {
        // Notes above the keyboard play as no note at all.
        cell->note = 0;
    }
    if (cell->instrument > kHighestInstrument) cell->instrument = 0;
}

bool allocate_cells(Pattern* pattern, int32_t row_count, int32_t channel_count, LoadBudget* budget,
                    LoadError* error) {
    pattern->row_count = row_count;
    uint64_t cells = static_cast<uint64_t>(row_count) * static_cast<uint64_t>(channel_count);
    budget->cell_bytes += cells * sizeof(PatternCell);
    // Deliberate safety limit: a hostile header may not make the load take unbounded memory.
    if (budget->cell_bytes > load_memory_limit) {
        set_error(error, "patterns would take more than %u MiB",
                  static_cast<unsigned>(load_memory_limit >> 20));
        return false;
    }
    pattern->cells = alloc_zeroed_array<PatternCell>(cells);
    if (pattern->cells == nullptr) {
        set_error(error, "out of memory");
        return false;
    }
    return true;
}

bool load_patterns(Module* module, uint32_t stored_count, MemoryStream* stream, LoadBudget* budget,
                   LoadError* error) {
    int32_t referenced = 0;
    for (int32_t i = 0; i < module->song_length; ++i) {
        if (module->order_table[i] >= referenced) referenced = module->order_table[i] + 1;
    }
    module->referenced_pattern_count = referenced;
    module->pattern_slot_count =
        static_cast<int32_t>(stored_count) > referenced ? static_cast<int32_t>(stored_count) : referenced;
    module->patterns = alloc_zeroed_array<Pattern>(static_cast<size_t>(module->pattern_slot_count));
    if (module->patterns == nullptr) {
        set_error(error, "out of memory");
        return false;
    }

    const int32_t channels = module->channel_count;
    for (uint32_t p = 0; p < stored_count; ++p) {
        uint8_t header[kPatternHeaderSize];
        read_zero_filled(header, sizeof header, stream);
        int32_t stored_rows = le16(header + 5);
        uint16_t packed_size = le16(header + 7);
        // A pattern without rows becomes 64 empty rows, so every pattern has a row 0.
        int32_t rows = stored_rows == 0 ? kUnstoredPatternRows : stored_rows;
        Pattern* pattern = &module->patterns[p];
        if (!allocate_cells(pattern, rows, channels, budget, error)) return false;
        if (packed_size == 0) continue;
        int32_t cells = stored_rows * channels;
        // Past the end of the image every cell reads as zero bytes, which is
        // the empty cell the allocation already holds.
        for (int32_t c = 0; c < cells && static_cast<uint32_t>(stream->position) < stream->length; ++c) {
            read_cell(&pattern->cells[c], stream);
        }
    }
    for (int32_t p = static_cast<int32_t>(stored_count); p < referenced; ++p) {
        if (!allocate_cells(&module->patterns[p], kUnstoredPatternRows, channels, budget, error))
            return false;
    }
    return true;
}

void read_envelope_points(EnvelopePoint* points, MemoryStream* stream) {
    uint8_t bytes[kStoredEnvelopePoints * 4];
    read_zero_filled(bytes, sizeof bytes, stream);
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

void read_instrument_fields(Instrument* instrument, MemoryStream* stream) {
    uint8_t sample_header_size[4];
    read_zero_filled(sample_header_size, sizeof sample_header_size, stream);
    read_zero_filled(instrument->note_sample_map, kNoteSampleMapSize, stream);
    read_envelope_points(instrument->volume_envelope, stream);
    read_envelope_points(instrument->panning_envelope, stream);
    uint8_t f[16];
    read_zero_filled(f, sizeof f, stream);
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

bool load_instrument(Instrument* instrument, int number, MemoryStream* stream, LoadBudget* budget,
                     LoadError* error) {
    const int64_t start = stream->position;
    uint8_t head[29];
    read_zero_filled(head, 4, stream);
    stream_seek(stream, 23, kSeekCurrent);
    read_zero_filled(head + 27, 2, stream);
    const int64_t header_size = le32(head);
    const uint16_t sample_count = le16(head + 27);
    if (sample_count > kMaxSamplesPerInstrument) {
        set_error(error, "instrument %d declares %u samples", number, static_cast<unsigned>(sample_count));
        return false;
    }
    instrument->sample_count = sample_count;
    if (sample_count == 0) {
        for (Sample*& slot : instrument->samples) slot = &empty_sample;
        seek_exact(stream, start + header_size);
        return true;
    }

    read_instrument_fields(instrument, stream);
    seek_exact(stream, start + header_size);

    for (int s = 0; s < sample_count; ++s) {
        Sample* sample = alloc_zeroed_array<Sample>(1);
        instrument->samples[s] = sample;
        if (sample == nullptr) {
            set_error(error, "out of memory");
            return false;
        }
        read_sample_header(sample, stream);
        if (sample->length == 0) continue;
        const uint64_t values = uint64_t{sample->length} + kSampleSlack;
        budget->sample_bytes += values * sizeof(int16_t);
        // Deliberate safety limit: declared lengths are not trusted with unbounded memory.
        if (budget->sample_bytes > load_memory_limit) {
            set_error(error, "samples would take more than %u MiB",
                      static_cast<unsigned>(load_memory_limit >> 20));
            return false;
        }
        // A short forward loop's unrolled copy follows the slack, in the same
        // block; its fixed size is no declared length, so the limit leaves it.
        sample->data =
            alloc_zeroed_array<int16_t>(values + (loop_unrolls(*sample) ? kUnrolledLoopValues : 0));
        if (sample->data == nullptr) {
            set_error(error, "out of memory");
            return false;
        }
    }
    for (int s = sample_count; s < kMaxSamplesPerInstrument; ++s) instrument->samples[s] = &empty_sample;
    for (int s = 0; s < sample_count; ++s) {
        Sample* sample = instrument->samples[s];
        if (sample->length == 0) continue;
        read_sample_data(sample, stream);
        if (loop_unrolls(*sample)) unroll_loop(*sample, sample->data + sample->length + kSampleSlack);
    }
    return true;
}

}  // namespace

int module_load(Module* module, MemoryStream* stream, LoadError* error) {
    char magic[kMagicSize];
    stream_seek(stream, 0, kSeekSet);
    read_zero_filled(magic, kMagicSize, stream);
    if (std::memcmp(magic, kMagic, kMagicSize) != 0) {
        set_error(error, "not an XM module");
        return 0;
    }
    module->tick_callback = sequencer_tick;
    module->initial_global_volume = 64;

    uint8_t h[kHeaderFieldsSize];
    stream_seek(stream, static_cast<int32_t>(kHeaderStart), kSeekSet);
    read_zero_filled(h, sizeof h, stream);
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
    seek_exact(stream, kHeaderStart + header_size);

    // The order table holds 256 entries; a longer song is cut there.
    if (module->song_length > kMaxSongLength) module->song_length = kMaxSongLength;
    // The song continues only at an order position it has.
    if (module->restart_position < 0 || module->restart_position >= module->song_length) {
        module->restart_position = 0;
    }
    // A tempo below 1 would never end a tick; such a song plays at the usual 125.
    if (module->default_bpm < 1) module->default_bpm = kFallbackBpm;
    if (module->channel_count < 1) {
        if (channels == 0) {
            set_error(error, "module has no channels");
        } else {
            set_error(error, "module has %u channels; at most %d can be played",
                      static_cast<unsigned>(channels), kMaxChannels);
        }
        return 0;
    }
    if (module->channel_count > kMaxChannels) {
        set_error(error, "module has %d channels; at most %d can be played", module->channel_count,
                  kMaxChannels);
        return 0;
    }

    LoadBudget budget;
    if (!load_patterns(module, stored_patterns, stream, &budget, error)) return 0;

    const int32_t instrument_count = module->instrument_count > 0 ? module->instrument_count : 0;
    module->instruments = alloc_zeroed_array<Instrument>(static_cast<size_t>(instrument_count));
    if (module->instruments == nullptr) {
        set_error(error, "out of memory");
        return 0;
    }
    for (int32_t i = 0; i < instrument_count; ++i) {
        if (!load_instrument(&module->instruments[i], i + 1, stream, &budget, error)) return 0;
    }
    return 1;
}

Module* load_from_memory(const void* block, LoadError* error) {
    set_error(error, "");
    if (block == nullptr) {
        set_error(error, "no module block given");
        return nullptr;
    }
    Module* module = alloc_zeroed_array<Module>(1);
    if (module == nullptr) {
        set_error(error, "out of memory");
        return nullptr;
    }
    MemoryStream stream = stream_open(block);
    if (stream.length == 0) {
        platform_free(module);
        set_error(error, "the module block is empty");
        return nullptr;
    }
    if (!module_load(module, &stream, error)) {
        module_free(module);
        return nullptr;
    }
    return module;
}

}  // namespace xm
