/* A small machine workout for the save-state tests, running until the host stops it: every
 * vertical blank it reads the pad at port 1, uploads a 16 x 16 texture to VRAM by DMA, draws a
 * background, a moving gouraud triangle and the texture as a sprite, and every 20 frames keys
 * on one of four SPU voices (a looping ADPCM square wave, reverb on) at a pitch the frame and
 * the pad choose. Root counter 2 interrupts at its target, vertical blanks interrupt too.
 * Mailbox: word 0 frames drawn, 1 timer interrupts, 2 the last pad buttons, 3 a checksum the
 * frames fold together. */
#include "mailbox.h"
#include "irq_vector.h"
#include "sio_poll.h"

#define REG32(a) (*(volatile unsigned int *)(a))
#define REG16(a) (*(volatile unsigned short *)(a))
#define GP0 REG32(0x1F801810u)
#define GP1 REG32(0x1F801814u)
#define DPCR REG32(0x1F8010F0u)
#define D2_MADR REG32(0x1F8010A0u)
#define D2_BCR REG32(0x1F8010A4u)
#define D2_CHCR REG32(0x1F8010A8u)
#define T2_MODE REG32(0x1F801124u)
#define T2_TARGET REG32(0x1F801128u)
#define SPU(o) REG16(0x1F801C00u + (o))

extern void ss_irq_handler(void);
volatile unsigned int ss_vblanks, ss_timer_irqs, ss_irq_bits;
static unsigned int texture[16 * 16 / 2];

static unsigned int xy(unsigned int x, unsigned int y) { return (y << 16) | (x & 0xFFFFu); }

static void setup_gpu(void) {
    GP1 = 0x00000000u;
    GP1 = 0x05000000u;
    GP1 = 0x06000000u | 0x260u | (0xC60u << 12);
    GP1 = 0x07000000u | 16u | (256u << 10);
    GP1 = 0x08000001u;
    GP1 = 0x03000000u;
    GP1 = 0x04000002u; /* DMA: CPU to GP0 */
    GP0 = 0xE1000000u | (640u / 64u) | (2u << 7) | (1u << 10);
    GP0 = 0xE3000000u;
    GP0 = 0xE4000000u | 319u | (239u << 10);
    GP0 = 0xE5000000u;
}

static void spu_wait(void) {
    for (volatile int i = 0; i < 50; ++i) {
    }
}

/* One looping block pair of ADPCM: a square wave, loop start on the first block, loop end with
 * repeat on the second. Written to sound RAM 0x1000 through the data port. */
static void setup_spu(void) {
    SPU(0x1AA) = 0;       /* SPUCNT off */
    spu_wait();
    SPU(0x1AA) = 0xC000u; /* on, unmuted, no reverb yet */
    SPU(0x180) = 0x3FFFu; /* main volume */
    SPU(0x182) = 0x3FFFu;
    SPU(0x1AC) = 0x0004u; /* transfer control: normal */
    SPU(0x1A6) = 0x1000u / 8u;
    for (int block = 0; block < 2; ++block) {
        const unsigned short head = (unsigned short)(0x0002u | ((block == 0 ? 0x04u : 0x03u) << 8));
        SPU(0x1A8) = head;
        for (int i = 0; i < 7; ++i) SPU(0x1A8) = (i < 3 || (block && i > 4)) ? 0x7777u : 0x9999u;
    }
    SPU(0x1AA) = 0xC010u; /* manual write */
    spu_wait();
    SPU(0x1AA) = 0xC080u; /* reverb master on */
    /* Reverb: a small work area at the top of sound RAM and a plain echo set-up. */
    SPU(0x1A2) = 0xF000u;
    SPU(0x184) = 0x2000u;
    SPU(0x186) = 0x2000u;
    static const unsigned short rv[32] = {0x0033, 0x0025, 0x70F0, 0x4FA8, 0xBCE0, 0x4410, 0xC0F0, 0x9C00,
                                          0x5280, 0x4EC0, 0x03E4, 0x031B, 0x03A4, 0x02AF, 0x0372, 0x0266,
                                          0x031C, 0x025D, 0x025C, 0x018E, 0x022F, 0x0135, 0x01D2, 0x00B7,
                                          0x018F, 0x00B5, 0x00B4, 0x0080, 0x004C, 0x0026, 0x8000, 0x8000};
    for (int i = 0; i < 32; ++i) SPU(0x1C0 + 2 * i) = rv[i];
    SPU(0x198) = 0x000Fu; /* reverb on for voices 0-3 */
    for (int v = 0; v < 4; ++v) {
        SPU(v * 16 + 0x0) = 0x2000u;
        SPU(v * 16 + 0x2) = 0x2000u;
        SPU(v * 16 + 0x6) = 0x1000u / 8u;
        SPU(v * 16 + 0x8) = 0x80FFu;  /* attack fast, decay, sustain level */
        SPU(v * 16 + 0xA) = 0x5FC0u;  /* sustain and release */
        SPU(v * 16 + 0xE) = 0x1000u / 8u;
    }
}

