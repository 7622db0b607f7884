# FlushCache (A0h:44h), run from ROM: uncached, as invalidating the instruction cache needs.
# With interrupts off: every line's tag cleared (cache isolated, tag test on), then every word
# of the cache (tag test off); the cache control and the status register as they were.
    .section .text, "ax"
    .set noreorder
    .globl rom_flush_cache
    .type rom_flush_cache, @function
rom_flush_cache:
    mfc0    $t0, $12                # the status register, kept
    lui     $t1, 0xFFFE
    lw      $t2, 0x130($t1)         # the cache control, kept
    mtc0    $zero, $12
    addiu   $t3, $zero, 0x804       # tag test, isolated lines
    sw      $t3, 0x130($t1)
    lui     $t4, 1                  # SR: cache isolated
    mtc0    $t4, $12
    move    $t5, $zero
    addiu   $t6, $zero, 0x1000
1:  sw      $zero, 0($t5)
    addiu   $t5, $t5, 0x10
    bne     $t5, $t6, 1b
    nop
    mtc0    $zero, $12
    addiu   $t3, $zero, 0x800
    sw      $t3, 0x130($t1)
    mtc0    $t4, $12
    move    $t5, $zero
2:  sw      $zero, 0($t5)
    addiu   $t5, $t5, 4
    bne     $t5, $t6, 2b
    nop
    mtc0    $zero, $12
    sw      $t2, 0x130($t1)
    mtc0    $t0, $12
    jr      $ra
    nop
    .size rom_flush_cache, . - rom_flush_cache
    .set reorder
