/* Sets up a 320 x 240 15-bit display at VRAM (0, 0), fills it, draws a gouraud triangle and a
 * textured sprite by GP0 writes, prints "gpu ok" on the development serial port and then
 * waits for vertical blanks. The host checks the displayed picture:
 *   background (16, 32, 96); triangle (20,20) red, (150,20) green, (20,150) blue;
 *   sprite 32 x 32 at (200, 100) with quadrants red, green / blue, white.
 * Mailbox: word 0 the vertical blanks seen, word 1 a done marker once WAIT_FRAMES passed. */
#include "mailbox.h"

#define GP0 (*(volatile unsigned int *)0x1F801810u)
#define GP1 (*(volatile unsigned int *)0x1F801814u)
#define I_STAT (*(volatile unsigned int *)0x1F801070u)
#define I_MASK (*(volatile unsigned int *)0x1F801074u)
#define TTY_TX (*(volatile unsigned char *)0x1F802023u)

#define WAIT_FRAMES 60u
#define TEX_X 640u

static unsigned int xy(unsigned int x, unsigned int y) { return (y << 16) | (x & 0xFFFFu); }

static void puts_tty(const char *s) {
    while (*s) TTY_TX = (unsigned char)*s++;
}

static void setup_display(void) {
    GP1 = 0x00000000u;                                  /* reset */
    GP1 = 0x05000000u;                                  /* display start (0, 0) */
    GP1 = 0x06000000u | 0x260u | (0xC60u << 12);        /* horizontal range */
    GP1 = 0x07000000u | 16u | (256u << 10);             /* vertical range: 240 lines */
    GP1 = 0x08000001u;                                  /* 320 wide, NTSC, 15-bit */
    GP1 = 0x03000000u;                                  /* display on */
}

static void setup_drawing(void) {
    GP0 = 0xE1000000u | (TEX_X / 64u) | (2u << 7) | (1u << 10); /* 15-bit page, no dither */
    GP0 = 0xE3000000u;                                           /* area top-left (0, 0) */
    GP0 = 0xE4000000u | 319u | (239u << 10);                     /* area bottom-right */
    GP0 = 0xE5000000u;                                           /* offset (0, 0) */
}

/* 32 x 32 texels: red, green over blue, white quadrants. */
static unsigned int texel(unsigned int x, unsigned int y) {
    if (y < 16u) return x < 16u ? 0x001Fu : 0x03E0u;
    return x < 16u ? 0x7C00u : 0x7FFFu;
}

static void upload_texture(void) {
    GP0 = 0xA0000000u;
    GP0 = xy(TEX_X, 0);
    GP0 = xy(32, 32);
    for (unsigned int y = 0; y < 32u; ++y)
        for (unsigned int x = 0; x < 32u; x += 2) GP0 = texel(x, y) | (texel(x + 1u, y) << 16);
}

int main(void) {
    setup_display();
    setup_drawing();

    GP0 = 0x02000000u | 0x602010u; /* fill: red 0x10, green 0x20, blue 0x60 */
    GP0 = xy(0, 0);
    GP0 = xy(320, 240);

    GP0 = 0x30000000u | 0x0000FFu; /* gouraud triangle */
    GP0 = xy(20, 20);
    GP0 = 0x00FF00u;
    GP0 = xy(150, 20);
    GP0 = 0xFF0000u;
    GP0 = xy(20, 150);

    upload_texture();
    GP0 = 0x65000000u; /* textured sprite, raw texture, opaque */
    GP0 = xy(200, 100);
    GP0 = 0u;          /* u, v 0; no colour table for 15-bit texels */
    GP0 = xy(32, 32);

    puts_tty("gpu ok\n");

    I_MASK = 0;
    I_STAT = 0;
    unsigned int frames = 0;
    while (frames < WAIT_FRAMES) {
        if (I_STAT & 1u) {
            I_STAT = ~1u;
            GUEST_MAILBOX[0] = ++frames;
        }
    }
    GUEST_MAILBOX[1] = 0x600DC0DEu;
    return 0;
}
