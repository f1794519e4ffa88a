#include <algorithm>
#include <cstddef>

#include "sequencer/row_internals.h"

namespace xm {

namespace {

constexpr int32_t kRowsOfMissingPattern = 64;

// The pattern an order position names, or null when the table has none for it.
const Pattern* pattern_at(const Module& module, int32_t order_pos) {
    if (order_pos < 0 || order_pos >= kOrderTableSize || module.patterns == nullptr) return nullptr;
    int32_t number = module.order_table[order_pos];
    if (number >= module.pattern_slot_count) return nullptr;
    return &module.patterns[number];
}

}  // namespace

int32_t pattern_row_count(const Module& module, int32_t order_pos) {
    const Pattern* pattern = pattern_at(module, order_pos);
    return pattern != nullptr ? pattern->row_count : kRowsOfMissingPattern;
}

const PatternCell* row_cells(const Module& module, int32_t order_pos, int32_t row) {
    if (order_pos < 0 || order_pos >= kOrderTableSize) return nullptr;
    // Never read past the pattern's cells, whatever row a jump left behind.
    return pattern_row(module, module.order_table[order_pos], row);
}

int channels_to_process(const Module& module) {
    // The loader refuses wider songs; the slots end at 32 all the same.
    return std::clamp<int>(module.channel_count, 0, kChannelSlots);
}

int32_t song_end(const Module& module) {
    // The loader cuts longer songs to 256 entries; the order table ends there all the same.
    return std::clamp<int32_t>(module.song_length, 0, kOrderTableSize);
}

Selection select_instrument(Module& module, const Channel& channel) {
    if (channel.instrument >= module.instrument_count || module.instruments == nullptr) {
        return {&empty_instrument, &module.own_empty_sample};
    }
    const Instrument& instrument = module.instruments[channel.instrument];
    // Cell notes above 96 never reach `note`; the map is not read past its end anyway.
    uint8_t slot = channel.note < kNoteSampleMapSize ? instrument.note_sample_map[channel.note]
                                                     : kMaxSamplesPerInstrument;
    Sample* sample = slot < kMaxSamplesPerInstrument ? instrument.samples[slot] : nullptr;
    if (sample == nullptr || sample == &empty_sample) sample = &module.own_empty_sample;
    return {&instrument, sample};
}

}  // namespace xm
