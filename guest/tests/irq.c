/* Takes five vertical-blank interrupts through a RAM exception vector of its own, then
 * returns with interrupts off. Mailbox: word 0 the count seen, word 1 a done marker. */
#include "mailbox.h"

#define I_STAT (*(volatile unsigned int *)0x1F801070u)
#define I_MASK (*(volatile unsigned int *)0x1F801074u)
#define SR_IEC 0x1u
#define SR_IM2 0x400u
#define SR_BEV 0x400000u

extern void irq_handler(void);
volatile unsigned int vblank_count;

static unsigned int read_sr(void) {
    unsigned int v;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(v));
    return v;
}

static void write_sr(unsigned int v) { __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(v)); }

/* LUI k0, hi / ADDIU k0, k0, lo / JR k0 / NOP: the general exception vector in RAM. */
static void install_vector(void) {
    volatile unsigned int *v = (volatile unsigned int *)0x80000080u;
    const unsigned int h = (unsigned int)irq_handler;
    const unsigned int lo = h & 0xFFFFu;
    const unsigned int hi = (h >> 16) + ((lo & 0x8000u) ? 1u : 0u);
    v[0] = 0x3C1A0000u | hi;
    v[1] = 0x275A0000u | lo;
    v[2] = 0x03400008u;
    v[3] = 0u;
}

int main(void) {
    install_vector();
    I_MASK = 0;
    I_STAT = 0;
    vblank_count = 0;
    I_MASK = 1u;
    write_sr((read_sr() & ~SR_BEV) | SR_IEC | SR_IM2);
    while (vblank_count < 5u) {
    }
    write_sr(read_sr() & ~SR_IEC);
    I_MASK = 0;
    GUEST_MAILBOX[0] = vblank_count;
    GUEST_MAILBOX[1] = 0x600DC0DEu;
    return 0;
}
