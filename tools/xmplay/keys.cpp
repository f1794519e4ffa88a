/*
 * Turns the bytes of one terminal read into key presses, in the order they arrived. Nothing is
 * kept between calls, so a cursor sequence is recognised only when its three bytes lie in the same
 * buffer. Bytes without a meaning add nothing to the result, which may therefore be empty.
 */
#include "tools/xmplay/keys.h"

namespace xm::xmplay {

std::vector<KeyPress> decode_keys(const uint8_t* bytes, size_t count) {
    constexpr uint8_t kEscape = 0x1B;
    std::vector<KeyPress> keys;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t c = bytes[i];
        if (c == kEscape) {
            // Cursor keys: ESC [ C or ESC O C (right), D (left).
            if (i + 2 < count && (bytes[i + 1] == '[' || bytes[i + 1] == 'O')) {
                if (bytes[i + 2] == 'C') keys.push_back({Key::kOrderForward});
                if (bytes[i + 2] == 'D') keys.push_back({Key::kOrderBack});
                // Steps over both bytes after Escape, whatever the last one is, so that the '[' of
                // an unhandled sequence such as ESC [ A is not taken for bank down.
                i += 2;
            }
            continue;
        }
        switch (c) {
            case ' ':
                keys.push_back({Key::kPause});
                break;
            case ',':
                keys.push_back({Key::kSecondsBack});
                break;
            case '.':
                keys.push_back({Key::kSecondsForward});
                break;
            case 'n':
                keys.push_back({Key::kNextFile});
                break;
            case 'p':
                keys.push_back({Key::kPreviousFile});
                break;
            case 'l':
                keys.push_back({Key::kLoop});
                break;
            case '[':
                keys.push_back({Key::kBankDown});
                break;
            case ']':
                keys.push_back({Key::kBankUp});
                break;
            case 'u':
                keys.push_back({Key::kUnmuteAll});
                break;
            case 'v':
                keys.push_back({Key::kPatternView});
                break;
            case 'h':
            case '?':
                keys.push_back({Key::kHelp});
                break;
            case 'q':
            case 'Q':
            case '\n':
            case '\r':
            case 0x04:  // Ctrl-D without line editing: the end of input
                keys.push_back({Key::kQuit});
                break;
            default:
                // Key 1 gives channel 0 and 9 gives channel 8; 0 follows 9 on the keyboard and so
                // gives 9, the tenth channel of the bank.
                if (c >= '1' && c <= '9') keys.push_back({Key::kMute, c - '1'});
                if (c == '0') keys.push_back({Key::kMute, 9});
                break;
        }
    }
    return keys;
}

}  // namespace xm::xmplay
