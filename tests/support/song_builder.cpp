/*
 * Collects a song description through chained setters and turns it into a Module in one step. The
 * setters only store plain values and lists; cell() and sample() write into the pattern or
 * instrument added last, so the order of calls decides where they land. build() allocates the
 * module from that description and changes nothing in the builder, so calling it again gives a
 * second, separate module.
 */
#include "support/song_builder.h"

#include <algorithm>
#include <cstddef>

#include "platform/heap.h"
#include "sequencer/tick_driver.h"

namespace xm::test {

SongBuilder::SongBuilder(int channels) : channels_(channels) {}

SongBuilder& SongBuilder::linear(bool on) {
    linear_ = on;
    return *this;
}

SongBuilder& SongBuilder::speed(int ticks) {
    speed_ = ticks;
    return *this;
}

SongBuilder& SongBuilder::bpm(int beats) {
    bpm_ = beats;
    return *this;
}

SongBuilder& SongBuilder::restart(int order_pos) {
    restart_ = order_pos;
    return *this;
}

SongBuilder& SongBuilder::orders(std::initializer_list<int> patterns) {
    orders_.assign(patterns);
    return *this;
}

SongBuilder& SongBuilder::pattern(int rows) {
    patterns_.push_back({rows, {}});
    return *this;
}

// A cell given before any pattern opens one of 64 rows. The row and channel must lie inside the
// pattern and the channel count, since build() turns them into an index as they are.
SongBuilder& SongBuilder::cell(int row, int channel, PatternCell cell) {
    if (patterns_.empty()) pattern();
    patterns_.back().cells.push_back({row, channel, cell});
    return *this;
}

SongBuilder& SongBuilder::instrument() {
    instruments_.emplace_back();
    return *this;
}

SongBuilder& SongBuilder::sample(SampleSpec spec) {
    if (instruments_.empty()) instrument();
    instruments_.back().push_back(spec);
    return *this;
}

namespace {

// A square wave of period 32, so that a rendered note is audible.
Sample* make_sample(const SampleSpec& spec) {
    Sample* sample = alloc_zeroed_array<Sample>(1);
    sample->length = spec.length;
    sample->loop_mode = spec.loop_mode;
    // A loop needs both a mode and a length. Otherwise the loop fields cover the whole sample and
    // the mode is cleared: length 1000 with loop_length 0 gives start 0, length 1000 and
    // kLoopNone.
    bool loops = spec.loop_mode != kLoopNone && spec.loop_length != 0;
    sample->loop_start = loops ? spec.loop_start : 0;
    sample->loop_length = loops ? spec.loop_length : spec.length;
    if (!loops) sample->loop_mode = kLoopNone;
    sample->volume = spec.volume;
    sample->finetune = spec.finetune;
    sample->panning = spec.panning;
    sample->relative_note = spec.relative_note;
    sample->bits = 16;
    // An empty sample keeps the null data pointer of its zeroed block.
    if (spec.length == 0) return sample;

    sample->data = alloc_zeroed_array<int16_t>(spec.length + kSampleSlack);
    for (uint32_t i = 0; i < spec.length; ++i) sample->data[i] = (i & 16) ? -8192 : 8192;
    uint32_t end = loop_end(*sample);
    // Written after the fill, which would overwrite this frame when the loop ends before the
    // sample does.
    if (sample->loop_mode == kLoopForward) sample->data[end] = sample->data[sample->loop_start];
    if (sample->loop_mode == kLoopPingPong) sample->data[end] = sample->data[end - 1];
    return sample;
}

}  // namespace

ModulePtr SongBuilder::build() const {
    Module* module = alloc_zeroed_array<Module>(1);
    module->song_length = static_cast<int16_t>(orders_.size());
    module->restart_position = static_cast<int16_t>(restart_);
    module->channel_count = static_cast<int16_t>(channels_);
    module->flags = linear_ ? kFlagLinearFrequencies : 0;
    module->default_speed = static_cast<int16_t>(speed_);
    module->default_bpm = static_cast<int16_t>(bpm_);
    module->initial_global_volume = 64;
    module->tick_callback = sequencer_tick;

    int32_t referenced = 0;
    for (size_t i = 0; i < orders_.size() && i < kOrderTableSize; ++i) {
        module->order_table[i] = static_cast<uint8_t>(orders_[i]);
        // The highest pattern number plus one: orders {0, 3} give 4, so with one pattern added,
        // slots 1 to 3 are still made.
        referenced = std::max(referenced, orders_[i] + 1);
    }
    module->referenced_pattern_count = referenced;
    module->pattern_slot_count = std::max(static_cast<int32_t>(patterns_.size()), referenced);

    // Patterns the order list names but the builder was not given are 64 empty rows.
    const size_t width = static_cast<size_t>(std::max(channels_, 0));
    module->patterns = alloc_zeroed_array<Pattern>(static_cast<size_t>(module->pattern_slot_count));
    for (int32_t p = 0; p < module->pattern_slot_count; ++p) {
        const bool given = p < static_cast<int32_t>(patterns_.size());
        Pattern& pattern = module->patterns[p];
        pattern.row_count = given ? patterns_[p].rows : 64;
        pattern.cells = alloc_zeroed_array<PatternCell>(static_cast<size_t>(pattern.row_count) * width);
        if (!given) continue;
        for (const CellAt& at : patterns_[p].cells) {
            // Cells lie row by row: with 2 channels, row 3 channel 1 is cell 7. A place given
            // twice keeps the later cell.
            pattern.cells[static_cast<size_t>(at.row) * width + static_cast<size_t>(at.channel)] = at.cell;
        }
    }

    module->instrument_count = static_cast<int16_t>(instruments_.size());
    module->instruments = alloc_zeroed_array<Instrument>(instruments_.size());
    for (size_t i = 0; i < instruments_.size(); ++i) {
        Instrument& instrument = module->instruments[i];
        instrument.sample_count = static_cast<int32_t>(instruments_[i].size());
        for (int s = 0; s < kMaxSamplesPerInstrument; ++s) {
            // Unused slots point at the one shared empty_sample, so a write through one of them
            // shows in every instrument that has unused slots.
            instrument.samples[s] =
                s < instrument.sample_count ? make_sample(instruments_[i][s]) : &empty_sample;
        }
    }
    return ModulePtr(module);
}

}  // namespace xm::test
