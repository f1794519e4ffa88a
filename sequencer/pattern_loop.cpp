// Effect E6x: E60 marks the loop's first row, E6x with x > 0 plays the rows
// from there to itself x + 1 times in all.
#include "sequencer/row_internals.h"

namespace xm {

void pattern_loop(Module& module, Channel& channel, uint8_t count) {
    if (count == 0) {
        // The row whose cells are being processed, even when a lower channel's
        // loop has already moved `row` in this row; so the mark is never negative.
        channel.loop_row = module.sequencer->processed_row;
        return;
    }
    if (channel.loop_count == 0) {
        channel.loop_count = count;
    } else {
        channel.loop_count -= 1;
    }
    // One row before the mark, so that the normal row advance enters the mark next.
    if (channel.loop_count != 0) module.row = channel.loop_row - 1;
}

}  // namespace xm
