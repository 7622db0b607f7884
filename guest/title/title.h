/* Emberwatch, the project's stand-in title: what its modules share. The title drives the
 * GPU, GTE, DMA, serial port and CD-ROM itself and uses the BIOS for events and the TTY only. */
#ifndef EMBERWATCH_TITLE_H
#define EMBERWATCH_TITLE_H

#include "bios_calls.h"
#include "gte.h"
#include "overlay.h"
#include "title_layout.h"

typedef unsigned int u32;
typedef unsigned short u16;
typedef unsigned char u8;
typedef int s32;
typedef short s16;

#define say bios_printf

/* Work buffers: a primitive area per frame buffer, and a staging buffer for files. */
#define EW_PRIM_WORDS 16384u
#define EW_STAGING_BYTES 0x10000u

/* The game state a frame runs on and a save keeps. */
typedef struct {
    s32 cam_x, cam_z;
    u32 yaw;     /* 4,096 per turn */
    u32 stage;   /* the active overlay, 1 or 2 */
    u32 saves;   /* saves made, carried by the save itself */
} GameState;

/* ---- gpu.c ---- */
void gpu_init(void);
/* Waits until the GPU has taken everything (the last ordering table included). */
void gpu_sync(void);
/* Sets the drawing area and offset to buffer b and clears it: panel, sky and ground. */
void gpu_begin(u32 b);
void gpu_clear_ot(u32 *ot, u32 len);
void gpu_draw_ot(const u32 *ot, u32 len);
void gpu_show(u32 b);
/* Uploads a TIM image (its CLUT too) to the VRAM places it names; 0 when it is no TIM. */
int gpu_upload_tim(const u8 *tim, u32 size);
/* Texture page and CLUT attributes of a polygon or sprite. */
static inline u32 tpage_of(u32 x, u32 y, u32 depth) { return (x / 64u) | ((y / 256u) << 4) | (depth << 7); }
static inline u32 clut_of(u32 x, u32 y) { return (x / 16u) | (y << 6); }

/* ---- scene.c ---- */
int isin(u32 angle);
int icos(u32 angle);
/* The camera transform of the state; draws the ground, the cube and the pyramids. */
void scene_camera(const GameState *s, GteMatrix *camera);
u32 *scene_draw(const GteMatrix *camera, u32 frame, u32 *ot, u32 *prims);

/* ---- hud.c ---- */
typedef struct {
    u32 frame;
    const GameState *state;
    u32 work_value;
    u32 card_status; /* colour of the status square */
    const char *card_text;
    u32 menu; /* the CD audio menu is open */
} HudInfo;
u32 *hud_draw(const HudInfo *h, u32 *ot, u32 *prims);

/* ---- media.c ---- */
/* The SPU's volumes, CD input and reverb, the CD-ROM's volume matrix; asks the drive whether
 * the disc has a CD audio track 2. */
void media_init(void);
/* DATA/SFX.ADP into SPU RAM (through staging) and voice 0 set up to play it; 0 when missing. */
int media_load_sfx(u8 *staging, u32 max);
void media_sfx(void);
int media_has_track2(void);
/* Plays track 2, or pauses it when it plays; whether it plays now. */
u32 media_track_toggle(void);
/* Notes where MUSIC.XA lies (sector: a 2,048-byte buffer); without it, or on a disc whose XA
 * sectors cannot be read as such, there is no music. */
void media_music_found(u8 *sector, u32 xa_readable);
/* The next background music channel: off, 1, 2; the channel now. */
u32 media_music_next(void);
/* Once a frame: the music starts again at its end. */
void media_poll(void);
/* Around a file read: the drive's music or track stops, the music goes on after. */
void media_before_read(void);
void media_after_read(void);

/* ---- movie.c ---- */
/* Plays the opening movie with its XA music; the frames shown. *xa_missing is set when the
 * music's sectors came as data (the disc cannot hold XA sectors). */
u32 movie_play(u8 *staging, u32 max, u32 *xa_missing);

/* ---- pad.c ---- */
typedef struct {
    u32 present;
    u32 analog;
    u32 buttons;      /* active high */
    s32 lx, ly, rx, ry; /* -128..127 around the centre; 0 for a digital pad */
} Pad;
void pad_read(Pad *pad);

/* ---- card.c ---- */
enum { CARD_OK = 0, CARD_NONE = 1, CARD_UNFORMATTED = 2, CARD_NO_SAVE = 3, CARD_FULL = 4, CARD_FAILED = 5 };
u32 card_save(const GameState *s);
u32 card_load(GameState *s);
/* The save icon (main.c keeps it from DATA/ICON.TIM): 16 palette entries, a 16x16 4-bit bitmap. */
extern const u16 *g_icon_clut;
extern const u8 *g_icon_bitmap;

/* ---- files.c ---- */
/* Reads a file of the disc into dst (at most max bytes, whole sectors); its size, or 0. */
u32 file_read(const char *path, void *dst, u32 max);
/* Loads the stage overlay into EW_OVERLAY_ADDR; its header, or null. */
const OverlayHeader *overlay_load(u32 stage);

#endif
