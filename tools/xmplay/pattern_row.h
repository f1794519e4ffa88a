// A pattern row as trackers show it, for xmplay's view of the rows heard.
#pragma once

#include <cstdint>
#include <string>

#include "loader/module.h"

namespace xm::xmplay {

// "C-4 01 30 A0F": note (=== key-off), instrument, volume column (the volume,
// or a command letter and its digit), effect and parameter, all in hex as
// trackers write them; dots where a field is empty.
std::string cell_text(const PatternCell& cell);

// "00 1F | cell | cell |": the order position and row in hex, then the
// channels' cells. A pattern the song does not hold shows empty cells.
std::string row_text(const Module& module, int32_t order, int32_t pattern, int32_t row);

}  // namespace xm::xmplay
