/* Emberwatch's sound: the SPU set up by its registers (volumes, CD input, a room reverb), the
 * sound effect uploaded to SPU RAM by DMA channel 4 and played by voice 0 with its envelope
 * and the reverb, the background music streamed from an interleaved XA file with the drive's
 * filter picking one channel (from its start again at the channel's end of file), and the CD
 * audio track played from the drive at the volume set here. One thing at a time uses the
 * drive: the track stops the music, a file read stops either, and the music goes on after. */
#include "cd_poll.h"
#include "iso_find.h"
#include "movie_stream.h"
#include "title.h"

#define SPU16(off) (*(volatile u16 *)(0xBF801C00u + (off)))
#define DPCR (*(volatile u32 *)0xBF8010F0u)
#define D4_MADR (*(volatile u32 *)0xBF8010C0u)
#define D4_BCR (*(volatile u32 *)0xBF8010C4u)
#define D4_CHCR (*(volatile u32 *)0xBF8010C8u)
#define CD_STATUS (*(volatile u8 *)0xBF801800u)
#define CD_REG1 (*(volatile u8 *)0xBF801801u)
#define CD_REG2 (*(volatile u8 *)0xBF801802u)
#define CD_REG3 (*(volatile u8 *)0xBF801803u)

enum {
    SPUCNT = 0x1AA, SPUSTAT = 0x1AE, XFER_ADDR = 0x1A6, XFER_CTRL = 0x1AC,
    MAIN_L = 0x180, MAIN_R = 0x182, REV_OUT_L = 0x184, REV_OUT_R = 0x186,
    KEY_ON = 0x188, KEY_OFF = 0x18C, REV_ON = 0x198, REV_BASE = 0x1A2, CD_VOL_L = 0x1B0, CD_VOL_R = 0x1B2,
    REVERB_REGS = 0x1C0,
    CNT_ON = 0xC000u,      /* enabled, not muted */
    CNT_REVERB = 0x0080u,
    CNT_CD = 0x0001u,
    CNT_DMA_WRITE = 0x0020u,
    SFX_ADDR = 0x1010u, /* past the capture buffers */
    REVERB_BASE = 0xF000u, /* the reverb's work area: the last 32 KiB */
    POLLS = 1000000u,
};

/* A small room: the reverb's 32 registers from dAPF1 to vRIN. */
static const u16 k_room[32] = {
    0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300, 0x04D6, 0x0333,
    0x03F0, 0x0227, 0x0374, 0x01EF, 0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000,
};

static u32 s_sfx_ready;
static u32 s_track2;   /* the disc has a CD audio track 2 */
static u32 s_playing;  /* the track plays */
static u32 s_music_lba;     /* MUSIC.XA's first sector; 0 when the disc cannot play it */
static u32 s_music_channel; /* 0: no music */

static void set_mode(u16 transfer) {
    SPU16(SPUCNT) = (u16)(CNT_ON | CNT_REVERB | CNT_CD | transfer);
    for (u32 i = 0; (SPU16(SPUSTAT) & 0x3Fu) != ((CNT_REVERB | CNT_CD | transfer) & 0x3Fu) && i < POLLS; ++i) {
    }
}

/* The CD-ROM's volume matrix to the SPU: left to left and right to right at full level. */
static void cd_volume(void) {
    CD_STATUS = 2;
    CD_REG2 = 0x80; /* left to left */
    CD_REG3 = 0x00; /* left to right */
    CD_STATUS = 3;
    CD_REG1 = 0x80; /* right to right */
    CD_REG2 = 0x00; /* right to left */
    CD_REG3 = 0x20; /* apply */
    CD_STATUS = 0;
}

void media_init(void) {
    SPU16(SPUCNT) = 0;
    SPU16(MAIN_L) = 0x3FFF;
    SPU16(MAIN_R) = 0x3FFF;
    SPU16(CD_VOL_L) = EW_CD_VOLUME;
    SPU16(CD_VOL_R) = EW_CD_VOLUME;
    SPU16(REV_OUT_L) = 0x1800;
    SPU16(REV_OUT_R) = 0x1800;
    SPU16(REV_BASE) = REVERB_BASE;
    for (u32 i = 0; i < 32; ++i) SPU16(REVERB_REGS + 2 * i) = k_room[i];
    SPU16(REV_ON) = 1; /* voice 0 feeds the reverb */
    set_mode(0);
    cd_volume();

    /* Track 2 is there when the drive's table of contents goes past track 1. */
    CdReply a;
    s_track2 = cd_command(0x13, 0, 0, &a, 0) && a.n >= 3 && a.resp[2] >= 0x02;
}

