// The fields of a MIPS instruction word, for every reader of guest code in the core: the
// interpreter, its site helpers, the backdrop-site scan and the trap decoders.
#pragma once
#include "util/types.h"

namespace psx_insn {

inline u32 op_of(u32 w) { return w >> 26; }
inline u32 rs_of(u32 w) { return (w >> 21) & 31u; }
inline u32 rt_of(u32 w) { return (w >> 16) & 31u; }
inline u32 rd_of(u32 w) { return (w >> 11) & 31u; }
inline u32 sa_of(u32 w) { return (w >> 6) & 31u; }
inline u32 fn_of(u32 w) { return w & 63u; }
inline u32 imm_of(u32 w) { return w & 0xFFFFu; }
// The immediate sign-extended, as the 32-bit value address and ALU arithmetic adds.
inline u32 simm_of(u32 w) { return static_cast<u32>(static_cast<s32>(static_cast<s16>(w & 0xFFFFu))); }

}  // namespace psx_insn
