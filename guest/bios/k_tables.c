/* QuillBIOS call tables: what each A0h, B0h and C0h function number leads to, copied into the
 * tables at boot (the A table at 0x200, the B and C tables where GetB0Table and GetC0Table say).
 * Numbers without an entry lead to the unknown-function report (k_tty.c). The entries are
 * only addresses here, so every function is declared alike (and the kernel's header, which
 * declares them as they are, stays out). */
typedef unsigned int u32;

#define F(name) extern void name(void);
/* Each function stands here once, however many numbers lead to it: k_open serves A0h:00h and
   B0h:32h but has one line. A name must be listed before a table can use it, or the table does not
   compile; a misspelling made in both places shows up only when linking. k_return_zero must stay
   out, because this file defines it as returning u32 and a void declaration would conflict with
   that. The names are sorted for the reader alone. Every line but the last needs its backslash, as
   the first line without one ends the macro. */
#define ENTRIES \
    F(k_96_init) \
    F(k_96_remove) \
    F(k_abs) \
    F(k_adjust_a0_table) \
    F(k_alloc_kernel_memory) \
    F(k_atob) \
    F(k_atoi) \
    F(k_bcopy) \
    F(k_bsearch) \
    F(k_bzero) \
    F(k_calloc) \
    F(k_card_auto) \
    F(k_card_chan) \
    F(k_card_info) \
    F(k_card_load) \
    F(k_card_read) \
    F(k_card_status) \
    F(k_card_wait) \
    F(k_card_write) \
    F(k_card_write_test) \
    F(k_cd) \
    F(k_cd_async_get_status) \
    F(k_cd_async_read_sector) \
    F(k_cd_async_seekl) \
    F(k_cd_async_set_mode) \
    F(k_cd_get_lbn) \
    F(k_cd_get_status) \
    F(k_cd_read_sector) \
    F(k_change_clear_pad) \
    F(k_change_clear_rcnt) \
    F(k_change_thread) \
    F(k_close) \
    F(k_close_event) \
    F(k_close_thread) \
    F(k_deliver_event) \
    F(k_dequeue_int) \
    F(k_disable_event) \
    F(k_disable_timer_irq) \
    F(k_enable_event) \
    F(k_enable_timer_irq) \
    F(k_enqueue_int) \
    F(k_enqueue_syscall_handler) \
    F(k_enqueue_timer_and_vblank) \
    F(k_erase) \
    F(k_exc_entry) \
    F(k_exec) \
    F(k_exit) \
    F(k_firstfile) \
    F(k_format) \
    F(k_free) \
    F(k_free_event_slot) \
    F(k_free_kernel_memory) \
    F(k_free_thread_slot) \
    F(k_get_b0_table) \
    F(k_get_c0_table) \
    F(k_get_card_find_mode) \
    F(k_get_conf) \
    F(k_get_errno) \
    F(k_get_error) \
    F(k_get_system_info) \
    F(k_get_timer) \
    F(k_getc) \
    F(k_getchar) \
    F(k_gets) \
    F(k_gpu_abort_dma) \
    F(k_gpu_cw) \
    F(k_gpu_cwp) \
    F(k_gpu_dw) \
    F(k_gpu_send_dma) \
    F(k_gpu_send_list) \
    F(k_gpu_status) \
    F(k_gpu_sync) \
    F(k_hook_entry_int) \
    F(k_init_card) \
    F(k_init_def_int) \
    F(k_init_heap) \
    F(k_init_pad) \
    F(k_init_timer) \
    F(k_install_devices) \
    F(k_install_exception_handlers) \
    F(k_isatty) \
    F(k_load) \
    F(k_load_exec) \
    F(k_load_test) \
    F(k_longjmp) \
    F(k_lsearch) \
    F(k_lseek) \
    F(k_malloc) \
    F(k_memchr) \
    F(k_memcmp) \
    F(k_memcpy) \
    F(k_memmove) \
    F(k_memset) \
    F(k_new_card) \
    F(k_nextfile) \
    F(k_open) \
    F(k_open_event) \
    F(k_open_thread) \
    F(k_pad_dr) \
    F(k_pad_init) \
    F(k_print_devices) \
    F(k_printf) \
    F(k_putc) \
    F(k_putchar_tty) \
    F(k_puts) \
    F(k_qsort) \
    F(k_rand) \
    F(k_read) \
    F(k_realloc) \
    F(k_rename) \
    F(k_reset_entry_int) \
    F(k_restart_timer) \
    F(k_return_from_exception) \
    F(k_send_gp1) \
    F(k_set_card_find_mode) \
    F(k_set_conf_call) \
    F(k_set_irq_auto_ack) \
    F(k_set_mem) \
    F(k_setjmp) \
    F(k_srand) \
    F(k_start_card) \
    F(k_start_pad) \
    F(k_stop_card) \
    F(k_stop_pad) \
    F(k_strcat) \
    F(k_strchr) \
    F(k_strcmp) \
    F(k_strcpy) \
    F(k_strcspn) \
    F(k_strlen) \
    F(k_strncat) \
    F(k_strncmp) \
    F(k_strncpy) \
    F(k_strpbrk) \
    F(k_strrchr) \
    F(k_strspn) \
    F(k_strstr) \
    F(k_strtok) \
    F(k_strtol) \
    F(k_strtoul) \
    F(k_sys_init_memory) \
    F(k_system_error) \
    F(k_test_event) \
    F(k_todigit) \
    F(k_tolower) \
    F(k_toupper) \
    F(k_undelete) \
    F(k_undeliver_event) \
    F(k_wait_event) \
    F(k_write) \
    F(rom_flush_cache)
