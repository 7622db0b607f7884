# Guest code for the shard timing test: one function at 0x80180000 that programs root counter 2
# to raise its interrupt at a near target (the word at 0x8019000C), opens the line in I_MASK and
# then SR (IEc and IM2) and spins a counted loop; and a handler at 0x80180060 (reached through a
# stub the test places at the RAM exception vector) that acknowledges the line and notes where
# the loop was. Notes at 0x80190000: the loop count left, EPC, the number of deliveries.
    .set noreorder
    .text
    .globl main_fn
main_fn:
    lui   $t0, 0x1F80
    li    $t1, 0x40
    sw    $t1, 0x1074($t0)
    lui   $t3, 0x8019
    lw    $t1, 12($t3)
    li    $t2, -1
    sh    $t1, 0x1128($t0)
    li    $t1, 0x0018
    sh    $t1, 0x1124($t0)
    nop
    nop
    nop
    nop
    li    $t1, 0x401
    mtc0  $t1, $12
    li    $t2, 200
1:  addiu $t2, $t2, -1
    bne   $t2, $zero, 1b
    nop
    mtc0  $zero, $12
    jr    $ra
    nop

    .org  0x60
    .globl handler
handler:
    lui   $k0, 0x1F80
    sw    $zero, 0x1070($k0)
    lui   $k1, 0x8019
    sw    $t2, 0($k1)
    mfc0  $k0, $14
    nop
    sw    $k0, 4($k1)
    lw    $k0, 8($k1)
    nop
    addiu $k0, $k0, 1
    sw    $k0, 8($k1)
    mfc0  $k0, $14
    nop
    jr    $k0
    rfe
