# Reset entry of the translator's ROM test image: a stack, the ROM program, then the end of
# the run (a jump to address 0).
    .section .text.reset, "ax"
    .set noreorder
    .globl _reset
    .type _reset, @function
_reset:
    lui     $sp, 0x801F
    jal     rom_main
    ori     $sp, $sp, 0xFF00
    jr      $zero
    nop
    .set reorder
    .size _reset, . - _reset
