# A store into code: the loop below runs from RAM and, every pass, stores a word into a slot of
# its own page of code, with every register the interpreter's log records keep set to a known
# value (0x5EED00nn for register nn; ra 0x5EED001F, s0 0x5EED0010). The labelled sw is the
# store a host test finds in the instruction log, and the branch after it the transfer it finds
# in the flow log; patch_slot is the word it writes. The loop never ends; the host stops the
# run.
    .set noreorder
    .set noat
    .text

    .globl main
    .type main, @function
main:
    la      $t3, patch_slot
1:  li      $at, 0x5EED0001
    li      $v0, 0x5EED0002
    li      $v1, 0x5EED0003
    li      $a0, 0x5EED0004
    li      $a1, 0x5EED0005
    li      $a2, 0x5EED0006
    li      $a3, 0x5EED0007
    li      $t0, 0x5EED0008
    li      $t1, 0x5EED0009
    li      $t2, 0x5EED000A
    li      $s0, 0x5EED0010
    li      $ra, 0x5EED001F
    .globl dirty_store
dirty_store:
    sw      $v0, 0($t3)
    b       1b
    nop
    .size main, . - main

    .align 2
    .globl patch_slot
patch_slot:
    .word   0
