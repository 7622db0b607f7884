# The interrupt handler the RAM vector jumps to: acknowledges a vertical blank, counts it and
# returns to EPC. Uses only k0 and k1, which the compiled code never holds live.
    .set noreorder
    .text
    .globl irq_handler
    .type irq_handler, @function
irq_handler:
    lui     $k0, 0x1F80
    lw      $k1, 0x1070($k0)        # I_STAT
    nop
    andi    $k1, $k1, 1
    beqz    $k1, 1f
    nop
    addiu   $k1, $zero, -2          # acknowledge line 0 only
    sw      $k1, 0x1070($k0)
    lui     $k0, %hi(vblank_count)
    lw      $k1, %lo(vblank_count)($k0)
    nop
    addiu   $k1, $k1, 1
    sw      $k1, %lo(vblank_count)($k0)
1:  mfc0    $k1, $14                # EPC
    nop
    jr      $k1
    rfe
    .size irq_handler, . - irq_handler
    .set reorder
