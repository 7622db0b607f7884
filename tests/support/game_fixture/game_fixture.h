// A small hand-written game unit that follows the game flavour of the generated-code contract
// instruction by instruction: functions named by their KSEG0 entry, no continuation stubs (the
// rows carry the resume address), one code range per function, and the game unit's tables
// indexed per instruction word from 0x800120B0.
//
// Guest code the unit was "compiled" from (KSEG0 addresses; rows marked *):
//   F  800120B0 *  addiu sp,sp,-8 / sw ra,0(sp) / jal G / addiu a0,zero,7
//      800120C0 *  lw ra,0(sp) / addiu sp,sp,8 / jr ra / addu v0,v0,a0      (return from G)
//   G  800120D0 *  syscall
//      800120D4 *  jr ra / addiu v0,a0,1 / nop                              (after the syscall)
//   H  800120E0 *  addiu v1,zero,3 / addiu v1,v1,1 / nop / nop               (falls into I)
//   I  800120F0 *  addiu v1,v1,4 / jr ra / nop / nop
//   S  80012100 *  addiu v1,zero,1 / addiu v1,v1,1 (x5) / jr ra / addiu v1,v1,1   (one block
//                  of 8 cycles: v1 = 7)
//   K  80012120 *  lw v0,0(a0) / addiu v0,v0,5 / sw v0,4(a0) / jr ra / addiu v1,zero,9
//   L  80012140 *  the same words as K, compiled wrongly: leaves v1 = 10
//   M  80012160 *  the same words as K, compiled wrongly: stores v0 + 1
// K, L and M call the lockstep checker's block-leader callback at their entry.
#pragma once
#include "core/generated_abi.h"

extern "C" {
void func_800120B0(CPUState *cpu);
void func_800120D0(CPUState *cpu);
void func_800120E0(CPUState *cpu);
void func_800120F0(CPUState *cpu);
void func_80012100(CPUState *cpu);
void func_80012120(CPUState *cpu);
void func_80012140(CPUState *cpu);
void func_80012160(CPUState *cpu);
}

namespace game_fixture {
constexpr u32 kF = 0x800120B0u;
constexpr u32 kFResume = 0x800120C0u;  // return address of F's call of G
constexpr u32 kG = 0x800120D0u;
constexpr u32 kGResume = 0x800120D4u;  // after G's syscall
constexpr u32 kH = 0x800120E0u;
constexpr u32 kI = 0x800120F0u;
constexpr u32 kS = 0x80012100u;
constexpr u32 kK = 0x80012120u;
constexpr u32 kL = 0x80012140u;
constexpr u32 kM = 0x80012160u;
constexpr u32 kTextBase = 0x800120B0u;  // first word of the unit's code
constexpr u32 kTextWords = 52;          // through 0x8001217C
// The instruction words the unit was made from, one per address from kTextBase.
extern const u32 kText[kTextWords];
}  // namespace game_fixture
