// A tiny in-memory song builder for tests. It makes a Module laid out as the
// loader makes one: every record and buffer a separate zero-filled block from
// platform_alloc_zeroed, so that module_free releases it.
//
//   ModulePtr song = SongBuilder(2)
//       .linear().speed(6).orders({0, 0})
//       .pattern(64).cell(0, 0, {49, 1, 0, kEffectVibrato, 0x4F})
//       .instrument().sample({.length = 1000, .volume = 40})
//       .build();
//
// Fields the builder has no setter for can be changed in the built module.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "loader/module.h"
#include "support/module_loading.h"  // ModulePtr: a module that module_free releases

namespace xm::test {

struct SampleSpec {
    uint32_t length = 1000;
    uint32_t loop_start = 0;
    uint32_t loop_length = 0;  // 0: no loop (loop_length becomes length)
    uint8_t loop_mode = kLoopNone;
    uint8_t volume = 64;
    int8_t finetune = 0;
    int32_t panning = 128;
    int8_t relative_note = 0;
};

class SongBuilder {
  public:
    explicit SongBuilder(int channels = 1);

    SongBuilder& linear(bool on = true);  // linear frequency table (default: Amiga)
    SongBuilder& speed(int ticks);        // default 6
    SongBuilder& bpm(int beats);          // default 125
    SongBuilder& restart(int order_pos);
    // The song's order list; song_length is its size. Default: one entry, 0.
    SongBuilder& orders(std::initializer_list<int> patterns);

    // Adds a pattern of empty cells; the cell() calls that follow fill it.
    SongBuilder& pattern(int rows = 64);
    SongBuilder& cell(int row, int channel, PatternCell cell);

    // Adds an instrument whose every note plays its first sample; the
    // sample() calls that follow give it samples.
    SongBuilder& instrument();
    SongBuilder& sample(SampleSpec spec = {});

    ModulePtr build() const;

  private:
    struct CellAt {
        int row;
        int channel;
        PatternCell cell;
    };
    struct PatternSpec {
        int rows;
        std::vector<CellAt> cells;
    };

    int channels_;
    bool linear_ = false;
    int speed_ = 6;
    int bpm_ = 125;
    int restart_ = 0;
    std::vector<int> orders_{0};
    std::vector<PatternSpec> patterns_;
    std::vector<std::vector<SampleSpec>> instruments_;
};

}  // namespace xm::test
