/* Exceptions as SDK programs' start-up takes them over: a jump buffer filled by setjmp becomes
 * the exit from every interrupt (HookEntryInt) with its own stack, "returns" 1 there inside the
 * interrupt, acknowledges the vertical blank the kernel was told to leave alone, and leaves
 * through ReturnFromException; ResetEntryInt gives the default exit back. A chain entry that
 * leaves through ReturnFromException itself skips the entries after it. Programs read and
 * patch the kernel's tables (GetB0Table, GetC0Table); system calls from 4 on become events;
 * critical sections nest as the kernel's flags say. */
#include "kernel_test.h"

static bios_jmp_buf s_hook;
static u32 s_hook_stack[256];
static volatile u32 s_hooked;

static void __attribute__((noreturn)) hook_body(void) {
    I_STAT = ~1u;
    ++s_hooked;
    bios_ReturnFromException();
}

static void __attribute__((noinline)) install_hook(void) {
    if (bios_setjmp(s_hook)) hook_body(); /* reached from the interrupt, on the hook's stack */
    s_hook[1] = (u32)&s_hook_stack[256 - 4];
    bios_HookEntryInt(s_hook);
}

static volatile u32 s_taken;
static u32 vblank_taker(void) {
    if (!(I_STAT & I_MASK & 1u)) return 0;
    I_STAT = ~1u;
    ++s_taken;
    bios_ReturnFromException();
}
static bios_int_entry s_taker = {0, 0, vblank_taker, 0};

static volatile u32 s_patched_calls;
static u32 patched(u32 a) {
    ++s_patched_calls;
    return a * 3;
}

int main(void) {
    const u32 vblank = open_vblank_event();

    bios_EnterCriticalSection();
    bios_ChangeClearRCnt(3, 0);
    install_hook();
    bios_ExitCriticalSection();
    while (s_hooked < 3) {
    }
    const u32 events = bios_TestEvent(vblank);
    bios_EnterCriticalSection();
    const u32 default_exit = bios_ResetEntryInt();
    bios_ChangeClearRCnt(3, 1);
    bios_ExitCriticalSection();
    const u32 hooked = s_hooked;
    wait_frames(vblank, 3);
    bios_printf("exceptions: %u interrupts left through the hook, the vertical-blank event came: %u\n", hooked, events);
    bios_printf("exceptions: default exit at %s, later interrupts bypass the hook: %s\n",
                default_exit ? "a buffer of the kernel" : "0", s_hooked == hooked ? "yes" : "no");

    bios_SysEnqIntRP(0, &s_taker);
    while (s_taken < 3) {
    }
    bios_SysDeqIntRP(0, &s_taker);
    bios_printf("exceptions: an entry left through ReturnFromException %u times, the event meanwhile: %u\n", s_taken,
                bios_TestEvent(vblank));

    u32 *b = bios_GetB0Table(), *c = bios_GetC0Table();
    const u32 vector = (*(volatile u32 *)0x80000080u << 16) + (u32)(s32)(s16)(*(volatile u32 *)0x80000084u);
    bios_printf("exceptions: C0h:06h is the handler the vector leads to: %s\n",
                (c[6] & 0x1FFFFFFFu) == (vector & 0x1FFFFFFFu) ? "yes" : "no");
    /* B0h:5Ch (_card_status) lent to a function of ours, then given back. */
    const u32 old = b[0x5C];
    b[0x5C] = (u32)patched;
    const u32 r = bios_call_raw(0xB0, 0x5C, 14, 0);
    b[0x5C] = old;
    bios_printf("exceptions: a patched B0h entry answered %u in %u call\n", r, s_patched_calls);

    const u32 sys = bios_OpenEvent(CLASS_EXCEPTION, SPEC_SYSCALL, MODE_MARK, 0);
    bios_EnableEvent(sys);
    bios_syscall(0, 0);
    const u32 after_0 = bios_TestEvent(sys);
    bios_syscall(9, 0);
    const u32 after_9 = bios_TestEvent(sys);
    bios_CloseEvent(sys);
    bios_printf("exceptions: system call 0 gives event %u, system call 9 gives event %u\n", after_0, after_9);

    const u32 first = bios_EnterCriticalSection(), second = bios_EnterCriticalSection();
    bios_ExitCriticalSection();
    const u32 third = bios_EnterCriticalSection();
    bios_ExitCriticalSection();
    bios_printf("exceptions: EnterCriticalSection %u %u, after ExitCriticalSection %u\n", first, second, third);
    bios_CloseEvent(vblank);
    bios_puts("exceptions: done");
    return 0;
}
