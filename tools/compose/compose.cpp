// Composes the built-in module, "Tarvolin #2": ten channels in A minor at
// 125 BPM, an intro that fades in, two verses, a climbing second part, a
// drum break that loops its first bar and slows into a pause, the verse
// again and a turnaround that jumps back to the first verse. All instruments
// are synthesised here (tools/compose/synth.cpp); the result is deterministic.
//
// usage: compose OUTPUT.xm
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "sequencer/effects.h"
#include "tools/common/command_line.h"
#include "tools/common/output_file.h"
#include "tools/compose/synth.h"
#include "tools/xmwriter/xm_writer.h"

namespace xm::compose {
namespace {

// An extended command's parameter: the sub-command in the high nibble.
constexpr uint8_t extended(uint8_t command) { return static_cast<uint8_t>(command << 4); }

// Volume-column commands.
uint8_t set_volume(int v) { return static_cast<uint8_t>(0x10 + v); }
constexpr uint8_t kVolSlideDown = 0x60;
constexpr uint8_t kVolSlideUp = 0x70;
constexpr uint8_t kVolFineDown = 0x80;
constexpr uint8_t kVolFineUp = 0x90;
constexpr uint8_t kVolVibratoSpeed = 0xA0;
constexpr uint8_t kVolVibratoDepth = 0xB0;
constexpr uint8_t kVolPanning = 0xC0;
constexpr uint8_t kVolPanLeft = 0xD0;
constexpr uint8_t kVolPanRight = 0xE0;
constexpr uint8_t kVolTonePorta = 0xF0;

constexpr uint8_t kKeyOffNote = 97;
constexpr uint8_t kDrumNote = 49;  // C-4: every drum sample plays at its own rate there

// Instruments, numbered as cells name them.
enum Instrument : uint8_t { kLead = 1, kPad, kBass, kPulse, kKick, kSnare, kHat, kCrash, kLeadEcho };

// Channels.
constexpr int kChLead = 0;
constexpr int kChArp = 1;
constexpr int kChPad = 2;  // 2, 3 and 4: one chord tone each
constexpr int kChBass = 5;
constexpr int kChDrums = 6;
constexpr int kChHats = 7;
constexpr int kChCymbal = 8;  // its own channel, so the next hi-hat does not cut the crash
constexpr int kChEcho = 9;    // the lead again, later, softer and on the other side
constexpr int kChannels = 10;
constexpr int kRows = 64;
constexpr int kBar = 16;

// "C4", "F#5": the tracker's note number (C-0 is 1).
uint8_t note(const char* name) {
    static const int kSemitone[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    int semitone = kSemitone[name[0] - 'A'];
    int i = 1;
    if (name[i] == '#') {
        ++semitone;
        ++i;
    }
    int octave = name[i] - '0';
    return static_cast<uint8_t>(octave * 12 + semitone + 1);
}

struct Chord {
    const char* tones[3];  // pad voicing, low to high
    const char* bass;
    const char* arp;
    uint8_t arp_steps;  // arpeggio parameter: minor 0x37, major 0x47
};

const Chord kAm{{"A3", "C4", "E4"}, "A2", "A4", 0x37};
const Chord kF{{"A3", "C4", "F4"}, "F2", "F4", 0x47};
const Chord kC{{"G3", "C4", "E4"}, "C3", "C5", 0x47};
const Chord kG{{"G3", "B3", "D4"}, "G2", "G4", 0x47};
const Chord kEm{{"G3", "B3", "E4"}, "E2", "E4", 0x37};
const Chord kDm{{"A3", "D4", "F4"}, "D3", "D5", 0x37};
const Chord kE{{"G#3", "B3", "E4"}, "E2", "E4", 0x47};

class Score {
  public:
    explicit Score(XmSong& song) : song_(song) {}

    int new_pattern() {
        XmPatternDesc pattern;
        pattern.row_count = kRows;
        pattern.cells.resize(kRows * kChannels);
        song_.patterns.push_back(pattern);
        return static_cast<int>(song_.patterns.size()) - 1;
    }

    XmCell& at(int pattern, int row, int channel) {
        return song_.patterns[pattern].cells[row * kChannels + channel];
    }

    void put(int pattern, int row, int channel, uint8_t n, uint8_t instrument, uint8_t volume_column = 0) {
        XmCell& cell = at(pattern, row, channel);
        cell.note = n;
        cell.instrument = instrument;
        cell.volume_column = volume_column;
    }
    void effect(int pattern, int row, int channel, uint8_t type, uint8_t param) {
        XmCell& cell = at(pattern, row, channel);
        cell.effect_type = type;
        cell.effect_param = param;
    }
    void volume(int pattern, int row, int channel, uint8_t volume_column) {
        at(pattern, row, channel).volume_column = volume_column;
    }
    // The same effect on a run of rows, as trackers write a held effect.
    void effect_run(int pattern, int first, int last, int channel, uint8_t type, uint8_t param) {
        for (int row = first; row <= last; ++row) effect(pattern, row, channel, type, param);
    }

    // A melody line: "E5/4 D5/2 r/2 -/4", a note or key-off (r) or hold (-)
    // with its length in rows. Notes carry the instrument and `volume`.
    void line(int pattern, int channel, int row, uint8_t instrument, int volume, const char* text) {
        std::string all(text);
        size_t pos = 0;
        while (pos < all.size()) {
            size_t end = all.find(' ', pos);
            if (end == std::string::npos) end = all.size();
            std::string token = all.substr(pos, end - pos);
            pos = end + 1;
            if (token.empty()) continue;
            size_t slash = token.find('/');
            std::string name = token.substr(0, slash);
            int length = std::stoi(token.substr(slash + 1));
            if (name == "r") {
                put(pattern, row, channel, kKeyOffNote, 0);
            } else if (name != "-") {
                put(pattern, row, channel, note(name.c_str()), instrument, set_volume(volume));
            }
            row += length;
        }
    }

    // A legato slide into the note already written at `row`: no instrument,
    // so the envelope runs on, and tone portamento at `speed`.
    void slide(int pattern, int row, int channel, uint8_t speed) {
        XmCell& cell = at(pattern, row, channel);
        cell.instrument = 0;
        cell.volume_column = 0;
        cell.effect_type = kEffectTonePortamento;
        cell.effect_param = speed;
    }

  private:
    XmSong& song_;
};

// --- Parts of the arrangement, one bar at a time -------------------------

// A chord tone that the previous chord has too is held, not struck again.
// Returns which of the three pad channels got a new note (bit i: channel kChPad + i).
int pad_bar(Score& s, int p, int bar, const Chord& chord, const Chord* previous) {
    static const uint8_t kSpread[] = {kVolPanning | 0x5, kVolPanning | 0x8, kVolPanning | 0xB};
    int struck = 0;
    for (int i = 0; i < 3; ++i) {
        if (previous != nullptr && std::strcmp(previous->tones[i], chord.tones[i]) == 0) continue;
        s.put(p, bar * kBar, kChPad + i, note(chord.tones[i]), kPad, kSpread[i]);
        struck |= 1 << i;
    }
    return struck;
}

enum class BassStyle { kDrive, kHalf, kLong };

void bass_bar(Score& s, int p, int bar, const Chord& chord, BassStyle style) {
    uint8_t root = note(chord.bass);
    uint8_t octave = static_cast<uint8_t>(root + 12);
    uint8_t fifth = static_cast<uint8_t>(root + 7);
    int r = bar * kBar;
    switch (style) {
        case BassStyle::kDrive:
            s.put(p, r + 0, kChBass, root, kBass, set_volume(46));
            s.put(p, r + 3, kChBass, root, kBass, set_volume(36));
            s.put(p, r + 6, kChBass, octave, kBass, set_volume(44));
            s.put(p, r + 8, kChBass, root, kBass, set_volume(48));
            s.put(p, r + 11, kChBass, root, kBass, set_volume(36));
            s.effect(p, r + 11, kChBass, kEffectExtended, extended(kExtNoteCut) | 3);
            s.put(p, r + 12, kChBass, fifth, kBass, set_volume(44));
            s.put(p, r + 14, kChBass, octave, kBass, set_volume(40));
            break;
        case BassStyle::kHalf:
            s.put(p, r + 0, kChBass, root, kBass, set_volume(48));
            s.put(p, r + 7, kChBass, kKeyOffNote, 0);
            s.put(p, r + 10, kChBass, root, kBass, set_volume(44));
            s.put(p, r + 12, kChBass, fifth, kBass, set_volume(44));
            s.put(p, r + 14, kChBass, octave, kBass, set_volume(40));
            break;
        case BassStyle::kLong:
            s.put(p, r + 0, kChBass, root, kBass, set_volume(48));
            break;
    }
}

enum class ArpStyle { kEighths, kSyncopated };

void arp_bar(Score& s, int p, int bar, const Chord& chord, ArpStyle style) {
    static const int kEighths[] = {0, 2, 4, 6, 8, 10, 12, 14};
    static const int kSyncopated[] = {0, 3, 6, 8, 11, 14};
    const int* rows = style == ArpStyle::kEighths ? kEighths : kSyncopated;
    int count = style == ArpStyle::kEighths ? 8 : 6;
    int r = bar * kBar;
    for (int i = 0; i < count; ++i) {
        // Alternate the hits between the two sides.
        uint8_t pan = static_cast<uint8_t>(kVolPanning | (i % 2 == 0 ? 0x4 : 0xC));
        s.put(p, r + rows[i], kChArp, note(chord.arp), kPulse, pan);
    }
    // The arpeggio runs on every row of the bar.
    s.effect_run(p, r, r + kBar - 1, kChArp, kEffectArpeggio, chord.arp_steps);
}

enum class DrumStyle { kGroove, kFill, kHalfTime, kBuild };

void drum_bar(Score& s, int p, int bar, DrumStyle style) {
    int r = bar * kBar;
    auto kick = [&](int row, int v) { s.put(p, r + row, kChDrums, kDrumNote, kKick, set_volume(v)); };
    auto snare = [&](int row, int v) { s.put(p, r + row, kChDrums, kDrumNote, kSnare, set_volume(v)); };
    auto ghost = [&](int row) {
        // Only the noisy tail of the snare: start 512 values in.
        s.put(p, r + row, kChDrums, kDrumNote, kSnare, set_volume(14));
        s.effect(p, r + row, kChDrums, kEffectSampleOffset, 0x02);
    };
    switch (style) {
        case DrumStyle::kGroove:
            kick(0, 60);
            snare(4, 44);
            ghost(7);
            kick(8, 56);
            kick(10, 44);
            snare(12, 44);
            ghost(15);
            break;
        case DrumStyle::kFill:
            kick(0, 60);
            snare(4, 44);
            kick(8, 56);
            snare(10, 30);
            snare(12, 36);
            snare(13, 40);
            snare(14, 46);
            snare(15, 52);
            s.effect(p, r + 15, kChDrums, kEffectExtended, extended(kExtRetrigger) | 3);
            break;
        case DrumStyle::kHalfTime:
            kick(0, 60);
            kick(6, 44);
            snare(8, 46);
            ghost(11);
            kick(14, 40);
            break;
        case DrumStyle::kBuild:
            kick(0, 58);
            kick(4, 58);
            kick(8, 58);
            for (int row = 12; row < 16; ++row) {
                snare(row, 24 + (row - 12) * 8);
                s.effect(p, r + row, kChDrums, kEffectExtended, extended(kExtRetrigger) | 3);
            }
            break;
    }
}

enum class HatStyle { kEighths, kSixteenths, kSwing };

void hat_bar(Score& s, int p, int bar, HatStyle style, bool crash) {
    int r = bar * kBar;
    for (int row = 0; row < kBar; ++row) {
        bool on_eighth = row % 2 == 0;
        if (style == HatStyle::kEighths && !on_eighth) continue;
        int v = row % 4 == 0 ? 36 : on_eighth ? 26 : 16;
        s.put(p, r + row, kChHats, kDrumNote, kHat, set_volume(v));
        if (row == 14) continue;  // the open hat rings on
        if (style == HatStyle::kSwing && !on_eighth) {
            s.effect(p, r + row, kChHats, kEffectExtended, extended(kExtNoteDelay) | 2);
        } else {
            s.effect(p, r + row, kChHats, kEffectExtended, extended(kExtNoteCut) | 2);
        }
    }
    if (crash) s.put(p, r, kChCymbal, kDrumNote, kCrash, set_volume(40));
}

// --- The song -------------------------------------------------------------

void write_instruments(XmSong& song) {
    auto sample = [](const SynthSound& sound, bool sixteen_bit, XmLoop loop, int8_t relative_note,
                     uint8_t volume, uint8_t panning, double peak) {
        XmSampleDesc desc;
        desc.values = quantise(sound.values, sixteen_bit ? 16 : 8, peak);
        desc.sixteen_bit = sixteen_bit;
        desc.loop = sound.loop_length == 0 ? XmLoop::kNone : loop;
        desc.loop_start = sound.loop_start;
        desc.loop_length = sound.loop_length;
        desc.relative_note = relative_note;
        desc.volume = volume;
        desc.panning = panning;
        return desc;
    };
    auto envelope = [](std::vector<XmEnvelopePoint> points, uint8_t type, uint8_t sustain, uint8_t loop_start,
                       uint8_t loop_end) {
        XmEnvelopeDesc desc;
        desc.points = std::move(points);
        desc.type = type;
        desc.sustain_point = sustain;
        desc.loop_start = loop_start;
        desc.loop_end = loop_end;
        return desc;
    };
    constexpr uint8_t kOn = 1, kSustain = 2, kLoop = 4;
    constexpr uint8_t kSine = 0;

    // Single-cycle waves: a cycle of 64 values at relative note +12, or of
    // 128 at +24, plays C-4 at 261 Hz.
    XmInstrumentDesc lead;
    lead.name = "pluck lead";
    lead.samples.push_back(sample(pluck_lead(64, 32), true, XmLoop::kForward, 12, 44, 120, 0.9));
    lead.samples[0].name = "saw pluck, forward loop";
    lead.volume_envelope =
        envelope({{0, 64}, {3, 60}, {12, 52}, {30, 46}, {50, 24}, {80, 0}}, kOn | kSustain, 3, 0, 0);
    lead.vibrato_type = kSine;
    lead.vibrato_sweep = 48;
    lead.vibrato_depth = 6;
    lead.vibrato_rate = 12;
    lead.fadeout = 1200;

    XmInstrumentDesc pad;
    pad.name = "warm pad";
    pad.samples.push_back(sample(chorus_pad(128, 8192, 512), true, XmLoop::kPingPong, 24, 24, 128, 0.9));
    pad.samples[0].name = "chorus, ping-pong loop";
    pad.volume_envelope = envelope({{0, 8}, {8, 48}, {24, 40}, {60, 20}, {100, 0}}, kOn | kSustain, 2, 0, 0);
    // A slow sweep between the sides that loops for as long as the note lasts.
    pad.panning_envelope = envelope({{0, 32}, {30, 22}, {90, 42}, {150, 22}}, kOn | kLoop, 0, 1, 3);
    pad.vibrato_type = kSine;
    pad.vibrato_sweep = 64;
    pad.vibrato_depth = 3;
    pad.vibrato_rate = 5;
    pad.fadeout = 300;

    XmInstrumentDesc bass;
    bass.name = "round bass";
    bass.samples.push_back(sample(pluck_bass(128, 16), true, XmLoop::kForward, 24, 50, 128, 0.9));
    bass.samples[0].name = "bass pluck, forward loop";
    bass.volume_envelope = envelope({{0, 64}, {4, 54}, {16, 44}, {40, 36}, {56, 0}}, kOn | kSustain, 3, 0, 0);
    bass.fadeout = 2000;

    XmInstrumentDesc pulse;
    pulse.name = "pulse arp";
    pulse.samples.push_back(sample(pulse_wave(64, 0.25, 14), false, XmLoop::kForward, 12, 16, 128, 0.95));
    pulse.samples[0].name = "25% pulse, 8-bit";
    // A pulsing level that loops between points 1 and 3, both at 40.
    pulse.volume_envelope = envelope({{0, 64}, {3, 40}, {9, 54}, {15, 40}}, kOn | kLoop, 0, 1, 3);
    pulse.fadeout = 1024;

    XmInstrumentDesc kick;
    kick.name = "kick";
    kick.samples.push_back(sample(kick_drum(16726.0), true, XmLoop::kNone, 12, 60, 128, 0.95));
    kick.samples[0].name = "swept sine";

    XmInstrumentDesc snare;
    snare.name = "snare";
    snare.samples.push_back(sample(snare_drum(16726.0), false, XmLoop::kNone, 12, 44, 118, 0.95));
    snare.samples[0].name = "noise and sine, 8-bit";

    XmInstrumentDesc hat;
    hat.name = "hi-hat";
    hat.samples.push_back(sample(hi_hat(33452.0), false, XmLoop::kNone, 24, 34, 168, 0.95));
    hat.samples[0].name = "metallic noise, 8-bit";

    XmInstrumentDesc crash;
    crash.name = "crash";
    crash.samples.push_back(sample(crash_cymbal(16726.0), false, XmLoop::kNone, 12, 36, 92, 0.95));
    crash.samples[0].name = "long noise, 8-bit";

    // The echo plays the lead's sample from the other side of the stereo field.
    XmInstrumentDesc echo = lead;
    echo.name = "lead echo";
    echo.samples[0].panning = 184;
    echo.samples[0].volume = 20;

    song.instruments = {lead, pad, bass, pulse, kick, snare, hat, crash, echo};
}

// Order 0: pads and arpeggio fade in under a rising global volume; drums
// roll in on the last bar.
void intro(Score& s, int p) {
    const Chord* chords[] = {&kAm, &kF, &kC, &kG};
    for (int bar = 0; bar < 4; ++bar) {
        pad_bar(s, p, bar, *chords[bar], bar > 0 ? chords[bar - 1] : nullptr);
        arp_bar(s, p, bar, *chords[bar], ArpStyle::kEighths);
    }
    s.effect(p, 0, kChDrums, kEffectSetGlobalVolume, 0x10);
    s.effect(p, 0, kChBass, kEffectSetSpeed, 6);
    s.effect(p, 0, kChHats, kEffectSetSpeed, 125);
    for (int row = 0; row <= 44; row += 4) s.effect(p, row, kChLead, kEffectGlobalVolSlide, 0x10);
    // The arpeggio drifts from side to side on its held rows.
    for (int row = 1; row < 32; row += 2)
        s.volume(p, row, kChArp, row % 4 == 1 ? kVolPanRight | 2 : kVolPanLeft | 2);
    bass_bar(s, p, 2, kC, BassStyle::kLong);
    bass_bar(s, p, 3, kG, BassStyle::kLong);
    s.effect(p, 48, kChBass, kEffectVibrato, 0x31);
    hat_bar(s, p, 3, HatStyle::kSixteenths, false);
    drum_bar(s, p, 3, DrumStyle::kBuild);
    s.line(p, kChLead, 60, kLead, 48, "C5/2 D5/2");
}

void verse_backing(Score& s, int p, bool first_verse) {
    const Chord* chords[] = {&kAm, &kF, &kC, &kG};
    for (int bar = 0; bar < 4; ++bar) {
        pad_bar(s, p, bar, *chords[bar], bar > 0 ? chords[bar - 1] : nullptr);
        bass_bar(s, p, bar, *chords[bar], BassStyle::kDrive);
        arp_bar(s, p, bar, *chords[bar], ArpStyle::kSyncopated);
        drum_bar(s, p, bar, bar == 3 ? DrumStyle::kFill : DrumStyle::kGroove);
        hat_bar(s, p, bar, HatStyle::kEighths, bar == 0 && first_verse);
    }
}

// Order 1 (and 6): the first verse. Its first row puts back everything the
// intro and the break changed, so the loop back here sounds the same.
void verse_one(Score& s, int p) {
    verse_backing(s, p, true);
    s.effect(p, 0, kChDrums, kEffectSetGlobalVolume, 0x40);
    s.effect(p, 0, kChBass, kEffectSetSpeed, 125);
    s.effect(p, 0, kChPad + 2, kEffectSetSpeed, 6);
    s.line(p, kChLead, 0, kLead, 52, "E5/4 D5/2 C5/2 B4/2 C5/2 A4/4");
    s.line(p, kChLead, 16, kLead, 52, "A4/6 C5/2 F5/6 E5/2");
    s.effect_run(p, 26, 29, kChLead, kEffectVibrato, 0x52);
    s.line(p, kChLead, 32, kLead, 52, "E5/4 G5/4 E5/2 D5/2 C5/4");
    s.slide(p, 36, kChLead, 0x0C);
    s.line(p, kChLead, 48, kLead, 54, "D5/12 r/2 B4/2");
    // A held note: vibrato from the volume column, then vibrato with a fade.
    s.volume(p, 50, kChLead, kVolVibratoSpeed | 5);
    for (int row = 51; row < 56; ++row) s.volume(p, row, kChLead, kVolVibratoDepth | 2);
    s.effect_run(p, 56, 59, kChLead, kEffectVibratoVolSlide, 0x02);
    s.effect(p, 51, kChLead, kEffectExtended, extended(kExtVibratoWaveform) | 0);
}

// Order 2: the answer, ending on the dominant.
void verse_two(Score& s, int p) {
    verse_backing(s, p, false);
    s.line(p, kChLead, 0, kLead, 52, "C5/4 E5/4 A5/6 G5/2");
    s.slide(p, 8, kChLead, 0x08);
    s.effect(p, 9, kChLead, kEffectTonePortamento, 0);
    s.effect_run(p, 10, 13, kChLead, kEffectVibrato, 0x42);
    s.line(p, kChLead, 16, kLead, 52, "F5/4 E5/2 D5/2 C5/6 D5/2");
    s.volume(p, 25, kChLead, kVolVibratoSpeed | 6);
    for (int row = 26; row < 30; ++row) s.volume(p, row, kChLead, kVolVibratoDepth | 3);
    s.line(p, kChLead, 32, kLead, 52, "E5/6 D5/2 C5/4 G4/4");
    // A small fall at the end of the G: fine slides down.
    s.effect(p, 46, kChLead, kEffectExtended, extended(kExtFinePortaDown) | 2);
    s.effect(p, 47, kChLead, kEffectExtended, extended(kExtFinePortaDown) | 0);
    s.line(p, kChLead, 48, kLead, 52, "B4/4 C5/4 D5/8");
    s.effect_run(p, 58, 63, kChLead, kEffectVibrato, 0x52);
    s.volume(p, 62, kChLead, kVolSlideDown | 3);
    s.volume(p, 63, kChLead, kVolSlideDown | 3);
}

// Order 3: the second part climbs, over F G Em Am.
void chorus_one(Score& s, int p) {
    const Chord* chords[] = {&kF, &kG, &kEm, &kAm};
    for (int bar = 0; bar < 4; ++bar) {
        pad_bar(s, p, bar, *chords[bar], bar > 0 ? chords[bar - 1] : nullptr);
        bass_bar(s, p, bar, *chords[bar], BassStyle::kHalf);
        arp_bar(s, p, bar, *chords[bar], ArpStyle::kEighths);
        drum_bar(s, p, bar, DrumStyle::kHalfTime);
        hat_bar(s, p, bar, HatStyle::kSwing, bar == 0);
    }
    // The pads swell a little on each new chord.
    for (int bar = 0; bar < 4; ++bar) {
        for (int i = 0; i < 3; ++i)
            s.effect(p, bar * kBar + 4, kChPad + i, kEffectExtended, extended(kExtFineVolSlideUp) | 3);
    }
    s.line(p, kChLead, 0, kLead, 54, "C5/2 F5/2 A5/8 G5/2 F5/2");
    s.effect_run(p, 6, 11, kChLead, kEffectVibrato, 0x52);
    s.line(p, kChLead, 16, kLead, 54, "G5/6 D5/2 B4/4 D5/4");
    // A touch flat, pulled up to pitch over the next two rows.
    s.effect(p, 16, kChLead, kEffectExtraFinePorta, 0x28);
    s.effect(p, 17, kChLead, kEffectExtraFinePorta, 0x14);
    s.effect(p, 18, kChLead, kEffectExtraFinePorta, 0x10);
    s.line(p, kChLead, 32, kLead, 54, "E5/2 G5/2 B5/8 A5/2 G5/2");
    s.effect_run(p, 38, 43, kChLead, kEffectVibrato, 0x62);
    s.line(p, kChLead, 48, kLead, 54, "A5/12 r/2 E5/2");
    // The same legato slide, this time from the volume column.
    s.at(p, 48, kChLead).instrument = 0;
    s.volume(p, 48, kChLead, kVolTonePorta | 1);
    s.effect_run(p, 50, 55, kChLead, kEffectVibrato, 0x52);
    s.effect_run(p, 56, 59, kChLead, kEffectVolumeSlide, 0x03);
}

// Order 4: the climax over Dm G C E, the lead at its highest.
void chorus_two(Score& s, int p) {
    const Chord* chords[] = {&kDm, &kG, &kC, &kE};
    for (int bar = 0; bar < 4; ++bar) {
        pad_bar(s, p, bar, *chords[bar], bar > 0 ? chords[bar - 1] : nullptr);
        bass_bar(s, p, bar, *chords[bar], BassStyle::kDrive);
        arp_bar(s, p, bar, *chords[bar], ArpStyle::kSyncopated);
        drum_bar(s, p, bar, bar == 3 ? DrumStyle::kBuild : DrumStyle::kGroove);
        hat_bar(s, p, bar, bar < 2 ? HatStyle::kEighths : HatStyle::kSixteenths, bar == 0);
    }
    s.line(p, kChLead, 0, kLead, 56, "F5/2 A5/2 D6/8 C6/2 A5/2");
    s.slide(p, 4, kChLead, 0x20);
    s.effect_run(p, 6, 11, kChLead, kEffectVibrato, 0x52);
    s.line(p, kChLead, 16, kLead, 54, "B5/6 G5/2 D5/4 G5/4");
    s.effect_run(p, 18, 21, kChLead, kEffectVibrato, 0x42);
    s.line(p, kChLead, 32, kLead, 56, "E6/6 D6/2 C6/4 G5/4");
    // A scoop up into the top note: it starts half a semitone flat.
    s.effect(p, 32, kChLead, kEffectExtended, extended(kExtFinePortaDown) | 8);
    s.effect(p, 33, kChLead, kEffectExtended, extended(kExtFinePortaUp) | 4);
    s.effect(p, 34, kChLead, kEffectExtended, extended(kExtFinePortaUp) | 0);
    s.line(p, kChLead, 48, kLead, 54, "B5/4 G#5/4 E5/8");
    // The last note glides down from G# while it fades.
    s.slide(p, 56, kChLead, 0x04);
    s.effect_run(p, 57, 63, kChLead, kEffectTonePortaVolSlide, 0x02);
}

// Order 5: the break. Bar one plays twice (pattern loop); the pads throb,
// then gate, a riser climbs, the snare rolls faster and louder while the
// tempo drops, and the last row holds as a pause before the verse returns.
void break_bar(Score& s, int p) {
    // Struck anew on every chord: the tremolo would leave its last offset in a held note.
    pad_bar(s, p, 0, kAm, nullptr);
    pad_bar(s, p, 1, kF, nullptr);
    pad_bar(s, p, 2, kG, nullptr);
    for (int i = 0; i < 3; ++i) {
        s.effect(p, 0, kChPad + i, kEffectExtended, extended(kExtTremoloWaveform) | 0);
        s.effect_run(p, 1, 15, kChPad + i, kEffectTremolo, 0x84);
        s.effect_run(p, 16, 31, kChPad + i, kEffectTremor, 0x55);
        s.effect(p, 44, kChPad + i, kEffectKeyOff, 0);
    }
    // The G chord spreads out: the outer voices slide apart.
    s.effect_run(p, 33, 43, kChPad, kEffectPanningSlide, 0x02);
    s.effect_run(p, 33, 43, kChPad + 2, kEffectPanningSlide, 0x20);
    bass_bar(s, p, 0, kAm, BassStyle::kHalf);
    bass_bar(s, p, 1, kF, BassStyle::kHalf);
    s.effect(p, 0, kChBass, kEffectExtended, extended(kExtPatternLoop) | 0);
    s.effect(p, 15, kChBass, kEffectExtended, extended(kExtPatternLoop) | 1);
    s.put(p, 32, kChBass, note("G2"), kBass, set_volume(48));
    s.effect_run(p, 40, 47, kChBass, kEffectPortaDown, 0x02);

    // Bar one: kick and hats only, the hats rolling on the last beat.
    for (int row : {0, 6, 8}) s.put(p, row, kChDrums, kDrumNote, kKick, set_volume(58));
    hat_bar(s, p, 0, HatStyle::kSixteenths, false);
    for (int row = 12; row < 16; ++row)
        s.effect(p, row, kChHats, kEffectExtended, extended(kExtRetrigger) | 2);

    // Bar two: the riser and a steady kick.
    s.put(p, 16, kChArp, note("F4"), kPulse, kVolPanning | 0x8);
    s.effect(p, 16, kChArp, kEffectSetVolume, 24);
    s.effect_run(p, 17, 31, kChArp, kEffectPortaUp, 0x03);
    for (int row = 17; row < 32; ++row) s.volume(p, row, kChArp, kVolSlideUp | 1);
    for (int row = 16; row < 32; row += 4) s.put(p, row, kChDrums, kDrumNote, kKick, set_volume(58));
    hat_bar(s, p, 1, HatStyle::kEighths, false);

    // Bar three: the snare roll climbs by multi retrigger; no instrument
    // after the first hit, so the volume keeps what the retriggers added.
    s.put(p, 32, kChDrums, kDrumNote, kSnare, set_volume(16));
    s.effect(p, 32, kChDrums, kEffectMultiRetrig, 0xA3);
    for (int row = 33; row < 47; ++row) {
        s.put(p, row, kChDrums, kDrumNote, 0, kVolFineUp | 1);
        s.effect(p, row, kChDrums, kEffectMultiRetrig, 0);
    }
    s.put(p, 32, kChCymbal, kDrumNote, kCrash, set_volume(30));
    s.effect(p, 40, kChLead, kEffectSetSpeed, 120);
    s.effect(p, 42, kChLead, kEffectSetSpeed, 115);
    s.effect(p, 44, kChLead, kEffectSetSpeed, 110);
    s.effect(p, 46, kChLead, kEffectSetSpeed, 104);
    s.effect(p, 47, kChLead, kEffectExtended, extended(kExtPatternDelay) | 2);
    s.put(p, 47, kChArp, note("E4"), kPulse, set_volume(30));
    s.effect(p, 47, kChArp, kEffectArpeggio, 0x47);
    s.effect(p, 47, kChHats, kEffectPatternBreak, 0x00);
}

// Order 7: a turnaround over the verse chords; its last row jumps back to
// the first verse, which is also the restart position.
void turnaround(Score& s, int p) {
    const Chord* chords[] = {&kAm, &kF, &kC, &kG};
    for (int bar = 0; bar < 4; ++bar) {
        int struck = pad_bar(s, p, bar, *chords[bar], bar > 0 ? chords[bar - 1] : nullptr);
        bass_bar(s, p, bar, *chords[bar], BassStyle::kDrive);
        arp_bar(s, p, bar, *chords[bar], ArpStyle::kEighths);
        drum_bar(s, p, bar, bar == 3 ? DrumStyle::kFill : DrumStyle::kGroove);
        hat_bar(s, p, bar, bar == 3 ? HatStyle::kSixteenths : HatStyle::kSwing, bar == 0);
        // New pad notes come in without their attack.
        for (int i = 0; i < 3; ++i) {
            if (struck & (1 << i)) s.effect(p, bar * kBar, kChPad + i, kEffectSetEnvelopePos, 12);
        }
    }
    s.line(p, kChLead, 0, kLead, 52, "A5/4 G5/2 E5/2 C5/4 E5/4");
    s.line(p, kChLead, 16, kLead, 52, "F5/4 A5/4 C6/6 A5/2");
    s.effect_run(p, 26, 29, kChLead, kEffectVibrato, 0x52);
    s.line(p, kChLead, 32, kLead, 52, "G5/4 E5/2 G5/2 C6/4 B5/4");
    s.line(p, kChLead, 48, kLead, 54, "D6/8 B5/4 G5/2 r/2");
    s.effect_run(p, 50, 55, kChLead, kEffectVibrato, 0x52);
    for (int row = 57; row < 60; ++row) s.volume(p, row, kChLead, kVolFineDown | 3);
    s.effect(p, 63, kChHats, kEffectPositionJump, 1);
    for (int i = 0; i < 3; ++i)
        s.effect(p, 56, kChPad + i, kEffectExtended, extended(kExtFineVolSlideDown) | 4);
    s.effect(p, 56, kChArp, kEffectSetPanning, 0x40);
    s.effect(p, 60, kChArp, kEffectExtended, extended(kExtSetPanning) | 0xC);
}

// The lead's echo: its notes and pitch effects three rows (a dotted eighth)
// later at under half the volume. Song-wide effects (tempo, jumps, global
// volume, delays) stay with the lead; an echo that would run past the end of
// the pattern is dropped.
void echo_lead(Score& s, int p) {
    constexpr int kDelay = 3;
    for (int row = kRows - 1 - kDelay; row >= 0; --row) {
        const XmCell& lead = s.at(p, row, kChLead);
        XmCell echo{};
        echo.note = lead.note;
        echo.instrument = lead.instrument != 0 ? kLeadEcho : 0;
        echo.volume_column = lead.volume_column;
        if (lead.volume_column >= 0x10 && lead.volume_column <= 0x50) {
            echo.volume_column = set_volume((lead.volume_column - 0x10) * 2 / 5);
        }
        bool pitch_effect = lead.effect_type <= kEffectVibratoVolSlide ||
                            lead.effect_type == kEffectVolumeSlide ||
                            lead.effect_type == kEffectExtraFinePorta ||
                            (lead.effect_type == kEffectExtended &&
                             ((lead.effect_param & 0xF0) == extended(kExtFinePortaUp) ||
                              (lead.effect_param & 0xF0) == extended(kExtFinePortaDown) ||
                              (lead.effect_param & 0xF0) == extended(kExtVibratoWaveform)));
        if (pitch_effect) {
            echo.effect_type = lead.effect_type;
            echo.effect_param = lead.effect_param;
        }
        s.at(p, row + kDelay, kChEcho) = echo;
    }
}

XmSong compose_song() {
    XmSong song;
    song.name = "Tarvolin #2";
    song.tracker_name = "tarvolin compose";
    song.channel_count = kChannels;
    song.flags = 1;  // linear frequency table
    song.speed = 6;
    song.bpm = 125;
    song.restart_position = 1;
    write_instruments(song);

    Score s(song);
    int p_intro = s.new_pattern();
    int p_verse_one = s.new_pattern();
    int p_verse_two = s.new_pattern();
    int p_chorus_one = s.new_pattern();
    int p_chorus_two = s.new_pattern();
    int p_break = s.new_pattern();
    int p_turnaround = s.new_pattern();
    intro(s, p_intro);
    verse_one(s, p_verse_one);
    verse_two(s, p_verse_two);
    chorus_one(s, p_chorus_one);
    chorus_two(s, p_chorus_two);
    break_bar(s, p_break);
    turnaround(s, p_turnaround);
    for (int p : {p_intro, p_verse_one, p_verse_two, p_chorus_one, p_chorus_two, p_break, p_turnaround}) {
        echo_lead(s, p);
    }

    auto order = [](int pattern) { return static_cast<uint8_t>(pattern); };
    song.orders = {order(p_intro),      order(p_verse_one), order(p_verse_two), order(p_chorus_one),
                   order(p_chorus_two), order(p_break),     order(p_verse_one), order(p_turnaround)};
    return song;
}

}  // namespace
}  // namespace xm::compose

namespace {

int compose_main(int argc, char** argv) {
    const xm::cli::Program program{
        "compose", "[OPTION]... OUTPUT.xm",
        "Composes the built-in module, \"Tarvolin #2\", and writes it as an XM file.", nullptr};
    const std::vector<xm::cli::Option> options;
    std::vector<std::string> operands;
    std::string problem;
    xm::cli::Parsed parsed = xm::cli::parse_command_line(argc, argv, options, operands, problem);
    if (parsed == xm::cli::Parsed::kRun && operands.size() != 1) {
        problem = operands.empty() ? "no output file given" : "too many arguments: " + operands[1];
        parsed = xm::cli::Parsed::kUsageError;
    }
    if (parsed == xm::cli::Parsed::kRun && operands[0].empty()) {
        problem = "an empty name is no file";
        parsed = xm::cli::Parsed::kUsageError;
    }
    const int answered = xm::cli::answer_command_line(parsed, program, options, problem);
    if (answered >= 0) return answered;

    const std::vector<uint8_t> image = xm::write_xm(xm::compose::compose_song());
    xm::cli::OutputFile out;
    bool ok = out.open(operands[0], problem);
    // A short write leaves the stream's error set, which the commit reports.
    if (ok) (void)std::fwrite(image.data(), 1, image.size(), out.stream());
    if (!ok || !out.commit(problem)) {
        std::fprintf(stderr, "compose: %s\n", problem.c_str());
        return 1;
    }
    std::printf("compose: wrote %s (%zu bytes)\n", out.name().c_str(), image.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return compose_main(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("compose: out of memory\n", stderr);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "compose: %s\n", failure.what());
    }
    return 1;
}