int media_load_sfx(u8 *staging, u32 max) {
    const u32 size = file_read("DATA/SFX.ADP", staging, max);
    if (size == 0) return 0;
    set_mode(CNT_DMA_WRITE);
    SPU16(XFER_CTRL) = 0x0004;
    SPU16(XFER_ADDR) = SFX_ADDR / 8u;
    DPCR |= 0x00080000u; /* channel 4 on */
    D4_MADR = (u32)staging & 0x00FFFFFFu;
    D4_BCR = (((size + 63u) / 64u) << 16) | 16u; /* blocks of 16 words */
    D4_CHCR = 0x01000201u;
    for (u32 i = 0; (D4_CHCR & 0x01000000u) && i < POLLS; ++i) {
    }
    set_mode(0);
    /* Voice 0: 22,050 Hz, a fast attack held at full level, released by the sample's end. */
    SPU16(0x000) = 0x3FFF;
    SPU16(0x002) = 0x3FFF;
    SPU16(0x004) = 0x0800;
    SPU16(0x006) = SFX_ADDR / 8u;
    SPU16(0x008) = 0x00FF;
    SPU16(0x00A) = 0x1FC0;
    s_sfx_ready = 1;
    say("EMBERWATCH: sound effect (%u bytes) in SPU RAM\n", size);
    return 1;
}

void media_music_found(u8 *sector, u32 xa_readable) {
    u32 size = 0;
    if (!iso_find("MUSIC.XA", &s_music_lba, &size, sector) || !xa_readable) s_music_lba = 0;
}

/* Streams MUSIC.XA from its start with the filter on the chosen channel. */
static void music_start(void) {
    CdReply a;
    const u8 filter[2] = {kStreamFile, (u8)s_music_channel};
    const u8 mode = 0xC8; /* double speed, XA-ADPCM, filter */
    const u32 t = s_music_lba + 150u;
    const u8 loc[3] = {(u8)(((t / 4500u) / 10u) << 4 | (t / 4500u) % 10u),
                       (u8)((((t / 75u) % 60u) / 10u) << 4 | ((t / 75u) % 60u) % 10u),
                       (u8)(((t % 75u) / 10u) << 4 | (t % 75u) % 10u)};
    if (!cd_command(0x0D, filter, 2, &a, 0) || !cd_command(0x0E, &mode, 1, &a, 0) || !cd_command(0x02, loc, 3, &a, 0) ||
        !cd_command(0x1B, 0, 0, &a, 0))
        say("EMBERWATCH: the music cannot be streamed\n");
}

static void drive_quiet(void) {
    CdReply a, b;
    const u8 mode = 0x80;
    cd_command(0x09, 0, 0, &a, &b); /* Pause */
    cd_command(0x0E, &mode, 1, &a, 0);
}

u32 media_music_next(void) {
    if (s_music_lba == 0) return 0;
    s_music_channel = (s_music_channel + 1u) % 3u;
    if (s_playing) return s_music_channel; /* it starts when the track stops */
    if (s_music_channel) music_start();
    else drive_quiet();
    say("EMBERWATCH: music channel %u\n", s_music_channel);
    return s_music_channel;
}

void media_poll(void) {
    CdReply r;
    if (!s_music_channel || s_playing) return;
    const u32 irq = cd_poll_interrupt(&r);
    if (irq == CD_INT_DATA_END || irq == CD_INT_ERROR || irq == CD_INT_DATA_READY) music_start(); /* from the top */
}

void media_before_read(void) {
    if (s_music_channel && !s_playing) drive_quiet();
    s_playing = 0;
}

void media_after_read(void) {
    if (s_music_channel) music_start();
}

void media_sfx(void) {
    if (s_sfx_ready) SPU16(KEY_ON) = 1;
}

int media_has_track2(void) { return (int)s_track2; }

u32 media_track_toggle(void) {
    CdReply a, b;
    if (!s_track2) return 0;
    if (s_playing) {
        cd_command(0x09, 0, 0, &a, &b); /* Pause */
        s_playing = 0;
        say("EMBERWATCH: CD audio off\n");
        media_after_read();
        return 0;
    }
    if (s_music_channel) drive_quiet();
    const u8 mode = 0x01; /* CD audio, single speed */
    const u8 track = 0x02;
    cd_volume();
    s_playing = cd_command(0x0E, &mode, 1, &a, 0) && cd_command(0x03, &track, 1, &a, 0);
    say("EMBERWATCH: CD audio track 2 %s\n", s_playing ? "plays" : "cannot be played");
    return s_playing;
}

