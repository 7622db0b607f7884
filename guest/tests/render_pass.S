# Routines the render-pass tests run inside transactions through the interpreter's span runner;
# main leaves their start and end addresses in the mailbox (words 0..8) and returns.
#   rp_writes: stores to RAM, the scratchpad, I_MASK, GP0, root counter 1's mode and an SPU
#              register, then loads a word from RAM
#   rp_spin:   loops forever
#   rp_cdread: reads the CD-ROM status register
#   rp_triangle: sets the drawing area to 320 x 240 at the origin and draws a green flat
#              triangle through GP0 that covers the area's centre
#   rp_gpuread: reads GPUSTAT (allowed)
#define MAILBOX 0x80001000

    .set noreorder
    .set noat
    .text

    .globl main
    .type main, @function
main:
    lui     $t0, %hi(MAILBOX)
    la      $t1, rp_writes
    sw      $t1, %lo(MAILBOX)+0($t0)
    la      $t1, rp_writes_end
    sw      $t1, %lo(MAILBOX)+4($t0)
    la      $t1, rp_spin
    sw      $t1, %lo(MAILBOX)+8($t0)
    la      $t1, rp_spin_end
    sw      $t1, %lo(MAILBOX)+12($t0)
    la      $t1, rp_cdread
    sw      $t1, %lo(MAILBOX)+16($t0)
    la      $t1, rp_cdread_end
    sw      $t1, %lo(MAILBOX)+20($t0)
    la      $t1, rp_data
    sw      $t1, %lo(MAILBOX)+24($t0)
    la      $t1, rp_triangle
    sw      $t1, %lo(MAILBOX)+28($t0)
    la      $t1, rp_triangle_end
    sw      $t1, %lo(MAILBOX)+32($t0)
    jr      $ra
    move    $v0, $zero

rp_writes:
    la      $t0, rp_data
    li      $t1, 0x12345678
    sw      $t1, 0($t0)
    lui     $t2, 0x1F80
    sw      $t1, 0x10($t2)          # scratchpad
    lui     $t3, 0x1F80
    ori     $t3, $t3, 0x1000
    li      $t4, 0x0D
    sw      $t4, 0x74($t3)          # I_MASK
    lui     $t4, 0xE100
    sw      $t4, 0x810($t3)         # GP0: draw mode
    li      $t4, 0x0100
    sw      $t4, 0x114($t3)         # root counter 1 mode
    li      $t4, 0x3FFF
    sh      $t4, 0xC00($t3)         # SPU voice 0 volume
    lw      $t5, 0($t0)
    addiu   $t6, $t5, 1
rp_writes_end:
    nop

rp_spin:
    b       rp_spin
    addiu   $t7, $t7, 1
rp_spin_end:
    nop

rp_cdread:
    lui     $t3, 0x1F80
    lbu     $t4, 0x1800($t3)        # CD-ROM status
    addiu   $t4, $t4, 1
rp_cdread_end:
    nop

rp_triangle:
    lui     $t3, 0x1F80
    ori     $t3, $t3, 0x1000
    lui     $t4, 0xE300             # drawing area top left 0,0
    sw      $t4, 0x810($t3)
    li      $t4, 0xE403BD3F         # drawing area bottom right 319,239
    sw      $t4, 0x810($t3)
    lui     $t4, 0xE500             # drawing offset 0,0
    sw      $t4, 0x810($t3)
    li      $t4, 0x2000FF00         # flat triangle, green
    sw      $t4, 0x810($t3)
    li      $t4, 0x00140028         # 40,20
    sw      $t4, 0x810($t3)
    li      $t4, 0x0028012C         # 300,40
    sw      $t4, 0x810($t3)
    li      $t4, 0x00E600A0         # 160,230
    sw      $t4, 0x810($t3)
rp_triangle_end:
    nop

    .data
    .align 2
rp_data:
    .word 0xCAFEF00D
