#include "sequencer/row_processing.h"

namespace xm {

// TODO(sequencer): implement.
void process_row(Module&) {}
void note_reset(Channel&, const Sample&) {}
void apply_volume_column(Channel&, uint8_t) {}

}  // namespace xm
