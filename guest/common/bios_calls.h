/* The BIOS calls of guest/common/bios_calls.S (the stand-in title's). */
#ifndef GUEST_BIOS_CALLS_H
#define GUEST_BIOS_CALLS_H

/* Gives C code typed entry points for kernel string, memory, event, thread, pad, interrupt and
   critical-section calls. Pointers and handles come back as plain words, so a caller casts the
   result of bios_strchr or bios_strcat before using it as a pointer. The handle from
   bios_open_event or bios_open_thread goes into the later calls on that event or thread.
   kernel_calls.h declares several of the same names with other return types, so one source file
   cannot include both. */
typedef unsigned int bios_u32;

bios_u32 bios_strchr(const char *s, int c);
bios_u32 bios_strcat(char *d, const char *s);
int bios_strcmp(const char *a, const char *b);
bios_u32 bios_strcpy(char *d, const char *s);
bios_u32 bios_strlen(const char *s);
int bios_toupper(int c);
bios_u32 bios_memcpy(void *d, const void *s, bios_u32 n);
bios_u32 bios_memset(void *d, int c, bios_u32 n);
int bios_memcmp(const void *a, const void *b, bios_u32 n);
int bios_putchar(int c);
int bios_printf(const char *fmt, ...);
bios_u32 bios_deliver_event(bios_u32 cls, bios_u32 spec);
/* An event opens disabled: bios_enable_event must follow before it can be delivered. */
bios_u32 bios_open_event(bios_u32 cls, bios_u32 spec, bios_u32 mode, void (*handler)(void));
bios_u32 bios_close_event(bios_u32 h);
bios_u32 bios_wait_event(bios_u32 h);
bios_u32 bios_test_event(bios_u32 h);
bios_u32 bios_enable_event(bios_u32 h);
bios_u32 bios_open_thread(void (*pc)(void), bios_u32 sp, bios_u32 gp);
bios_u32 bios_close_thread(bios_u32 h);
bios_u32 bios_change_thread(bios_u32 h);
bios_u32 bios_init_pad(void *buf1, bios_u32 size1, void *buf2, bios_u32 size2);
bios_u32 bios_start_pad(void);
bios_u32 bios_stop_pad(void);
bios_u32 bios_outdated_pad_init_and_start(bios_u32 type, bios_u32 *dest, bios_u32 unused1, bios_u32 unused2);
bios_u32 bios_outdated_pad_get_buttons(void);
void bios_return_from_exception(void);
void bios_set_default_exit_from_exception(void);
/* ctx: ra, sp, fp, s0-s7, gp (12 words), the context the kernel leaves interrupts through. */
void bios_set_custom_exit_from_exception(bios_u32 *ctx);
void bios_puts(const char *s);
bios_u32 bios_enqueue_rcnt_irqs(bios_u32 prio);
bios_u32 bios_enqueue_syscall_handler(bios_u32 prio);
bios_u32 bios_sys_enq_int_rp(bios_u32 prio, void *entry);
bios_u32 bios_sys_deq_int_rp(bios_u32 prio, void *entry);
bios_u32 enter_critical(void);
void exit_critical(void);
void kernel_syscall(bios_u32 number);

#endif
