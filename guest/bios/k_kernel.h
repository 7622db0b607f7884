/* QuillBIOS kernel: what its files share. The kernel runs from low RAM (copied from ROM at
 * boot), keeps its variables in the zeroed area below 0xDF80 and reaches the hardware through
 * KSEG1. Everything a program reaches goes through the A0h, B0h and C0h tables (k_tables.c)
 * or the exception vector (k_entry.S, k_exc.c). */
#ifndef QUILLBIOS_K_KERNEL_H
#define QUILLBIOS_K_KERNEL_H

#include "quillbios_layout.h"

/* The kernel, its tables and its stack must fit in low RAM below 0xDF80: its code is built
 * for size, and loops stay loops (a call of the ROM's memset could not reach it). */
#pragma GCC optimize("Os", "no-tree-loop-distribute-patterns")

typedef unsigned int u32;
typedef int s32;
typedef unsigned short u16;
typedef unsigned char u8;

#define KSEG0(p) ((u32)(p) | 0x80000000u)
#define KWORD(a) (*(volatile u32 *)(a))
#define IO32(a) (*(volatile u32 *)(0xBF800000u | (a)))
#define IO16(a) (*(volatile u16 *)(0xBF800000u | (a)))
#define I_STAT IO32(0x1070u)
#define I_MASK IO32(0x1074u)
#define GP0 IO32(0x1810u)
#define GP1 IO32(0x1814u)
#define DPCR IO32(0x10F0u)
#define DICR IO32(0x10F4u)

#define KERR 0xFFFFFFFFu

/* Kernel buffers whose contents are never read before they are written (the exception stack,
 * sector buffers): they lie outside the variables the boot clears. */
#define KBUF __attribute__((section(".kbuf")))

/* ------------------------------------------------------------------------------------------
 * Kernel objects in the layouts the kernel's tables publish. */

/* Event control block (28 bytes); handles are 0xF1000000 | index. */
typedef struct {
    u32 cls, status, spec, mode, handler, unused[2];
} EvCB;
enum { EV_FREE = 0, EV_DISABLED = 0x1000, EV_ENABLED = 0x2000, EV_ARRIVED = 0x4000 };
enum { EV_MODE_CALL = 0x1000, EV_MODE_MARK = 0x2000 };

/* Thread control block (192 bytes); handles are 0xFF000000 | index. */
typedef struct {
    u32 status, opened;
    u32 reg[32]; /* reg[n] = register n; reg[0] and reg[26] are not used */
    u32 epc, hi, lo, sr, cause;
    u32 unused[9];
} TCB;
enum { TCB_FREE = 0x1000, TCB_USED = 0x4000 };

/* An entry of an interrupt priority chain (16 bytes, owned by whoever queues it). */
typedef struct ChainEntry {
    struct ChainEntry *next;
    u32 (*second)(u32);
    u32 (*first)(void);
    u32 unused;
} ChainEntry;

/* A jump buffer as setjmp fills it: ra, sp, fp, s0-s7, gp. */
typedef struct {
    u32 ra, sp, fp, s[8], gp;
} JumpBuffer;

/* Capacities of the tables (SYSTEM.CNF may ask for fewer). */
enum { EVENT_CAPACITY = 32, THREAD_CAPACITY = 8, EVENTS_DEFAULT = 16, THREADS_DEFAULT = 4 };

/* Event classes and specs the kernel delivers. */
#define CLASS_HW(n) (0xF0000000u + (n))
#define CLASS_EXCEPTION 0xF0000010u
#define CLASS_CARD_LOW 0xF0000011u
#define CLASS_RCNT(n) (0xF2000000u + (n))
#define CLASS_CARD 0xF4000001u
enum {
    SPEC_COUNTER_ZERO = 0x0001, SPEC_INTERRUPT = 0x0002, SPEC_IO_END = 0x0004, SPEC_ACK = 0x0010,
    SPEC_COMPLETE = 0x0020, SPEC_DATA_END = 0x0080, SPEC_TIMEOUT = 0x0100, SPEC_GENERAL = 0x1000,
    SPEC_NEW_DEVICE = 0x2000, SPEC_SYSCALL = 0x4000, SPEC_ERROR = 0x8000, SPEC_PREVIOUS_WRITE_ERROR = 0x8001,
};

