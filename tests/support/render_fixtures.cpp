/*
 * Builds songs that exercise ways of moving through a song and changing volume or pitch, and
 * renders images to PCM for comparison. The song builders start from base_song, set orders and
 * patterns, then fill single cells through at; write_xm turns the result into an image that
 * render_pcm can open. The file helpers keep test output in a folder that belongs to the process
 * and list module files in a fixed order.
 */
#include "support/render_fixtures.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "player/offline_render.h"

namespace xm::test {

namespace {

constexpr uint8_t kEffectJump = 0x0B;
constexpr uint8_t kEffectBreak = 0x0D;
constexpr uint8_t kEffectExtended = 0x0E;
constexpr uint8_t kEffectSpeed = 0x0F;

XmInstrumentDesc square_instrument() {
    XmInstrumentDesc instrument;
    instrument.name = "square";
    XmSampleDesc sample;
    // One period of 64 values, half up and half down, all of it looped, so a note sounds until
    // something else ends it.
    for (int i = 0; i < 64; ++i) sample.values.push_back(static_cast<int16_t>(i < 32 ? 90 : -90));
    sample.loop = XmLoop::kForward;
    sample.loop_start = 0;
    sample.loop_length = 64;
    sample.volume = 48;
    instrument.samples.push_back(sample);
    return instrument;
}

XmPatternDesc pattern(uint16_t rows, uint16_t channels) {
    XmPatternDesc desc;
    desc.row_count = rows;
    desc.cells.resize(static_cast<size_t>(rows) * channels);
    return desc;
}

// Cells are stored row by row: with 2 channels, row 3 channel 1 is cell 7. The patterns must be in
// the song before this is called, and nothing checks the range. Assigning to the result replaces
// the whole cell.
XmCell& at(XmSong& song, size_t pattern_index, int row, int channel) {
    return song.patterns[pattern_index].cells[static_cast<size_t>(row) * song.channel_count + channel];
}

// Leaves orders and patterns to the caller; the square is instrument 1 in the cells, which count
// from 1.
XmSong base_song(uint16_t channels) {
    XmSong song;
    song.name = "render fixture";
    song.channel_count = channels;
    song.instruments.push_back(square_instrument());
    return song;
}

}  // namespace

XmSong jump_back_song() {
    XmSong song = base_song(2);
    song.orders = {0, 1};
    song.patterns = {pattern(4, 2), pattern(4, 2)};
    at(song, 0, 0, 0) = {kNoteC4, 1, 0, 0, 0};
    at(song, 1, 0, 1) = {kNoteC4 + 7, 1, 0, 0, 0};
    // The last row of order 1 jumps to order 1, so pattern 0 plays once and pattern 1 then
    // repeats.
    at(song, 1, 3, 1) = {0, 0, 0, kEffectJump, 0x01};
    return song;
}

XmSong pattern_loop_song() {
    XmSong song = base_song(2);
    song.orders = {0};
    song.patterns = {pattern(8, 2)};
    at(song, 0, 0, 1) = {kNoteC4, 1, 0, 0, 0};
    // Extended effect 6 with 0 marks row 2 as the loop start; with 2, on row 5, it plays rows 2 to
    // 5 twice more. One pass is thus 6 + 4 + 4 + 2 = 16 rows instead of 8.
    at(song, 0, 2, 0) = {kNoteC4 + 12, 1, 0, kEffectExtended, 0x60};
    at(song, 0, 5, 0) = {0, 0, 0, kEffectExtended, 0x62};
    return song;
}

XmSong restart_song() {
    XmSong song = base_song(2);
    song.orders = {0, 1, 2};
    // After order 2 the song goes on at order 1, so the order runs 0, 1, 2, 1, 2 and pattern 0 is
    // heard once.
    song.restart_position = 1;
    song.patterns = {pattern(2, 2), pattern(2, 2), pattern(2, 2)};
    at(song, 0, 0, 0) = {kNoteC4, 1, 0, 0, 0};
    at(song, 1, 0, 1) = {kNoteC4 + 4, 1, 0, 0, 0};
    // Parameters from 32 up set the tempo in BPM rather than the ticks per row, so the repeats of
    // order 1 run at the tempo set here.
    at(song, 2, 0, 0) = {kNoteC4 + 7, 1, 0, kEffectSpeed, 150};
    return song;
}

XmSong break_beyond_song() {
    XmSong song = base_song(2);
    song.orders = {0, 1};
    song.patterns = {pattern(4, 2), pattern(4, 2)};
    at(song, 0, 0, 0) = {kNoteC4, 1, 0, 0, 0};
    // The break digits read as decimal, row 32, which a pattern of 4 rows does not have.
    at(song, 0, 3, 1) = {0, 0, 0, kEffectBreak, 0x32};
    // The same break in the last order, where it also leaves the end of the song.
    at(song, 1, 3, 1) = {0, 0, 0, kEffectBreak, 0x32};
    return song;
}

XmSong stuck_loop_song() {
    XmSong song = base_song(2);
    song.orders = {0, 1};
    song.restart_position = 1;
    song.patterns = {pattern(2, 2), pattern(2, 2)};
    // Silent: a test renders all of its 30 minutes.
    at(song, 0, 0, 0) = {0, 0, 0, kEffectExtended, 0x60};
    at(song, 0, 1, 0) = {0, 0, 0, kEffectExtended, 0x62};
    // Shares row 1 with the loop command in channel 0, so a single row asks both to go back to row
    // 0 and to jump to order 1.
    at(song, 0, 1, 1) = {0, 0, 0, kEffectJump, 0x01};
    return song;
}

XmSong global_volume_song() {
    constexpr uint8_t kEffectSetVolume = 0x0C;
    constexpr uint8_t kEffectGlobalVolume = 0x10;
    XmSong song = base_song(2);
    song.orders = {0, 1};
    song.patterns = {pattern(16, 2), pattern(16, 2)};
    at(song, 0, 0, 0) = {kNoteC4, 1, 0, 0, 0};
    // Global volume runs from 0 to 64: half from here, full from row 9, and 8 from row 7 of the
    // second pattern.
    at(song, 0, 0, 1) = {kNoteC4 + 7, 1, 0, kEffectGlobalVolume, 0x20};
    // Changes the volume of channel 1 alone, while the global volume stays at half.
    at(song, 0, 5, 1) = {0, 0, 0, kEffectSetVolume, 0x30};
    at(song, 0, 9, 1) = {0, 0, 0, kEffectGlobalVolume, 0x40};
    at(song, 1, 3, 0) = {kNoteC4 + 12, 1, 0, 0, 0};
    at(song, 1, 7, 1) = {0, 0, 0, kEffectGlobalVolume, 0x08};
    return song;
}

XmSong melody_song() {
    XmSong song = base_song(4);
    song.name = "melody";
    // A reference into the instrument vector: finish with it before the push_back below, which may
    // move the elements.
    XmInstrumentDesc& lead = song.instruments[0];
    // Points are tick and level pairs. Type 1 switches the envelope on without sustain or loop, so
    // a held note fades to 0 by tick 48.
    lead.volume_envelope.points = {{0, 64}, {8, 40}, {24, 16}, {48, 0}};
    lead.volume_envelope.type = 1;
    lead.fadeout = 512;
    XmInstrumentDesc bass = square_instrument();
    bass.samples[0].sixteen_bit = true;
    // Scales the 8-bit sized values of 90 to 10800, to suit a 16-bit sample.
    for (int16_t& value : bass.samples[0].values) value = static_cast<int16_t>(value * 120);
    bass.samples[0].loop = XmLoop::kPingPong;
    song.instruments.push_back(bass);
    song.orders = {0, 1, 0};
    song.patterns = {pattern(16, 4), pattern(16, 4)};
    const uint8_t scale[] = {0, 2, 4, 5, 7, 9, 11, 12};
    // Every second row takes the next scale step: rows 0 to 14 use entries 0 to 7. Pattern 0
    // climbs the scale with vibrato, pattern 1 comes down from the octave with a volume slide.
    for (int row = 0; row < 16; row += 2) {
        at(song, 0, row, 0) = {static_cast<uint8_t>(kNoteC4 + scale[row / 2]), 1, 0, 0x04, 0x46};
        at(song, 1, row, 0) = {static_cast<uint8_t>(kNoteC4 + 12 - scale[row / 2]), 1, 0, 0x0A, 0x02};
    }
    for (int row = 0; row < 16; row += 4) {
        // The panning parameter is 0, 64, 128 and 192 on rows 0, 4, 8 and 12.
        at(song, 0, row, 1) = {static_cast<uint8_t>(kNoteC4 - 24), 2, 0x30, 0x08,
                               static_cast<uint8_t>(row * 16)};
        // Effect 3 slides towards the given note instead of starting it afresh.
        at(song, 1, row, 1) = {static_cast<uint8_t>(kNoteC4 - 19), 2, 0, 0x03, 0x10};
    }
    // An arpeggio that adds 3 and 7 semitones in turn.
    at(song, 0, 8, 2) = {kNoteC4 + 3, 1, 0, 0x00, 0x37};
    // Note 97 is key off; it releases the note that pattern 0 started in this channel.
    at(song, 1, 4, 2) = {97, 0, 0, 0, 0};
    // Breaks to row 4, so the final pass of pattern 0 skips its first four rows.
    at(song, 1, 15, 3) = {0, 0, 0, 0x0D, 0x04};
    return song;
}

XmSong volume_song() {
    XmSong song = base_song(4);
    song.name = "volumes";
    XmInstrumentDesc& looped = song.instruments[0];
    looped.volume_envelope.points = {{0, 64}, {4, 20}, {10, 50}, {20, 8}};
    looped.volume_envelope.sustain_point = 2;
    looped.volume_envelope.loop_start = 1;
    looped.volume_envelope.loop_end = 2;
    // Sets all three bits: on, sustain and loop. The sustain point and the loop end are both point
    // 2, at tick 10.
    looped.volume_envelope.type = 7;
    looped.panning_envelope.points = {{0, 0}, {8, 64}, {16, 32}};
    looped.panning_envelope.type = 1;
    looped.fadeout = 800;
    // Ends within a row at most pitches: its voice stops between two ticks.
    XmInstrumentDesc once = square_instrument();
    once.samples[0].loop = XmLoop::kNone;
    // Drops the 64 square values that square_instrument put in.
    once.samples[0].values.clear();
    // A falling saw from 100 to -99 that repeats every 200 values.
    for (int i = 0; i < 2500; ++i) once.samples[0].values.push_back(static_cast<int16_t>(100 - (i % 200)));
    once.volume_envelope.points = {{0, 64}, {30, 0}};
    once.volume_envelope.type = 1;
    XmInstrumentDesc mirrored = square_instrument();
    mirrored.samples[0].loop = XmLoop::kPingPong;
    // The loop covers values 8 to 47, of which 24 are high and 16 low, and starts after the sample
    // does, so both turning points lie inside the data.
    mirrored.samples[0].loop_start = 8;
    mirrored.samples[0].loop_length = 40;
    mirrored.volume_envelope.points = {{0, 10}, {12, 64}};
    mirrored.volume_envelope.type = 1;
    // Becomes instrument 2, and the mirrored one 3. The reference looped must not be used from
    // here on, as the vector may move its elements.
    song.instruments.push_back(once);
    song.instruments.push_back(mirrored);
    song.orders = {0, 1, 0};
    song.patterns = {pattern(16, 4), pattern(16, 4)};
    // Both patterns get this common set of cells; the assignments after the loop add to one
    // pattern and land on cells that are still empty.
    for (size_t p = 0; p < 2; ++p) {
        at(song, p, 0, 0) = {kNoteC4, 1, 0, 0, 0};
        at(song, p, 4, 0) = {0, 0, 0, 0x0A, 0x04};             // volume slide
        at(song, p, 6, 0) = {0, 0, 0, 0x07, 0x48};             // tremolo
        at(song, p, 8, 0) = {97, 0, 0, 0, 0};                  // key off: fadeout
        at(song, p, 10, 0) = {kNoteC4 + 5, 1, 0, 0x1D, 0x21};  // tremor
        at(song, p, 14, 0) = {0, 0, 0, 0x0E, 0xC3};            // note cut
        // Rows 0, 5, 10 and 15 start the unlooped sample, each 10 semitones higher than the last.
        for (int row = 0; row < 16; row += 5) {
            at(song, p, row, 1) = {static_cast<uint8_t>(kNoteC4 + 2 * row), 2, 0, 0, 0};
        }
        at(song, p, 2, 1) = {0, 0, 0x65, 0, 0};        // volume column slides
        at(song, p, 3, 1) = {0, 0, 0x73, 0x19, 0x08};  // and a panning slide
        // The ping-pong voice often runs backward, and a row with it cannot go at once.
        at(song, p, 0, 2) = {kNoteC4 - 12, static_cast<uint8_t>(p == 0 ? 3 : 1), 0, 0x11, 0x02};
        at(song, p, 9, 2) = {0, 0, 0, 0x11, 0x30};         // and up
        at(song, p, 1, 3) = {kNoteC4 + 7, 1, 0xD4, 0, 0};  // volume column panning slides
        at(song, p, 7, 3) = {0, 0, 0xE6, 0x08, 0x40};
    }
    // The ping-pong voice slides while it plays: its volume changes every tick.
    for (int row : {3, 4, 12})
        at(song, 0, row, 2) = {0, 0, static_cast<uint8_t>(row < 10 ? 0x62 : 0x73), 0, 0};
    // Rows whose later ticks move the pitch or start notes, between the others.
    at(song, 1, 1, 1) = {0, 0, 0, 0x04, 0x46};  // far from the sample's end
    at(song, 1, 5, 3) = {0, 0, 0, 0x04, 0x38};
    // The note waits until tick 3 of its row, so the voice starts between two rows.
    at(song, 1, 7, 1) = {kNoteC4 + 3, 2, 0, 0x0E, 0xD3};
    at(song, 1, 6, 2) = {0, 0, 0, 0x00, 0x37};
    at(song, 1, 8, 3) = {0, 0, 0, 0x01, 0x08};
    // Retriggers the note with a volume change, where row 12 of channel 0 retriggers without one.
    at(song, 1, 13, 3) = {0, 0, 0, 0x1B, 0x32};
    at(song, 1, 12, 0) = {0, 0, 0, 0x0E, 0x93};
    at(song, 1, 12, 2) = {0, 0, 0, 0x0E, 0xE2};  // the row's later ticks last three rows
    return song;
}

// Writes four of the songs above as named images, anew on each call.
std::vector<NamedImage> render_fixture_images() {
    return {
        {"fixture:jump_back", write_xm(jump_back_song())},
        {"fixture:pattern_loop", write_xm(pattern_loop_song())},
        {"fixture:restart", write_xm(restart_song())},
        {"fixture:melody", write_xm(melody_song())},
    };
}

// Returns two samples per frame, or nothing when the image cannot be opened.
std::vector<int16_t> render_pcm(const std::vector<uint8_t>& image, int64_t frames, int32_t rate) {
    std::vector<int16_t> pcm;
    OfflineRenderer renderer;
    RenderSettings settings;
    settings.rate = rate;
    if (!renderer.open_image(image.data(), image.size(), settings)) return pcm;
    pcm.reserve(static_cast<size_t>(frames) * 2);
    while (static_cast<int64_t>(pcm.size() / 2) < frames) {
        const int16_t* block = renderer.next_block();
        // The last block is cut to fit: 1000 frames in blocks of 512 take 512 and then 488.
        const int64_t take =
            std::min<int64_t>(renderer.frames_per_block(), frames - static_cast<int64_t>(pcm.size() / 2));
        pcm.insert(pcm.end(), block, block + 2 * take);
    }
    return pcm;
}

namespace {

// One folder per test process, removed when the process ends.
struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        // The process id keeps test processes that run side by side out of each other's files.
        path = std::filesystem::temp_directory_path() / ("xm-render-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
    }
    ~TempFolder() {
        // With an error code remove_all reports failure without throwing, which a destructor must
        // not do.
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
};

}  // namespace

std::string temp_path(const std::string& name) {
    // Made on the first call and removed at normal process exit, so returned paths are good until
    // then. The file itself is not created.
    static TempFolder folder;
    return (folder.path / name).string();
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that could not be opened also ends here as false, since writes to a failed stream do
    // nothing.
    return static_cast<bool>(out);
}

std::vector<std::string> shared_module_paths(const std::string& folder) {
    std::vector<std::string> paths;
    std::error_code error;
    // The error code makes a missing folder an empty list instead of an exception. Subfolders are
    // not entered.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".xm") paths.push_back(entry.path().string());
    }
    // Directory order is unspecified; sorting gives every run the same sequence.
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace xm::test
