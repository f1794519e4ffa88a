// One pass of a song: where play first returns to a row it has already
// played, found by running the sequencer without mixing.
#pragma once

#include <cstdint>

namespace xm {

struct Module;
struct LoadError;

// Watches the row ticks of a song and tells when play first returns to an
// order position and row it has already played. Rows played again by a
// pattern loop (E6x) are not a return: a row counts only when no channel has
// a loop in progress, both when it is first seen and when it comes back.
class SongPassTracker {
  public:
    void reset();
    // Call right before each tick. True when this tick enters a row that was
    // already played; returned_order()/returned_row() then name it. The row
    // counts as played afterwards either way.
    bool returns_before_tick(const Module& module);
    int32_t returned_order() const { return order_; }
    int32_t returned_row() const { return row_; }

  private:
    static constexpr int kPositions = 256 * 256;  // order positions x rows
    uint8_t seen_[kPositions / 8] = {};
    int32_t order_ = -1;
    int32_t row_ = -1;
};

// The order position and row that the next tick enters when it is a row
// tick, as the tick driver picks them; false for a later tick of a row.
bool row_entered_by_next_tick(const Module& module, int32_t* order, int32_t* row);

enum class PassEnd : uint8_t { kReturned, kCap };

struct SongPass {
    PassEnd end;
    int32_t order;  // where play returned, for kReturned
    int32_t row;
    int64_t frames;  // output frames of one pass, at most the cap
};

// Runs the ticks of a started song from where it stands until `passes`
// returns (each return begins a new pass, whose rows count afresh), or until
// a pass has lasted pass_cap_frames without returning: frames counts the
// frames up to that tick. The song and its channels are left where the walk
// ended.
SongPass walk_song(Module& module, int32_t passes, int64_t pass_cap_frames);

// Measures one pass of the song in the length-prefixed block at `rate`: the
// frames up to the first row tick that returns to a row already played, or
// cap_frames if that comes later. Runs the sequencer on a private engine and
// copy of the song. False with `error` telling why when the block does not
// load.
bool measure_song_pass(const void* block, int64_t cap_frames, SongPass* pass, LoadError* error = nullptr,
                       int32_t rate = 44100);

}  // namespace xm
