// The player as a program sees it: play a length-prefixed module block, stop.
#pragma once

namespace xm {

struct Module;

extern Module* current_song;

// Opens the output, loads the block and starts playback; the started module
// or null. A null block stops, as player_stop does.
Module* player_play(const void* block);
// Ends playback, releases the song and closes the output.
void player_stop();

}  // namespace xm
