# Instruction words for the PGXP CPU hook table, one per line in the order of the test's Word
# enumeration (assembled at build time and read as a flat binary).
    .set noreorder
    .set noat
    .set nomacro
    .text
    lwl     $t0, 3($a0)
    lwr     $t0, 0($a0)
    lh      $t0, 2($a0)
    sb      $t1, 0($a0)
    sh      $t1, 0($a0)
    addu    $t2, $t1, $zero
    addiu   $t2, $t1, 5
    lui     $t3, 0x0012
    ori     $t3, $t3, 0x0034
    sra     $t4, $t3, 16
    div     $zero, $t1, $t2
    mtc2    $t6, $15
    sw      $t1, 0($a0)
    lw      $t0, 0($a0)
    or      $t2, $zero, $t1
    addu    $t2, $t1, $t3
    mfc2    $t1, $14
    addiu   $t2, $t1, -200
