/* QuillBIOS kernel: set-up of the kernel tables, the exception handler's C part (interrupts
 * delivered as events, generic system calls), the A0/B0/C0 call tables, events, threads, TTY
 * output, and memory and string functions; the pad service is in k_pad.c. It runs from low
 * RAM and calls nothing in ROM. */
#include <stdarg.h>

#include "quillbios_layout.h"

typedef unsigned int u32;
typedef unsigned char u8;

#define KSEG0(p) ((u32)(p) | 0x80000000u)
#define KWORD(a) (*(volatile u32 *)(a))
#define I_STAT (*(volatile u32 *)0xBF801070u)
#define I_MASK (*(volatile u32 *)0xBF801074u)

/* An event control block as the kernel tables publish it (28 bytes). */
typedef struct {
    u32 cls, status, spec, mode, handler, reserved[2];
} EvCB;

enum { EV_FREE = 0, EV_DISABLED = 0x1000, EV_ENABLED = 0x2000, EV_ARRIVED = 0x4000 };
enum { EV_MODE_CALL = 0x1000, EV_MODE_MARK = 0x2000 };

/* A thread control block (192 bytes): status, then registers 1-31 from +0x0C, resume PC at
 * +0x88, HI, LO, the pushed SR and Cause. */
typedef struct {
    u32 status, unused;
    u32 reg[32]; /* reg[n] = register n; reg[0] is never used */
    u32 pc, hi, lo, sr, cause;
    u32 pad[9];
} TCB;

enum { TCB_FREE = 0x1000, TCB_USED = 0x4000 };
enum { EVENTS = 16, THREADS = 4 };

/* Zeroed by k_init (the kernel's uninitialised data is not part of the image). */
EvCB k_events[EVENTS];
TCB k_threads[THREADS];
/* The table sizes in use: the capacities, or less when a disc's SYSTEM.CNF asks for less. */
u32 k_event_count;
u32 k_thread_count;
u32 k_thread_header[2];
u32 k_exc_regs[36];
/* Where the interrupted code resumes, and the custom exit context an interrupt leaves through
 * instead (0: none; set for interrupts only, from k_custom_exit). */
u32 k_exc_resume;
u32 k_exit_context;
u32 k_custom_exit;
u32 k_exc_stack[256];
u32 k_callno;
u32 k_vblanks;
u32 k_rcnt_irqs;
u32 k_syscalls;
u32 k_last_syscall;

extern u32 __kbss_start[], __kbss_end[];
extern u32 k_version_slot[];
extern void k_call_event_handler(u32 fn);
extern void k_sys_change_thread(u32 tcb);
extern u32 k_version(void);
extern u32 k_init_pad(u8 *buf1, u32 size1, u8 *buf2, u32 size2);
extern u32 k_start_pad(void);
extern u32 k_stop_pad(void);
extern u32 k_outdated_pad_init_and_start(u32 type, u32 *dest);
extern u32 k_outdated_pad_get_buttons(void);
extern void k_pad_vblank(void);
extern u32 k_pad_on;

/* ------------------------------------------------------------------------------------------
 * Memory and strings */

void *k_memcpy(void *dst, const void *src, u32 n) {
    u8 *d = dst;
    const u8 *s = src;
    while (n--) *d++ = *s++;
    return dst;
}

void *k_memset(void *dst, u32 c, u32 n) {
    volatile u8 *d = dst;
    while (n--) *d++ = (u8)c;
    return dst;
}

void *k_memmove(void *dst, const void *src, u32 n) {
    u8 *d = dst;
    const u8 *s = src;
    if (d < s) {
        while (n--) *d++ = *s++;
    } else {
        while (n--) d[n] = s[n];
    }
    return dst;
}

int k_memcmp(const void *a, const void *b, u32 n) {
    const u8 *x = a, *y = b;
    for (; n; --n, ++x, ++y)
        if (*x != *y) return *x < *y ? -1 : 1;
    return 0;
}

u32 k_strlen(const char *s) {
    u32 n = 0;
    while (s[n]) ++n;
    return n;
}

int k_strcmp(const char *a, const char *b) {
    while (*a && *a == *b) ++a, ++b;
    return (int)(u8)*a - (int)(u8)*b;
}

