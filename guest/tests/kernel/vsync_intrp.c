/* A main loop driven by the vertical blank the way SDK programs' start-up sets it up: inside a
 * critical section the kernel's own acknowledge of the vertical blank is switched off
 * (ChangeClearRCnt) and an entry of the program's is queued on priority chain 0 (SysEnqIntRP);
 * its first function claims and acknowledges the interrupt, its second counts, and the main
 * loop polls the count. Then the entry is taken out again and the kernel acknowledges. */
#include "kernel_test.h"

static volatile u32 s_vsyncs, s_second_arg;

static u32 vblank_first(void) {
    if (!(I_STAT & I_MASK & 1u)) return 0;
    I_STAT = ~1u;
    return 0x5A;
}

static void vblank_second(u32 v) {
    s_second_arg = v;
    ++s_vsyncs;
}

static bios_int_entry s_entry = {0, vblank_second, vblank_first, 0};

static void vsync(void) {
    const u32 n = s_vsyncs;
    while (s_vsyncs == n) {
    }
}

int main(void) {
    const u32 ev = open_vblank_event();
    bios_EnterCriticalSection();
    const int old = bios_ChangeClearRCnt(3, 0);
    bios_SysEnqIntRP(0, &s_entry);
    bios_ExitCriticalSection();
    bios_printf("vsync intrp: the kernel's own acknowledge was %d\n", old);

    for (u32 frame = 0; frame < 10; ++frame) vsync();
    bios_printf("vsync intrp: %u vertical blanks counted, second function given %x\n", s_vsyncs, s_second_arg);
    /* The entry took the interrupt before the kernel's vertical-blank handler saw it. */
    bios_printf("vsync intrp: root-counter event meanwhile: %u\n", bios_TestEvent(ev));

    bios_EnterCriticalSection();
    bios_SysDeqIntRP(0, &s_entry);
    bios_ChangeClearRCnt(3, 1);
    bios_ExitCriticalSection();
    const u32 counted = s_vsyncs;
    wait_frames(ev, 3);
    bios_printf("vsync intrp: after SysDeqIntRP the count stays %u, the event came %s\n", s_vsyncs - counted,
                bios_TestEvent(ev) == 0 ? "and was taken" : "WRONG");
    bios_CloseEvent(ev);
    bios_puts("vsync intrp: done");
    return 0;
}
