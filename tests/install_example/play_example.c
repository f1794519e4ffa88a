/* play_example IN.xm OUT.raw FRAMES: renders the first FRAMES frames of a
 * module to raw 16-bit stereo PCM through the C interface, then seeks back
 * and checks that the render repeats bit for bit, and prints the first row
 * of the song with the channels' levels. Uses only the installed package. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <xmplayer.h>

/* Returns a malloc-family buffer that the caller frees, or NULL if the file cannot be opened. An
   empty file gives a buffer with size 0, not NULL. */
static unsigned char* read_all(const char* path, size_t* size) {
    FILE* in = fopen(path, "rb");
    unsigned char* image = NULL;
    size_t used = 0;
    size_t room = 0;
    if (in == NULL) return NULL;
    for (;;) {
        /* Must come before the read: with no room left fread would return 0, which the loop takes
           as the end. A file of 100000 bytes fills 65536, grows the buffer to 131072, reads 34464
           more and stops on the next, empty read. */
        if (used == room) {
            unsigned char* grown;
            room = room == 0 ? 65536 : 2 * room;
            grown = (unsigned char*)realloc(image, room);
            if (grown == NULL) break;
            image = grown;
        }
        {
            size_t got = fread(image + used, 1, room - used, in);
            if (got == 0) break;
            used += got;
        }
    }
    fclose(in);
    *size = used;
    return image;
}

/* Returns 0 on success and 1 if a library call fails. The cells are those of row 0, but the levels
   belong to wherever playback stands at the call. */
static int print_first_row(xmplayer_song* song) {
    uint8_t levels[32];
    xmplayer_cell cell;
    const int32_t pattern = xmplayer_order_pattern(song, 0);
    int32_t channels = xmplayer_channel_count(song);
    int32_t c;
    /* `levels` has 32 entries, so further channels are left out of the printed row. */
    if (channels > 32) channels = 32;
    if (xmplayer_channel_levels(song, levels, channels) != XMPLAYER_OK) return 1;
    printf("row 0 of pattern %d:", pattern);
    for (c = 0; c < channels; ++c) {
        if (xmplayer_pattern_cell(song, pattern, 0, c, &cell) != XMPLAYER_OK) return 1;
        printf(" %02X %02X %02X %02X%02X (%u)", cell.note, cell.instrument, cell.volume, cell.effect,
               cell.parameter, (unsigned)levels[c]);
    }
    printf("\n");
    return 0;
}

int main(int argc, char** argv) {
    xmplayer_song* song = NULL;
    xmplayer_options options;
    char message[128];
    size_t size = 0;
    unsigned char* image;
    int32_t frames;
    int32_t produced = 0;
    int16_t* pcm;
    int16_t* again;
    FILE* out;
    if (argc != 4) {
        fprintf(stderr, "usage: play_example IN.xm OUT.raw FRAMES\n");
        return 2;
    }
    frames = atoi(argv[3]);
    image = read_all(argv[1], &size);
    if (image == NULL || frames <= 0) return 1;
    xmplayer_default_options(&options);
    if (xmplayer_open(image, size, &options, &song, message, sizeof message) != XMPLAYER_OK) {
        fprintf(stderr, "play_example: %s: %s\n", argv[1], message);
        return 1;
    }
    /* Released before the first read; from here on only the song handle is used. */
    free(image);
    printf("%s: %d channels, %d orders\n", xmplayer_name(song), xmplayer_channel_count(song),
           xmplayer_order_count(song));
    /* A frame is 4 bytes: two channels of 16 bits. */
    pcm = (int16_t*)malloc(4 * (size_t)frames);
    again = (int16_t*)malloc(4 * (size_t)frames);
    if (pcm == NULL || again == NULL) return 1;
    /* Fewer frames than asked for count as failure, so both buffers are completely filled before
       memcmp looks at them. */
    if (xmplayer_read_s16(song, pcm, frames, &produced) != XMPLAYER_OK || produced != frames) return 1;
    if (xmplayer_seek_frame(song, 0) != XMPLAYER_OK) return 1;
    if (xmplayer_read_s16(song, again, frames, &produced) != XMPLAYER_OK || produced != frames) return 1;
    if (memcmp(pcm, again, 4 * (size_t)frames) != 0) {
        fprintf(stderr, "play_example: the render after a seek differs\n");
        return 1;
    }
    /* The first row as a tracker shows it, with each channel's level. */
    if (print_first_row(song) != 0) return 1;
    out = fopen(argv[2], "wb");
    /* fclose is part of the check because buffered data may be written only then, and a full disk
       can show up as late as that. */
    if (out == NULL || fwrite(pcm, 4, (size_t)frames, out) != (size_t)frames || fclose(out) != 0) return 1;
    free(pcm);
    free(again);
    xmplayer_close(song);
    return 0;
}