int k_strncmp(const char *a, const char *b, u32 n) {
    for (; n; --n, ++a, ++b) {
        if (*a != *b) return (int)(u8)*a - (int)(u8)*b;
        if (!*a) return 0;
    }
    return 0;
}

char *k_strcpy(char *d, const char *s) {
    char *r = d;
    while ((*d++ = *s++) != 0) {
    }
    return r;
}

char *k_strcat(char *d, const char *s) {
    k_strcpy(d + k_strlen(d), s);
    return d;
}

char *k_strchr(const char *s, int c) {
    for (;; ++s) {
        if (*s == (char)c) return (char *)s;
        if (!*s) return 0;
    }
}

int k_toupper(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

/* ------------------------------------------------------------------------------------------
 * TTY: every byte goes to the expansion port and into the text buffer. */

int k_putchar(int c) {
    *(volatile u8 *)QB_TTY_PORT = (u8)c;
    volatile u32 *count = (volatile u32 *)QB_TTY_COUNT_ADDR;
    const u32 n = *count;
    if (n < QB_TTY_CAPACITY) *(volatile u8 *)(QB_TTY_TEXT_ADDR + n) = (u8)c;
    *count = n + 1;
    return (u8)c;
}

void k_puts(const char *s) {
    while (*s) k_putchar(*s++);
    k_putchar('\n');
}

static void put_unsigned(u32 v, u32 base, int upper, int width, int zero) {
    char buf[12];
    int n = 0;
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
        buf[n++] = digits[v % base];
        v /= base;
    } while (v && n < 12);
    for (; width > n; --width) k_putchar(zero ? '0' : ' ');
    while (n) k_putchar(buf[--n]);
}

/* printf with %d %i %u %x %X %c %s %%, optional '0' flag and width. */
int k_printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const u32 before = KWORD(QB_TTY_COUNT_ADDR);
    for (; *fmt; ++fmt) {
        if (*fmt != '%') {
            k_putchar(*fmt);
            continue;
        }
        ++fmt;
        int zero = 0, width = 0;
        if (*fmt == '0') zero = 1, ++fmt;
        while (*fmt >= '0' && *fmt <= '9') width = width * 10 + (*fmt++ - '0');
        switch (*fmt) {
        case 'd':
        case 'i': {
            const int v = va_arg(ap, int);
            if (v < 0) {
                k_putchar('-');
                put_unsigned(0u - (u32)v, 10, 0, width > 0 ? width - 1 : 0, zero);
            } else {
                put_unsigned((u32)v, 10, 0, width, zero);
            }
            break;
        }
        case 'u': put_unsigned(va_arg(ap, u32), 10, 0, width, zero); break;
        case 'x': put_unsigned(va_arg(ap, u32), 16, 0, width, zero); break;
        case 'X': put_unsigned(va_arg(ap, u32), 16, 1, width, zero); break;
        case 'c': k_putchar(va_arg(ap, int)); break;
        case 's': {
            const char *s = va_arg(ap, const char *);
            while (*s) k_putchar(*s++);
            break;
        }
        case '%': k_putchar('%'); break;
        case 0: --fmt; break;
        default: k_putchar('%'); k_putchar(*fmt); break;
        }
    }
    va_end(ap);
    return (int)(KWORD(QB_TTY_COUNT_ADDR) - before);
}

/* ------------------------------------------------------------------------------------------
 * Events */

static EvCB *event_of(u32 handle) {
    const u32 i = handle & 0xFFFFu;
    return i < k_event_count ? &k_events[i] : 0;
}

u32 k_open_event(u32 cls, u32 spec, u32 mode, u32 handler) {
    for (u32 i = 0; i < k_event_count; ++i) {
        EvCB *e = &k_events[i];
        if (e->status != EV_FREE) continue;
        e->cls = cls;
        e->spec = spec;
        e->mode = mode;
        e->handler = handler;
        e->status = EV_DISABLED;
        return QB_EVENT_HANDLE | i;
    }
    return 0xFFFFFFFFu;
}

u32 k_close_event(u32 h) {
    EvCB *e = event_of(h);
    if (e) e->status = EV_FREE;
    return 1;
}

u32 k_enable_event(u32 h) {
    EvCB *e = event_of(h);
    if (e && e->status != EV_FREE) e->status = EV_ENABLED;
    return 1;
}

