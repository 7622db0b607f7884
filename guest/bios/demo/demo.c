/* The demo program QuillBIOS boots from its ROM: it exercises the kernel through both call
 * vector forms (A0/C0 and B0), events delivered by the vertical-blank interrupt and by
 * DeliverEvent, critical sections, a second thread entered and left with ChangeThread, and a
 * system call the kernel handles, prints what it sees on the TTY and leaves every result in
 * the result block. */
#include "../quillbios_layout.h"

#include "bios_calls.h"

typedef unsigned int u32;

#define R ((volatile u32 *)QB_RESULT_ADDR)
#define MAIN_THREAD (QB_THREAD_HANDLE | 0u)
#define SOFT_CLASS 0xF0000010u

static volatile u32 handler_calls;
static volatile u32 thread_steps;

static volatile u32 soft_calls;

static void vblank_handler(void) { ++handler_calls; }
static void soft_handler(void) { soft_calls += 1; }

/* The custom exit from exceptions: the hook runs inside the interrupt on its own stack. */
static bios_u32 exit_context[12];
static bios_u32 exit_stack[128];
static volatile u32 exit_calls;

static void exit_hook(void) {
    if (++exit_calls == 2) bios_set_default_exit_from_exception();
    bios_return_from_exception();
}

static void second_thread(void) {
    thread_steps += 1;
    bios_change_thread(MAIN_THREAD);
    thread_steps += 10;
    /* Returning ends this thread's code: the kernel's scheduler goes back to the thread
     * that switched here. */
}

int main(void) {
    for (u32 i = 0; i < QB_RESULT_WORDS; ++i) R[i] = 0;
    char buf[32];

    bios_printf("QuillBIOS demo: kernel %X, %d%c%s\n", bios_kernel_version(), -42, '!', "ok");
    R[1] = bios_kernel_version();

    /* Strings and memory through the A0 table. */
    bios_strcpy(buf, "quill");
    bios_strcat(buf, "mere");
    R[2] = bios_strlen(buf);
    R[3] = (u32)(bios_strcmp(buf, "quillmere") == 0) | ((u32)(bios_strcmp(buf, "quillmerf") < 0) << 1);
    R[4] = bios_strchr(buf, 'm') - (u32)buf;
    R[5] = (u32)bios_toupper('q');
    bios_memset(buf, 0x5A, 8);
    bios_memcpy(buf + 8, buf, 8);
    R[6] = (u32)(bios_memcmp(buf, buf + 8, 8) == 0 && buf[15] == 0x5A);

    /* Events on the vertical-blank interrupt: one marked, one calling a handler. */
    const u32 mark = bios_open_event(QB_CLASS_RCNT(3), QB_SPEC_INTERRUPT, 0x2000, 0);
    const u32 call = bios_open_event(QB_CLASS_RCNT(3), QB_SPEC_INTERRUPT, 0x1000, vblank_handler);
    R[7] = mark;
    bios_enable_event(mark);
    bios_enable_event(call);
    const u32 vb0 = bios_vblank_count();
    R[8] = bios_wait_event(mark);
    R[9] = bios_wait_event(mark);
    R[10] = bios_vblank_count() - vb0 >= 2;
    R[11] = handler_calls >= 2;
    R[12] = bios_test_event(mark); /* consumed by the wait */
    bios_close_event(call);
    bios_close_event(mark);

    /* A software event. */
    const u32 soft = bios_open_event(SOFT_CLASS, 5, 0x2000, 0);
    bios_enable_event(soft);
    bios_deliver_event(SOFT_CLASS, 6); /* other spec: no effect */
    R[13] = bios_test_event(soft);
    bios_deliver_event(SOFT_CLASS, 5);
    R[14] = bios_test_event(soft) | (bios_test_event(soft) << 1);
    const u32 soft_call = bios_open_event(SOFT_CLASS, 5, 0x1000, soft_handler);
    bios_enable_event(soft_call);
    bios_deliver_event(SOFT_CLASS, 5);
    R[22] = soft_calls;
    bios_close_event(soft_call);
    bios_close_event(soft);

    /* Critical sections. */
    const u32 was = enter_critical();
    const u32 again = enter_critical();
    exit_critical();
    R[15] = was | (again << 1);

    /* A second thread: in, back, in again until its code ends, then back here. */
    const u32 t = bios_open_thread(second_thread, 0x801E0000u, 0);
    R[16] = t;
    bios_change_thread(t);
    R[17] = thread_steps;
    bios_change_thread(t);
    R[18] = thread_steps;
    R[19] = bios_close_thread(t);

    /* A system call the kernel handles itself. */
    const u32 calls = bios_syscall_count();
    kernel_syscall(0x51);
    R[20] = bios_syscall_count() - calls;
    R[21] = bios_last_syscall();

    /* Two interrupts leave through the custom exit, then the default exit is back. */
    exit_context[0] = (u32)exit_hook;
    exit_context[1] = (u32)&exit_stack[128 - 4];
    __asm__ volatile("move %0, $gp" : "=r"(exit_context[11]));
    const u32 vb1 = bios_vblank_count();
    bios_set_custom_exit_from_exception(exit_context);
    while (exit_calls < 2) {
    }
    while (bios_vblank_count() - vb1 < 4) {
    }
    R[23] = exit_calls;

    bios_printf("QuillBIOS demo: events %u, threads %u, syscalls %u\n", R[8] + R[9], R[18], R[20]);
    bios_puts("QuillBIOS demo: done");
    R[0] = QB_RESULT_MAGIC;
    enter_critical(); /* nothing may interrupt the final return */
    return 0;
}
