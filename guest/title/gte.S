# Geometry-coprocessor routines of the title and its overlays (see gte.h). As on the console,
# a command reads its registers at least two instructions after the last transfer into the
# coprocessor, and a value moved out of it is used one instruction later at the earliest.
    .set noreorder
    .set noat
    .text

# gte_setup(centre_x, centre_y, h): COP2 usable, OFX/OFY (16.16), H, ZSF3 and ZSF4.
    .globl gte_setup
    .type gte_setup, @function
gte_setup:
    mfc0    $t0, $12
    lui     $t1, 0x4000
    or      $t0, $t0, $t1
    mtc0    $t0, $12
    sll     $a0, $a0, 16
    sll     $a1, $a1, 16
    ctc2    $a0, $24
    ctc2    $a1, $25
    ctc2    $a2, $26
    addiu   $t0, $zero, 171         # 4096 / 24: depth / 8 of three corners
    ctc2    $t0, $29
    addiu   $t0, $zero, 128         # 4096 / 32: depth / 8 of four
    jr      $ra
    ctc2    $t0, $30
    .size gte_setup, . - gte_setup

# gte_load_matrix(m): rotation (five words) and translation (three).
    .globl gte_load_matrix
    .type gte_load_matrix, @function
gte_load_matrix:
    lw      $t0, 0($a0)
    lw      $t1, 4($a0)
    ctc2    $t0, $0
    lw      $t0, 8($a0)
    ctc2    $t1, $1
    lw      $t1, 12($a0)
    ctc2    $t0, $2
    lw      $t0, 16($a0)
    ctc2    $t1, $3
    lw      $t1, 20($a0)
    ctc2    $t0, $4
    lw      $t0, 24($a0)
    ctc2    $t1, $5
    lw      $t1, 28($a0)
    ctc2    $t0, $6
    jr      $ra
    ctc2    $t1, $7
    .size gte_load_matrix, . - gte_load_matrix

# The three corners at a0 projected (RTPT, its FLAG in t2), NCLIP over them (MAC0 in t0),
# their screen positions stored at a1.
    .macro rtpt_nclip
    lwc2    $0, 0($a0)
    lwc2    $1, 4($a0)
    lwc2    $2, 8($a0)
    lwc2    $3, 12($a0)
    lwc2    $4, 16($a0)
    lwc2    $5, 20($a0)
    nop
    nop
    cop2    0x0280030               # RTPT
    cfc2    $t2, $31                # FLAG of the projection
    cop2    0x1400006               # NCLIP
    swc2    $12, 0($a1)
    swc2    $13, 4($a1)
    swc2    $14, 8($a1)
    mfc2    $t0, $24                # MAC0: the normal clip value
    .endm

# gte_tri(v, out): out = {sxy0, sxy1, sxy2, nclip, otz, flag}.
    .globl gte_tri
    .type gte_tri, @function
gte_tri:
    rtpt_nclip
    cop2    0x158002D               # AVSZ3
    sw      $t2, 20($a1)
    sw      $t0, 12($a1)
    mfc2    $t1, $7                 # OTZ
    nop
    jr      $ra
    sw      $t1, 16($a1)
    .size gte_tri, . - gte_tri

# gte_quad(v, out): out = {sxy0..3, nclip, otz, flag}; FLAG is that of both projections.
    .globl gte_quad
    .type gte_quad, @function
gte_quad:
    rtpt_nclip
    lwc2    $0, 24($a0)
    lwc2    $1, 28($a0)
    sw      $t0, 16($a1)
    nop
    cop2    0x0180001               # RTPS of the fourth corner
    cfc2    $t3, $31
    cop2    0x168002E               # AVSZ4
    swc2    $14, 12($a1)
    or      $t2, $t2, $t3
    mfc2    $t1, $7
    sw      $t2, 24($a1)
    jr      $ra
    sw      $t1, 20($a1)
    .size gte_quad, . - gte_quad

# gte_point(v, flag): RTPS; returns SXY2.
    .globl gte_point
    .type gte_point, @function
gte_point:
    lwc2    $0, 0($a0)
    lwc2    $1, 4($a0)
    nop
    nop
    cop2    0x0180001               # RTPS
    cfc2    $t0, $31
    mfc2    $v0, $14
    jr      $ra
    sw      $t0, 0($a1)
    .size gte_point, . - gte_point