u32 k_disable_event(u32 h) {
    EvCB *e = event_of(h);
    if (e && e->status != EV_FREE) e->status = EV_DISABLED;
    return 1;
}

u32 k_test_event(u32 h) {
    volatile EvCB *e = event_of(h);
    if (e && e->status == EV_ARRIVED) {
        e->status = EV_ENABLED;
        return 1;
    }
    return 0;
}

/* Waits until the event has arrived (interrupts deliver it meanwhile); 0 for an event that is
 * not enabled, which could never arrive. */
u32 k_wait_event(u32 h) {
    volatile EvCB *e = event_of(h);
    if (!e) return 0;
    for (;;) {
        const u32 s = e->status;
        if (s == EV_ARRIVED) break;
        if (s != EV_ENABLED) return 0;
    }
    e->status = EV_ENABLED;
    return 1;
}

u32 k_deliver_event(u32 cls, u32 spec) {
    for (u32 i = 0; i < k_event_count; ++i) {
        volatile EvCB *e = &k_events[i];
        if (e->status != EV_ENABLED || e->cls != cls || e->spec != spec) continue;
        if (e->mode == EV_MODE_MARK) {
            e->status = EV_ARRIVED;
        } else if (e->mode == EV_MODE_CALL && e->handler != 0) {
            k_call_event_handler(e->handler);
        }
    }
    return 0;
}

/* ------------------------------------------------------------------------------------------
 * Threads */

static TCB *thread_of(u32 handle) {
    const u32 i = handle & 0xFFFFu;
    return i < k_thread_count ? &k_threads[i] : 0;
}

u32 k_open_thread(u32 pc, u32 sp, u32 gp) {
    for (u32 i = 1; i < k_thread_count; ++i) {
        TCB *t = &k_threads[i];
        if (t->status != TCB_FREE) continue;
        k_memset(t, 0, sizeof *t);
        t->reg[28] = gp;
        t->reg[29] = sp;
        t->reg[30] = sp;
        t->pc = pc;
        t->sr = 0x404u; /* IEc and IM2 once popped */
        t->status = TCB_USED;
        return QB_THREAD_HANDLE | i;
    }
    return 0xFFFFFFFFu;
}

u32 k_close_thread(u32 h) {
    TCB *t = thread_of(h);
    if (t && t != &k_threads[0]) t->status = TCB_FREE;
    return 1;
}

u32 k_change_thread(u32 h) {
    TCB *t = thread_of(h);
    if (!t || t->status != TCB_USED) return 0;
    k_sys_change_thread(KSEG0(t));
    return 1;
}

/* ------------------------------------------------------------------------------------------
 * Exceptions: interrupts become events; generic system calls are counted. Returns where the
 * interrupted code resumes. */

u32 k_exception(u32 cause, u32 epc, const u32 *frame) {
    const u32 code = (cause >> 2) & 0x1Fu;
    k_exit_context = code == 0 ? k_custom_exit : 0;
    if (code == 8) {
        ++k_syscalls;
        k_last_syscall = frame[4];
        return epc + 4;
    }
    if (code != 0) return epc + 4;
    const u32 pending = I_STAT & I_MASK;
    I_STAT = ~pending;
    if (pending & 1u) {
        ++k_vblanks;
        if (k_pad_on) k_pad_vblank();
        k_deliver_event(QB_CLASS_RCNT(3), QB_SPEC_INTERRUPT);
    }
    for (u32 n = 0; n < 3; ++n) {
        if (pending & (0x10u << n)) {
            ++k_rcnt_irqs;
            k_deliver_event(QB_CLASS_RCNT(n), QB_SPEC_INTERRUPT);
        }
    }
    return epc;
}

/* ------------------------------------------------------------------------------------------
 * Call tables: the function number was stored by the vector handler. */

