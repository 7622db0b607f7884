# Geometry-coprocessor commands run by guest code. For each case the host leaves the 32 data
# and 32 control register values at GTE_IN + 0x100·k (data first); the program loads them
# with CTC2, LWC2 and MTC2, runs the case's command and stores every register back with
# SWC2, MFC2 and CFC2 at GTE_OUT + 0x200·k (32 data words, 32 control words, the command
# word it ran, then FLAG as read by the instruction right after the command). Mailbox:
# word 0 the number of cases, word 1 a done marker.
#
# Data registers 15 (SXYP), 28 (IRGB), 29 (ORGB) and 31 (LZCR) are not loaded: writing them
# pushes the screen FIFO or replaces IR1-IR3, so a case's inputs never name them.
#
# Timing as on the console: a command reads its registers two instructions after the last
# transfer into the GTE at the earliest, and an MFC2/CFC2 result is used one instruction
# after the transfer at the earliest.
#define MAILBOX 0x80001000           /* guest/common/mailbox.h */
#define GTE_IN  0x80040000
#define GTE_OUT 0x80050000

    .set noreorder
    .set noat
    .text

# a0 = the case's input block.
    .type load_inputs, @function
load_inputs:
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    lw      $t0, 128+4*\n($a0)
    nop
    ctc2    $t0, $\n
    .endr
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14
    lwc2    $\n, 4*\n($a0)
    .endr
    .irp n, 16,17,18,19,20,21,22,23,24,25,26,27,30
    lw      $t0, 4*\n($a0)
    nop
    mtc2    $t0, $\n
    .endr
    jr      $ra
    nop
    .size load_inputs, . - load_inputs

# a1 = the case's result block. Its first transfer comes two instructions after the
# command, before the longer commands are done, so it waits for their results.
    .type store_results, @function
store_results:
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    cfc2    $t0, $\n
    nop
    sw      $t0, 128+4*\n($a1)
    .endr
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
    swc2    $\n, 4*\n($a1)
    .endr
    .irp n, 16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    mfc2    $t0, $\n
    nop
    sw      $t0, 4*\n($a1)
    .endr
    jr      $ra
    nop
    .size store_results, . - store_results

# One case: inputs, the command word noted, two instructions of distance, the command, FLAG
# at once, the results, then the next blocks.
    .macro gte_case cmd
    jal     load_inputs
    nop
    li      $t0, \cmd
    sw      $t0, 256($a1)
    nop
    nop
    cop2    \cmd
    cfc2    $t2, $31                # FLAG read right behind the command: waits for it
    jal     store_results
    sw      $t2, 260($a1)
    addiu   $a0, $a0, 0x100
    addiu   $a1, $a1, 0x200
    addiu   $s0, $s0, 1
    .endm

    .globl main
    .type main, @function
main:
    addiu   $sp, $sp, -8
    sw      $ra, 0($sp)
    sw      $s0, 4($sp)
    mfc0    $t0, $12                # the GTE is usable only with SR.CU2 set
    lui     $t1, 0x4000
    or      $t0, $t0, $t1
    mtc0    $t0, $12
    li      $a0, GTE_IN
    li      $a1, GTE_OUT
    move    $s0, $zero

    # The order of the host's command-vector table for these commands.
    gte_case 0x00080030             # RTPT sf1
    gte_case 0x00000430             # RTPT lm1
    gte_case 0x00080406             # NCLIP (sf and lm ignored)
    gte_case 0x00000006             # NCLIP
    gte_case 0x00080006             # NCLIP
    gte_case 0x0008002D             # AVSZ3 sf1
    gte_case 0x0000042D             # AVSZ3 lm1
    gte_case 0x0000002D             # AVSZ3
    gte_case 0x00080013             # NCDS sf1
    gte_case 0x00000413             # NCDS lm1
    gte_case 0x00080012             # MVMVA RT * V0 + TR, sf1
    gte_case 0x000FE412             # MVMVA mixed matrix * IR, no translation, sf1 lm1
    gte_case 0x0002A012             # MVMVA L * V1 + BK
    gte_case 0x000D4012             # MVMVA LR * V2 + FC, sf1
    gte_case 0x00000412             # MVMVA RT * V0 + TR, lm1

    li      $t0, MAILBOX
    sw      $s0, 0($t0)
    li      $t1, 0x600DC0DE
    sw      $t1, 4($t0)
    lw      $ra, 0($sp)
    lw      $s0, 4($sp)
    addiu   $sp, $sp, 8
    jr      $ra
    nop
    .size main, . - main
