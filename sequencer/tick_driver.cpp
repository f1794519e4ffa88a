#include "sequencer/tick_driver.h"

#include "sequencer/row_internals.h"
#include "sequencer/row_processing.h"
#include "sequencer/tick_effects.h"

namespace xm {

namespace {

// Where the song goes on after its last order position.
int32_t restart_order(const Module& module) {
    // The loader keeps the restart position inside the song; 0 stands in otherwise.
    const int32_t restart = module.restart_position;
    return restart >= 0 && restart < song_end(module) ? restart : 0;
}

void enter_pending_position(Module& module) {
    if (module.next_order >= 0) module.order_pos = module.next_order;
    if (module.next_row >= 0) {
        module.row = module.next_row;
        // A break or loop row beyond the pattern's end enters its first row instead.
        if (module.row >= pattern_row_count(module, module.order_pos)) module.row = 0;
    }
}

void advance_after_row(Module& module) {
    if (module.next_row != -1) return;  // a jump or break already chose the next row
    module.next_row = module.row + 1;
    if (module.next_row >= pattern_row_count(module, module.order_pos)) {
        module.next_order = module.order_pos + 1;
        if (module.next_order >= song_end(module)) module.next_order = restart_order(module);
        module.next_row = 0;
    }
}

}  // namespace

void sequencer_tick(Module& module) {
    if (module.tick != 0) {
        process_tick(module);
    } else {
        enter_pending_position(module);
        process_row(module);
        advance_after_row(module);
    }
    module.tick += 1;
    if (module.tick >= module.speed + module.pattern_delay_ticks) {
        module.pattern_delay_ticks = 0;
        module.tick = 0;
    }
}

int32_t later_ticks_left(const Module& module) {
    if (module.tick == 0) return 0;
    const int32_t left = module.speed + module.pattern_delay_ticks - module.tick;
    return left > 0 ? left : 0;
}

int32_t quiet_ticks_left(const Module& module) {
    if (module.tick == 0 || module.sequencer == nullptr || !later_ticks_quiet(module)) return 0;
    return later_ticks_left(module);
}

void play_quiet_ticks(Module& module, int32_t ticks) {
    if (ticks < 1) return;
    process_quiet_ticks(module, ticks);
    module.tick += ticks;
    if (module.tick >= module.speed + module.pattern_delay_ticks) {
        module.pattern_delay_ticks = 0;
        module.tick = 0;
    }
}

}  // namespace xm
