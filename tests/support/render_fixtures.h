// Writer-made songs for the rendering tests, and helpers that render and
// move PCM and files around.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/module_loading.h"  // read_file
#include "support/xm_writer.h"

namespace xm::test {

// At speed 6 and BPM 125 one row lasts 6 x 882 output frames.
constexpr int64_t kFramesPerRow = 6 * 882;
// The note the fixtures' melodies are written around.
constexpr uint8_t kNoteC4 = 49;

// Orders 0 and 1 of four rows each; the last row of order 1 jumps back to
// order 1 (B01), so play returns to order 1 row 0 after eight rows.
XmSong jump_back_song();
// One pattern of eight rows: E60 on row 2, E62 on row 5, so rows 2..5 play
// three times; then the song ends and restarts at order 0: sixteen rows.
XmSong pattern_loop_song();
// Three orders of two rows, restart position 1; order 2 sets BPM 150 on its
// first row, so it lasts 2 x 6 x 735 frames. Play returns to order 1 row 0.
XmSong restart_song();
// Orders 0 and 1 of four rows; the last row of each breaks (D32) to row 32,
// beyond the patterns' end, which enters row 0: of order 1, then of order 0,
// where play returns after eight rows.
XmSong break_beyond_song();
// Row 1 of order 0 starts a pattern loop (E62) and leaves it in the same row
// (B01); order 1 repeats through the restart position with the loop still
// counted, so play never returns to a row with no loop in progress. Silent.
XmSong stuck_loop_song();
// Four channels of notes with vibrato, slides, panning and an envelope.
XmSong melody_song();
// Two channels of held notes whose rows are mostly empty. Channel 1 sets the
// global volume (Gxx) on a few rows; channel 0, processed before it, takes
// the new volume on its next row tick, whose cell is empty.
XmSong global_volume_song();

// Four channels whose rows mostly change only volumes and panning, through
// envelopes, a fadeout, slides, tremolo, tremor, a note cut and the global
// volume, on a forward loop, a ping-pong loop and a sample that ends; a few
// rows between have a vibrato, an arpeggio, a portamento, retriggers, a
// note delay or a pattern delay.
XmSong volume_song();

struct NamedImage {
    std::string name;
    std::vector<uint8_t> image;
};
// The fixtures that golden and optimiser checks render, by name.
std::vector<NamedImage> render_fixture_images();

// The first `frames` frames of the song's block sequence (s16 stereo, left
// first) at `rate`, through the offline renderer; empty if the image does
// not load.
std::vector<int16_t> render_pcm(const std::vector<uint8_t>& image, int64_t frames, int32_t rate = 44100);

// A fresh path in the temporary folder for this test program.
std::string temp_path(const std::string& name);
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);
// The paths of the shared modules (*.xm, sorted); empty when the folder is absent.
std::vector<std::string> shared_module_paths(const std::string& folder);

}  // namespace xm::test
