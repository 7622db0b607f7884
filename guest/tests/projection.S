# A drawing routine the projection capture tests run through the interpreter's span runner, as a
# game would draw one model: it loads the model's matrix from RAM into the GTE, projects one
# vertex by RTPS and three by RTPT, and stores the screen positions. main leaves the routine's
# start and end addresses in the mailbox (words 0 and 1) and returns.
#   a0: the matrix (nine halfwords of rotation rows, two unused bytes, translation x, y, z)
#   a1: the vertices (three of x, y halfwords then z and an unused halfword)
#   a2: the results: SXY2 of RTPS, then SXY0, SXY1, SXY2 of RTPT
# The projection plane (H, OFX, OFY) is left to the caller.
#define MAILBOX 0x80001000           /* guest/common/mailbox.h */

    .set noreorder
    .set noat
    .text

    .globl main
    .type main, @function
main:
    lui     $t0, %hi(MAILBOX)
    la      $t1, pj_draw
    sw      $t1, %lo(MAILBOX)+0($t0)
    la      $t1, pj_draw_end
    sw      $t1, %lo(MAILBOX)+4($t0)
    jr      $ra
    move    $v0, $zero

pj_draw:
    .irp n, 0,1,2,3,4,5,6,7
    lw      $t0, 4*\n($a0)
    nop
    ctc2    $t0, $\n
    .endr
    lwc2    $0, 0($a1)
    lwc2    $1, 4($a1)
    nop
    nop
    cop2    0x0180001               # RTPS
    nop
    nop
    swc2    $14, 0($a2)
    lwc2    $0, 0($a1)
    lwc2    $1, 4($a1)
    lwc2    $2, 8($a1)
    lwc2    $3, 12($a1)
    lwc2    $4, 16($a1)
    lwc2    $5, 20($a1)
    nop
    nop
    cop2    0x0280030               # RTPT
    nop
    nop
    swc2    $12, 4($a2)
    swc2    $13, 8($a2)
    swc2    $14, 12($a2)
pj_draw_end:
    nop