/* The list is expanded here, not where it is written, so F has to be defined at this point and the
   declarations have to come before the tables that take the addresses. F is dropped right after so
   that the short name cannot catch later code; expanding ENTRIES again would need a new F first. */
ENTRIES
#undef F

/* Entries documented as returning 0. */
u32 k_return_zero(void) { return 0; }

/* The index is the function number, and a number left out holds 0, the mark of having no function.
   That differs from naming k_return_zero: a call to 0x05 is reported on the TTY and gets -1, while
   0x55 quietly returns 0. The 0xC0 words take 0x300 bytes, so the copy at 0x200 ends at 0x500, and
   a longer table would run into whatever lies there. Numbers may share a function, as 0x0E and
   0x0F do with k_abs. If a number is given twice, C keeps the later entry, so check for an
   existing one before adding. */
const u32 k_a_init[0xC0] = {
    [0x00] = (u32)k_open,
    [0x01] = (u32)k_lseek,
    [0x02] = (u32)k_read,
    [0x03] = (u32)k_write,
    [0x04] = (u32)k_close,
    [0x06] = (u32)k_exit,
    [0x07] = (u32)k_isatty,
    [0x08] = (u32)k_getc,
    [0x09] = (u32)k_putc,
    [0x0A] = (u32)k_todigit,
    [0x0C] = (u32)k_strtoul,
    [0x0D] = (u32)k_strtol,
    [0x0E] = (u32)k_abs,
    [0x0F] = (u32)k_abs,
    [0x10] = (u32)k_atoi,
    [0x11] = (u32)k_atoi,
    [0x12] = (u32)k_atob,
    [0x13] = (u32)k_setjmp,
    [0x14] = (u32)k_longjmp,
    [0x15] = (u32)k_strcat,
    [0x16] = (u32)k_strncat,
    [0x17] = (u32)k_strcmp,
    [0x18] = (u32)k_strncmp,
    [0x19] = (u32)k_strcpy,
    [0x1A] = (u32)k_strncpy,
    [0x1B] = (u32)k_strlen,
    [0x1C] = (u32)k_strchr,
    [0x1D] = (u32)k_strrchr,
    [0x1E] = (u32)k_strchr,
    [0x1F] = (u32)k_strrchr,
    [0x20] = (u32)k_strpbrk,
    [0x21] = (u32)k_strspn,
    [0x22] = (u32)k_strcspn,
    [0x23] = (u32)k_strtok,
    [0x24] = (u32)k_strstr,
    [0x25] = (u32)k_toupper,
    [0x26] = (u32)k_tolower,
    [0x27] = (u32)k_bcopy,
    [0x28] = (u32)k_bzero,
    [0x29] = (u32)k_memcmp,
    [0x2A] = (u32)k_memcpy,
    [0x2B] = (u32)k_memset,
    [0x2C] = (u32)k_memmove,
    [0x2D] = (u32)k_memcmp,
    [0x2E] = (u32)k_memchr,
    [0x2F] = (u32)k_rand,
    [0x30] = (u32)k_srand,
    [0x31] = (u32)k_qsort,
    [0x33] = (u32)k_malloc,
    [0x34] = (u32)k_free,
    [0x35] = (u32)k_lsearch,
    [0x36] = (u32)k_bsearch,
    [0x37] = (u32)k_calloc,
    [0x38] = (u32)k_realloc,
    [0x39] = (u32)k_init_heap,
    [0x3A] = (u32)k_exit,
    [0x3B] = (u32)k_getchar,
    [0x3C] = (u32)k_putchar_tty,
    [0x3D] = (u32)k_gets,
    [0x3E] = (u32)k_puts,
    [0x3F] = (u32)k_printf,
    [0x41] = (u32)k_load_test,
    [0x42] = (u32)k_load,
    [0x43] = (u32)k_exec,
    [0x44] = (u32)rom_flush_cache,
    [0x46] = (u32)k_gpu_dw,
    [0x47] = (u32)k_gpu_send_dma,
    [0x48] = (u32)k_send_gp1,
    [0x49] = (u32)k_gpu_cw,
    [0x4A] = (u32)k_gpu_cwp,
    [0x4B] = (u32)k_gpu_send_list,
    [0x4C] = (u32)k_gpu_abort_dma,
    [0x4D] = (u32)k_gpu_status,
    [0x4E] = (u32)k_gpu_sync,
    [0x51] = (u32)k_load_exec,
    [0x54] = (u32)k_96_init,
    [0x55] = (u32)k_return_zero,
    [0x56] = (u32)k_96_remove,
    [0x57] = (u32)k_return_zero,
    [0x58] = (u32)k_return_zero,
    [0x59] = (u32)k_return_zero,
    [0x5A] = (u32)k_return_zero,
    [0x70] = (u32)k_return_zero,
    [0x71] = (u32)k_96_init,
    [0x72] = (u32)k_96_remove,
    [0x73] = (u32)k_return_zero,
    [0x74] = (u32)k_return_zero,
    [0x75] = (u32)k_return_zero,
    [0x76] = (u32)k_return_zero,
    [0x77] = (u32)k_return_zero,
    [0x78] = (u32)k_cd_async_seekl,
    [0x79] = (u32)k_return_zero,
    [0x7A] = (u32)k_return_zero,
    [0x7B] = (u32)k_return_zero,
    [0x7C] = (u32)k_cd_async_get_status,
    [0x7D] = (u32)k_return_zero,
    [0x7E] = (u32)k_cd_async_read_sector,
    [0x7F] = (u32)k_return_zero,
    [0x80] = (u32)k_return_zero,
    [0x81] = (u32)k_cd_async_set_mode,
    [0x82] = (u32)k_return_zero,
    [0x83] = (u32)k_return_zero,
    [0x84] = (u32)k_return_zero,
    [0x85] = (u32)k_return_zero,
    [0x86] = (u32)k_return_zero,
    [0x87] = (u32)k_return_zero,
    [0x88] = (u32)k_return_zero,
    [0x89] = (u32)k_return_zero,
    [0x8A] = (u32)k_return_zero,
    [0x8B] = (u32)k_return_zero,
    [0x8C] = (u32)k_return_zero,
    [0x8D] = (u32)k_return_zero,
    [0x8E] = (u32)k_return_zero,
    [0x8F] = (u32)k_return_zero,
    [0x9C] = (u32)k_set_conf_call,
    [0x9D] = (u32)k_get_conf,
    [0x9F] = (u32)k_set_mem,
    [0xA1] = (u32)k_system_error,
    [0xA2] = (u32)k_return_zero,
    [0xA3] = (u32)k_return_zero,
    [0xA4] = (u32)k_cd_get_lbn,
    [0xA5] = (u32)k_cd_read_sector,
    [0xA6] = (u32)k_cd_get_status,
    [0xAB] = (u32)k_card_info,
    [0xAC] = (u32)k_card_load,
    [0xAD] = (u32)k_card_auto,
    [0xAF] = (u32)k_card_write_test,
    [0xB0] = (u32)k_return_zero,
    [0xB1] = (u32)k_return_zero,
    [0xB3] = (u32)k_return_zero,
    [0xB4] = (u32)k_get_system_info,
};

