/* An ordering table sent to the GPU by linked-list DMA: four entries drawn back to front, two
 * world triangles at entry 2 and three HUD sprites at entry 0 (the front-most), at the left,
 * the centre and the right of a 320 x 240 screen. After the list is drawn the centre sprite
 * is moved one pixel and sent again by block DMA from its own packet.
 * Mailbox: word 1 a done marker; words 8-10 the packet addresses of the HUD sprites. */
#include "mailbox.h"

#define REG32(a) (*(volatile unsigned int *)(a))
#define GP0 REG32(0x1F801810u)
#define GP1 REG32(0x1F801814u)
#define DPCR REG32(0x1F8010F0u)
#define D2_MADR REG32(0x1F8010A0u)
#define D2_BCR REG32(0x1F8010A4u)
#define D2_CHCR REG32(0x1F8010A8u)

#define OT_LEN 4u
#define END 0x00FFFFFFu

static unsigned int ot[OT_LEN];
static unsigned int hud[3][5];
static unsigned int tri[2][5];

static unsigned int xy(unsigned int x, unsigned int y) { return (y << 16) | (x & 0xFFFFu); }
static unsigned int addr24(const void *p) { return (unsigned int)p & 0x00FFFFFFu; }

/* Links packet p (n command words) in after ordering-table entry k. */
static void add_prim(unsigned int k, unsigned int *p, unsigned int n) {
    p[0] = (n << 24) | (ot[k] & END);
    ot[k] = (ot[k] & 0xFF000000u) | addr24(p);
}

static void sprite(unsigned int *p, unsigned int x, unsigned int y) {
    p[1] = 0x64808080u;
    p[2] = xy(x, y);
    p[3] = (0x7F00u << 16) | 0x0000u; /* CLUT, u = v = 0 */
    p[4] = xy(40, 16);
}

static void dma_wait(void) {
    while (D2_CHCR & 0x01000000u) {
    }
}

int main(void) {
    GP1 = 0x00000000u;
    GP1 = 0x05000000u;
    GP1 = 0x06000000u | 0x260u | (0xC60u << 12);
    GP1 = 0x07000000u | 16u | (256u << 10);
    GP1 = 0x08000001u;
    GP1 = 0x03000000u;
    GP1 = 0x04000002u; /* DMA: CPU to GP0 */
    GP0 = 0xE1000000u | 10u;
    GP0 = 0xE3000000u;
    GP0 = 0xE4000000u | 319u | (239u << 10);
    GP0 = 0xE5000000u;
    DPCR = 0x00000800u;

    /* Entry k links to entry k - 1; entry 0 ends the list; the walk starts at the last. */
    ot[0] = END;
    for (unsigned int k = 1; k < OT_LEN; ++k) ot[k] = addr24(&ot[k - 1]);

    for (unsigned int i = 0; i < 2; ++i) {
        tri[i][1] = 0x20203040u;
        tri[i][2] = xy(20 + 100 * i, 60);
        tri[i][3] = xy(90 + 100 * i, 70);
        tri[i][4] = xy(40 + 100 * i, 150);
        add_prim(2, tri[i], 4);
    }
    sprite(hud[0], 8, 8);
    sprite(hud[1], 140, 200);
    sprite(hud[2], 270, 8);
    for (unsigned int i = 0; i < 3; ++i) {
        add_prim(0, hud[i], 4);
        GUEST_MAILBOX[8 + i] = (unsigned int)hud[i];
    }

    D2_MADR = addr24(&ot[OT_LEN - 1]);
    D2_BCR = 0;
    D2_CHCR = 0x01000401u; /* from RAM, linked list, start */
    dma_wait();

    hud[1][2] = xy(141, 200);
    D2_MADR = addr24(&hud[1][1]);
    D2_BCR = (1u << 16) | 4u;
    D2_CHCR = 0x01000201u; /* from RAM, block, start */
    dma_wait();

    GUEST_MAILBOX[1] = 0x600DC0DEu;
    return 0;
}
