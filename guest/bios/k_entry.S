# QuillBIOS kernel entry points and register-level helpers (run in low RAM, copied from ROM at
# boot).
#
# k_exc_entry      the exception handler the RAM vector at 0x80 leads to (C0h:06h): the
#                  interrupted context into the current TCB, the exception stack, the walk of
#                  the priority chains (k_exception), then the exit hook
# k_return_from_exception  B0h:17h: the current TCB's context back, then RFE to its EPC
# k_restore_context  continues at a jump buffer (ra, sp, fp, s0-s7, gp) with v0 = 1, as
#                  longjmp does: the custom exit from exceptions
# k_a0/b0/c0_entry the three call vectors: t1 selects the table entry
# k_*_unknown      what a table entry the kernel does not provide leads to
# k_version        a function with a patch slot the kernel rewrites at boot
    .set noat
    .text

# TCB offsets: register n at 8 + 4n, then EPC, HI, LO, SR, Cause.
#define TCB_EPC 0x88
#define TCB_HI 0x8C
#define TCB_LO 0x90
#define TCB_SR 0x94
#define TCB_CAUSE 0x98
#define EXC_STACK_TOP (k_exc_stack + 0x1000 - 16)

    .set noreorder
    .globl k_exc_entry
    .type k_exc_entry, @function
k_exc_entry:
    lui     $k0, %hi(k_pcb)
    lw      $k0, %lo(k_pcb)($k0)
    nop
    sw      $1, 0x0C($k0)
    sw      $2, 0x10($k0)
    sw      $3, 0x14($k0)
    sw      $4, 0x18($k0)
    sw      $5, 0x1C($k0)
    sw      $6, 0x20($k0)
    sw      $7, 0x24($k0)
    sw      $8, 0x28($k0)
    sw      $9, 0x2C($k0)
    sw      $10, 0x30($k0)
    sw      $11, 0x34($k0)
    sw      $12, 0x38($k0)
    sw      $13, 0x3C($k0)
    sw      $14, 0x40($k0)
    sw      $15, 0x44($k0)
    sw      $16, 0x48($k0)
    sw      $17, 0x4C($k0)
    sw      $18, 0x50($k0)
    sw      $19, 0x54($k0)
    sw      $20, 0x58($k0)
    sw      $21, 0x5C($k0)
    sw      $22, 0x60($k0)
    sw      $23, 0x64($k0)
    sw      $24, 0x68($k0)
    sw      $25, 0x6C($k0)
    sw      $27, 0x74($k0)
    sw      $28, 0x78($k0)
    sw      $29, 0x7C($k0)
    sw      $30, 0x80($k0)
    sw      $31, 0x84($k0)
    mfhi    $v0
    mflo    $v1
    sw      $v0, TCB_HI($k0)
    sw      $v1, TCB_LO($k0)
    mfc0    $v0, $12
    mfc0    $v1, $13
    sw      $v0, TCB_SR($k0)
    mfc0    $v0, $14
    sw      $v1, TCB_CAUSE($k0)
    sw      $v0, TCB_EPC($k0)
    lui     $sp, %hi(EXC_STACK_TOP)
    jal     k_exception
    addiu   $sp, $sp, %lo(EXC_STACK_TOP)
    # Every chain entry ran: the exit hook, the default one directly.
    lui     $a0, %hi(k_exit_hook)
    lw      $a0, %lo(k_exit_hook)($a0)
    lui     $t0, %hi(k_default_exit)
    addiu   $t0, $t0, %lo(k_default_exit)
    beq     $a0, $t0, 1f
    nop
    j       k_restore_context
    nop
1:  j       k_return_from_exception
    nop
    .size k_exc_entry, . - k_exc_entry

    .globl k_return_from_exception
    .type k_return_from_exception, @function
k_return_from_exception:
    lui     $k0, %hi(k_pcb)
    lw      $k0, %lo(k_pcb)($k0)
    nop
    lw      $v0, TCB_HI($k0)
    lw      $v1, TCB_LO($k0)
    nop
    mthi    $v0
    mtlo    $v1
    lw      $v0, TCB_SR($k0)
    nop
    mtc0    $v0, $12
    lw      $1, 0x0C($k0)
    lw      $2, 0x10($k0)
    lw      $3, 0x14($k0)
    lw      $4, 0x18($k0)
    lw      $5, 0x1C($k0)
    lw      $6, 0x20($k0)
    lw      $7, 0x24($k0)
    lw      $8, 0x28($k0)
    lw      $9, 0x2C($k0)
    lw      $10, 0x30($k0)
    lw      $11, 0x34($k0)
    lw      $12, 0x38($k0)
    lw      $13, 0x3C($k0)
    lw      $14, 0x40($k0)
    lw      $15, 0x44($k0)
    lw      $16, 0x48($k0)
    lw      $17, 0x4C($k0)
    lw      $18, 0x50($k0)
    lw      $19, 0x54($k0)
    lw      $20, 0x58($k0)
    lw      $21, 0x5C($k0)
    lw      $22, 0x60($k0)
    lw      $23, 0x64($k0)
    lw      $24, 0x68($k0)
    lw      $25, 0x6C($k0)
    lw      $27, 0x74($k0)
    lw      $28, 0x78($k0)
    lw      $29, 0x7C($k0)
    lw      $30, 0x80($k0)
    lw      $31, 0x84($k0)
    lw      $k0, TCB_EPC($k0)
    nop
    jr      $k0
    rfe
    .size k_return_from_exception, . - k_return_from_exception

    .globl k_restore_context
    .type k_restore_context, @function
