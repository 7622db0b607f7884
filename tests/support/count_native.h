// Forced into a second compilation of a generated unit (QuillBIOS for its boot benchmark, the
// stand-in title for its tests and benchmark). Every native instruction passes the interlock
// step or a timed load, or is charged as one of a run of one-cycle charges added to the batch
// at once, so counting those calls and the batch's additions counts the instructions that ran
// natively, in any mode.
#pragma once
#include "core/generated_abi.h"

extern "C" u64 g_counted_native_insns;

inline void counted_step(CPUState *cpu, u32 mask) {
    ++g_counted_native_insns;
    psx_cyc_step(cpu, mask);
}
inline u32 counted_load_word(CPUState *cpu, u32 addr, u32 rt, u32 mask) {
    ++g_counted_native_insns;
    return psx_cyc_load_word(cpu, addr, rt, mask);
}
inline u16 counted_load_half(CPUState *cpu, u32 addr, u32 rt, u32 mask) {
    ++g_counted_native_insns;
    return psx_cyc_load_half(cpu, addr, rt, mask);
}
inline u8 counted_load_byte(CPUState *cpu, u32 addr, u32 rt, u32 mask) {
    ++g_counted_native_insns;
    return psx_cyc_load_byte(cpu, addr, rt, mask);
}
inline u8 counted_load_byte_fast(CPUState *cpu, u32 addr, u32 rt, u32 mask) {
    ++g_counted_native_insns;
    return psx_cyc_load_byte_fast(cpu, addr, rt, mask);
}
// The batch as the generated code sees it: additions are counted on their way in.
struct CountedBatch {
    CountedBatch &operator+=(u32 n) {
        g_counted_native_insns += n;
        g_psx_cyc_batch += n;
        return *this;
    }
    operator u32() const { return g_psx_cyc_batch; }
};
#define g_psx_cyc_batch CountedBatch()
#define psx_cyc_step counted_step
#define psx_cyc_load_word counted_load_word
#define psx_cyc_load_half counted_load_half
#define psx_cyc_load_byte counted_load_byte
#define psx_cyc_load_byte_fast counted_load_byte_fast
