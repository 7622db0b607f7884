# QuillBIOS reset entry and boot-time exception vector (ROM, KSEG1).
#
# Reset: a stack, then rom_boot (rom_boot.c) copies the kernel and the shell, writes the RAM
# vectors, runs the shell and loads the program (from the disc, else the embedded EXE). The
# program is entered with the sp and gp rom_boot left at 16($sp) and 20($sp) and ra = 0, so its
# final return ends the run at address 0; without one the reset path itself returns to 0.
    .section .text.reset, "ax"
    .set noreorder
    .globl _reset
    .type _reset, @function
_reset:
    lui     $sp, 0x801F
    ori     $sp, $sp, 0xFEE0        # 0x801FFF00 less the argument area and two result words
    jal     rom_boot
    addiu   $a0, $sp, 16
    beqz    $v0, 1f
    nop
    move    $s0, $v0
    lw      $gp, 20($sp)
    lw      $sp, 16($sp)
    move    $ra, $zero
    jr      $s0
    nop
1:  jr      $zero
    nop
    .set reorder
    .size _reset, . - _reset

# While BEV is set only system calls arrive here (interrupts are still off): return to the
# instruction after the SYSCALL, or to EPC for anything else.
    .section .text.bev, "ax"
    .set noreorder
    .globl _bev
    .type _bev, @function
_bev:
    mfc0    $k1, $14
    mfc0    $k0, $13
    nop
    andi    $k0, $k0, 0x7C
    xori    $k0, $k0, 0x20
    bnez    $k0, 1f
    nop
    addiu   $k1, $k1, 4
1:  jr      $k1
    rfe
    .set reorder
    .size _bev, . - _bev
