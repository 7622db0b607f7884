# Entry of a guest test program: keep the caller's ra, clear the BSS, run main, return.
    .section .text.start, "ax"
    .set noreorder
    .globl _start
    .type _start, @function
_start:
    move    $s7, $ra
    bnez    $sp, 0f             # a loader that set no stack leaves sp 0
    nop
    lui     $sp, 0x801F
    ori     $sp, $sp, 0xFF00
0:
    lui     $t0, %hi(__bss_start)
    addiu   $t0, $t0, %lo(__bss_start)
    lui     $t1, %hi(__bss_end)
    addiu   $t1, $t1, %lo(__bss_end)
1:  beq     $t0, $t1, 2f
    nop
    sw      $zero, 0($t0)
    b       1b
    addiu   $t0, $t0, 4
2:  jal     main
    nop
    move    $ra, $s7
    jr      $ra
    nop
    .set reorder
    .size _start, . - _start