k_restore_context:
    j       k_longjmp
    addiu   $a1, $zero, 1
    .size k_restore_context, . - k_restore_context

# The call vectors. The caller's t1 holds the function number; numbers past a table's end go
# to its unknown-function report as the table's empty entries do (t1 still holds the number).
    .globl k_a0_entry
    .type k_a0_entry, @function
k_a0_entry:
    sltiu   $t0, $t1, 0xC0
    beqz    $t0, k_a0_unknown
    sll     $t0, $t1, 2
    lui     $t2, %hi(k_a_table)
    addu    $t0, $t0, $t2
    lw      $t0, %lo(k_a_table)($t0)
    nop
    jr      $t0
    nop
    .size k_a0_entry, . - k_a0_entry

    .globl k_b0_entry
    .type k_b0_entry, @function
k_b0_entry:
    sltiu   $t0, $t1, 0x5E
    beqz    $t0, k_b0_unknown
    sll     $t0, $t1, 2
    lui     $t2, %hi(k_b_table)
    addu    $t0, $t0, $t2
    lw      $t0, %lo(k_b_table)($t0)
    nop
    jr      $t0
    nop
    .size k_b0_entry, . - k_b0_entry

    .globl k_c0_entry
    .type k_c0_entry, @function
k_c0_entry:
    sltiu   $t0, $t1, 0x1E
    beqz    $t0, k_c0_unknown
    sll     $t0, $t1, 2
    lui     $t2, %hi(k_c_table)
    addu    $t0, $t0, $t2
    lw      $t0, %lo(k_c_table)($t0)
    nop
    jr      $t0
    nop
    .size k_c0_entry, . - k_c0_entry

    .globl k_a0_unknown
    .type k_a0_unknown, @function
k_a0_unknown:
    move    $a1, $t1
    j       k_report_unknown
    addiu   $a0, $zero, 0xA0
    .size k_a0_unknown, . - k_a0_unknown

    .globl k_b0_unknown
    .type k_b0_unknown, @function
k_b0_unknown:
    move    $a1, $t1
    j       k_report_unknown
    addiu   $a0, $zero, 0xB0
    .size k_b0_unknown, . - k_b0_unknown

    .globl k_c0_unknown
    .type k_c0_unknown, @function
k_c0_unknown:
    move    $a1, $t1
    j       k_report_unknown
    addiu   $a0, $zero, 0xC0
    .size k_c0_unknown, . - k_c0_unknown

# ChangeThread by system call 3 (a1 = the target TCB). The switch keeps the caller's context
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

# setjmp (A0h:13h) and longjmp (A0h:14h) over the jump buffer ra, sp, fp, s0-s7, gp.
    .globl k_setjmp
    .type k_setjmp, @function
k_setjmp:
    sw      $ra, 0($a0)
    sw      $sp, 4($a0)
    sw      $fp, 8($a0)
    sw      $s0, 12($a0)
    sw      $s1, 16($a0)
    sw      $s2, 20($a0)
    sw      $s3, 24($a0)
    sw      $s4, 28($a0)
    sw      $s5, 32($a0)
    sw      $s6, 36($a0)
    sw      $s7, 40($a0)
    sw      $gp, 44($a0)
    jr      $ra
    move    $v0, $zero
    .size k_setjmp, . - k_setjmp

    .globl k_longjmp
    .type k_longjmp, @function
k_longjmp:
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
    move    $v0, $a1
    .size k_longjmp, . - k_longjmp

# Status register access, and the kernel's own critical sections (IEc off and back).
    .globl k_sr_get
    .type k_sr_get, @function
k_sr_get:
    mfc0    $v0, $12
    jr      $ra
    nop
    .size k_sr_get, . - k_sr_get

    .globl k_sr_set
    .type k_sr_set, @function
k_sr_set:
    mtc0    $a0, $12
    jr      $ra
    nop
    .size k_sr_set, . - k_sr_set

    .globl k_critical_enter
    .type k_critical_enter, @function
