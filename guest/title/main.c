/* Emberwatch, the project's stand-in title: a small game of our own that exercises the
 * runtime as a real game would. It draws a 3D scene through the GTE and a HUD from a font
 * texture, moves its camera by the pad (digital and analog), saves to and loads from the
 * memory card, and runs one of two stage overlays from the disc every frame, switching them on
 * a button. Its steps are fixed per frame (nothing depends on time), so a run of N frames
 * draws the same picture every time; it prints its progress to the TTY and loops until the
 * player quits with Start and Select together. */
#include "cd_poll.h"
#include "sio_poll.h"
#include "title.h"

/* Root counter 3, the vertical blank, as the BIOS event class. With the 0x2000 mode the event is
   marked as having happened and no handler is called, so the frame loop can wait on it. */
#define CLASS_VBLANK 0xF2000003u
#define SPEC_INTERRUPT 0x0002u
#define MODE_MARK 0x2000u
#define MOVE 12
#define TURN 16
#define DEAD_ZONE 16

static u32 s_ot[EW_OT_LEN];
static u32 s_prims[EW_PRIM_WORDS];
/* Shared by the textures, the sound effect, the movie's table and the search for the music file.
   Each load overwrites the one before, so whatever must outlast it is copied out first. The
   alignment matters: gpu_upload_tim refuses pixels that are not on a word boundary. */
static u8 s_staging[EW_STAGING_BYTES] __attribute__((aligned(4)));
static u32 s_overlay_work[EW_OVERLAY_WORK_WORDS];
static u16 s_icon_clut[16];
static u8 s_icon_bitmap[128];
const u16 *g_icon_clut = s_icon_clut;
const u8 *g_icon_bitmap = s_icon_bitmap;

/* ICON.TIM has to stay at index 4, which load_textures tests for. */
static const char *const k_textures[5] = {"DATA/FONT.TIM", "DATA/GRID.TIM", "DATA/CRATE.TIM", "DATA/RUNE.TIM",
                                          "DATA/ICON.TIM"};

/* The icon's palette and bitmap, kept for saves: ICON.TIM is 4-bit with a 16-entry CLUT. */
static void keep_icon(const u8 *tim) {
    /* An 8-byte file header, then a 12-byte block header, puts the palette at byte 20. Its 32
       bytes and the next block header put the bitmap at byte 64. The sizes in the headers are not
       consulted, so a differently laid out icon needs new offsets. */
    const u8 *clut = tim + 8 + 12, *bitmap = tim + 8 + 12 + 32 + 12;
    for (u32 i = 0; i < 16; ++i) s_icon_clut[i] = (u16)(clut[2 * i] | (clut[2 * i + 1] << 8));
    for (u32 i = 0; i < 128; ++i) s_icon_bitmap[i] = bitmap[i];
}

static int load_textures(void) {
    for (u32 i = 0; i < 5; ++i) {
        const u32 size = file_read(k_textures[i], s_staging, sizeof s_staging);
        if (size == 0 || !gpu_upload_tim(s_staging, size)) {
            say("EMBERWATCH: %s cannot be loaded\n", k_textures[i]);
            return 0;
        }
        /* The icon must be copied while the staging buffer still holds it; the sound effect is
           read over it next. */
        if (i == 4) keep_icon(s_staging);
        say("EMBERWATCH: texture %s (%u bytes)\n", k_textures[i], size);
    }
    return 1;
}

/* Both stages load at the same address, so a call invalidates the header returned before it, and
   the caller must replace its pointer even when the result is 0. */
static const OverlayHeader *start_overlay(u32 stage, OverlayCtx *ctx) {
    const OverlayHeader *h = overlay_load(stage);
    for (u32 i = 0; i < EW_OVERLAY_WORK_WORDS; ++i) s_overlay_work[i] = 0;
    ctx->work_value = 0;
    if (h) h->start(ctx);
    return h;
}

static s32 clamp_range(s32 v) { return v < -EW_CAMERA_RANGE ? -EW_CAMERA_RANGE : v > EW_CAMERA_RANGE ? EW_CAMERA_RANGE : v; }

