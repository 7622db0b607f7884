/* Root-counter events as programs use them for timing: counter 2 counts the system clock up to
 * a target with an interrupt each time (SetRCnt, StartRCnt), its event (class 0xF2000002) is
 * waited on and counted by a handler; GetRCnt stays below the target; StopRCnt ends the
 * interrupts and ResetRCnt restarts the count. */
#include "kernel_test.h"

#define TARGET 0xF000u
#define RC_IRQ_AT_TARGET 0x1000u
#define RC_SYSTEM_CLOCK 0x0001u

static volatile u32 s_calls;
static void count(void) { ++s_calls; }

int main(void) {
    const u32 vblank = open_vblank_event();
    bios_EnterCriticalSection();
    const u32 ev = bios_OpenEvent(CLASS_RCNT(2), SPEC_INTERRUPT, MODE_MARK, 0);
    const u32 counter = bios_OpenEvent(CLASS_RCNT(2), SPEC_INTERRUPT, MODE_CALL, count);
    bios_EnableEvent(ev);
    bios_EnableEvent(counter);
    const int set = bios_SetRCnt(2, TARGET, RC_IRQ_AT_TARGET | RC_SYSTEM_CLOCK);
    const int started = bios_StartRCnt(2);
    bios_ExitCriticalSection();
    bios_printf("rcnt: SetRCnt %d StartRCnt %d, counter 3 and 4: %d %d\n", set, started, bios_SetRCnt(3, 1, 0),
                bios_SetRCnt(4, 1, 0));

    u32 waited = 0;
    for (u32 i = 0; i < 5; ++i) waited += bios_WaitEvent(ev);
    const u32 value = bios_GetRCnt(2);
    bios_printf("rcnt: %u target interrupts waited, the handler saw at least as many: %s, count below target: %s\n",
                waited, s_calls >= waited ? "yes" : "no", value < TARGET ? "yes" : "no");

    bios_StopRCnt(2);
    const u32 calls = s_calls;
    wait_frames(vblank, 3);
    bios_printf("rcnt: stopped: %u interrupts in three frames\n", s_calls - calls);
    bios_ResetRCnt(2);
    const u32 after_reset = bios_GetRCnt(2);
    bios_printf("rcnt: ResetRCnt starts the count again: %s\n", after_reset < 0x100u ? "yes" : "no");
    bios_CloseEvent(counter);
    bios_CloseEvent(ev);
    bios_CloseEvent(vblank);
    bios_puts("rcnt: done");
    return 0;
}