/* The file calls repeat those of the A table 0x32 higher (A0h:00h to 04h are B0h:32h to 36h), so a
   changed function affects both. No number here leads to k_return_zero, so each gap is reported
   once: 0x59 sets bit 25 of word 2 in the B row of s_reported, and later calls get the error
   without a line. The pad numbers depend on order. 0x12 only sets the buffers and the polling
   flag, and 0x13 queues the handler that polls. 0x15 does both but passes null buffers, so those
   given to 0x12 are no longer filled. */
const u32 k_b_init[0x60] = {
    [0x00] = (u32)k_alloc_kernel_memory,
    [0x01] = (u32)k_free_kernel_memory,
    [0x02] = (u32)k_init_timer,
    [0x03] = (u32)k_get_timer,
    [0x04] = (u32)k_enable_timer_irq,
    [0x05] = (u32)k_disable_timer_irq,
    [0x06] = (u32)k_restart_timer,
    [0x07] = (u32)k_deliver_event,
    [0x08] = (u32)k_open_event,
    [0x09] = (u32)k_close_event,
    [0x0A] = (u32)k_wait_event,
    [0x0B] = (u32)k_test_event,
    [0x0C] = (u32)k_enable_event,
    [0x0D] = (u32)k_disable_event,
    [0x0E] = (u32)k_open_thread,
    [0x0F] = (u32)k_close_thread,
    [0x10] = (u32)k_change_thread,
    [0x12] = (u32)k_init_pad,
    [0x13] = (u32)k_start_pad,
    [0x14] = (u32)k_stop_pad,
    [0x15] = (u32)k_pad_init,
    [0x16] = (u32)k_pad_dr,
    [0x17] = (u32)k_return_from_exception,
    [0x18] = (u32)k_reset_entry_int,
    [0x19] = (u32)k_hook_entry_int,
    [0x20] = (u32)k_undeliver_event,
    [0x32] = (u32)k_open,
    [0x33] = (u32)k_lseek,
    [0x34] = (u32)k_read,
    [0x35] = (u32)k_write,
    [0x36] = (u32)k_close,
    [0x38] = (u32)k_exit,
    [0x39] = (u32)k_isatty,
    [0x3A] = (u32)k_getc,
    [0x3B] = (u32)k_putc,
    [0x3C] = (u32)k_getchar,
    [0x3D] = (u32)k_putchar_tty,
    [0x3E] = (u32)k_gets,
    [0x3F] = (u32)k_puts,
    [0x40] = (u32)k_cd,
    [0x41] = (u32)k_format,
    [0x42] = (u32)k_firstfile,
    [0x43] = (u32)k_nextfile,
    [0x44] = (u32)k_rename,
    [0x45] = (u32)k_erase,
    [0x46] = (u32)k_undelete,
    [0x49] = (u32)k_print_devices,
    [0x4A] = (u32)k_init_card,
    [0x4B] = (u32)k_start_card,
    [0x4C] = (u32)k_stop_card,
    [0x4E] = (u32)k_card_write,
    [0x4F] = (u32)k_card_read,
    [0x50] = (u32)k_new_card,
    [0x54] = (u32)k_get_errno,
    [0x55] = (u32)k_get_error,
    [0x56] = (u32)k_get_c0_table,
    [0x57] = (u32)k_get_b0_table,
    [0x58] = (u32)k_card_chan,
    [0x5B] = (u32)k_change_clear_pad,
    [0x5C] = (u32)k_card_status,
    [0x5D] = (u32)k_card_wait,
};

