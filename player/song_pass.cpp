/*
 * Finds how many output frames a song lasts before it returns to a row already played, by running
 * its ticks without mixing. measure_song_pass loads a private copy of the module, starts it on a
 * fresh engine and passes it to walk_song, which loops over the ticks. Before each tick
 * SongPassTracker predicts the row to be entered and looks it up in a table of bits; asking after
 * the tick would be too late, since the tick changes the state the prediction reads.
 */
#include "player/song_pass.h"

#include <cfenv>
#include <cstring>
#include <memory>
#include <new>

#include "loader/xm_loader.h"
#include "mixer/voice_mixer.h"
#include "player/engine.h"
#include "sequencer/row_internals.h"
#include "sequencer/song_start.h"

namespace xm {

namespace {

void copy_message(LoadError* error, const char* message) {
    if (error == nullptr) return;
    // strncpy writes no terminator when the text fills the space, hence the NUL set by hand below.
    std::strncpy(error->message, message, sizeof(error->message) - 1);
    error->message[sizeof(error->message) - 1] = '\0';
}

}  // namespace

bool row_entered_by_next_tick(const Module& module, int32_t* order, int32_t* row) {
    if (module.tick != 0) return false;
    // A pending jump, marked by a value of 0 or more, wins over the current position, separately
    // for order and row.
    int32_t o = module.next_order >= 0 ? module.next_order : module.order_pos;
    int32_t r = module.next_row >= 0 ? module.next_row : module.row;
    // A row beyond the pattern's end enters row 0, as in the tick driver.
    if (module.next_row >= 0 && o >= 0 && o < kOrderTableSize && r >= pattern_row_count(module, o)) r = 0;
    *order = o;
    *row = r;
    return true;
}

void SongPassTracker::reset() {
    std::memset(seen_, 0, sizeof(seen_));
    order_ = -1;
    row_ = -1;
}

bool SongPassTracker::returns_before_tick(const Module& module) {
    int32_t order = 0;
    int32_t row = 0;
    if (!row_entered_by_next_tick(module, &order, &row)) return false;
    if (order < 0 || order >= kOrderTableSize) return false;
    if (row < 0 || row >= 256) return false;

    if (module.sequencer != nullptr) {
        const int32_t channel_count =
            module.channel_count < kChannelSlots ? module.channel_count : kChannelSlots;
        for (int32_t i = 0; i < channel_count; ++i) {
            if (module.sequencer->channels[i].loop_count != 0) return false;  // a pattern loop repeats rows
        }
    }

    // Order 2, row 5 is position 517: bit 5 of byte 64.
    const int32_t position = order * 256 + row;
    const uint8_t bit = static_cast<uint8_t>(1u << (position & 7));
    if ((seen_[position >> 3] & bit) != 0) {
        order_ = order;
        row_ = row;
        return true;
    }
    seen_[position >> 3] |= bit;
    return false;
}

SongPass walk_song(Module& module, int32_t passes, int64_t pass_cap_frames) {
    // The seen rows take 8 KiB: off the stack, which a caller's thread may keep small.
    std::unique_ptr<SongPassTracker> tracker(new (std::nothrow) SongPassTracker);
    SongPass pass{PassEnd::kCap, -1, -1, 0};
    if (tracker == nullptr) return pass;
    tracker->reset();
    int64_t frame = 0;
    int64_t pass_start = 0;
    int32_t returns = 0;
    // A negative cap counts as 0, which ends the walk before its first tick.
    const int64_t cap = pass_cap_frames < 0 ? 0 : pass_cap_frames;
    while (true) {
        // A pass that does not return within the cap would not in later
        // passes either: the walk ends there.
        if (frame - pass_start >= cap) {
            // The last tick may overshoot the cap, so the surplus is cut: ticks of 882 frames
            // under a cap of 1000 reach 1764 and report 1000.
            frame = pass_start + cap;
            break;
        }
        if (tracker->returns_before_tick(module)) {
            pass.order = tracker->returned_order();
            pass.row = tracker->returned_row();
            if (++returns >= passes) {
                pass.end = PassEnd::kReturned;
                break;
            }
            // The returning row is the first of the next pass.
            tracker->reset();
            // Enters the returning row in the cleared table; the answer is false here and not
            // needed. The position was copied to pass before reset wiped it.
            tracker->returns_before_tick(module);
            pass_start = frame;
        }
        module.tick_callback(module);
        // The block renderer gives every tick at least one frame.
        frame += module.samples_per_tick < 1 ? 1 : module.samples_per_tick;
    }
    // The total over all the passes walked, not the length of the last one.
    pass.frames = frame;
    return pass;
}

bool measure_song_pass(const void* block, int64_t cap_frames, SongPass* pass, LoadError* error,
                       int32_t rate) {
    if (error != nullptr) error->message[0] = '\0';
    if (pass == nullptr || block == nullptr) {
        copy_message(error, "no module given");
        return false;
    }
    LoadError local_error{};
    Module* module = load_from_memory(block, error != nullptr ? error : &local_error);
    if (module == nullptr) {
        if (error != nullptr && error->message[0] == '\0') copy_message(error, "not a loadable module");
        return false;
    }
    std::unique_ptr<Engine> engine(new (std::nothrow) Engine);
    if (engine == nullptr) {
        module_free(module);
        copy_message(error, "out of memory");
        return false;
    }
    std::fesetround(FE_TONEAREST);
    mixer_init(engine->mixer, rate);
    song_start(*module, engine->sequencer);
    *pass = walk_song(*module, 1, cap_frames);
    module_free(module);
    return true;
}

}  // namespace xm
