/* Emberwatch's GPU side: display set-up (NTSC, 320x240, 15-bit, two buffers), the frame's
 * clear, ordering tables cleared by DMA channel 6 and sent by DMA channel 2 as a linked list,
 * and TIM images uploaded by DMA channel 2 in block mode. */
#include "title.h"

#define GP0 (*(volatile u32 *)0xBF801810u)
#define GP1 (*(volatile u32 *)0xBF801814u)
#define DPCR (*(volatile u32 *)0xBF8010F0u)
#define D2_MADR (*(volatile u32 *)0xBF8010A0u)
#define D2_BCR (*(volatile u32 *)0xBF8010A4u)
#define D2_CHCR (*(volatile u32 *)0xBF8010A8u)
#define D6_MADR (*(volatile u32 *)0xBF8010E0u)
#define D6_BCR (*(volatile u32 *)0xBF8010E4u)
#define D6_CHCR (*(volatile u32 *)0xBF8010E8u)

enum {
    CHCR_BUSY = 0x01000000u,
    STAT_READY_CMD = 0x04000000u,
    STAT_READY_DMA = 0x10000000u,
    WAIT_POLLS = 2000000u,
};

static void wait_dma(volatile u32 *chcr) {
    for (u32 i = 0; (*chcr & CHCR_BUSY) && i < WAIT_POLLS; ++i) {
    }
}

static void wait_gpu(u32 bits) {
    for (u32 i = 0; (GP1 & bits) != bits && i < WAIT_POLLS; ++i) {
    }
}

void gpu_init(void) {
    GP1 = 0x00000000u; /* reset */
    GP1 = 0x08000001u; /* 320x240, NTSC, 15-bit */
    GP1 = 0x06C60260u; /* horizontal display range */
    GP1 = 0x07046C10u; /* vertical display range */
    GP1 = 0x05000000u; /* display area at (0, 0) */
    GP1 = 0x04000002u; /* DMA: CPU to GP0 */
    DPCR |= 0x08000800u; /* channels 2 and 6 on */
    GP0 = 0xE1000400u; /* drawing to the displayed area allowed */
}

void gpu_sync(void) {
    wait_dma(&D2_CHCR);
    wait_gpu(STAT_READY_CMD);
}

static void fill(u32 c15, u32 x, u32 y, u32 w, u32 h) {
    GP0 = 0x02000000u | gp0_colour(c15);
    GP0 = (y << 16) | x;
    GP0 = (h << 16) | w;
}

void gpu_begin(u32 b) {
    const u32 y0 = b * EW_SCREEN_H;
    gpu_sync();
    GP0 = 0xE3000000u | (y0 << 10);
    GP0 = 0xE4000000u | ((y0 + EW_SCREEN_H - 1u) << 10) | (EW_SCREEN_W - 1u);
    GP0 = 0xE5000000u | (y0 << 11);
    fill(EW_COLOUR_PANEL, 0, y0, EW_SCREEN_W, EW_HUD_H);
    fill(EW_COLOUR_SKY, 0, y0 + EW_HUD_H, EW_SCREEN_W, EW_HORIZON_Y - EW_HUD_H);
    fill(EW_COLOUR_GROUND, 0, y0 + EW_HORIZON_Y, EW_SCREEN_W, EW_SCREEN_H - EW_HORIZON_Y);
}

void gpu_clear_ot(u32 *ot, u32 len) {
    D6_MADR = (u32)&ot[len - 1u] & 0x00FFFFFFu;
    D6_BCR = len;
    D6_CHCR = 0x11000002u;
    wait_dma(&D6_CHCR);
}

void gpu_draw_ot(const u32 *ot, u32 len) {
    wait_gpu(STAT_READY_CMD | STAT_READY_DMA);
    D2_MADR = (u32)&ot[len - 1u] & 0x00FFFFFFu;
    D2_BCR = 0;
    D2_CHCR = 0x01000401u;
    wait_dma(&D2_CHCR);
}

void gpu_show(u32 b) {
    GP1 = 0x05000000u | ((b * EW_SCREEN_H) << 10);
    GP1 = 0x03000000u; /* display on */
}

static u32 rd32(const u8 *p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }

/* One TIM block: length, x, y, width (in VRAM halfwords) and height, then the pixels. */
static int upload_block(const u8 *p, u32 left, u32 *used) {
    if (left < 12) return 0;
    const u32 len = rd32(p), xy = rd32(p + 4), wh = rd32(p + 8);
    const u32 w = wh & 0xFFFFu, h = wh >> 16;
    const u32 words = w * h / 2u;
    if (len < 12 || len > left || w == 0 || h == 0 || (w * h) & 1u || words * 4u > len - 12u || ((u32)p & 3u)) return 0;
    wait_gpu(STAT_READY_CMD | STAT_READY_DMA);
    GP0 = 0x01000000u; /* clear the texture cache */
    GP0 = 0xA0000000u;
    GP0 = xy;
    GP0 = wh;
    D2_MADR = (u32)(p + 12) & 0x00FFFFFFu;
    D2_BCR = (1u << 16) | words;
    D2_CHCR = 0x01000201u;
    wait_dma(&D2_CHCR);
    *used = len;
    return 1;
}

int gpu_upload_tim(const u8 *tim, u32 size) {
    if (size < 8 || rd32(tim) != 0x10u) return 0;
    const u32 flags = rd32(tim + 4);
    u32 at = 8, used = 0;
    if (flags & 8u) {
        if (!upload_block(tim + at, size - at, &used)) return 0;
        at += used;
    }
    return upload_block(tim + at, size - at, &used);
}
