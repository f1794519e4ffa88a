#include "tools/xmrender/module_facts.h"

namespace xm::render {

namespace {

// A fixed-size text field of the header: up to the first NUL, trailing
// spaces dropped, unprintable bytes shown as '?'.
std::string text_field(const uint8_t* image, size_t size, size_t offset, size_t length) {
    std::string text;
    for (size_t i = offset; i < offset + length && i < size; ++i) {
        const uint8_t c = image[i];
        if (c == 0) break;
        text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

int32_t u16_at(const uint8_t* image, size_t size, size_t offset) {
    if (offset + 2 > size) return 0;
    return image[offset] | (image[offset + 1] << 8);
}

}  // namespace

ModuleFacts module_facts(const uint8_t* image, size_t size, const Module& module) {
    ModuleFacts facts;
    facts.name = text_field(image, size, 17, 20);
    facts.tracker_name = text_field(image, size, 38, 20);
    facts.channels = module.channel_count;
    facts.patterns = u16_at(image, size, 70);
    facts.instruments = module.instrument_count;
    for (int32_t i = 0; i < module.instrument_count && module.instruments != nullptr; ++i) {
        facts.samples += module.instruments[i].sample_count;
    }
    facts.song_length = module.song_length;
    facts.restart_position = module.restart_position;
    facts.linear_frequencies = (module.flags & kFlagLinearFrequencies) != 0;
    facts.default_speed = module.default_speed;
    facts.default_bpm = module.default_bpm;
    return facts;
}

std::string format_duration(int64_t frames) {
    const int64_t milliseconds = (frames * 1000 + 22050) / 44100;
    char text[64];
    std::snprintf(text, sizeof(text), "%lld:%02lld.%03lld", static_cast<long long>(milliseconds / 60000),
                  static_cast<long long>(milliseconds / 1000 % 60),
                  static_cast<long long>(milliseconds % 1000));
    return text;
}

std::string describe_pass_end(const SongPass& pass) {
    if (pass.end == PassEnd::kCap) return "reached the 30-minute cap";
    return "returned to order " + std::to_string(pass.order) + " row " + std::to_string(pass.row);
}

void print_facts(std::FILE* out, const ModuleFacts& facts, const SongPass& pass) {
    std::fprintf(out, "name:             %s\n", facts.name.c_str());
    std::fprintf(out, "tracker:          %s\n", facts.tracker_name.c_str());
    std::fprintf(out, "channels:         %d\n", facts.channels);
    std::fprintf(out, "patterns:         %d\n", facts.patterns);
    std::fprintf(out, "instruments:      %d\n", facts.instruments);
    std::fprintf(out, "samples:          %d\n", facts.samples);
    std::fprintf(out, "song length:      %d\n", facts.song_length);
    std::fprintf(out, "restart position: %d\n", facts.restart_position);
    std::fprintf(out, "frequency table:  %s\n", facts.linear_frequencies ? "linear" : "Amiga");
    std::fprintf(out, "default speed:    %d\n", facts.default_speed);
    std::fprintf(out, "default BPM:      %d\n", facts.default_bpm);
    std::fprintf(out, "one pass:         %s (%lld frames), %s\n", format_duration(pass.frames).c_str(),
                 static_cast<long long>(pass.frames), describe_pass_end(pass).c_str());
}

}  // namespace xm::render