k_critical_enter:
    mfc0    $v0, $12
    addiu   $t0, $zero, -2
    and     $t0, $v0, $t0
    mtc0    $t0, $12
    jr      $ra
    nop
    .size k_critical_enter, . - k_critical_enter

    .globl k_critical_leave
    .type k_critical_leave, @function
k_critical_leave:
    mtc0    $a0, $12
    jr      $ra
    nop
    .size k_critical_leave, . - k_critical_leave

# Exec (A0h:43h): hdr is a program header from offset 0x10 on (pc0, gp0, text, data, BSS,
# stack; 0x28-0x3B keep the caller's ra, sp, fp, gp and s0). Clears the BSS, takes the stack
# when one is given, calls pc0 with a0, a1 = the second and third arguments, and when the
# program returns restores the caller and returns 1.
    .globl k_exec
    .type k_exec, @function
k_exec:
    sw      $ra, 0x28($a0)
    sw      $sp, 0x2C($a0)
    sw      $fp, 0x30($a0)
    sw      $gp, 0x34($a0)
    sw      $s0, 0x38($a0)
    move    $s0, $a0
    lw      $t0, 0x18($s0)
    lw      $t1, 0x1C($s0)
    nop
    srl     $t1, $t1, 2
1:  beqz    $t1, 2f
    nop
    sw      $zero, 0($t0)
    addiu   $t0, $t0, 4
    b       1b
    addiu   $t1, $t1, -1
2:  lw      $t0, 0x20($s0)
    lw      $t1, 0x24($s0)
    beqz    $t0, 3f
    addu    $t0, $t0, $t1
    move    $sp, $t0
    move    $fp, $t0
3:  lw      $gp, 0x04($s0)
    lw      $t0, 0x00($s0)
    move    $a0, $a1
    jalr    $t0
    move    $a1, $a2
    lw      $ra, 0x28($s0)
    lw      $sp, 0x2C($s0)
    lw      $fp, 0x30($s0)
    lw      $gp, 0x34($s0)
    lw      $s0, 0x38($s0)
    jr      $ra
    addiu   $v0, $zero, 1
    .size k_exec, . - k_exec

# GetConf (A0h:9Dh): the EvCB count, the TCB count and the stack top into the three words the
# arguments point at. Programs read the block's address from the first two instructions (the
# LUI and a load 8 bytes into the block), so they stay this way.
    .globl k_get_conf
    .type k_get_conf, @function
k_get_conf:
    lui     $t0, %hi(k_conf + 8)
    lw      $t1, %lo(k_conf + 8)($t0)
    lw      $t2, %lo(k_conf + 4)($t0)
    lw      $t3, %lo(k_conf)($t0)
    sw      $t1, 0($a2)
    sw      $t2, 0($a0)
    jr      $ra
    sw      $t3, 0($a1)
    .size k_get_conf, . - k_get_conf

# Leaves a program that must not come back: interrupts off, then a return to address 0, which
# ends a run.
    .globl k_halt
    .type k_halt, @function
k_halt:
    mtc0    $zero, $12
    jr      $zero
    nop
    .size k_halt, . - k_halt
    .set reorder

# The kernel's date (BCD): the low half comes from the patch slot, which k_init rewrites
# with the date of this build (the ROM copy holds 0). The link script puts it first in the
# kernel, at 0x500, so the slot (0x504-0x507) is the kernel's patch range.
    .section .text.kversion, "ax"
    .set noreorder
    .globl k_version
    .type k_version, @function
k_version:
    lui     $v0, 0x2025
    .globl k_version_slot
k_version_slot:
    ori     $v0, $v0, 0
    jr      $ra
    nop
    .size k_version, . - k_version

# Copies words from src up to dst_end: the boot path copies this function first (it lies at
# the kernel's start), then the rest of the kernel with it, from cached RAM rather than ROM.
    .globl k_copy_words
    .type k_copy_words, @function
k_copy_words:
    subu    $t4, $a2, $a0
    andi    $t4, $t4, 0xC
    beqz    $t4, 2f
    nop
1:  lw      $t0, 0($a1)             # single words up to a multiple of four from the end
    addiu   $a0, $a0, 4
    addiu   $a1, $a1, 4
    addiu   $t4, $t4, -4
    bnez    $t4, 1b
    sw      $t0, -4($a0)
2:  beq     $a0, $a2, 4f
    nop
3:  lw      $t0, 0($a1)             # then four at a time
    lw      $t1, 4($a1)
    lw      $t2, 8($a1)
    lw      $t3, 12($a1)
    addiu   $a1, $a1, 16
    sw      $t0, 0($a0)
    sw      $t1, 4($a0)
    sw      $t2, 8($a0)
    addiu   $a0, $a0, 16
    bne     $a0, $a2, 3b
    sw      $t3, -4($a0)
4:  jr      $ra
    nop
    .size k_copy_words, . - k_copy_words
    .globl __kernel_boot_end
__kernel_boot_end:
    .set reorder
