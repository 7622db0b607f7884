// Forced into a second compilation of the generated QuillBIOS unit for the boot benchmark. In
// exact mode every native instruction passes either the interlock step or a timed load (no
// batched charges), so counting those calls counts the instructions that ran natively.
#pragma once
#include "core/generated_abi.h"

extern "C" u64 g_bench_native_insns;

inline void qb_counted_step(CPUState *cpu, u32 mask) {
    ++g_bench_native_insns;
    psx_cyc_step(cpu, mask);
}
inline u32 qb_counted_load_word(CPUState *cpu, u32 addr, u32 rt, u32 mask) {
    ++g_bench_native_insns;
    return psx_cyc_load_word(cpu, addr, rt, mask);
}
inline u16 qb_counted_load_half(CPUState *cpu, u32 addr, u32 rt, u32 mask) {
    ++g_bench_native_insns;
    return psx_cyc_load_half(cpu, addr, rt, mask);
}
inline u8 qb_counted_load_byte(CPUState *cpu, u32 addr, u32 rt, u32 mask) {
    ++g_bench_native_insns;
    return psx_cyc_load_byte(cpu, addr, rt, mask);
}
#define psx_cyc_step qb_counted_step
#define psx_cyc_load_word qb_counted_load_word
#define psx_cyc_load_half qb_counted_load_half
#define psx_cyc_load_byte qb_counted_load_byte
