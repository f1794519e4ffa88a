// The C interface: a song handle around an offline renderer, its names and
// its device playback. No exception leaves a call.
#include <cmath>
#include <cstring>
#include <new>

#include "player/device_playback.h"
#include "player/offline_render.h"
#include "player/song_names.h"
#include "player/xmplayer.h"

// While the device plays, playback points at the renderer beside it, so a song stays at one
// address on the heap. The order of the members matters too: they are destroyed last to first,
// playback before the renderer. paused is set by xmplayer_pause and cleared by the next play or
// stop.
struct xmplayer_song {
    xm::OfflineRenderer renderer;
    xm::DevicePlayback playback;
    xm::SongNames names;
    bool paused = false;
};

namespace {

void put_message(char* message, size_t message_size, const char* text) {
    if (message == nullptr || message_size == 0) return;
    // strncpy writes no terminator when the text fills the space, so the last byte is set by hand:
    // a buffer of 4 gets "out" from "out of memory".
    std::strncpy(message, text, message_size - 1);
    message[message_size - 1] = '\0';
}

xmplayer_result open_song(const void* image, size_t size, const xmplayer_options& options,
                          xmplayer_song** song, char* message, size_t message_size) {
    // Written as !(x >= 0.0) so that NaN, which fails every comparison, is refused along with
    // negative values. The cap of 1e9 seconds keeps the frame count below within 64 bits: at
    // 192000 it is 1.92e14.
    if (options.rate < xm::kLowestOutputRate || options.rate > xm::kHighestOutputRate || options.passes < 0 ||
        !(options.seconds >= 0.0) || !std::isfinite(options.seconds) || !(options.fade_seconds >= 0.0) ||
        !std::isfinite(options.fade_seconds) || options.seconds > 1e9 || options.checkpoints < 0 ||
        options.checkpoints > 100000) {
        put_message(message, message_size, "options out of range (rate 8000..192000, nothing negative)");
        return XMPLAYER_ERROR_ARGUMENT;
    }
    xm::RenderSettings settings;
    settings.rate = options.rate;
    settings.passes = options.passes;
    // Zero seconds means no limit, passed on as -1; 2.5 seconds at 44100 give 110250 frames.
    settings.frame_limit =
        options.seconds > 0.0 ? static_cast<int64_t>(std::llround(options.seconds * options.rate)) : -1;
    settings.fade_seconds = options.fade_seconds;
    settings.muted_channels = options.mute_mask;
    settings.checkpoints = options.checkpoints;
    auto* made = new (std::nothrow) xmplayer_song;
    if (made == nullptr) {
        put_message(message, message_size, "out of memory");
        return XMPLAYER_ERROR_MEMORY;
    }
    if (!made->renderer.open_image(image, size, settings)) {
        // The renderer reports failure only as text, so running out of memory is recognised by its
        // exact wording; if that wording changes, the result turns into XMPLAYER_ERROR_MODULE.
        // Both the test and the copy of the message come before the delete, as the text may belong
        // to the renderer.
        const bool memory = std::strcmp(made->renderer.error(), "out of memory") == 0;
        put_message(message, message_size, made->renderer.error());
        delete made;
        return memory ? XMPLAYER_ERROR_MEMORY : XMPLAYER_ERROR_MODULE;
    }
    made->names = xm::read_song_names(static_cast<const uint8_t*>(image), size, *made->renderer.module());
    *song = made;
    put_message(message, message_size, "");
    return XMPLAYER_OK;
}

// Shared body of the two read calls. The sample size picks the renderer's method at compile time,
// and the branch not taken is never instantiated, so each pointer type meets only the method meant
// for it.
template <typename Sample>
xmplayer_result read_frames(xmplayer_song* song, Sample* out, int32_t frames, int32_t* produced) {
    // Cleared before the checks, so a refused call also reports 0 frames.
    if (produced != nullptr) *produced = 0;
    if (song == nullptr || out == nullptr || frames < 0) return XMPLAYER_ERROR_ARGUMENT;
    // During playback the rendering thread reads from this same renderer; a read here would race
    // with it and take frames out of the sound.
    if (song->playback.playing()) return XMPLAYER_ERROR_STATE;
    int32_t got = 0;
    if constexpr (sizeof(Sample) == 2) {
        got = song->renderer.read(out, frames);
    } else {
        got = song->renderer.read_float(out, frames);
    }
    if (produced != nullptr) *produced = got < 0 ? 0 : got;
    return XMPLAYER_OK;
}

}  // namespace

