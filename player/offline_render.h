// Offline rendering: a song's 16-bit PCM, block after block, through the very
// render_block that playback uses, with no output device and no thread.
//
// The player's state is process-wide: the rings, write_block, playing_module,
// the channel slots and the voice table exist once per process. So one song
// renders or plays at a time per process; opening a renderer while a song
// plays (or another renderer is open) fails.
#pragma once

#include <cstddef>
#include <cstdint>

#include "loader/module.h"
#include "loader/xm_loader.h"

namespace xm {

// Copies a bare module image into a new length-prefixed block (4 bytes of
// little-endian length, then the image) from the platform heap. Null when the
// image is larger than a block can say or the heap refuses; release the block
// with platform_free.
void* make_module_block(const void* image, size_t size);

class OfflineRenderer {
  public:
    OfflineRenderer() = default;
    ~OfflineRenderer() { close(); }
    OfflineRenderer(const OfflineRenderer&) = delete;
    OfflineRenderer& operator=(const OfflineRenderer&) = delete;

    // Loads the length-prefixed block and starts the song, as playback does.
    // The block is not needed after the call. False with error() telling why.
    bool open(const void* block);
    // The same from a bare module image.
    bool open_image(const void* image, size_t size);
    // Renders the next block and returns its frames_per_block() stereo frames
    // (left first), valid until the next call or close(). Null when not open.
    const int16_t* next_block();
    // Releases the song and the rings; the process can play or render again.
    void close();

    bool is_open() const { return module_ != nullptr; }
    int32_t frames_per_block() const;
    int64_t frames_rendered() const { return frames_rendered_; }
    // The playing song, for reading its facts; null when not open.
    const Module* module() const { return module_; }
    // Why the last open failed; "" after a success.
    const char* error() const { return error_.message; }

  private:
    void fail(const char* message);

    Module* module_ = nullptr;
    int64_t frames_rendered_ = 0;
    LoadError error_{};
};

// Watches the row ticks of a song and tells when play first returns to an
// order position and row it has already played. Rows played again by a
// pattern loop (E6x) are not a return: a row counts only when no channel has
// a loop in progress, both when it is first seen and when it comes back.
class SongPassTracker {
  public:
    void reset();
    // Call right before each tick. True when this tick enters a row that was
    // already played; returned_order()/returned_row() then name it.
    bool returns_before_tick(const Module& module);
    int32_t returned_order() const { return order_; }
    int32_t returned_row() const { return row_; }

  private:
    static constexpr int kPositions = 256 * 256;  // order positions x rows
    uint8_t seen_[kPositions / 8] = {};
    int32_t order_ = -1;
    int32_t row_ = -1;
};

enum class PassEnd : uint8_t { kReturned, kCap };

struct SongPass {
    PassEnd end;
    int32_t order;  // where play returned, for kReturned
    int32_t row;
    int64_t frames;  // output frames of one pass, at most the cap
};

// Measures one pass of the song in the length-prefixed block: the frames up
// to the first row tick that returns to a row already played, or cap_frames
// if that comes later. Runs the sequencer on a private copy of the song
// without mixing, so it is cheap; the shared player state it touches (voices,
// channel slots, the shared empty records) is put back, and it refuses while
// a song plays or renders. False with `error` telling why when the block
// does not load.
bool measure_song_pass(const void* block, int64_t cap_frames, SongPass* pass, LoadError* error = nullptr);

}  // namespace xm
