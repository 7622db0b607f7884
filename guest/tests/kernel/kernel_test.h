/* What the kernel test programs share: the kernel's calls, the event classes, specs and modes
 * they use, and the interrupt registers. Each program prints its results on the TTY, one
 * finding a line, and ends by returning. */
#ifndef GUEST_KERNEL_TEST_H
#define GUEST_KERNEL_TEST_H

#include "kernel_calls.h"

typedef unsigned int u32;
typedef int s32;
typedef unsigned short u16;
typedef short s16;
typedef unsigned char u8;

#define I_STAT (*(volatile u32 *)0xBF801070u)
#define I_MASK (*(volatile u32 *)0xBF801074u)

#define CLASS_VBLANK 0xF2000003u
#define CLASS_RCNT(n) (0xF2000000u + (n))
#define CLASS_EXCEPTION 0xF0000010u
#define CLASS_CARD 0xF4000001u
#define CLASS_CARD_LOW 0xF0000011u
#define CLASS_USER 0xF3000000u
#define SPEC_INTERRUPT 0x0002u
#define SPEC_IO_END 0x0004u
#define SPEC_SYSCALL 0x4000u
#define MODE_CALL 0x1000u
#define MODE_MARK 0x2000u

/* A marking event on the vertical blank, enabled. */
static inline u32 open_vblank_event(void) {
    const u32 ev = bios_OpenEvent(CLASS_VBLANK, SPEC_INTERRUPT, MODE_MARK, 0);
    bios_EnableEvent(ev);
    return ev;
}

static inline void wait_frames(u32 ev, u32 n) {
    while (n--) bios_WaitEvent(ev);
}

#endif
