/*
 * Sets header numbers read straight from the file's bytes beside those the loaded module holds,
 * and prints them as a text report. module_facts() fills the struct from both sources, and
 * print_facts() later writes it out together with the result of a render pass. The report needs no
 * access to the image or the module, since module_facts() has gathered the numbers, orders and
 * names by then.
 */
#include "tools/xmrender/module_facts.h"

namespace xm::render {

namespace {

// Little-endian, so the bytes 2C 01 give 300. An offset past the end gives 0, so a file cut short
// reports zeros instead of being read out of bounds.
int32_t u16_at(const uint8_t* image, size_t size, size_t offset) {
    if (offset + 2 > size) return 0;
    return image[offset] | (image[offset + 1] << 8);
}

}  // namespace

ModuleFacts module_facts(const uint8_t* image, size_t size, const Module& module) {
    ModuleFacts facts;
    facts.song_length = {u16_at(image, size, 64), module.song_length};
    facts.restart_position = {u16_at(image, size, 66), module.restart_position};
    facts.channels = {u16_at(image, size, 68), module.channel_count};
    facts.patterns = u16_at(image, size, 70);
    // A count the loader reads as negative loads no instrument.
    const int32_t instruments = module.instrument_count > 0 ? module.instrument_count : 0;
    facts.instruments = {u16_at(image, size, 72), instruments};
    // Without an instrument array the sample total stays 0, even if the count is positive.
    for (int32_t i = 0; i < instruments && module.instruments != nullptr; ++i) {
        facts.samples += module.instruments[i].sample_count;
    }
    facts.linear_frequencies = (module.flags & kFlagLinearFrequencies) != 0;
    facts.default_speed = {u16_at(image, size, 76), module.default_speed};
    facts.default_bpm = {u16_at(image, size, 78), module.default_bpm};
    facts.names = read_song_names(image, size, module);
    // Bounded by the table as well as the song length, so a long song length cannot index past the
    // table.
    for (int32_t i = 0; i < module.song_length && i < kOrderTableSize; ++i)
        facts.orders.push_back(module.order_table[i]);
    return facts;
}

std::string format_duration(int64_t frames, int32_t rate) {
    // Adding half the rate rounds to the nearest millisecond: 30 frames at 44100 Hz are 0.68 ms,
    // and (30000 + 22050) / 44100 gives 1. The rate must not be zero.
    const int64_t milliseconds = (frames * 1000 + rate / 2) / rate;
    char text[64];
    // Minutes are not split into hours, so one hour prints as 60:00.000.
    std::snprintf(text, sizeof(text), "%lld:%02lld.%03lld", static_cast<long long>(milliseconds / 60000),
                  static_cast<long long>(milliseconds / 1000 % 60),
                  static_cast<long long>(milliseconds % 1000));
    return text;
}

std::string describe_pass_end(const SongPass& pass) {
    if (pass.end == PassEnd::kCap) return "reached the 30-minute cap";
    return "returned to order " + std::to_string(pass.order) + " row " + std::to_string(pass.row);
}

void print_facts(std::FILE* out, const ModuleFacts& facts, const SongPass& pass, int32_t rate) {
    auto value = [out](const char* label, const HeaderValue& v) {
        // The second number appears just where loading changed the value, which makes such
        // differences stand out.
        if (v.stored == v.played) {
            std::fprintf(out, "%-18s%lld\n", label, static_cast<long long>(v.stored));
        } else {
            std::fprintf(out, "%-18s%lld (played as %lld)\n", label, static_cast<long long>(v.stored),
                         static_cast<long long>(v.played));
        }
    };
    std::fprintf(out, "name:             %s\n", facts.names.song.c_str());
    std::fprintf(out, "tracker:          %s\n", facts.names.tracker.c_str());
    value("channels:", facts.channels);
    std::fprintf(out, "patterns:         %d\n", facts.patterns);
    value("instruments:", facts.instruments);
    std::fprintf(out, "samples:          %d\n", facts.samples);
    value("song length:", facts.song_length);
    value("restart position:", facts.restart_position);
    std::fprintf(out, "frequency table:  %s\n", facts.linear_frequencies ? "linear" : "Amiga");
    value("default speed:", facts.default_speed);
    value("default BPM:", facts.default_bpm);
    std::string orders;
    for (const int32_t pattern : facts.orders) {
        if (!orders.empty()) orders += ' ';
        orders += std::to_string(pattern);
    }
    std::fprintf(out, "orders:           %s\n", orders.c_str());
    std::fprintf(out, "one pass:         %s (%lld frames at %d Hz), %s\n",
                 format_duration(pass.frames, rate).c_str(), static_cast<long long>(pass.frames), rate,
                 describe_pass_end(pass).c_str());
    // Trackers keep the song's message in these names.
    for (size_t i = 0; i < facts.names.instruments.size(); ++i) {
        std::fprintf(out, "instrument %3zu:   %s\n", i + 1, facts.names.instruments[i].c_str());
        for (size_t s = 0; s < facts.names.samples[i].size(); ++s) {
            // Unnamed samples are skipped but still counted, so the printed number stays the
            // sample's place in its instrument.
            if (facts.names.samples[i][s].empty()) continue;
            std::fprintf(out, "  sample %3zu:     %s\n", s + 1, facts.names.samples[i][s].c_str());
        }
    }
}

}  // namespace xm::render
