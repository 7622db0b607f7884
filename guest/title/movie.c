/* Emberwatch's opening movie. MOVIE.STR is streamed at double speed (ReadS) with the drive's
 * XA-ADPCM decoder on and its filter set to the music's file and channel, so the music's
 * sectors play through the SPU's CD input while the data sectors arrive one by one. Each
 * frame's MDEC data, gathered from its sectors, goes to the MDEC by DMA channel 0 while
 * channel 1 takes the 15-bit pixels back; the frame is then copied to the displayed buffer
 * column by column by DMA channel 2. The drive paces the movie (ten sectors a frame, 15 frames
 * a second); every wait keeps taking sectors so none is lost. A disc whose XA sectors come as
 * data (a cooked image) plays the pictures without music. */
#include "cd_poll.h"
#include "iso_find.h"
#include "movie_stream.h"
#include "title.h"

#define MDEC_DATA (*(volatile u32 *)0xBF801820u)
#define MDEC_CTRL (*(volatile u32 *)0xBF801824u)
#define DPCR (*(volatile u32 *)0xBF8010F0u)
#define D0_MADR (*(volatile u32 *)0xBF801080u)
#define D0_BCR (*(volatile u32 *)0xBF801084u)
#define D0_CHCR (*(volatile u32 *)0xBF801088u)
#define D1_MADR (*(volatile u32 *)0xBF801090u)
#define D1_BCR (*(volatile u32 *)0xBF801094u)
#define D1_CHCR (*(volatile u32 *)0xBF801098u)
#define D2_MADR (*(volatile u32 *)0xBF8010A0u)
#define D2_BCR (*(volatile u32 *)0xBF8010A4u)
#define D2_CHCR (*(volatile u32 *)0xBF8010A8u)
#define GP0 (*(volatile u32 *)0xBF801810u)
#define GP1 (*(volatile u32 *)0xBF801814u)

enum {
    W = 320, H = 240,
    FRAME_WORDS = W * H / 2,
    MAX_DATA = 9 * 2032, /* the most data sectors a frame owns */
    CHCR_BUSY = 0x01000000u,
    POLLS = 4000000u,
    MODE_STREAM = 0xC8, /* double speed, XA-ADPCM on, XA filter */
};

static u8 s_sector[2048] __attribute__((aligned(4)));
static u32 s_data[MAX_DATA / 4 + 1];
static u32 s_pixels[FRAME_WORDS]; /* one frame, macroblock by macroblock down each column */

typedef struct {
    u32 frame;     /* the frame being gathered */
    u32 got;       /* its parts taken so far (a bit each) */
    u32 ready;     /* the frame's data is complete */
    u32 foreign;   /* data sectors that are not the movie's */
    u32 sectors;   /* sectors taken */
    u32 ended;     /* the drive stopped: end of data or an error */
} Stream;

/* Takes every answer the drive has ready: data sectors of the movie go to their frame. */
static void service(Stream *s) {
    CdReply r;
    u32 irq;
    while ((irq = cd_poll_interrupt(&r)) != 0) {
        if (irq != CD_INT_DATA_READY) {
            s->ended = 1;
            return;
        }
        if (!cd_take_sector(s_sector)) continue;
        ++s->sectors;
        const MovieSectorHeader *h = (const MovieSectorHeader *)s_sector;
        if (h->magic != kMovieMagic) {
            ++s->foreign;
            continue;
        }
        /* The frame's data goes to the MDEC in whole DMA blocks of 32 words. */
        if (h->part == kMovieFiller || s->ready || h->frame < s->frame || h->parts > 9 || h->part >= h->parts ||
            h->bytes > MAX_DATA || h->bytes == 0 || h->bytes % 128u != 0 || h->part * kMovieChunkBytes >= h->bytes)
            continue;
        if (h->frame > s->frame) { /* the frame before was incomplete: it is dropped */
            s->frame = h->frame;
            s->got = 0;
        }
        const u32 from = h->part * kMovieChunkBytes;
        const u32 n = h->bytes - from < kMovieChunkBytes ? h->bytes - from : kMovieChunkBytes;
        const u32 *src = (const u32 *)(s_sector + sizeof *h);
        u32 *dst = s_data + from / 4;
        for (u32 i = 0; i < (n + 3) / 4; ++i) dst[i] = src[i];
        s->got |= 1u << h->part;
        if (s->got == (1u << h->parts) - 1u) s->ready = h->bytes;
    }
}

static int wait_channel(volatile u32 *chcr, Stream *s) {
    for (u32 i = 0; i < POLLS; ++i) {
        if (!(*chcr & CHCR_BUSY)) return 1;
        if ((i & 63u) == 0) service(s);
    }
    return 0;
}

