# Calls into the BIOS as a program makes them: a jump to the A0, B0 or C0 vector with the
# function number in t1, and the two critical-section system calls: the few the stand-in
# title links (guest/common/kernel_calls.S has them all, for the other programs).
    .set noreorder
    .text

#include "bios_call.inc"

    BIOS_CALL bios_strchr, 0xA0, 0x1E
    BIOS_CALL bios_strcat, 0xA0, 0x15
    BIOS_CALL bios_strcmp, 0xA0, 0x17
    BIOS_CALL bios_strcpy, 0xA0, 0x19
    BIOS_CALL bios_strlen, 0xA0, 0x1B
    BIOS_CALL bios_toupper, 0xA0, 0x25
    BIOS_CALL bios_memcpy, 0xA0, 0x2A
    BIOS_CALL bios_memset, 0xA0, 0x2B
    BIOS_CALL bios_memcmp, 0xA0, 0x2D
    BIOS_CALL bios_putchar, 0xA0, 0x3C
    BIOS_CALL bios_printf, 0xA0, 0x3F
    BIOS_CALL bios_deliver_event, 0xB0, 0x07
    BIOS_CALL bios_open_event, 0xB0, 0x08
    BIOS_CALL bios_close_event, 0xB0, 0x09
    BIOS_CALL bios_wait_event, 0xB0, 0x0A
    BIOS_CALL bios_test_event, 0xB0, 0x0B
    BIOS_CALL bios_enable_event, 0xB0, 0x0C
    BIOS_CALL bios_open_thread, 0xB0, 0x0E
    BIOS_CALL bios_close_thread, 0xB0, 0x0F
    BIOS_CALL bios_change_thread, 0xB0, 0x10
    BIOS_CALL bios_init_pad, 0xB0, 0x12
    BIOS_CALL bios_start_pad, 0xB0, 0x13
    BIOS_CALL bios_stop_pad, 0xB0, 0x14
    BIOS_CALL bios_outdated_pad_init_and_start, 0xB0, 0x15
    BIOS_CALL bios_outdated_pad_get_buttons, 0xB0, 0x16
    BIOS_CALL bios_return_from_exception, 0xB0, 0x17
    BIOS_CALL bios_set_default_exit_from_exception, 0xB0, 0x18
    BIOS_CALL bios_set_custom_exit_from_exception, 0xB0, 0x19
    BIOS_CALL bios_puts, 0xB0, 0x3F
    BIOS_CALL bios_enqueue_rcnt_irqs, 0xC0, 0x00
    BIOS_CALL bios_enqueue_syscall_handler, 0xC0, 0x01
    BIOS_CALL bios_sys_enq_int_rp, 0xC0, 0x02
    BIOS_CALL bios_sys_deq_int_rp, 0xC0, 0x03

    .globl enter_critical
    .type enter_critical, @function
enter_critical:
    addiu   $a0, $zero, 1
    syscall
    jr      $ra
    nop
    .size enter_critical, . - enter_critical

    .globl exit_critical
    .type exit_critical, @function
exit_critical:
    addiu   $a0, $zero, 2
    syscall
    jr      $ra
    nop
    .size exit_critical, . - exit_critical

# A system call the kernel handles itself (function number in a0).
    .globl kernel_syscall
    .type kernel_syscall, @function
kernel_syscall:
    syscall
    jr      $ra
    nop
    .size kernel_syscall, . - kernel_syscall
