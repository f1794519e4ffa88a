// XM effect numbers, extended sub-commands and volume-column groups.
#pragma once

#include <cstdint>

namespace xm {

// The ranges the effects keep their values in.
constexpr int32_t kMaxVolume = 64;
constexpr int32_t kMaxPanning = 255;
// Periods: a portamento step and a note under the linear table.
constexpr int32_t kPeriodPerPortaStep = 4;
constexpr int32_t kLinearPeriodPerNote = 64;

constexpr uint8_t kEffectArpeggio = 0;
constexpr uint8_t kEffectPortaUp = 1;
constexpr uint8_t kEffectPortaDown = 2;
constexpr uint8_t kEffectTonePortamento = 3;
constexpr uint8_t kEffectVibrato = 4;
constexpr uint8_t kEffectTonePortaVolSlide = 5;
constexpr uint8_t kEffectVibratoVolSlide = 6;
constexpr uint8_t kEffectTremolo = 7;
constexpr uint8_t kEffectSetPanning = 8;
constexpr uint8_t kEffectSampleOffset = 9;
constexpr uint8_t kEffectVolumeSlide = 10;      // A
constexpr uint8_t kEffectPositionJump = 11;     // B
constexpr uint8_t kEffectSetVolume = 12;        // C
constexpr uint8_t kEffectPatternBreak = 13;     // D
constexpr uint8_t kEffectExtended = 14;         // E
constexpr uint8_t kEffectSetSpeed = 15;         // F
constexpr uint8_t kEffectSetGlobalVolume = 16;  // G
constexpr uint8_t kEffectGlobalVolSlide = 17;   // H
constexpr uint8_t kEffectKeyOff = 20;           // K
constexpr uint8_t kEffectSetEnvelopePos = 21;   // L
constexpr uint8_t kEffectPanningSlide = 25;     // P
constexpr uint8_t kEffectMultiRetrig = 27;      // R
constexpr uint8_t kEffectTremor = 29;           // T
constexpr uint8_t kEffectExtraFinePorta = 33;   // X

// Extended commands: the high nibble of an E parameter.
constexpr uint8_t kExtFinePortaUp = 0x1;
constexpr uint8_t kExtFinePortaDown = 0x2;
constexpr uint8_t kExtVibratoWaveform = 0x4;
constexpr uint8_t kExtSetFinetune = 0x5;
constexpr uint8_t kExtPatternLoop = 0x6;
constexpr uint8_t kExtTremoloWaveform = 0x7;
constexpr uint8_t kExtSetPanning = 0x8;
constexpr uint8_t kExtRetrigger = 0x9;
constexpr uint8_t kExtFineVolSlideUp = 0xA;
constexpr uint8_t kExtFineVolSlideDown = 0xB;
constexpr uint8_t kExtNoteCut = 0xC;
constexpr uint8_t kExtNoteDelay = 0xD;
constexpr uint8_t kExtPatternDelay = 0xE;

// Sub-commands of X: the high nibble of its parameter.
constexpr uint8_t kExtraFinePortaUp = 0x1;
constexpr uint8_t kExtraFinePortaDown = 0x2;

// Volume-column groups: the high nibble of the byte. 0x10..0x50 sets the volume.
constexpr uint8_t kVolumeColumnSetFirst = 0x10;
constexpr uint8_t kVolumeColumnSetLast = 0x50;
constexpr uint8_t kVolumeColumnSlideDown = 0x6;
constexpr uint8_t kVolumeColumnSlideUp = 0x7;
constexpr uint8_t kVolumeColumnFineDown = 0x8;
constexpr uint8_t kVolumeColumnFineUp = 0x9;
constexpr uint8_t kVolumeColumnVibratoSpeed = 0xA;
constexpr uint8_t kVolumeColumnVibratoDepth = 0xB;
constexpr uint8_t kVolumeColumnSetPanning = 0xC;
constexpr uint8_t kVolumeColumnPanSlideLeft = 0xD;
constexpr uint8_t kVolumeColumnPanSlideRight = 0xE;
constexpr uint8_t kVolumeColumnTonePortamento = 0xF;

inline uint8_t high_nibble(uint8_t value) { return value >> 4; }
inline uint8_t low_nibble(uint8_t value) { return value & 0x0F; }

}  // namespace xm
