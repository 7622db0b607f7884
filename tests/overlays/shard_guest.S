# Guest code for the shard pipeline tests: one overlay window at 0x80180000 whose entry calls a
# leaf with arithmetic, a loop with branches, loads and stores of every width, MULT/DIV with
# MFHI/MFLO, a GTE command and two hash loops over RAM (one a loop of a single block of loads,
# stores and arithmetic; one whose load pointer moves between RAM and the scratchpad, so that
# every other pass leaves its fast body). Results land in s0-s7 and in the buffer at 0x80190000.
    .set noreorder
    .text
    .globl main_fn
main_fn:
    addiu $sp, $sp, -16
    sw    $ra, 0($sp)
    li    $a0, 1234
    jal   leaf
    li    $a1, -77
    move  $s0, $v0
    jal   loop
    li    $a0, 25
    move  $s1, $v0
    jal   mem
    nop
    move  $s2, $v0
    jal   muldiv
    li    $a0, -1000
    move  $s3, $v0
    jal   gte
    nop
    move  $s4, $v0
    jal   hash
    nop
    move  $s5, $v0
    lw    $ra, 0($sp)
    nop
    jr    $ra
    addiu $sp, $sp, 16

leaf:
    addu  $v0, $a0, $a1
    subu  $v1, $a0, $a1
    and   $t0, $a0, $a1
    or    $t1, $a0, $a1
    xor   $t2, $t0, $t1
    nor   $t3, $t2, $zero
    slt   $t4, $a1, $a0
    sltu  $t5, $a1, $a0
    sll   $t6, $a0, 3
    srl   $t7, $a1, 5
    sra   $t8, $a1, 2
    sllv  $t9, $a0, $t4
    lui   $s5, 0x1234
    ori   $s5, $s5, 0x5678
    slti  $s6, $a1, 5
    xori  $s7, $a0, 0xFF
    addu  $v0, $v0, $t3
    addu  $v0, $v0, $t6
    addu  $v0, $v0, $t7
    addu  $v0, $v0, $t8
    jr    $ra
    addu  $v0, $v0, $t9

loop:
    move  $v0, $zero
    move  $t0, $zero
1:  addiu $t0, $t0, 1
    andi  $t1, $t0, 1
    beq   $t1, $zero, 2f
    nop
    addu  $v0, $v0, $t0
2:  slti  $t2, $t0, 10
    bgtz  $t2, 3f
    nop
    sll   $t3, $t0, 1
    addu  $v0, $v0, $t3
3:  bne   $t0, $a0, 1b
    nop
    bltz  $v0, 4f
    nop
    addiu $v0, $v0, 1000
4:  jr    $ra
    nop

mem:
    lui   $t0, 0x8019
    li    $t1, 0x11223344
    sw    $t1, 0($t0)
    li    $t2, -2
    sh    $t2, 4($t0)
    li    $t3, 0x85
    sb    $t3, 6($t0)
    sb    $t3, 7($t0)
    lb    $t4, 6($t0)
    lbu   $t5, 7($t0)
    lh    $t6, 4($t0)
    lhu   $t7, 4($t0)
    lw    $t8, 0($t0)
    li    $t9, 0x55667788
    lwl   $t9, 5($t0)
    lwr   $t9, 2($t0)
    li    $a0, 0xCAFEBABE
    swl   $a0, 9($t0)
    swr   $a0, 14($t0)
    lw    $a1, 8($t0)
    lw    $a2, 12($t0)
    addu  $v0, $t4, $t5
    addu  $v0, $v0, $t6
    addu  $v0, $v0, $t7
    addu  $v0, $v0, $t8
    addu  $v0, $v0, $t9
    addu  $v0, $v0, $a1
    jr    $ra
    addu  $v0, $v0, $a2

muldiv:
    li    $t0, 12345
    mult  $a0, $t0
    mflo  $t1
    mfhi  $t2
    nop
    nop
    div   $zero, $t1, $a0
    mflo  $t3
    mfhi  $t4
    nop
    nop
    multu $a0, $t0
    mflo  $t5
    mfhi  $t6
    nop
    nop
    divu  $zero, $t0, $zero
    mflo  $t7
    mfhi  $t8
    addu  $v0, $t1, $t2
    addu  $v0, $v0, $t3
    addu  $v0, $v0, $t4
    addu  $v0, $v0, $t5
    addu  $v0, $v0, $t6
    addu  $v0, $v0, $t7
    jr    $ra
    addu  $v0, $v0, $t8

gte:
    mfc0  $t0, $12
    lui   $t1, 0x4000
    or    $t0, $t0, $t1
    mtc0  $t0, $12
    nop
    nop
    li    $t0, 0x00100010
    mtc2  $t0, $12
    li    $t0, 0x00100080
    mtc2  $t0, $13
    li    $t0, 0x00800020
    mtc2  $t0, $14
    nop
    nop
    .word 0x4B400006
    mfc2  $v0, $24
    nop
    jr    $ra
    nop

hash:
    lui   $t0, 0x8019
    addiu $t0, $t0, 0x40
    move  $v0, $zero
    addiu $t2, $zero, 40
5:  lw    $t3, 0($t0)
    srl   $t4, $v0, 13
    xor   $t4, $t4, $t3
    addu  $v0, $v0, $t4
    lhu   $t5, 2($t0)
    lbu   $t6, 5($t0)
    addu  $v0, $v0, $t5
    sll   $t7, $v0, 3
    addu  $v0, $v0, $t7
    addu  $v0, $v0, $t6
    sw    $v0, 0($t0)
    sh    $t4, 6($t0)
    sb    $t3, 9($t0)
    addiu $t2, $t2, -1
    bne   $t2, $zero, 5b
    addiu $t0, $t0, 8
    lui   $t9, 0x8019
    ori   $t9, $t9, 0x0100
    move  $t1, $t9
    lui   $t8, 0x9F81
    addiu $t2, $zero, 6
6:  lw    $t3, 0($t9)
    addiu $t2, $t2, -1
    addu  $v0, $v0, $t3
    sw    $v0, 8($t1)
    xor   $t9, $t9, $t8
    bne   $t2, $zero, 6b
    lw    $t4, 4($t1)
    nop
    addu  $v0, $v0, $t4
    jr    $ra
    nop
