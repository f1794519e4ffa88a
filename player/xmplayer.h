/* xmplayer: a bit-exact XM module replayer, as a C library (C99 and C++).
 *
 * A song is an opaque handle: open it from a module image in memory, read its
 * frames as 16-bit or float stereo (left first), seek, ask where it stands
 * and what it holds, or play it through the output device. Every call checks
 * its arguments and returns a result code; none aborts on bad input. Songs
 * never share state: any number can be open, each used by one thread at a
 * time. */
#ifndef XMPLAYER_H
#define XMPLAYER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct xmplayer_song xmplayer_song;

typedef enum xmplayer_result {
    XMPLAYER_OK = 0,
    XMPLAYER_ERROR_ARGUMENT = 1, /* a null handle or pointer, or a value out of range */
    XMPLAYER_ERROR_MODULE = 2,   /* the image is not a module that can be played */
    XMPLAYER_ERROR_MEMORY = 3,   /* out of memory */
    XMPLAYER_ERROR_POSITION = 4, /* a seek beyond the render, or to a row play never reaches */
    XMPLAYER_ERROR_DEVICE = 5,   /* the output device did not open */
    XMPLAYER_ERROR_STATE = 6     /* not while the song plays on the device */
} xmplayer_result;

typedef struct xmplayer_options {
    int32_t rate;        /* output frames per second, 8000..192000; 44100 by default */
    int32_t passes;      /* the render ends after this many passes (each 30 minutes at most); 0: endless */
    double seconds;      /* the render ends after this many seconds; 0: no such end */
    double fade_seconds; /* the last seconds before the end fade out linearly; 0: none */
    uint32_t mute_mask;  /* bit c mutes channel c */
    int32_t
        checkpoints; /* states kept, one every 10 s of song played, for quick seeks back; about 26 KiB each */
} xmplayer_options;

typedef struct xmplayer_position {
    int32_t order;
    int32_t pattern;
    int32_t row;
    int32_t tick;
    int32_t speed;
    int32_t bpm;
    int64_t frame; /* of the next frame to be produced */
    double seconds;
} xmplayer_position;

/* One cell of a pattern, with the numbers a tracker shows. */
typedef struct xmplayer_cell {
    uint8_t note;       /* 0 none, 1..96 (C-0 to B-7), 97 key-off */
    uint8_t instrument; /* 0 none, 1..128 */
    uint8_t volume;     /* the volume column's byte, 0 none */
    uint8_t effect;     /* 0..35, with parameter 0 none */
    uint8_t parameter;
} xmplayer_cell;

/* Fills in the defaults: 44100 Hz, endless, no fade, nothing muted. */
void xmplayer_default_options(xmplayer_options* options);

/* Opens a song from `size` bytes of an XM image (the caller keeps the bytes;
 * they are not needed afterwards). On failure *song is NULL and, when
 * `message` is given, it receives a line saying why (at most message_size
 * bytes with the terminating NUL). Null options mean the defaults. */
xmplayer_result xmplayer_open(const void* image, size_t size, const xmplayer_options* options,
                              xmplayer_song** song, char* message, size_t message_size);
/* Stops the song if it plays and releases it; NULL releases nothing. */
void xmplayer_close(xmplayer_song* song);

/* Reads up to `frames` stereo frames into `out` (2 x frames values); fewer,
 * down to 0, only at the end of the render. *produced may be NULL. */
xmplayer_result xmplayer_read_s16(xmplayer_song* song, int16_t* out, int32_t frames, int32_t* produced);
/* The same as floats: the mix divided by 32768, neither rounded nor clipped. */
xmplayer_result xmplayer_read_f32(xmplayer_song* song, float* out, int32_t frames, int32_t* produced);

/* Afterwards the song produces frame `frame` and on, bit for bit as a render
 * from its start would (at most 10 hours into an endless render). While the
 * song plays on the device, a seek and a mute are heard at once: the ring
 * ahead is rendered anew. */
