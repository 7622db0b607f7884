/* The demo program QuillBIOS boots from its ROM: it exercises the kernel through the A0h, B0h
 * and C0h tables, events delivered by the vertical-blank interrupt and by DeliverEvent,
 * critical sections, a second thread entered and left with ChangeThread, a system call the
 * kernel turns into an event, and interrupts leaving through the custom exit; it prints what
 * it sees on the TTY and leaves every result in the result block. */
#include "../quillbios_layout.h"

#include "kernel_calls.h"

typedef unsigned int u32;

#define R ((volatile u32 *)QB_RESULT_ADDR)
#define MAIN_THREAD (QB_THREAD_HANDLE | 0u)
#define SOFT_CLASS 0xF3000010u
#define CLASS_EXCEPTION 0xF0000010u
#define SPEC_SYSCALL 0x4000u

static volatile u32 handler_calls;
static volatile u32 thread_steps;
static volatile u32 soft_calls;
static volatile u32 vblanks;

static void vblank_handler(void) { ++handler_calls; }
static void count_vblank(void) { ++vblanks; }
static void soft_handler(void) { soft_calls += 1; }

/* The custom exit from exceptions: the hook runs inside the interrupt on its own stack, after
 * every chain entry ran, which the kernel's vertical-blank handler lets happen while it leaves
 * the interrupt's acknowledge to others (ChangeClearRCnt 0): the hook acknowledges it. */
static bios_jmp_buf exit_context;
static u32 exit_stack[128];
static volatile u32 exit_calls;

static void exit_hook(void) {
    *(volatile u32 *)0xBF801070u = ~1u;
    if (++exit_calls == 2) {
        bios_ResetEntryInt();
        bios_ChangeClearRCnt(3, 1);
    }
    bios_ReturnFromException();
}

static void second_thread(void) {
    thread_steps += 1;
    bios_ChangeTh(MAIN_THREAD);
    thread_steps += 10;
    /* Returning ends this thread's code: the kernel's scheduler goes back to the thread
     * that switched here. */
}

int main(void) {
    for (u32 i = 0; i < QB_RESULT_WORDS; ++i) R[i] = 0;
    char buf[32];

    const u32 date = bios_GetSystemInfo(0);
    bios_printf("QuillBIOS demo: kernel %X, %d%c%s\n", date, -42, '!', "ok");
    R[1] = bios_GetSystemInfo(0);

    /* Strings and memory through the A0 table. */
    bios_strcpy(buf, "quill");
    bios_strcat(buf, "mere");
    R[2] = bios_strlen(buf);
    R[3] = (u32)(bios_strcmp(buf, "quillmere") == 0) | ((u32)(bios_strcmp(buf, "quillmerf") < 0) << 1);
    R[4] = (u32)bios_strchr(buf, 'm') - (u32)buf;
    R[5] = (u32)bios_toupper('q');
    bios_memset(buf, 0x5A, 8);
    bios_memcpy(buf + 8, buf, 8);
    R[6] = (u32)(bios_memcmp(buf, buf + 8, 8) == 0 && buf[15] == 0x5A);

    /* Events on the vertical-blank interrupt: one marked, two calling a handler (one counts). */
    const u32 counter = bios_OpenEvent(QB_CLASS_RCNT(3), QB_SPEC_INTERRUPT, 0x1000, count_vblank);
    const u32 mark = bios_OpenEvent(QB_CLASS_RCNT(3), QB_SPEC_INTERRUPT, 0x2000, 0);
    const u32 call = bios_OpenEvent(QB_CLASS_RCNT(3), QB_SPEC_INTERRUPT, 0x1000, vblank_handler);
    R[7] = mark;
    bios_EnableEvent(counter);
    bios_EnableEvent(mark);
    bios_EnableEvent(call);
    const u32 vb0 = vblanks;
    R[8] = bios_WaitEvent(mark);
    R[9] = bios_WaitEvent(mark);
    R[10] = vblanks - vb0 >= 2;
    R[11] = handler_calls >= 2;
    R[12] = bios_TestEvent(mark); /* consumed by the wait */
    bios_CloseEvent(call);
    bios_CloseEvent(mark);

    /* A software event. */
    const u32 soft = bios_OpenEvent(SOFT_CLASS, 5, 0x2000, 0);
    bios_EnableEvent(soft);
    bios_DeliverEvent(SOFT_CLASS, 6); /* other spec: no effect */
    R[13] = bios_TestEvent(soft);
    bios_DeliverEvent(SOFT_CLASS, 5);
    R[14] = bios_TestEvent(soft) | (bios_TestEvent(soft) << 1);
    const u32 soft_call = bios_OpenEvent(SOFT_CLASS, 5, 0x1000, soft_handler);
    bios_EnableEvent(soft_call);
    bios_DeliverEvent(SOFT_CLASS, 5);
    R[22] = soft_calls;
    bios_CloseEvent(soft_call);
    bios_CloseEvent(soft);

    /* Critical sections. */
    const u32 was = bios_EnterCriticalSection();
    const u32 again = bios_EnterCriticalSection();
    bios_ExitCriticalSection();
    R[15] = was | (again << 1);

    /* A second thread: in, back, in again until its code ends, then back here. */
    const u32 t = bios_OpenTh(second_thread, 0x801E0000u, 0);
    R[16] = t;
    bios_ChangeTh(t);
    R[17] = thread_steps;
    bios_ChangeTh(t);
    R[18] = thread_steps;
    R[19] = bios_CloseTh(t);

    /* A system call the kernel handles itself: an event of the exception class. */
    const u32 sys = bios_OpenEvent(CLASS_EXCEPTION, SPEC_SYSCALL, 0x2000, 0);
    bios_EnableEvent(sys);
    bios_syscall(0x51, 0);
    R[20] = bios_TestEvent(sys);
    R[21] = bios_TestEvent(sys);
    bios_CloseEvent(sys);

    /* Two interrupts leave through the custom exit, then the default exit is back. */
    exit_context[0] = (u32)exit_hook;
    exit_context[1] = (u32)&exit_stack[128 - 4];
    __asm__ volatile("move %0, $gp" : "=r"(exit_context[11]));
    const u32 vb1 = vblanks;
    bios_ChangeClearRCnt(3, 0);
    bios_HookEntryInt(exit_context);
    while (exit_calls < 2) {
    }
    while (vblanks - vb1 < 4) {
    }
    R[23] = exit_calls;
    bios_CloseEvent(counter);

    bios_printf("QuillBIOS demo: events %u, threads %u, syscalls %u\n", R[8] + R[9], R[18], R[20]);
    bios_puts("QuillBIOS demo: done");
    R[0] = QB_RESULT_MAGIC;
    bios_EnterCriticalSection(); /* nothing may interrupt the final return */
    return 0;
}