static void setup_timer(void) {
    T2_TARGET = 0x3000u;
    T2_MODE = (1u << 3) | (1u << 4) | (1u << 6) | (2u << 8); /* reset at target, irq, repeat, sys/8 */
}

static unsigned int read_pad(void) {
    static const sio_u8 poll[5] = {0x01, 0x42, 0, 0, 0};
    sio_u8 in[5] = {0, 0, 0, 0, 0};
    if (sio_exchange(0, poll, in, 5) < 5) return 0xFFFFu;
    return (unsigned int)in[3] | ((unsigned int)in[4] << 8);
}

static void upload_texture(unsigned int frame) {
    for (unsigned int i = 0; i < 16u * 16u / 2u; ++i) {
        const unsigned int a = ((i + frame) * 0x0421u) & 0x7FFFu, b = (a ^ 0x1F) & 0x7FFFu;
        texture[i] = a | (b << 16);
    }
    GP0 = 0xA0000000u;
    GP0 = xy(640, 0);
    GP0 = xy(16, 16);
    D2_MADR = (unsigned int)texture;
    D2_BCR = (16u << 16) | 8u; /* 16 blocks of 8 words */
    D2_CHCR = 0x01000201u;     /* from RAM, sync mode 1, start */
    while (D2_CHCR & 0x01000000u) {
    }
}

static void draw(unsigned int frame, unsigned int pad) {
    const unsigned int dx = (frame * 3u) % 200u, dy = (pad & 0x1000u) ? 0u : 40u;
    GP0 = 0x02000000u | 0x402010u; /* fill */
    GP0 = xy(0, 0);
    GP0 = xy(320, 240);
    GP0 = 0x300000FFu;             /* gouraud triangle */
    GP0 = xy(20 + dx, 20 + dy);
    GP0 = 0x0000FF00u;
    GP0 = xy(100 + dx, 30 + dy);
    GP0 = 0x00FF0000u;
    GP0 = xy(40 + dx, 140 + dy);
    GP0 = 0x65808080u;             /* textured sprite */
    GP0 = xy(250, 180);
    GP0 = 0u;
    GP0 = xy(16, 16);
}

int main(void) {
    install_vector(ss_irq_handler);
    I_MASK = 0;
    I_STAT = 0;
    DPCR = 0x00000800u; /* channel 2 enabled */
    setup_gpu();
    setup_spu();
    setup_timer();
    sio_setup();
    I_MASK = 0x41u;
    write_sr((read_sr() & ~SR_BEV) | SR_IEC | SR_IM2);
    unsigned int seen = ss_vblanks, frame = 0, sum = 0;
    for (;;) {
        while (ss_vblanks == seen) {
        }
        seen = ss_vblanks;
        ++frame;
        const unsigned int pad = read_pad();
        upload_texture(frame);
        draw(frame, pad);
        if (frame % 20u == 0u) {
            const unsigned int v = (frame / 20u) & 3u;
            SPU(v * 16 + 0x4) = (unsigned short)(0x0400u + ((frame * 7u + (~pad & 0xFFu)) & 0x0FFFu));
            SPU(0x188) = (unsigned short)(1u << v); /* key on */
        }
        sum = sum * 31u + pad + ss_timer_irqs;
        GUEST_MAILBOX[0] = frame;
        GUEST_MAILBOX[1] = ss_timer_irqs;
        GUEST_MAILBOX[2] = pad;
        GUEST_MAILBOX[3] = sum;
    }
}