/* These are the kernel's own building blocks, and some are also used from inside it. 0x02 and 0x03
   are the same k_enqueue_int and k_dequeue_int with which k_pad.c adds and removes its handler, so
   a change to their arguments affects programs and kernel alike. 0x06 is the address that the boot
   path also writes into the exception vector at 0x80; it is an exception entry and not an ordinary
   function. The acknowledge switches are split between tables: k_change_clear_rcnt is 0x0A here,
   k_change_clear_pad is B0h:5Bh. */
const u32 k_c_init[0x20] = {
    [0x00] = (u32)k_enqueue_timer_and_vblank,
    [0x01] = (u32)k_enqueue_syscall_handler,
    [0x02] = (u32)k_enqueue_int,
    [0x03] = (u32)k_dequeue_int,
    [0x04] = (u32)k_free_event_slot,
    [0x05] = (u32)k_free_thread_slot,
    [0x06] = (u32)k_exc_entry,
    [0x07] = (u32)k_install_exception_handlers,
    [0x08] = (u32)k_sys_init_memory,
    [0x0A] = (u32)k_change_clear_rcnt,
    [0x0C] = (u32)k_init_def_int,
    [0x0D] = (u32)k_set_irq_auto_ack,
    [0x0E] = (u32)k_return_zero,
    [0x0F] = (u32)k_return_zero,
    [0x10] = (u32)k_return_zero,
    [0x11] = (u32)k_return_zero,
    [0x12] = (u32)k_install_devices,
    [0x13] = (u32)k_return_zero,
    [0x14] = (u32)k_return_zero,
    [0x1A] = (u32)k_set_card_find_mode,
    [0x1B] = (u32)k_return_zero,
    [0x1C] = (u32)k_adjust_a0_table,
    [0x1D] = (u32)k_get_card_find_mode,
};
