/* Interrupts through a RAM exception vector of a program's own: Status access and the jump
 * the general exception vector at 0x80000080 takes to the program's handler. */
#ifndef GUEST_RAM_VECTOR_H
#define GUEST_RAM_VECTOR_H

#define SR_IEC 0x1u
#define SR_IM2 0x400u
#define SR_BEV 0x400000u

static inline unsigned int read_sr(void) {
    unsigned int v;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(v));
    return v;
}

static inline void write_sr(unsigned int v) { __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(v)); }

/* LUI k0, hi / ADDIU k0, k0, lo / JR k0 / NOP: the general exception vector in RAM. */
static inline void install_vector(void (*handler)(void)) {
    volatile unsigned int *v = (volatile unsigned int *)0x80000080u;
    const unsigned int h = (unsigned int)handler;
    const unsigned int lo = h & 0xFFFFu;
    const unsigned int hi = (h >> 16) + ((lo & 0x8000u) ? 1u : 0u);
    v[0] = 0x3C1A0000u | hi;
    v[1] = 0x275A0000u | lo;
    v[2] = 0x03400008u;
    v[3] = 0u;
}

#endif
