# Widescreen culling in guest code. The program projects 32 vertices with RTPS so that their
# screen x runs from -100 to 420 at 4:3 (x = 160 + X with H = TZ = 1000 and the rotation the
# identity), culls each screen position with the routine below and counts what it keeps.
# The routine tests y against a height (slti 241), x against the left edge (bltz, with the
# right-edge slti 320 in its delay slot) and x against the right edge: the labelled bltz and
# slti are the sites a host test lists, or leaves to automatic detection.
# Every kept vertex also gets a small white flat triangle by GP0 writes (corner at the vertex,
# legs of 3 pixels right and down), drawn with the drawing area the 320 x 240 display.
# Mailbox: word 0 the number kept, word 1 a done marker; the 32 SXY2 words follow at
# word 8 onwards.
#ifndef MAILBOX
#define MAILBOX 0x80001000           /* guest/common/mailbox.h */
#endif

    .set noreorder
    .set noat
    .text

# v0 = 1 when the SXY word in a0 lies on screen.
    .globl ws_cull_x
    .type ws_cull_x, @function
ws_cull_x:
    sll     $t0, $a0, 16
    sra     $t0, $t0, 16            # sx
    sra     $t1, $a0, 16            # sy
    slti    $t2, $t1, 241
    beq     $t2, $zero, 1f
    nop
    .globl ws_site_bltz
ws_site_bltz:
    bltz    $t0, 1f
    .globl ws_site_slti
ws_site_slti:
    slti    $t3, $t0, 320
    beq     $t3, $zero, 1f
    nop
    jr      $ra
    li      $v0, 1
1:  jr      $ra
    li      $v0, 0
    .size ws_cull_x, . - ws_cull_x

    .globl main
    .type main, @function
main:
    addiu   $sp, $sp, -16
    sw      $ra, 12($sp)
    sw      $s0, 8($sp)
    sw      $s1, 4($sp)
    sw      $s2, 0($sp)
    li      $t0, 0x1000             # rotation: identity (4096 on the diagonal)
    ctc2    $t0, $0
    ctc2    $zero, $1
    ctc2    $t0, $2
    ctc2    $zero, $3
    ctc2    $t0, $4
    ctc2    $zero, $5               # translation (0, 0, 1000)
    ctc2    $zero, $6
    li      $t0, 1000
    ctc2    $t0, $7
    li      $t1, 160 << 16          # OFX, OFY
    ctc2    $t1, $24
    li      $t1, 120 << 16
    ctc2    $t1, $25
    ctc2    $t0, $26                # H = 1000
    lui     $t2, 0x1F80             # drawing area (0, 0)-(319, 239), offset 0
    li      $t1, 0xE3000000
    sw      $t1, 0x1810($t2)
    li      $t1, 0xE4000000 | (239 << 10) | 319
    sw      $t1, 0x1810($t2)
    li      $t1, 0xE5000000
    sw      $t1, 0x1810($t2)
    mtc2    $zero, $1               # VZ0 = 0
    move    $s0, $zero              # i
    move    $s1, $zero              # kept
    li      $s2, MAILBOX + 32
2:  li      $t0, 520                # X = -260 + i * 520 / 31
    mult    $s0, $t0
    mflo    $t0
    li      $t1, 31
    div     $zero, $t0, $t1
    mflo    $t0
    addiu   $t0, $t0, -260
    andi    $t0, $t0, 0xFFFF        # VXY0 = (0, X)
    mtc2    $t0, $0
    nop
    nop
    cop2    0x0180001               # RTPS
    mfc2    $a0, $14                # SXY2
    nop
    sw      $a0, 0($s2)
    jal     ws_cull_x
    addiu   $s2, $s2, 4
    addu    $s1, $s1, $v0
    beqz    $v0, 3f
    lui     $t0, 0x1F80
    li      $t1, 0x20FFFFFF         # flat triangle, white
    sw      $t1, 0x1810($t0)
    sw      $a0, 0x1810($t0)        # (sx, sy)
    sll     $t3, $a0, 16
    sra     $t3, $t3, 16
    addiu   $t3, $t3, 3
    andi    $t3, $t3, 0xFFFF
    srl     $t4, $a0, 16
    sll     $t4, $t4, 16
    or      $t3, $t3, $t4
    sw      $t3, 0x1810($t0)        # (sx + 3, sy)
    lui     $t1, 3
    addu    $t1, $a0, $t1
    sw      $t1, 0x1810($t0)        # (sx, sy + 3)
3:
    addiu   $s0, $s0, 1
    slti    $t0, $s0, 32
    bnez    $t0, 2b
    nop
    li      $t0, MAILBOX
    sw      $s1, 0($t0)
    li      $t1, 0x600DC0DE
    sw      $t1, 4($t0)
    lw      $s2, 0($sp)
    lw      $s1, 4($sp)
    lw      $s0, 8($sp)
    lw      $ra, 12($sp)
    jr      $ra
    addiu   $sp, $sp, 16
    .size main, . - main
