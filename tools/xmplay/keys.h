// The keys xmplay answers, from the bytes a terminal sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace xm::xmplay {

enum class Key : uint8_t {
    kPause,
    kOrderBack,
    kOrderForward,
    kSecondsBack,
    kSecondsForward,
    kNextFile,
    kPreviousFile,
    kLoop,
    kMute,  // with `channel`, 0-based within the bank of ten
    kBankDown,
    kBankUp,
    kUnmuteAll,
    kPatternView,
    kHelp,
    kQuit,
};

struct KeyPress {
    Key key;
    int32_t channel = 0;
};

// Decodes what one read gave; bytes that mean nothing (a lone Escape
// included) are passed over.
std::vector<KeyPress> decode_keys(const uint8_t* bytes, size_t count);

}  // namespace xm::xmplay
