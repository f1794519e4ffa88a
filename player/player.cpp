#include "player/player.h"

namespace xm {

// TODO(player): implement.
Module* current_song;

Module* player_play(const void*) { return nullptr; }
void player_stop() {}

}  // namespace xm
