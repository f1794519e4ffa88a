/*
 * Formats pattern data as fixed-width text for the terminal. row_text writes the order and row,
 * then calls cell_text for each channel. Each cell is 13 characters wide whether its fields are
 * filled or empty, so columns line up from row to row.
 */
#include "tools/xmplay/pattern_row.h"

#include <cstdio>

namespace xm::xmplay {

namespace {

constexpr uint8_t kFirstVolume = 0x10;
constexpr uint8_t kLastVolume = 0x50;
constexpr uint8_t kFirstVolumeCommand = 0x60;
constexpr int kNotesPerOctave = 12;

// Masks to the low four bits, so callers can pass a whole byte to get its second digit.
char hex_digit(int value) { return "0123456789ABCDEF"[value & 15]; }

}  // namespace

std::string cell_text(const PatternCell& cell) {
    static const char* const kNames[kNotesPerOctave] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                                        "F#", "G-", "G#", "A-", "A#", "B-"};
    std::string text;
    if (cell.note == kNoteKeyOff) {
        text = "===";
    } else if (cell.note >= 1 && cell.note <= kHighestNote) {
        // Notes count from 1: 49 gives 48 % 12 = 0 and 48 / 12 = 4, hence "C-4".
        text = kNames[(cell.note - 1) % kNotesPerOctave];
        text += static_cast<char>('0' + (cell.note - 1) / kNotesPerOctave);
    } else {
        text = "...";
    }
    text += ' ';
    if (cell.instrument != 0) {
        text += hex_digit(cell.instrument >> 4);
        text += hex_digit(cell.instrument);
    } else {
        text += "..";
    }
    text += ' ';
    const uint8_t volume = cell.volume_column;
    if (volume >= kFirstVolume && volume <= kLastVolume) {
        // Volumes 0x10 to 0x50 show as 00 to 40 hex: 0x40 becomes "30".
        text += hex_digit((volume - kFirstVolume) >> 4);
        text += hex_digit(volume - kFirstVolume);
    } else if (volume >= kFirstVolumeCommand) {
        // Slides down and up, fine slides, vibrato speed and depth, panning,
        // panning slides left and right, tone portamento.
        text += "-+DUSVPLRM"[(volume >> 4) - (kFirstVolumeCommand >> 4)];
        // The high nibble picks the letter and the low one is the digit: 0xC8 gives index 12 - 6 =
        // 6, so "P8".
        text += hex_digit(volume);
    } else {
        text += "..";
    }
    text += ' ';
    // Effect 0 with a parameter is still shown, as in "037"; only both at zero count as empty.
    if (cell.effect_type == 0 && cell.effect_param == 0) {
        text += "...";
    } else {
        const int effect = cell.effect_type;
        text += effect < 10   ? static_cast<char>('0' + effect)
                : effect < 36 ? static_cast<char>('A' + effect - 10)
                              : '?';
        text += hex_digit(cell.effect_param >> 4);
        text += hex_digit(cell.effect_param);
    }
    return text;
}

std::string row_text(const Module& module, int32_t order, int32_t pattern, int32_t row) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X |", static_cast<unsigned>(order & 0xFF),
                  static_cast<unsigned>(row & 0xFF));
    std::string line = text;
    // Null here makes each channel print a blank cell, so the row keeps its width.
    const PatternCell* cells = pattern_row(module, pattern, row);
    for (int32_t c = 0; c < module.channel_count && c < kMaxChannels; ++c) {
        line += ' ' + cell_text(cells != nullptr ? cells[c] : PatternCell{}) + " |";
    }
    return line;
}

}  // namespace xm::xmplay
