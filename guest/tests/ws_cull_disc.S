# ws_cull booted from a disc by the BIOS: the mailbox sits clear of the BIOS kernel's RAM, and
# the culling starts only after a spin of some guest frames, so that the host has engaged
# widescreen for the game by then. Afterwards the program stays in a loop for the host to read
# the mailbox (word 0 the number kept, word 1 the done marker). The BIOS hands over a reset GPU,
# so the program sets its own 320-pixel display mode, as a game does at start-up.
#define MAILBOX 0x80180000
#define main ws_cull_main
#include "ws_cull.S"
#undef main

    .set noreorder
    .text
    .globl main
    .type main, @function
main:
    lui     $t1, 0x1F80
    lui     $t2, 0x0800
    ori     $t2, $t2, 1                 # GP1 display mode: 320 x 240, NTSC, 15-bit
    sw      $t2, 0x1814($t1)
    li      $t0, 3000000
1:  addiu   $t0, $t0, -1
    bnez    $t0, 1b
    nop
    jal     ws_cull_main
    nop
2:  b       2b
    nop
    .size main, . - main
