/*
 * Builds a three-channel song in memory and returns it as the bytes write_xm makes. Two generated
 * waveforms become instruments, and two patterns are filled from small note tables. Cells name
 * instruments counting from 1, so the order in which the instruments are pushed must match the
 * numbers in the cells.
 */
#include "tools/xmplay/demo_song.h"

#include "tools/xmwriter/xm_writer.h"

namespace xm::xmplay {

namespace {

XmSampleDesc looped_wave(const char* name, int period, int amplitude, bool square) {
    XmSampleDesc sample;
    sample.name = name;
    for (int i = 0; i < period; ++i) {
        // The ramp climbs from -amplitude to just below +amplitude: with period 128 and amplitude
        // 100, i = 0 gives -100, 64 gives 0 and 127 gives 98.
        const int ramp = (i * 2 * amplitude) / period - amplitude;
        sample.values.push_back(
            static_cast<int16_t>(square ? (i < period / 2 ? amplitude : -amplitude) : ramp));
    }
    sample.loop = XmLoop::kForward;
    sample.loop_length = static_cast<uint32_t>(period);
    return sample;
}

XmInstrumentDesc instrument_of(XmSampleDesc sample, uint16_t fadeout) {
    XmInstrumentDesc instrument;
    instrument.name = sample.name;
    instrument.samples.push_back(std::move(sample));
    instrument.volume_envelope.points = {{0, 64}, {8, 40}, {40, 20}, {80, 0}};
    instrument.volume_envelope.type = 1;
    instrument.fadeout = fadeout;
    return instrument;
}

}  // namespace

std::vector<uint8_t> demo_song_image() {
    constexpr uint16_t kChannels = 3;
    constexpr uint16_t kRows = 32;
    XmSong song;
    song.name = "xmplay demo";
    song.channel_count = kChannels;
    song.speed = 5;
    song.bpm = 132;
    song.orders = {0, 1, 0, 1};
    const uint8_t melody[2][8] = {{49, 53, 56, 61, 60, 56, 53, 51}, {46, 49, 53, 58, 56, 53, 49, 48}};
    const uint8_t bass[2] = {25, 22};
    for (int p = 0; p < 2; ++p) {
        XmPatternDesc pattern;
        pattern.row_count = kRows;
        pattern.cells.resize(kRows * kChannels);
        for (int row = 0; row < kRows; ++row) {
            XmCell* cells = &pattern.cells[static_cast<size_t>(row) * kChannels];
            if (row % 4 == 0) cells[0] = XmCell{melody[p][row / 4], 1, 0, 0, 0};
            if (row % 8 == 0) cells[1] = XmCell{bass[p], 2, 0x30, 0, 0};
            if (row % 8 == 4) cells[1] = XmCell{static_cast<uint8_t>(bass[p] + 12), 2, 0x28, 0, 0};
            // Odd rows run through the melody an octave higher at twice the pace: row 1 takes note
            // 0, row 3 note 1, and the modulo starts the eight notes again at row 17.
            if (row % 2 == 1)
                cells[2] = XmCell{static_cast<uint8_t>(melody[p][(row / 2) % 8] + 12), 1, 0x18, 0, 0};
        }
        song.patterns.push_back(std::move(pattern));
    }
    song.instruments.push_back(instrument_of(looped_wave("lead", 64, 60, true), 800));
    song.instruments.push_back(instrument_of(looped_wave("bass", 128, 100, false), 400));
    return write_xm(song);
}

}  // namespace xm::xmplay