/* ------------------------------------------------------------------------------------------
 * Kernel state shared between files (k_init.c owns the tables). */

extern EvCB k_events[EVENT_CAPACITY];
extern TCB k_threads[THREAD_CAPACITY];
/* The configuration block GetConf reads: TCB count, EvCB count, stack top. */
extern u32 k_conf[4];
#define k_thread_count k_conf[0]
#define k_event_count k_conf[1]
extern u32 k_pcb;                 /* the process control block: the current TCB's address */
extern ChainEntry *k_chains[4][2]; /* the four priority chains' heads (second word 0) */
extern u32 k_a_table[0xC0];
extern u32 k_b_table[0x60];
extern u32 k_c_table[0x20];
extern u32 k_exc_stack[0x400];
extern u32 k_exit_hook;          /* the exit hook: k_default_exit or the one HookEntryInt gave */
extern JumpBuffer k_default_exit;

/* ------------------------------------------------------------------------------------------
 * Assembly (k_entry.S). */

void k_exc_entry(void);
void k_return_from_exception(void) __attribute__((noreturn));
void k_restore_context(const JumpBuffer *buf) __attribute__((noreturn));
void k_a0_entry(void);
void k_b0_entry(void);
void k_c0_entry(void);
void k_a0_unknown(void);
void k_b0_unknown(void);
void k_c0_unknown(void);
void k_call_event_handler(u32 fn);
void k_sys_change_thread(u32 tcb);
u32 k_version(void);
u32 k_setjmp(JumpBuffer *buf);
void k_longjmp(JumpBuffer *buf, u32 value) __attribute__((noreturn));
u32 k_sr_get(void);
void k_sr_set(u32 sr);
void k_halt(void) __attribute__((noreturn));
u32 k_critical_enter(void); /* interrupts off; returns the SR to put back */
void k_critical_leave(u32 sr);

/* ------------------------------------------------------------------------------------------
 * Kernel C functions other files call. */

/* k_libc.c */
void *k_memcpy(void *dst, const void *src, u32 n);
void *k_memset(void *dst, u32 c, u32 n);
int k_memcmp(const void *a, const void *b, u32 n);
u32 k_strlen(const char *s);
int k_strcmp(const char *a, const char *b);
int k_strncmp(const char *a, const char *b, u32 n);
char *k_strcpy(char *d, const char *s);
char *k_strncpy(char *d, const char *s, u32 n);
int k_toupper(int c);
void k_heap_setup(void);

/* k_tty.c */
int k_putchar(int c);
int k_puts(const char *s);
int k_printf(const char *fmt, ...);
void k_tty_write(const char *s, u32 n);
void k_system_error(u32 type, u32 code);
u32 k_report_unknown(u32 table, u32 number);

/* k_event.c */
u32 k_deliver_event(u32 cls, u32 spec);
u32 k_open_event(u32 cls, u32 spec, u32 mode, u32 handler);
u32 k_close_event(u32 h);
u32 k_test_event(u32 h);
u32 k_enable_event(u32 h);

/* k_exc.c */
u32 k_enqueue_int(u32 prio, ChainEntry *e);
u32 k_dequeue_int(u32 prio, ChainEntry *e);
u32 k_enqueue_timer_and_vblank(u32 prio);
u32 k_enqueue_syscall_handler(u32 prio);
u32 k_init_def_int(u32 prio);
extern u32 k_vblank_taken;

/* k_pad.c */
extern u32 k_pad_card_on; /* the pad and card handler is queued */
void k_pad_card_start(void);
extern u32 k_pad_on, k_clear_pad;

/* k_card.c */
void k_card_vblank(void);
void k_card_init_state(void);
u32 k_card_sector(u32 port, u32 write, u32 sector, u8 *buf); /* a CARD_* result */
u32 k_card_auto_format(void);
extern u32 k_card_on;
enum { CARD_OK = 0, CARD_NONE = 1, CARD_FAILED = 2, CARD_NEW = 3 };

/* k_file.c */
void k_files_init(void);
extern u32 k_errno;

/* k_cdfs.c */
u32 k_cd_ready(void);
void k_cd_mark_ready(void);
int k_cd_read_sectors(u32 lba, u32 count, void *dst);
u32 k_cd_lookup(const char *path, u32 *lba, u32 *size);

/* k_init.c */
void k_set_conf(u32 events, u32 threads);

#endif