/* Values from -16 to 16 count as rest. Beyond that the step is an eighth, rounded towards zero: 17
   gives 2, -100 gives -12. */
static s32 stick(s32 v) { return v > DEAD_ZONE || v < -DEAD_ZONE ? v / 8 : 0; }

static void move_camera(GameState *s, const Pad *pad) {
    const u32 b = pad->buttons;
    s32 fwd = 0, side = 0, turn = 0;
    if (b & EW_PAD_UP) fwd += MOVE;
    if (b & EW_PAD_DOWN) fwd -= MOVE;
    if (b & EW_PAD_RIGHT) side += MOVE;
    if (b & EW_PAD_LEFT) side -= MOVE;
    if (b & EW_PAD_R1) turn += TURN;
    if (b & EW_PAD_L1) turn -= TURN;
    fwd -= stick(pad->ly);
    side += stick(pad->lx);
    turn += stick(pad->rx);
    /* The mask wraps both ways: yaw 0 with a turn of -16 becomes 4080. Turning comes first, so the
       step below follows the new heading. */
    s->yaw = (s->yaw + (u32)turn) & 4095u;
    const s32 sn = isin(s->yaw), cs = icos(s->yaw);
    /* The shift drops the 12 fraction bits of the sine and cosine: with sn 0 and cs 4096, a
       forward step of 12 adds 12 to cam_z and nothing to cam_x. */
    s->cam_x = clamp_range(s->cam_x + ((fwd * sn + side * cs) >> 12));
    s->cam_z = clamp_range(s->cam_z + ((fwd * cs - side * sn) >> 12));
}