static void mdec_tables(const u8 *tab) {
    MDEC_CTRL = 0x80000000u; /* reset */
    MDEC_CTRL = 0x60000000u; /* DMA in and out */
    MDEC_DATA = 0x40000001u; /* the quantisation tables, luma and chroma alike */
    for (u32 k = 0; k < 2; ++k)
        for (u32 i = 0; i < 64; i += 4)
            MDEC_DATA = (u32)tab[i] | ((u32)tab[i + 1] << 8) | ((u32)tab[i + 2] << 16) | ((u32)tab[i + 3] << 24);
    MDEC_DATA = 0x60000000u; /* the IDCT table */
    for (u32 i = 0; i < 128; i += 4)
        MDEC_DATA = (u32)tab[64 + i] | ((u32)tab[65 + i] << 8) | ((u32)tab[66 + i] << 16) | ((u32)tab[67 + i] << 24);
}

/* Decodes the gathered frame to 15-bit pixels and shows it. */
static int show_frame(Stream *s) {
    const u32 words = s->ready / 4;
    DPCR |= 0x00000088u; /* channels 0 and 1 on */
    D1_MADR = (u32)s_pixels & 0x00FFFFFFu;
    D1_BCR = ((FRAME_WORDS / 32u) << 16) | 32u;
    D1_CHCR = 0x01000200u;
    MDEC_DATA = 0x38000000u | words; /* decode to 15-bit pixels */
    D0_MADR = (u32)s_data & 0x00FFFFFFu;
    D0_BCR = ((words / 32u) << 16) | 32u;
    D0_CHCR = 0x01000201u;
    if (!wait_channel(&D0_CHCR, s) || !wait_channel(&D1_CHCR, s)) return 0;
    /* Each column of macroblocks is a 16x240 picture. */
    for (u32 c = 0; c < W / 16u; ++c) {
        for (u32 i = 0; (GP1 & 0x14000000u) != 0x14000000u && i < POLLS; ++i) {
        }
        GP0 = 0xA0000000u;
        GP0 = c * 16u;
        GP0 = (H << 16) | 16u;
        D2_MADR = (u32)(s_pixels + c * (16u * H / 2u)) & 0x00FFFFFFu;
        D2_BCR = ((16u * H / 2u / 16u) << 16) | 16u;
        D2_CHCR = 0x01000201u;
        if (!wait_channel(&D2_CHCR, s)) return 0;
    }
    return 1;
}

u32 movie_play(u8 *staging, u32 max, u32 *xa_missing) {
    *xa_missing = 0;
    const u32 tab = file_read("DATA/MDEC.TAB", staging, max);
    u32 lba = 0, size = 0;
    if (tab != 192 || !iso_find("MOVIE.STR", &lba, &size, s_sector)) {
        say("EMBERWATCH: the movie cannot be found\n");
        return 0;
    }
    mdec_tables(staging);
    gpu_sync();
    GP1 = 0x05000000u; /* show buffer 0 */
    GP1 = 0x03000000u;
    GP0 = 0xE6000000u; /* no mask bits */

    CdReply a, b;
    const u8 filter[2] = {kStreamFile, kStreamChannel};
    const u8 mode = MODE_STREAM;
    const u32 t = lba + 150u;
    const u8 loc[3] = {(u8)(((t / 4500u) / 10u) << 4 | (t / 4500u) % 10u),
                       (u8)((((t / 75u) % 60u) / 10u) << 4 | ((t / 75u) % 60u) % 10u),
                       (u8)(((t % 75u) / 10u) << 4 | (t % 75u) % 10u)};
    if (!cd_command(0x0D, filter, 2, &a, 0) || !cd_command(0x0E, &mode, 1, &a, 0) || !cd_command(0x02, loc, 3, &a, 0) ||
        !cd_command(0x1B, 0, 0, &a, 0)) {
        say("EMBERWATCH: the movie cannot be streamed\n");
        return 0;
    }
    const u32 total = size / 2048u;
    Stream s = {0, 0, 0, 0, 0, 0};
    u32 shown = 0;
    for (u32 i = 0; i < POLLS * 4u && !s.ended && s.sectors < total; ++i) {
        service(&s);
        if (!s.ready) continue;
        if (!show_frame(&s)) break;
        ++shown;
        say("EMBERWATCH: movie frame %u\n", s.frame);
        if (s.frame + 1u >= kMovieFrames) break;
        ++s.frame;
        s.got = 0;
        s.ready = 0;
    }
    cd_command(0x09, 0, 0, &a, &b); /* Pause */
    const u8 data_mode = 0x80;
    cd_command(0x0E, &data_mode, 1, &a, 0);
    *xa_missing = s.foreign != 0;
    say("EMBERWATCH: movie done: %u of %u frames\n", shown, kMovieFrames);
    return shown;
}
