# Precise vertices through guest code. RTPT projects three vertices with the screen offset OFX
# at 100.5 (16.16) and H = TZ = 1000, so that their screen x lands half a pixel right of an
# integer: (100.5, 60), (100.5, 100) and (160.5 or just below, 60). Packet A gets the three SXY
# words by SWC2, packet B the same words moved by MFC2 and SW; each flat triangle is sent to the
# GPU by block DMA on channel 2.
# Mailbox: word 1 a done marker; words 8 and 9 the addresses of packets A and B.
#define MAILBOX 0x80001000           /* guest/common/mailbox.h */

    .set noreorder
    .set noat
    .text

# Sends the four words at a0 to GP0 by block DMA and waits.
    .type send, @function
send:
    lui     $t8, 0x1F80
    li      $t9, 0x00FFFFFF
    and     $t9, $a0, $t9
    sw      $t9, 0x10A0($t8)        # D2_MADR
    li      $t9, 0x00010004
    sw      $t9, 0x10A4($t8)        # D2_BCR: one block of four words
    li      $t9, 0x01000201
    sw      $t9, 0x10A8($t8)        # D2_CHCR: from RAM, block, start
1:  lw      $t9, 0x10A8($t8)
    nop
    srl     $t9, $t9, 24
    andi    $t9, $t9, 1
    bnez    $t9, 1b
    nop
    jr      $ra
    nop
    .size send, . - send

    .globl main
    .type main, @function
main:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    sw      $s0, 0($sp)
    li      $t0, 0x1000             # rotation: identity
    ctc2    $t0, $0
    ctc2    $zero, $1
    ctc2    $t0, $2
    ctc2    $zero, $3
    ctc2    $t0, $4
    ctc2    $zero, $5               # translation (0, 0, 1000)
    ctc2    $zero, $6
    li      $t0, 1000
    ctc2    $t0, $7
    li      $t1, 0x00648000         # OFX = 100.5
    ctc2    $t1, $24
    li      $t1, 60 << 16           # OFY = 60
    ctc2    $t1, $25
    ctc2    $t0, $26                # H = 1000

    lui     $t2, 0x1F80
    sw      $zero, 0x1814($t2)      # GP1 reset
    li      $t1, 0x04000002         # DMA direction: CPU to GP0
    sw      $t1, 0x1814($t2)
    li      $t1, 0xE1000400         # drawing to the displayed area allowed
    sw      $t1, 0x1810($t2)
    li      $t1, 0xE3000000         # drawing area (0, 0)-(319, 239), offset 0
    sw      $t1, 0x1810($t2)
    li      $t1, 0xE4000000 | (239 << 10) | 319
    sw      $t1, 0x1810($t2)
    li      $t1, 0xE5000000
    sw      $t1, 0x1810($t2)
    li      $t1, 0x00000800         # DPCR: channel 2 on
    sw      $t1, 0x10F0($t2)

    mtc2    $zero, $0               # V0 (0, 0, 0)
    mtc2    $zero, $1
    lui     $t0, 40                 # V1 (0, 40, 0)
    mtc2    $t0, $2
    mtc2    $zero, $3
    li      $t0, 60                 # V2 (60, 0, 0)
    mtc2    $t0, $4
    mtc2    $zero, $5
    nop
    nop
    cop2    0x0280030               # RTPT

    la      $s0, packet_a
    li      $t1, 0x20FF8040         # flat triangle
    sw      $t1, 0($s0)
    swc2    $12, 4($s0)
    swc2    $13, 8($s0)
    swc2    $14, 12($s0)
    jal     send
    move    $a0, $s0

    la      $s0, packet_b
    li      $t1, 0x20FF8040
    sw      $t1, 0($s0)
    mfc2    $a1, $12
    mfc2    $a2, $13
    mfc2    $a3, $14
    nop
    sw      $a1, 4($s0)
    sw      $a2, 8($s0)
    sw      $a3, 12($s0)
    jal     send
    move    $a0, $s0

    li      $t0, MAILBOX
    la      $t1, packet_a
    sw      $t1, 32($t0)
    la      $t1, packet_b
    sw      $t1, 36($t0)
    li      $t1, 0x600DC0DE
    sw      $t1, 4($t0)
    lw      $s0, 0($sp)
    lw      $ra, 4($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 8
    .size main, . - main

    .bss
    .align 2
packet_a:
    .space 16
packet_b:
    .space 16
