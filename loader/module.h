// The in-memory form of one loaded song: header, order table, unpacked
// patterns, instruments and decoded 16-bit samples, plus the song's
// playback state. Records are plain and zero-filled when made.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xm {

constexpr int kMaxChannels = 32;  // the most channels a song may have
constexpr int kMaxSamplesPerInstrument = 16;
constexpr int kNoteSampleMapSize = 96;
constexpr int kEnvelopePoints = 20;        // room in an instrument's envelope
constexpr int kStoredEnvelopePoints = 12;  // points an XM file carries
constexpr int kOrderTableSize = 256;
constexpr int kSampleSlack = 8;  // zero values after every sample

// A forward loop this short also comes laid out again and again from its
// start, so that the mixer can play across many turns of it in one go.
constexpr uint32_t kUnrolledLoopLimit = 256;  // longest loop, in values
constexpr int kUnrolledLoopValues = 1024;

constexpr uint8_t kNoteKeyOff = 255;
constexpr uint8_t kFileNoteKeyOff = 97;  // key-off as a file writes it
constexpr uint8_t kHighestNote = 96;

// Sample loop modes: exactly one bit is set in a loaded sample.
constexpr uint8_t kLoopNone = 1;
constexpr uint8_t kLoopForward = 2;
constexpr uint8_t kLoopPingPong = 4;

// Envelope type bits.
constexpr uint8_t kEnvelopeOn = 1;
constexpr uint8_t kEnvelopeSustain = 2;
constexpr uint8_t kEnvelopeLoop = 4;

// Module flags.
constexpr uint16_t kFlagLinearFrequencies = 1;

struct PatternCell {
    uint8_t note;        // 0 none, 1..96 a note, 255 key-off
    uint8_t instrument;  // 0 none, 1..128
    uint8_t volume_column;
    uint8_t effect_type;
    uint8_t effect_param;
};

struct Pattern {
    int32_t row_count;
    PatternCell* cells;  // row_count x channel_count, row-major
};

struct EnvelopePoint {
    uint16_t tick;
    uint16_t value;
};

struct Sample {
    int16_t* data;  // length + 8 values; null when length is 0
    uint32_t length;
    uint32_t loop_start;
    uint32_t loop_length;
    uint8_t volume;
    int8_t finetune;
    int32_t panning;
    uint8_t bits;
    uint8_t loop_mode;
    int8_t relative_note;
    // kUnrolledLoopValues values, unrolled_loop[j] = data[loop_start + j mod
    // loop_length]; null when the loop is not unrolled.
    const int16_t* unrolled_loop;
};

struct Instrument {
    int32_t sample_count;
    Sample* samples[kMaxSamplesPerInstrument];  // never null
    uint8_t note_sample_map[kNoteSampleMapSize];
    EnvelopePoint volume_envelope[kEnvelopePoints];
    EnvelopePoint panning_envelope[kEnvelopePoints];
    uint8_t volume_point_count;
    uint8_t panning_point_count;
    uint8_t volume_sustain_point;
    uint8_t volume_loop_start;
    uint8_t volume_loop_end;
    uint8_t panning_sustain_point;
    uint8_t panning_loop_start;
    uint8_t panning_loop_end;
    uint8_t volume_envelope_type;
    uint8_t panning_envelope_type;
    uint8_t vibrato_type;
    uint8_t vibrato_sweep;
    uint8_t vibrato_depth;
    uint8_t vibrato_rate;
    uint16_t fadeout;  // twice the file's value
};

struct Module;
struct SequencerState;
using TickCallback = void (*)(Module& module);

struct Module {
    Pattern* patterns;        // pattern_slot_count entries
    Instrument* instruments;  // instrument_count entries

    // Playback state read by the block renderer.
    int32_t samples_left_in_tick;
    int32_t samples_per_tick;

    int16_t song_length;
    int16_t restart_position;
    int16_t channel_count;
    int32_t referenced_pattern_count;
    int32_t pattern_slot_count;
    int16_t instrument_count;
    uint16_t flags;
    int16_t default_speed;
    int16_t default_bpm;
    uint8_t order_table[kOrderTableSize];
    uint8_t initial_global_volume;

    // Playback state of the sequencer.
    int32_t global_volume;
    uint8_t global_vol_slide_memory;
    int32_t tick;
    int32_t speed;
    int32_t bpm;  // the tempo set_bpm last set
    int32_t row;
    int32_t order_pos;
    int32_t pattern_delay_ticks;
    int32_t next_row;    // -1: none
    int32_t next_order;  // -1: none

    TickCallback tick_callback;
    // The channel slots and voices the song plays through; song_start binds
    // them.
    SequencerState* sequencer;
    // Plays where empty_sample stands in the model. Effect E5x writes the
    // finetune of the sample it selects, so each song has its own copy and
    // songs that play at once never see each other's.
    Sample own_empty_sample;

    // The one block that holds the pattern table, cells, instruments,
    // samples and their buffers, of `storage_size` bytes; a part outside it
    // has a block of its own. Null when every part has its own.
    void* storage;
    size_t storage_size;
};

// Stand-ins for what a song does not have; shared by every module, never freed.
extern Instrument empty_instrument;
extern Sample empty_sample;

inline uint32_t loop_end(const Sample& sample) { return sample.loop_start + sample.loop_length; }

// The channel_count cells of one row of a pattern slot, or null where the
// module holds none: a slot or row out of range, or a pattern without cells.
inline const PatternCell* pattern_row(const Module& module, int32_t pattern, int32_t row) {
    if (pattern < 0 || pattern >= module.pattern_slot_count || module.patterns == nullptr) return nullptr;
    const Pattern& stored = module.patterns[pattern];
    if (stored.cells == nullptr || module.channel_count <= 0 || row < 0 || row >= stored.row_count)
        return nullptr;
    return stored.cells + static_cast<size_t>(row) * static_cast<size_t>(module.channel_count);
}

// Whether the sample's loop gets an unrolled copy: a forward loop of at most
// kUnrolledLoopLimit values.
inline bool loop_unrolls(const Sample& sample) {
    return sample.loop_mode == kLoopForward && sample.loop_length > 0 &&
           sample.loop_length <= kUnrolledLoopLimit;
}

// Lays the loop of a sample with data out into `values` (kUnrolledLoopValues
// of them) and makes that the sample's unrolled loop.
void unroll_loop(Sample& sample, int16_t* values);

}  // namespace xm