int main(void) {
    say("EMBERWATCH: start\n");
    gpu_init();
    gte_setup(EW_SCREEN_W / 2, EW_SCREEN_H / 2, 200);
    sio_setup();
    const u32 vblank = bios_open_event(CLASS_VBLANK, SPEC_INTERRUPT, MODE_MARK, 0);
    bios_enable_event(vblank);
    if (!cd_start() || !load_textures()) {
        say("EMBERWATCH: the disc cannot be read\n");
        return 1;
    }
    media_init();
    media_load_sfx(s_staging, sizeof s_staging);
    u32 xa_missing = 0;
    /* The movie goes before the music because it shows whether XA sectors arrive as data, in which
       case the music is ruled out too. */
    movie_play(s_staging, sizeof s_staging, &xa_missing);
    media_music_found(s_staging, !xa_missing);
    if (xa_missing || !media_has_track2())
        say("EMBERWATCH: %s on this disc; going on without it\n",
            xa_missing && !media_has_track2() ? "no XA sectors and no CD audio track"
            : xa_missing                      ? "no XA sectors"
                                              : "no CD audio track");

    GameState st = {EW_CAMERA_X0, EW_CAMERA_Z0, 0, 1, 0};
    u32 card_colour = EW_COLOUR_IDLE;
    const char *card_text = 0;
    const u32 loaded = card_load(&st);
    if (loaded == CARD_OK) {
        card_colour = EW_COLOUR_LOADED;
        card_text = "\x83\x8D\x81\x5B\x83\x68"; /* "load" */
        say("EMBERWATCH: loaded save %u: cam %d %d yaw %u stage %u\n", st.saves, st.cam_x, st.cam_z, st.yaw, st.stage);
    } else {
        say("EMBERWATCH: no save loaded (card %u)\n", loaded);
    }

    OverlayCtx ctx = {0, s_ot, s_overlay_work, 0, 0};
    const OverlayHeader *ovl = start_overlay(st.stage, &ctx);
    say("EMBERWATCH: running\n");

    /* No real kind equals 0xFFFFFFFF, so the first frame reports the pad. */
    u32 held = 0, frame = 0, pad_kind = 0xFFFFFFFFu, menu = 0;
    for (;; ++frame) {
        Pad pad;
        pad_read(&pad);
        const u32 kind = pad.present + pad.analog;
        if (kind != pad_kind) {
            pad_kind = kind;
            say("EMBERWATCH: pad 1 %s\n", kind == 0 ? "unplugged" : kind == 1 ? "digital" : "analog");
        }
        /* Buttons down now but not in the last frame, so holding one acts once. */
        const u32 pressed = pad.buttons & ~held;
        held = pad.buttons;
        if ((pad.buttons & (EW_PAD_START | EW_PAD_SELECT)) == (EW_PAD_START | EW_PAD_SELECT)) break;
        move_camera(&st, &pad);
        if (pressed & EW_PAD_SQUARE) media_sfx();
        if ((pressed & EW_PAD_SELECT) && !(pad.buttons & EW_PAD_START)) menu = media_track_toggle();
        if (pressed & EW_PAD_R2) media_music_next();
        media_poll();
        if (pressed & EW_PAD_CROSS) {
            /* The menu shows while the CD track plays, and media_before_read ends the track. */
            menu = 0;
            st.stage = st.stage == 1 ? 2 : 1;
            media_before_read();
            ovl = start_overlay(st.stage, &ctx);
            media_after_read();
        }
        if (pressed & EW_PAD_TRIANGLE) {
            /* Counted before the write, so the save holds its own number. */
            ++st.saves;
            const u32 r = card_save(&st);
            card_colour = r == CARD_OK ? EW_COLOUR_SAVED : EW_COLOUR_CARD_ERROR;
            card_text = r == CARD_OK ? "\x83\x5A\x81\x5B\x83\x75" : 0; /* "save" */
            say("EMBERWATCH: save %u at cam %d %d: card %u\n", st.saves, st.cam_x, st.cam_z, r);
        }
        if (pressed & EW_PAD_CIRCLE) {
            /* Loaded into a copy, so a failed load leaves the running game untouched. The overlay
               is restarted when the stage differs; otherwise it keeps its work area. */
            GameState t = st;
            const u32 r = card_load(&t);
            if (r == CARD_OK && t.stage != st.stage) {
                menu = 0;
                media_before_read();
                ovl = start_overlay(t.stage, &ctx);
                media_after_read();
            }
            if (r == CARD_OK) st = t;
            card_colour = r == CARD_OK ? EW_COLOUR_LOADED : EW_COLOUR_CARD_ERROR;
            card_text = r == CARD_OK ? "\x83\x8D\x81\x5B\x83\x68" : 0;
            say("EMBERWATCH: load: card %u, cam %d %d\n", r, st.cam_x, st.cam_z);
        }

        GteMatrix camera;
        scene_camera(&st, &camera);
        gpu_clear_ot(s_ot, EW_OT_LEN);
        /* p is the next free word of s_prims. Scene, overlay and HUD each continue where the last
           one stopped, and together they must fit in EW_PRIM_WORDS. */
        u32 *p = scene_draw(&camera, frame, s_ot, s_prims);
        if (ovl) {
            ctx.frame = frame;
            ctx.camera = &camera;
            p = ovl->frame(&ctx, p);
        }
        const HudInfo hud = {frame, &st, ctx.work_value, card_colour, card_text, menu};
        hud_draw(&hud, s_ot, p);

        /* Even frames use buffer 0, odd ones buffer 1. Drawing must end before the blank is
           awaited, and the switch follows it, so a half-drawn picture is not shown. The next frame
           also reuses the same table and primitives. */
        const u32 b = frame & 1u;
        gpu_begin(b);
        gpu_draw_ot(s_ot, EW_OT_LEN);
        gpu_sync();
        bios_wait_event(vblank);
        gpu_show(b);
        if (frame % 60u == 0)
            say("EMBERWATCH: frame %u stage %u cam %d %d yaw %u work %08X\n", frame, st.stage, st.cam_x, st.cam_z,
                st.yaw, ctx.work_value);
    }
    say("EMBERWATCH: quit at frame %u\n", frame);
    bios_close_event(vblank);
    return 0;
}
