// Where a tick began inside a rendered block, and the song's state for it, so
// that a position can be told for any frame of the block.
#pragma once

#include <cstdint>

namespace xm {

struct TickMark {
    int32_t frame;  // in the block
    int32_t order;
    int32_t row;
    int32_t tick;
    int32_t speed;
    int32_t bpm;
};

}  // namespace xm
