# The save-state machine's interrupt handler: acknowledges the pending vertical-blank (line 0)
# and root-counter-2 (line 6) interrupts and counts each. Uses only k0 and k1.
    .set noreorder
    .set noat
    .text
    .globl ss_irq_handler
    .type ss_irq_handler, @function
ss_irq_handler:
    lui     $k0, 0x1F80
    lw      $k1, 0x1070($k0)        # I_STAT
    nop
    andi    $k1, $k1, 0x41
    beqz    $k1, 3f
    nop
    nor     $k1, $k1, $zero
    sw      $k1, 0x1070($k0)        # acknowledge the lines seen
    nor     $k1, $k1, $zero
    lui     $k0, %hi(ss_irq_bits)
    sw      $k1, %lo(ss_irq_bits)($k0)
    andi    $k1, $k1, 1
    beqz    $k1, 1f
    nop
    lui     $k0, %hi(ss_vblanks)
    lw      $k1, %lo(ss_vblanks)($k0)
    nop
    addiu   $k1, $k1, 1
    sw      $k1, %lo(ss_vblanks)($k0)
1:  lui     $k0, %hi(ss_irq_bits)
    lw      $k1, %lo(ss_irq_bits)($k0)
    nop
    andi    $k1, $k1, 0x40
    beqz    $k1, 3f
    nop
    lui     $k0, %hi(ss_timer_irqs)
    lw      $k1, %lo(ss_timer_irqs)($k0)
    nop
    addiu   $k1, $k1, 1
    sw      $k1, %lo(ss_timer_irqs)($k0)
3:  mfc0    $k1, $14                # EPC
    nop
    jr      $k1
    rfe
    .size ss_irq_handler, . - ss_irq_handler
    .set at
    .set reorder
