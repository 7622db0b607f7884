/* A main loop driven by the vertical blank the way an SDK program's is through events: a
 * marking root-counter event it waits on once a frame, and a calling one that counts every
 * vertical blank from inside the interrupt. Then what a disabled event, a wait on a calling
 * event (which never arrives) and UnDeliverEvent do. */
#include "kernel_test.h"

static volatile u32 s_counted;
static void count_vblank(void) { ++s_counted; }

int main(void) {
    bios_EnterCriticalSection();
    const u32 ev = bios_OpenEvent(CLASS_VBLANK, SPEC_INTERRUPT, MODE_MARK, 0);
    const u32 counter = bios_OpenEvent(CLASS_VBLANK, SPEC_INTERRUPT, MODE_CALL, count_vblank);
    bios_EnableEvent(ev);
    bios_EnableEvent(counter);
    bios_ExitCriticalSection();
    bios_printf("vsync event: handles %08x %08x\n", ev, counter);

    /* Ten frames of a main loop; each frame's work is short, so no vertical blank is missed. */
    bios_WaitEvent(ev);
    const u32 first = s_counted;
    u32 waited = 0, left_over = 0;
    for (u32 frame = 0; frame < 10; ++frame) {
        waited += bios_WaitEvent(ev);
        left_over += bios_TestEvent(ev);
    }
    bios_printf("vsync event: %u frames waited, %u counted by the handler, %u left over\n", waited,
                s_counted - first, left_over);

    bios_DisableEvent(ev);
    const u32 disabled = bios_WaitEvent(ev);
    bios_EnableEvent(ev);
    bios_printf("vsync event: waiting on a disabled event returns %u at once, on a calling one %u\n", disabled,
                bios_WaitEvent(counter));

    /* A user event delivered and taken back. */
    const u32 user = bios_OpenEvent(CLASS_USER | 1u, 0x0040, MODE_MARK, 0);
    bios_EnableEvent(user);
    bios_DeliverEvent(CLASS_USER | 1u, 0x0040);
    bios_UnDeliverEvent(CLASS_USER | 1u, 0x0040);
    const u32 after_undeliver = bios_TestEvent(user);
    bios_DeliverEvent(CLASS_USER | 1u, 0x0040);
    const u32 after_deliver = bios_TestEvent(user);
    bios_printf("vsync event: user event after UnDeliverEvent %u, after DeliverEvent %u\n", after_undeliver,
                after_deliver);

    bios_CloseEvent(user);
    bios_CloseEvent(counter);
    bios_CloseEvent(ev);
    bios_printf("vsync event: closed events stay quiet: %u\n", bios_TestEvent(ev));
    bios_puts("vsync event: done");
    return 0;
}
