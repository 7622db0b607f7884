/* Emberwatch's HUD: one print routine draws text as 8x8 sprites from the font texture, ASCII
 * and the few Shift-JIS characters the font carries; a top panel (title, stage, frame and the
 * overlay's work value), the card status square with its word, and the map with the camera's
 * dot. All of it goes to ordering-table entry 0, drawn last. */
#include "title.h"

#define FONT_X 320
#define FONT_CLUT_X 320
#define FONT_CLUT_Y 480
#define GLYPH_SJIS 96 /* the Shift-JIS glyphs follow the 95 ASCII ones and a blank */

/* The Shift-JIS characters the font has, in its order after GLYPH_SJIS. */
static const u16 k_sjis[8] = {0x8358, 0x8365, 0x815B, 0x8357, 0x835A, 0x8375, 0x838D, 0x8368};

static u32 glyph_of(const u8 **s) {
    const u8 c = **s;
    if (c >= 0x20 && c < 0x7F) {
        ++*s;
        return c - 0x20u;
    }
    if (((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF)) && (*s)[1] != 0) {
        const u16 code = (u16)((c << 8) | (*s)[1]);
        *s += 2;
        for (u32 i = 0; i < 8; ++i)
            if (k_sjis[i] == code) return GLYPH_SJIS + i;
        return 0; /* a character the font lacks: blank */
    }
    ++*s;
    return 0;
}

/* The print routine: text at (x, y), 8 pixels a character. The text comes first, in a0, as
 * most games' print routines take it. */
static u32 *print(const char *text, u32 *ot, u32 *p, int x, int y) {
    const u8 *s = (const u8 *)text;
    const u32 clut = clut_of(FONT_CLUT_X, FONT_CLUT_Y);
    while (*s) {
        const u32 g = glyph_of(&s);
        if (g != 0) {
            p[1] = 0x75808080u; /* 8x8 sprite, raw texture */
            p[2] = ((u32)y << 16) | (u32)x;
            p[3] = (clut << 16) | ((g & 15u) * 8u) | (((g / 16u) * 8u) << 8);
            ot_add(ot, 0, p, 4);
            p += 4;
        }
        x += 8;
    }
    return p;
}

static u32 *rect(u32 *ot, u32 *p, u32 c15, int x, int y, int w, int h) {
    p[1] = 0x60000000u | gp0_colour(c15);
    p[2] = ((u32)y << 16) | (u32)x;
    p[3] = ((u32)h << 16) | (u32)w;
    ot_add(ot, 0, p, 4);
    return p + 4;
}

/* v in digits hexadecimal or decimal digits into buf, which holds digits + 1 bytes. */
static void fmt_hex(char *buf, u32 v, u32 digits) {
    for (u32 i = 0; i < digits; ++i) {
        const u32 n = (v >> (4u * (digits - 1u - i))) & 15u;
        buf[i] = (char)(n < 10 ? '0' + n : 'A' + n - 10);
    }
    buf[digits] = 0;
}

static void fmt_dec(char *buf, u32 v, u32 digits) {
    buf[digits] = 0;
    for (u32 i = digits; i > 0; v /= 10u) buf[--i] = (char)('0' + v % 10u);
}

static int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

u32 *hud_draw(const HudInfo *h, u32 *ot, u32 *p) {
    char num[12];
    /* Drawn in the reverse of the order added: the font's texture page comes first. */
    p = print("EMBERWATCH", ot, p, 4, 4);
    p = print(h->state->stage == 1 ? "\x83\x58\x83\x65\x81\x5B\x83\x57" "1" : "\x83\x58\x83\x65\x81\x5B\x83\x57" "2",
              ot, p, 100, 4);
    fmt_dec(num, h->frame % 100000u, 5);
    p = print("F", ot, p, 180, 4);
    p = print(num, ot, p, 188, 4);
    fmt_hex(num, h->work_value, 4);
    p = print("W", ot, p, 240, 4);
    p = print(num, ot, p, 248, 4);

    if (h->menu) {
        p = print("TRACK 02", ot, p, EW_MENU_X + 8, EW_MENU_Y + 20);
        p = print("CD AUDIO", ot, p, EW_MENU_X + 8, EW_MENU_Y + 6);
        p = rect(ot, p, EW_COLOUR_MENU, EW_MENU_X, EW_MENU_Y, EW_MENU_W, EW_MENU_H);
    }
    p = rect(ot, p, h->card_status, EW_STATUS_X, EW_STATUS_Y, 8, 8);
    if (h->card_text) p = print(h->card_text, ot, p, EW_STATUS_X + 12, EW_STATUS_Y);

    const int dx = clamp(EW_MAP_CX + h->state->cam_x / EW_MAP_SCALE, EW_MAP_X + 1, EW_MAP_X + EW_MAP_SIZE - 4);
    const int dz = clamp(EW_MAP_CY - h->state->cam_z / EW_MAP_SCALE, EW_MAP_Y + 1, EW_MAP_Y + EW_MAP_SIZE - 4);
    p = rect(ot, p, EW_COLOUR_MAP_DOT, dx - 1, dz - 1, 3, 3);
    p = rect(ot, p, EW_COLOUR_MAP, EW_MAP_X, EW_MAP_Y, EW_MAP_SIZE, EW_MAP_SIZE);

    p[1] = 0xE1000400u | tpage_of(FONT_X, 0, 0); /* the font's texture page, 4-bit */
    ot_add(ot, 0, p, 2);
    return p + 2;
}
