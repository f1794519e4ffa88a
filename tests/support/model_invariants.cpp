/*
 * Walks a loaded module from its header values through orders, patterns and cells to instruments
 * and samples, and records test failures for broken rules. Most checks are EXPECTs, so one run can
 * report several breaches. Values that later steps index by or read through are partly guarded by
 * ASSERTs, which return from the function at once and leave the rest of the module unchecked.
 */
#include "support/model_invariants.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace xm::test {

void expect_model_invariants(const Module& m, const std::string& name) {
    EXPECT_GE(m.channel_count, 1) << name;
    EXPECT_LE(m.channel_count, 32) << name;
    EXPECT_LE(m.song_length, 256) << name;
    // With a song length of 3 the positions 0, 1 and 2 pass; with a length of 0 only 0 does.
    EXPECT_TRUE(m.restart_position == 0 || (m.restart_position > 0 && m.restart_position < m.song_length))
        << name;
    EXPECT_GE(m.default_bpm, 1) << name;
    EXPECT_NE(m.tick_callback, nullptr) << name;
    EXPECT_EQ(m.initial_global_volume, 64) << name;
    for (int i = 0; i < m.song_length; ++i) {
        EXPECT_LT(m.order_table[i], m.pattern_slot_count) << name << " order " << i;
    }
    for (int p = 0; p < m.pattern_slot_count; ++p) {
        const Pattern& pattern = m.patterns[p];
        // The row count bounds the cell loop below and the cells are read through the pointer,
        // hence ASSERT for both.
        ASSERT_GE(pattern.row_count, 1) << name << " pattern " << p;
        ASSERT_NE(pattern.cells, nullptr) << name << " pattern " << p;
        // Cells lie in one flat array: 4 rows of 2 channels make 8 cells.
        for (int c = 0; c < pattern.row_count * m.channel_count; ++c) {
            const PatternCell& cell = pattern.cells[c];
            EXPECT_TRUE(cell.note <= kHighestNote || cell.note == kNoteKeyOff) << name << " pattern " << p;
            EXPECT_LE(cell.instrument, 128) << name << " pattern " << p;
        }
    }
    for (int i = 0; i < m.instrument_count; ++i) {
        const Instrument& ins = m.instruments[i];
        ASSERT_GE(ins.sample_count, 0) << name;
        ASSERT_LE(ins.sample_count, 16) << name;
        EXPECT_LE(ins.volume_point_count, 12) << name;
        EXPECT_LE(ins.panning_point_count, 12) << name;
        // An envelope needs two points to form a line, so with fewer no type bit may be set.
        if (ins.volume_point_count < 2) {
            EXPECT_EQ(ins.volume_envelope_type, 0) << name;
        }
        if (ins.panning_point_count < 2) {
            EXPECT_EQ(ins.panning_envelope_type, 0) << name;
        }
        if (ins.volume_envelope_type & kEnvelopeLoop) {
            EXPECT_LT(ins.volume_loop_start, ins.volume_point_count) << name;
        }
        if (ins.panning_envelope_type & kEnvelopeLoop) {
            EXPECT_LT(ins.panning_loop_start, ins.panning_point_count) << name;
        }
        for (int s = 0; s < 16; ++s) {
            const Sample* sample = ins.samples[s];
            ASSERT_NE(sample, nullptr) << name << " instrument " << i + 1 << " slot " << s;
            // Slots past the sample count must hold the address of the one shared empty sample,
            // not a copy of it.
            if (s >= ins.sample_count) {
                EXPECT_EQ(sample, &empty_sample);
                continue;
            }
            std::string where =
                name + " instrument " + std::to_string(i + 1) + " sample " + std::to_string(s);
            if (sample->length == 0) {
                EXPECT_EQ(sample->data, nullptr) << where;
                continue;
            }
            EXPECT_NE(sample->data, nullptr) << where;
            EXPECT_EQ(sample->bits, 16) << where;
            EXPECT_TRUE(sample->loop_mode == kLoopNone || sample->loop_mode == kLoopForward ||
                        sample->loop_mode == kLoopPingPong)
                << where;
            // Holds for unlooped samples too: reference_mix_voice takes loop_start + loop_length
            // as the end of every sample.
            EXPECT_GE(sample->loop_length, 1u) << where;
            // Summed in 64 bits, since a start of 0xFFFFFFFF plus a length of 2 would wrap to 1 in
            // 32 bits and pass.
            EXPECT_LE(static_cast<uint64_t>(sample->loop_start) + sample->loop_length, sample->length)
                << where;
        }
    }
}

}  // namespace xm::test