xmplayer_result xmplayer_seek_frame(xmplayer_song* song, int64_t frame);
/* To the first time play from the song start enters `order`, `row`. */
xmplayer_result xmplayer_seek_order(xmplayer_song* song, int32_t order, int32_t row);
/* Afterwards `song` produces what `from` would produce next, bit for bit,
 * and `from` is left as it was: a render taken over part way. Both must be
 * open from the same module with the same options and mute mask (kept
 * states aside), and neither may play on the device. */
xmplayer_result xmplayer_resume_from(xmplayer_song* song, const xmplayer_song* from);
/* Where the song stands; while it plays, what the device plays now (order,
 * row and tick as of the 20 ms block it is in). */
xmplayer_result xmplayer_position_of(xmplayer_song* song, xmplayer_position* position);
/* Channels muted from the next block (at most 20 ms) on. */
xmplayer_result xmplayer_set_mute_mask(xmplayer_song* song, uint32_t mute_mask);
/* The loudness of channels 0 to count - 1 (count at most 32), for a meter:
 * the volume of the channel's louder voice, both sides together, from 0 to
 * 128 (a note at full volume gives 127 or 128, whatever its panning); muted
 * channels too, and 0 beyond the song's channels. As of the end of the last
 * 20 ms block read; while the song plays, of the block the device plays. */
xmplayer_result xmplayer_channel_levels(xmplayer_song* song, uint8_t* levels, int32_t count);

/* Facts of the song. Texts are valid until the song is closed; an index out
 * of range gives NULL or -1. */
const char* xmplayer_name(const xmplayer_song* song);
/* The name of the tracker that wrote the file, as the file gives it. */
const char* xmplayer_tracker(const xmplayer_song* song);
int32_t xmplayer_channel_count(const xmplayer_song* song);
int32_t xmplayer_order_count(const xmplayer_song* song);
int32_t xmplayer_order_pattern(const xmplayer_song* song, int32_t order);
int32_t xmplayer_pattern_count(const xmplayer_song* song);
int32_t xmplayer_instrument_count(const xmplayer_song* song);
const char* xmplayer_instrument_name(const xmplayer_song* song, int32_t instrument);
int32_t xmplayer_sample_count(const xmplayer_song* song, int32_t instrument);
const char* xmplayer_sample_name(const xmplayer_song* song, int32_t instrument, int32_t sample);
/* Rows of a pattern (0 to xmplayer_pattern_count - 1), and one of its
 * cells; a pattern the image does not hold reads as 64 empty rows. */
int32_t xmplayer_pattern_rows(const xmplayer_song* song, int32_t pattern);
xmplayer_result xmplayer_pattern_cell(const xmplayer_song* song, int32_t pattern, int32_t row,
                                      int32_t channel, xmplayer_cell* cell);
int32_t xmplayer_rate(const xmplayer_song* song);
/* Frames of the whole render as opened, or -1 when it has no end. */
int64_t xmplayer_length_frames(const xmplayer_song* song);
/* Frames of one pass of the song, from its start to where play first
 * returns to a row it has played (at most 30 minutes). */
int64_t xmplayer_pass_frames(xmplayer_song* song);

/* The output device: plays the song from where it stands. Pause keeps the
 * position that was heard; resume goes on from it; stop ends the device and
 * leaves the song where it was heard. */
xmplayer_result xmplayer_play(xmplayer_song* song);
xmplayer_result xmplayer_pause(xmplayer_song* song);
xmplayer_result xmplayer_resume(xmplayer_song* song);
xmplayer_result xmplayer_stop(xmplayer_song* song);
/* 1 while the device plays the song, 0 otherwise. */
int xmplayer_is_playing(const xmplayer_song* song);

/* A short text for a result code. */
const char* xmplayer_result_text(xmplayer_result result);

#ifdef __cplusplus
}
#endif

#endif /* XMPLAYER_H */
