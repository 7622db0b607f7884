/* Two threads switched with ChangeTh the way a program runs a loader beside its main loop: the
 * worker keeps its own registers and stack across the switches, vertical blanks interrupt it
 * while it runs, and when its code ends the scheduler goes back to the thread that entered it.
 * Then the thread table's limits: a closed thread cannot be entered, and OpenTh refuses when
 * every TCB is in use. */
#include "kernel_test.h"

#define MAIN_THREAD 0xFF000000u

static u32 s_stack[512];
static u32 s_vblank;
static char s_log[80];
static u32 s_log_n;

static void note(char c) {
    if (s_log_n + 1 < sizeof s_log) s_log[s_log_n++] = c;
}

static void worker(void) {
    /* A local in a saved register and one on the worker's stack, both kept across switches. */
    volatile u32 on_stack = 100;
    for (u32 i = 1; i <= 4; ++i) {
        note((char)('0' + i));
        ++on_stack;
        if (i == 2) wait_frames(s_vblank, 2); /* interrupted while it runs */
        bios_ChangeTh(MAIN_THREAD);
    }
    note(on_stack == 104 ? 'k' : 'x');
}

int main(void) {
    s_vblank = open_vblank_event();
    u32 gp;
    __asm__ volatile("move %0, $gp" : "=r"(gp));
    const u32 t = bios_OpenTh(worker, (u32)&s_stack[512 - 4], gp);
    bios_printf("threads: OpenTh %08x\n", t);
    for (u32 round = 0; round < 5; ++round) {
        note('m');
        const int r = bios_ChangeTh(t);
        if (r != 1) note('!');
    }
    s_log[s_log_n] = 0;
    bios_printf("threads: %s\n", s_log);
    bios_printf("threads: CloseTh %d, then ChangeTh to it %d\n", bios_CloseTh(t), bios_ChangeTh(t));

    u32 opened = 0, h[8];
    for (; opened < 8; ++opened) {
        h[opened] = bios_OpenTh(worker, (u32)&s_stack[512 - 4], gp);
        if (h[opened] == 0xFFFFFFFFu) break;
    }
    bios_printf("threads: %u more threads opened, then OpenTh refused\n", opened);
    for (u32 i = 0; i < opened; ++i) bios_CloseTh(h[i]);
    bios_CloseEvent(s_vblank);
    bios_puts("threads: done");
    return 0;
}