u32 k_a0_call(u32 a0, u32 a1, u32 a2, u32 a3) {
    (void)a3;
    switch (k_callno) {
    case 0x13: return (u32)k_strchr((const char *)a0, (int)a1);
    case 0x15: return (u32)k_strcat((char *)a0, (const char *)a1);
    case 0x17: return (u32)k_strcmp((const char *)a0, (const char *)a1);
    case 0x18: return (u32)k_strncmp((const char *)a0, (const char *)a1, a2);
    case 0x19: return (u32)k_strcpy((char *)a0, (const char *)a1);
    case 0x1B: return k_strlen((const char *)a0);
    case 0x25: return (u32)k_toupper((int)a0);
    case 0x2A: return (u32)k_memcpy((void *)a0, (const void *)a1, a2);
    case 0x2B: return (u32)k_memset((void *)a0, a1, a2);
    case 0x2C: return (u32)k_memmove((void *)a0, (const void *)a1, a2);
    case 0x2D: return (u32)k_memcmp((const void *)a0, (const void *)a1, a2);
    case 0x3C: return (u32)k_putchar((int)a0);
    case 0x3E: k_puts((const char *)a0); return 0;
    default: return 0xFFFFFFFFu;
    }
}

u32 k_b0_call(u32 a0, u32 a1, u32 a2, u32 a3) {
    switch (k_callno) {
    case 0x07: return k_deliver_event(a0, a1);
    case 0x08: return k_open_event(a0, a1, a2, a3);
    case 0x09: return k_close_event(a0);
    case 0x0A: return k_wait_event(a0);
    case 0x0B: return k_test_event(a0);
    case 0x0C: return k_enable_event(a0);
    case 0x0D: return k_disable_event(a0);
    case 0x0E: return k_open_thread(a0, a1, a2);
    case 0x0F: return k_close_thread(a0);
    case 0x10: return k_change_thread(a0);
    case 0x12: return k_init_pad((u8 *)a0, a1, (u8 *)a2, a3);
    case 0x13: return k_start_pad();
    case 0x14: return k_stop_pad();
    case 0x15: return k_outdated_pad_init_and_start(a0, (u32 *)a1);
    case 0x16: return k_outdated_pad_get_buttons();
    case 0x18: k_custom_exit = 0; return 0;          /* SetDefaultExitFromException */
    case 0x19: k_custom_exit = a0; return 0;         /* SetCustomExitFromException */
    case 0x3D: return (u32)k_putchar((int)a0);
    case 0x3F: k_puts((const char *)a0); return 0;
    default: return 0xFFFFFFFFu;
    }
}

u32 k_c0_call(u32 a0, u32 a1, u32 a2, u32 a3) {
    (void)a0, (void)a1, (void)a2, (void)a3;
    switch (k_callno) {
    case 0x00: return k_version();
    case 0x01: return k_vblanks;
    case 0x02: return k_syscalls;
    case 0x03: return k_last_syscall;
    case 0x04: return k_rcnt_irqs;
    default: return 0xFFFFFFFFu;
    }
}

/* ------------------------------------------------------------------------------------------
 * Set-up, called once by the boot path while BEV is still set; then the table sizes a disc's
 * SYSTEM.CNF asks for (0: keep the capacity; more than the capacity: the capacity). */

static void publish_table_sizes(void) {
    KWORD(0x80000114u) = k_thread_count * sizeof(TCB);
    KWORD(0x80000124u) = k_event_count * sizeof(EvCB);
}

void k_set_conf(u32 events, u32 threads) {
    k_event_count = events != 0 && events < EVENTS ? events : EVENTS;
    k_thread_count = threads != 0 && threads < THREADS ? threads : THREADS;
    publish_table_sizes();
}

void k_init(void) {
    for (u32 *p = __kbss_start; p < __kbss_end; ++p) *p = 0;
    KWORD(QB_TTY_COUNT_ADDR) = 0;

    for (u32 i = 0; i < THREADS; ++i) k_threads[i].status = TCB_FREE;
    k_threads[0].status = TCB_USED;
    k_thread_header[0] = KSEG0(&k_threads[0]);
    KWORD(0x80000108u) = KSEG0(k_thread_header);
    KWORD(0x80000110u) = KSEG0(k_threads);
    KWORD(0x80000120u) = KSEG0(k_events);
    k_event_count = EVENTS;
    k_thread_count = THREADS;
    publish_table_sizes();

    /* The version slot: ORI v0, v0, version. */
    volatile u32 *slot = k_version_slot;
    *slot = (*slot & 0xFFFF0000u) | QB_KERNEL_VERSION;

    I_STAT = 0;
    I_MASK = 0x71u; /* vertical blank and the three root counters */
}

typedef char tcb_is_192_bytes[sizeof(TCB) == 192 ? 1 : -1];
typedef char evcb_is_28_bytes[sizeof(EvCB) == 28 ? 1 : -1];
