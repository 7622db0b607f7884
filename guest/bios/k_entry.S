# QuillBIOS kernel entry points (run in low RAM, copied from ROM at boot).
#
# k_exc_entry   the handler the RAM vector at 0x80 leads to: interrupts and system calls
# k_exc_leave   its way out: the interrupted context back, then RFE (also ReturnFromException)
# k_restore_context  continues at a saved callee context (the custom exit from exceptions)
# k_a0/b0/c0    the handlers of the three call vectors; t1 selects the function
# k_sys_*       the system-call stubs of the kernel's own thread and critical-section calls
# k_call_event_handler  DeliverEvent's call of an event handler (deliver_event_ret follows it)
# k_version     a function with a patch slot the kernel rewrites at boot
    .set noreorder
    .set noat
    .text

# Frame of the interrupted code, saved in k_exc_regs: word n = register n (k0/k1 and r0 not
# used), word 32 = HI, word 33 = LO.
    .globl k_exc_entry
    .type k_exc_entry, @function
k_exc_entry:
    lui     $k0, %hi(k_exc_regs)
    addiu   $k0, $k0, %lo(k_exc_regs)
    sw      $1, 4($k0)
    sw      $2, 8($k0)
    sw      $3, 12($k0)
    sw      $4, 16($k0)
    sw      $5, 20($k0)
    sw      $6, 24($k0)
    sw      $7, 28($k0)
    sw      $8, 32($k0)
    sw      $9, 36($k0)
    sw      $10, 40($k0)
    sw      $11, 44($k0)
    sw      $12, 48($k0)
    sw      $13, 52($k0)
    sw      $14, 56($k0)
    sw      $15, 60($k0)
    sw      $24, 96($k0)
    sw      $25, 100($k0)
    sw      $28, 112($k0)
    sw      $29, 116($k0)
    sw      $30, 120($k0)
    sw      $31, 124($k0)
    mfhi    $t0
    mflo    $t1
    sw      $t0, 128($k0)
    sw      $t1, 132($k0)
    lui     $sp, %hi(k_exc_stack + 1024)
    addiu   $sp, $sp, %lo(k_exc_stack + 1024)
    mfc0    $a0, $13
    mfc0    $a1, $14
    move    $a2, $k0
    jal     k_exception
    addiu   $sp, $sp, -16
    lui     $k0, %hi(k_exc_resume)
    sw      $v0, %lo(k_exc_resume)($k0)
    lui     $k0, %hi(k_exit_context)
    lw      $a0, %lo(k_exit_context)($k0)
    nop
    bne     $a0, $zero, 1f
    nop
    j       k_exc_leave
    nop
1:  j       k_restore_context
    nop
    .size k_exc_entry, . - k_exc_entry

# The interrupted context from k_exc_regs, then its resume address with RFE.
    .globl k_exc_leave
    .type k_exc_leave, @function
k_exc_leave:
    lui     $k0, %hi(k_exc_resume)
    lw      $k1, %lo(k_exc_resume)($k0)
    lui     $k0, %hi(k_exc_regs)
    addiu   $k0, $k0, %lo(k_exc_regs)
    lw      $t0, 128($k0)
    lw      $t1, 132($k0)
    nop
    mthi    $t0
    mtlo    $t1
    lw      $1, 4($k0)
    lw      $2, 8($k0)
    lw      $3, 12($k0)
    lw      $4, 16($k0)
    lw      $5, 20($k0)
    lw      $6, 24($k0)
    lw      $7, 28($k0)
    lw      $8, 32($k0)
    lw      $9, 36($k0)
    lw      $10, 40($k0)
    lw      $11, 44($k0)
    lw      $12, 48($k0)
    lw      $13, 52($k0)
    lw      $14, 56($k0)
    lw      $15, 60($k0)
    lw      $24, 96($k0)
    lw      $25, 100($k0)
    lw      $28, 112($k0)
    lw      $29, 116($k0)
    lw      $30, 120($k0)
    lw      $31, 124($k0)
    jr      $k1
    rfe
    .size k_exc_leave, . - k_exc_leave

# Continues at the callee context a0 points at (ra, sp, fp, s0-s7, gp, as SetJmp keeps them)
# with v0 = 1. Inside an exception the code there runs on as part of it, until it leaves by
# ReturnFromException.
    .globl k_restore_context
    .type k_restore_context, @function
k_restore_context:
    lw      $ra, 0($a0)
    lw      $sp, 4($a0)
    lw      $fp, 8($a0)
    lw      $s0, 12($a0)
    lw      $s1, 16($a0)
    lw      $s2, 20($a0)
    lw      $s3, 24($a0)
    lw      $s4, 28($a0)
    lw      $s5, 32($a0)
    lw      $s6, 36($a0)
    lw      $s7, 40($a0)
    lw      $gp, 44($a0)
    jr      $ra
    addiu   $v0, $zero, 1
    .size k_restore_context, . - k_restore_context

# Call vectors: printf keeps the caller's stack (its extra arguments live there), so it is
# entered directly, and ReturnFromException never returns; everything else goes to the C
# dispatcher of the table with the function number stored beside it.
    .globl k_a0_entry
    .type k_a0_entry, @function
k_a0_entry:
    addiu   $t2, $zero, 0x3F
    beq     $t1, $t2, 1f
    nop
    lui     $t0, %hi(k_callno)
    sw      $t1, %lo(k_callno)($t0)
    j       k_a0_call
    nop
1:  j       k_printf
    nop
    .size k_a0_entry, . - k_a0_entry

    .globl k_b0_entry
    .type k_b0_entry, @function
k_b0_entry:
    addiu   $t2, $zero, 0x17
    beq     $t1, $t2, 1f
    nop
    lui     $t0, %hi(k_callno)
    sw      $t1, %lo(k_callno)($t0)
    j       k_b0_call
    nop
1:  j       k_exc_leave         # ReturnFromException
    nop
    .size k_b0_entry, . - k_b0_entry

    .globl k_c0_entry
    .type k_c0_entry, @function
k_c0_entry:
    lui     $t0, %hi(k_callno)
    sw      $t1, %lo(k_callno)($t0)
    j       k_c0_call
    nop
    .size k_c0_entry, . - k_c0_entry

# ChangeThread by system call 3 (a1 = the target TCB). The switch saves the caller's context
# with its return address as the resume point.
    .globl k_sys_change_thread
    .type k_sys_change_thread, @function
k_sys_change_thread:
    move    $a1, $a0
    addiu   $a0, $zero, 3
    syscall
    jr      $ra
    nop
    .size k_sys_change_thread, . - k_sys_change_thread

# DeliverEvent's call of an event handler. deliver_event_ret is the return point after the
# call, the anchor through which the runtime can answer event calls natively.
    .globl k_call_event_handler
    .type k_call_event_handler, @function
k_call_event_handler:
    addiu   $sp, $sp, -24
    sw      $ra, 16($sp)
    jalr    $a0
    nop
    .globl deliver_event_ret
deliver_event_ret:
    lw      $ra, 16($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 24
    .size k_call_event_handler, . - k_call_event_handler

# The kernel version: the low half comes from the patch slot, which k_init rewrites with the
# version of this build (the ROM copy holds 0). The link script puts it first in the kernel,
# at 0x500, so the slot (0x504-0x507) is the kernel's patch range.
    .section .text.kversion, "ax"
    .globl k_version
    .type k_version, @function
k_version:
    lui     $v0, 0x5142
    .globl k_version_slot
k_version_slot:
    ori     $v0, $v0, 0
    jr      $ra
    nop
    .size k_version, . - k_version
