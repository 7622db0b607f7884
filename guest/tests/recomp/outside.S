# The hand-written parts of the program entered outside the game text window (outside.c).
    .set noreorder

# Outside the window: a jump (no call) to code inside it, which returns to jump_in's caller.
    .text
    .globl jump_in
    .type jump_in, @function
jump_in:
    j       window_tail
    addiu   $v0, $a0, 3
    .size jump_in, . - jump_in

    .section .window_text, "ax", @progbits

# Reached only by jump_in's jump: v0 = (a0 + 3) * 5.
    .globl window_tail
    .type window_tail, @function
window_tail:
    sll     $t0, $v0, 2
    jr      $ra
    addu    $v0, $t0, $v0
    .size window_tail, . - window_tail

# hilo_hazards(in, out): multiplies and divides issued right after MFHI/MFLO read the unit.
# Each read waits for the operation before it and sees its result; the next one starts after.
#   out[0] = lo(in0 * in1)                   MFLO, then MULTU at once
#   out[1] = hi(out[0] * in2), unsigned      MFHI, then DIV at once
#   out[2] = out[1] / in3, out[3] = out[1] % in3, signed
#   out[4] = lo(out[2] * out[3])             MFHI, then MULT at once
#   out[5] = in1 / in3, unsigned             MFLO, one instruction, then DIVU
    .globl hilo_hazards
    .type hilo_hazards, @function
hilo_hazards:
    lw      $t0, 0($a0)
    lw      $t1, 4($a0)
    lw      $t2, 8($a0)
    lw      $t3, 12($a0)
    mult    $t0, $t1
    mflo    $v0
    multu   $v0, $t2
    mfhi    $v1
    div     $zero, $v1, $t3
    mflo    $t4
    mfhi    $t5
    mult    $t4, $t5
    mflo    $t6
    sw      $v0, 0($a1)
    divu    $zero, $t1, $t3
    sw      $v1, 4($a1)
    sw      $t4, 8($a1)
    sw      $t5, 12($a1)
    sw      $t6, 16($a1)
    mflo    $t7
    jr      $ra
    sw      $t7, 20($a1)
    .size hilo_hazards, . - hilo_hazards

# load_use(p, add) = *p + add, the loaded word read by the very next instruction. On the console
# the add would still see the register's old value; in game RAM the interpreter, like native
# code, makes the loaded value visible at once. The translator refuses the function and leaves
# it to the interpreter.
    .globl load_use
    .type load_use, @function
load_use:
    lw      $t0, 0($a0)
    addu    $v0, $t0, $a1
    jr      $ra
    nop
    .size load_use, . - load_use