extern "C" {

void xmplayer_default_options(xmplayer_options* options) {
    if (options == nullptr) return;
    *options = xmplayer_options{};
    // The one default that cannot stay zero: open_song refuses rates below kLowestOutputRate. Zero
    // elsewhere passes its checks, and for seconds means no limit.
    options->rate = xm::kOutputRate;
}

xmplayer_result xmplayer_open(const void* image, size_t size, const xmplayer_options* options,
                              xmplayer_song** song, char* message, size_t message_size) {
    // Cleared before anything can fail, so the caller finds null after an unsuccessful open.
    if (song != nullptr) *song = nullptr;
    if (song == nullptr || (image == nullptr && size != 0)) {
        put_message(message, message_size, "no image or no place for the song");
        return XMPLAYER_ERROR_ARGUMENT;
    }
    xmplayer_options chosen;
    xmplayer_default_options(&chosen);
    // The caller's options replace the defaults as a whole and are not merged with them. A caller
    // should therefore start from xmplayer_default_options, or a rate left at 0 is refused.
    if (options != nullptr) chosen = *options;
    try {
        return open_song(image, size, chosen, song, message, message_size);
    } catch (...) {
        // The names are the only part that may throw, when memory runs out.
        put_message(message, message_size, "out of memory");
        return XMPLAYER_ERROR_MEMORY;
    }
}

void xmplayer_close(xmplayer_song* song) {
    if (song == nullptr) return;
    // Ends the copier and takes the renderer back from the rendering thread before the delete
    // destroys what both use. It returns at once when nothing plays.
    song->playback.stop();
    delete song;
}

xmplayer_result xmplayer_read_s16(xmplayer_song* song, int16_t* out, int32_t frames, int32_t* produced) {
    return read_frames(song, out, frames, produced);
}

xmplayer_result xmplayer_read_f32(xmplayer_song* song, float* out, int32_t frames, int32_t* produced) {
    return read_frames(song, out, frames, produced);
}

xmplayer_result xmplayer_seek_frame(xmplayer_song* song, int64_t frame) {
    if (song == nullptr) return XMPLAYER_ERROR_ARGUMENT;
    // While it plays, the ring ahead of the play position is rendered anew:
    // the change is heard at once.
    const bool found =
        song->playback.playing() ? song->playback.seek_frame(frame) : song->renderer.seek_frame(frame);
    return found ? XMPLAYER_OK : XMPLAYER_ERROR_POSITION;
}

// During playback the seek has to go through playback, which claims the renderer from its thread
// first. That path also fails when the song's sound ends before the change could begin, so
// XMPLAYER_ERROR_POSITION can come back for a valid order.
xmplayer_result xmplayer_seek_order(xmplayer_song* song, int32_t order, int32_t row) {
    if (song == nullptr) return XMPLAYER_ERROR_ARGUMENT;
    const bool found = song->playback.playing() ? song->playback.seek_order(order, row)
                                                : song->renderer.seek_order(order, row);
    return found ? XMPLAYER_OK : XMPLAYER_ERROR_POSITION;
}

xmplayer_result xmplayer_resume_from(xmplayer_song* song, const xmplayer_song* from) {
    if (song == nullptr || from == nullptr) return XMPLAYER_ERROR_ARGUMENT;
    // Both songs have to be idle, since a rendering thread could move either renderer on during
    // the call.
    if (song->playback.playing() || from->playback.playing()) return XMPLAYER_ERROR_STATE;
    return song->renderer.resume_from(from->renderer) ? XMPLAYER_OK : XMPLAYER_ERROR_ARGUMENT;
}

xmplayer_result xmplayer_position_of(xmplayer_song* song, xmplayer_position* position) {
    if (song == nullptr || position == nullptr) return XMPLAYER_ERROR_ARGUMENT;
    // The renderer runs ahead of the sound by the full ring and the staged blocks, more than two
    // seconds, so during playback the position heard is reported instead.
    const xm::PlayPosition at =
        song->playback.playing() ? song->playback.heard_position() : song->renderer.position();
    *position =
        xmplayer_position{at.order, at.pattern, at.row, at.tick, at.speed, at.bpm, at.frame, at.seconds};
    return XMPLAYER_OK;
}

xmplayer_result xmplayer_set_mute_mask(xmplayer_song* song, uint32_t mute_mask) {
    if (song == nullptr) return XMPLAYER_ERROR_ARGUMENT;
    if (song->playback.playing()) {
        // Refused only once the song's sound has ended.
        song->playback.set_muted_channels(mute_mask);
    } else {
        song->renderer.set_muted_channels(mute_mask);
    }
    return XMPLAYER_OK;
}

xmplayer_result xmplayer_channel_levels(xmplayer_song* song, uint8_t* levels, int32_t count) {
    if (song == nullptr || levels == nullptr || count < 0 || count > xm::kMaxChannels)
        return XMPLAYER_ERROR_ARGUMENT;
    // heard_levels fills kMaxChannels entries whatever the caller asked for, so the levels go
    // through a full-sized array and only count of them are copied out.
    uint8_t all[xm::kMaxChannels];
    if (song->playback.playing()) {
        song->playback.heard_levels(all);
    } else {
        song->renderer.channel_levels(all, xm::kMaxChannels);
    }
    std::memcpy(levels, all, static_cast<size_t>(count));
    return XMPLAYER_OK;
}

// The text belongs to the song and is valid until xmplayer_close; the other name calls return
// pointers on the same terms.
const char* xmplayer_name(const xmplayer_song* song) {
    return song != nullptr ? song->names.song.c_str() : nullptr;
}

const char* xmplayer_tracker(const xmplayer_song* song) {
    return song != nullptr ? song->names.tracker.c_str() : nullptr;
}

int32_t xmplayer_channel_count(const xmplayer_song* song) {
    return song != nullptr ? song->renderer.module()->channel_count : -1;
}

int32_t xmplayer_order_count(const xmplayer_song* song) {
    return song != nullptr ? song->renderer.module()->song_length : -1;
}

int32_t xmplayer_order_pattern(const xmplayer_song* song, int32_t order) {
    if (song == nullptr || order < 0 || order >= xmplayer_order_count(song)) return -1;
    // The entry is returned as stored. One beyond the pattern count is caught later, when
    // xmplayer_pattern_rows answers -1 for it.
    return song->renderer.module()->order_table[order];
}

int32_t xmplayer_pattern_count(const xmplayer_song* song) {
    return song != nullptr ? song->renderer.module()->pattern_slot_count : -1;
}

int32_t xmplayer_pattern_rows(const xmplayer_song* song, int32_t pattern) {
    if (song == nullptr || pattern < 0 || pattern >= xmplayer_pattern_count(song)) return -1;
    return song->renderer.module()->patterns[pattern].row_count;
}

xmplayer_result xmplayer_pattern_cell(const xmplayer_song* song, int32_t pattern, int32_t row,
                                      int32_t channel, xmplayer_cell* cell) {
    // A null song or a bad pattern needs no test of its own: xmplayer_pattern_rows then gives -1,
    // and every row from 0 up is out of range.
    if (cell == nullptr || row < 0 || row >= xmplayer_pattern_rows(song, pattern) || channel < 0 ||
        channel >= xmplayer_channel_count(song))
        return XMPLAYER_ERROR_ARGUMENT;
    *cell = xmplayer_cell{};
    const xm::PatternCell* cells = xm::pattern_row(*song->renderer.module(), pattern, row);
    // A pattern without stored cells reads as empty: the cell stays cleared and the call succeeds.
    if (cells == nullptr) return XMPLAYER_OK;
    // The engine keeps key-off under its own note value; callers get the one used in module files.
    const xm::PatternCell& at = cells[channel];
    *cell = xmplayer_cell{at.note == xm::kNoteKeyOff ? xm::kFileNoteKeyOff : at.note, at.instrument,
                          at.volume_column, at.effect_type, at.effect_param};
    return XMPLAYER_OK;
}

int32_t xmplayer_instrument_count(const xmplayer_song* song) {
    return song != nullptr ? static_cast<int32_t>(song->names.instruments.size()) : -1;
}

const char* xmplayer_instrument_name(const xmplayer_song* song, int32_t instrument) {
    if (song == nullptr || instrument < 0 || instrument >= xmplayer_instrument_count(song)) return nullptr;
    return song->names.instruments[static_cast<size_t>(instrument)].c_str();
}

int32_t xmplayer_sample_count(const xmplayer_song* song, int32_t instrument) {
    if (song == nullptr || instrument < 0 || instrument >= xmplayer_instrument_count(song)) return -1;
    // The index is checked against instruments but used on samples, so the two lists need an entry
    // for each instrument.
    return static_cast<int32_t>(song->names.samples[static_cast<size_t>(instrument)].size());
}

const char* xmplayer_sample_name(const xmplayer_song* song, int32_t instrument, int32_t sample) {
    // The count is -1 for a null song or a bad instrument, which makes this test fail for every
    // sample.
    if (sample < 0 || sample >= xmplayer_sample_count(song, instrument)) return nullptr;
    return song->names.samples[static_cast<size_t>(instrument)][static_cast<size_t>(sample)].c_str();
}

int32_t xmplayer_rate(const xmplayer_song* song) { return song != nullptr ? song->renderer.rate() : -1; }

int64_t xmplayer_length_frames(const xmplayer_song* song) {
    return song != nullptr ? song->renderer.length_frames() : -1;
}

int64_t xmplayer_pass_frames(xmplayer_song* song) {
    // Refused during playback, when the renderer is in use by the rendering thread.
    if (song == nullptr || song->playback.playing()) return -1;
    return song->renderer.song_pass().frames;
}

xmplayer_result xmplayer_play(xmplayer_song* song) {
    if (song == nullptr) return XMPLAYER_ERROR_ARGUMENT;
    // Needed because start begins with a stop, which would interrupt the sound already playing.
    if (song->playback.playing()) return XMPLAYER_OK;
    song->paused = false;
    return song->playback.start(song->renderer) ? XMPLAYER_OK : XMPLAYER_ERROR_DEVICE;
}

xmplayer_result xmplayer_pause(xmplayer_song* song) {
    if (song == nullptr) return XMPLAYER_ERROR_ARGUMENT;
    if (!song->playback.playing()) return XMPLAYER_ERROR_STATE;
    // Pausing closes the device altogether. stop seeks the renderer back to the last frame heard,
    // dropping what was rendered ahead, so a later resume goes on from there.
    song->playback.stop();
    song->paused = true;
    return XMPLAYER_OK;
}

xmplayer_result xmplayer_resume(xmplayer_song* song) {
    if (song == nullptr) return XMPLAYER_ERROR_ARGUMENT;
    if (!song->paused) return XMPLAYER_ERROR_STATE;
    return xmplayer_play(song);
}

xmplayer_result xmplayer_stop(xmplayer_song* song) {
    if (song == nullptr) return XMPLAYER_ERROR_ARGUMENT;
    // Does not rewind: the renderer stays at the frame last heard, as after a pause, and the next
    // xmplayer_play continues from it. Only xmplayer_resume is refused afterwards.
    song->playback.stop();
    song->paused = false;
    return XMPLAYER_OK;
}

int xmplayer_is_playing(const xmplayer_song* song) {
    return song != nullptr && song->playback.playing() ? 1 : 0;
}

const char* xmplayer_result_text(xmplayer_result result) {
    switch (result) {
        case XMPLAYER_OK:
            return "ok";
        case XMPLAYER_ERROR_ARGUMENT:
            return "invalid argument";
        case XMPLAYER_ERROR_MODULE:
            return "not a module that can be played";
        case XMPLAYER_ERROR_MEMORY:
            return "out of memory";
        case XMPLAYER_ERROR_POSITION:
            return "no such position in the song";
        case XMPLAYER_ERROR_DEVICE:
            return "the output device did not open";
        case XMPLAYER_ERROR_STATE:
            return "not while the song plays on the device";
    }
    // Reached for a value outside the enumeration, which a C caller can pass.
    return "unknown result";
}

}  // extern "C"
