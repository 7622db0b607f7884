// The interpreter's block cache (see interp_blocks.h): a direct-mapped table of decoded blocks,
// filled on first use and decoded again whenever a block's words no longer match RAM.
#include "core/cpu/interp_blocks.h"

#include <cstring>

#include "core/core_test_seams.h"
#include "platform/env.h"

namespace psx_interp {

namespace {

constexpr u32 kSlots = 4096;
constexpr u8 kNoDst = 0;

Block s_blocks[kSlots];

inline u32 slot_of(u32 pc) { return (pc >> 2) & (kSlots - 1u); }

inline u32 ram_word_at(u32 phys) {
    u32 w;
    std::memcpy(&w, g_psx_ram + (phys & g_psx_ram_mask), sizeof w);
    return w;
}

// The step's register roles of a word (as interp_core's step reads them), without register 0.
// Only words without the link role (plain operations, branches that do not link) come here.
void roles_of(u32 w, BlockInsn &d) {
    const u32 op = op_of(w);
    const u32 roles = op == 0 ? PSX_INTERP_ROLES_SPECIAL[fn_of(w)] : PSX_INTERP_ROLES_PRIMARY[op];
    const u32 regs[3] = {rs_of(w), rt_of(w), rd_of(w)};
    d.zmask = 0;
    for (u32 k = 0; k < 3; ++k)
        if ((roles & (1u << k)) && regs[k] != 0) d.zmask |= 1u << regs[k];
}

// A plain instruction's decoding; false for anything else (the block ends before it).
bool decode(u32 w, BlockInsn &d) {
    d = BlockInsn{};
    d.word = w;
    d.rs = static_cast<u8>(rs_of(w));
    d.rt = static_cast<u8>(rt_of(w));
    const u32 op = op_of(w);
    if (op == 0) {
        static constexpr s8 kSpecial[64] = {
            kOpSll, -1, kOpSrl, kOpSra, kOpSllv, -1, kOpSrlv, kOpSrav,  // 0x00
            -1, -1, -1, -1, -1, -1, -1, -1,                             // 0x08
            -1, -1, -1, -1, -1, -1, -1, -1,                             // 0x10
            -1, -1, -1, -1, -1, -1, -1, -1,                             // 0x18
            kOpAddu, kOpAddu, kOpSubu, kOpSubu, kOpAnd, kOpOr, kOpXor, kOpNor,  // 0x20 (ADD, SUB never trap)
            -1, -1, kOpSlt, kOpSltu, -1, -1, -1, -1,                    // 0x28
            -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        };
        const s8 k = kSpecial[fn_of(w)];
        if (k < 0) return false;
        d.op = static_cast<u8>(k);
        d.dst = static_cast<u8>(rd_of(w));
        d.imm = sa_of(w);
    } else {
        switch (op) {
        case 0x08: case 0x09: d.op = kOpAddiu; d.imm = simm_of(w); break;  // ADDI never traps
        case 0x0A: d.op = kOpSlti; d.imm = simm_of(w); break;
        case 0x0B: d.op = kOpSltiu; d.imm = simm_of(w); break;
        case 0x0C: d.op = kOpAndi; d.imm = imm_of(w); break;
        case 0x0D: d.op = kOpOri; d.imm = imm_of(w); break;
        case 0x0E: d.op = kOpXori; d.imm = imm_of(w); break;
        case 0x0F: d.op = kOpLui; d.imm = imm_of(w) << 16; break;
        case 0x20: d.op = kOpLb; break;
        case 0x21: d.op = kOpLh; break;
        case 0x23: d.op = kOpLw; break;
        case 0x24: d.op = kOpLbu; break;
        case 0x25: d.op = kOpLhu; break;
        case 0x28: d.op = kOpSb; break;
        case 0x29: d.op = kOpSh; break;
        case 0x2B: d.op = kOpSw; break;
        default: return false;
        }
        if (d.op >= kFirstLoad) d.imm = simm_of(w);
        d.dst = d.op < kFirstLoad ? d.rt : kNoDst;
    }
    roles_of(w, d);
    return true;
}

// A branch or jump the block may end in (no link, no register target); false for anything else.
bool decode_branch(u32 w, u32 pc, BlockInsn &d) {
    d = BlockInsn{};
    d.word = w;
    d.rs = static_cast<u8>(rs_of(w));
    d.rt = static_cast<u8>(rt_of(w));
    d.imm = simm_of(w) << 2;
    switch (op_of(w)) {
    case 0x01:
        if (d.rt == 0x00) d.op = kOpBltz;
        else if (d.rt == 0x01) d.op = kOpBgez;
        else return false;
        d.rt = 0;
        break;
    case 0x02:
        d.op = kOpJ;
        d.imm = ((pc + 4u) & 0xF0000000u) | ((w & 0x3FFFFFFu) << 2);
        d.rs = d.rt = 0;
        break;
    case 0x04: d.op = kOpBeq; break;
    case 0x05: d.op = kOpBne; break;
    case 0x06: d.op = kOpBlez; d.rt = 0; break;
    case 0x07: d.op = kOpBgtz; d.rt = 0; break;
    default: return false;
    }
    roles_of(w, d);
    return true;
}

// Decodes the block at pc into b: plain words up to the block's size, never the last word of
// the page (the word after it is another page's, which the executor checks word by word), and
// a branch whose slot is register-only (both in the page) as its end.
void decode_block(u32 pc, Block &b) {
    b.pc = pc;
    b.count = 0;
    b.words = 0;
    const u32 phys = pc & PSX_PHYS_MASK;
    const u32 page_end = (phys | 0xFFFu) - 3u;  // the page's last word
    for (u32 i = 0; i < kBlockInsnsMax; ++i) {
        const u32 p = phys + 4u * i;
        if (p >= page_end) break;
        const u32 w = ram_word_at(p);
        if (decode(w, b.insns[i])) {
            b.raw[i] = w;
            b.count = b.words = i + 1;
            continue;
        }
        BlockInsn slot;
        if (decode_branch(w, pc + 4u * i, b.insns[i]) && decode(ram_word_at(p + 4u), slot) && slot.op < kFirstLoad) {
            b.insns[i + 1] = slot;
            b.raw[i] = w;
            b.raw[i + 1] = slot.word;
            b.count = i + 1;
            b.words = i + 2;
        }
        break;
    }
    // The runs of register-only instructions, marked at their first.
    for (u32 i = 0; i < b.count;) {
        if (b.insns[i].op >= kFirstLoad) {
            ++i;
            continue;
        }
        u32 j = i;
        while (j < b.count && b.insns[j].op < kFirstLoad) ++j;
        u32 suffix = 0;
        for (u32 k = j; k-- > i;) {
            b.insns[k].run = static_cast<u8>(j - k);
            suffix |= b.insns[k].zmask;
            b.insns[k].run_zmask = suffix;
        }
        i = j;
    }
}

// Whether RAM still holds the block's words (for a block of none, the word that was not plain:
// a shorter block than RAM would now give is still right, only slower).
bool still_matches(const Block &b) {
    const u32 phys = b.pc & PSX_PHYS_MASK;
    if (b.count == 0) return ram_word_at(phys) == b.insns[0].word;
    // The block's words lie inside one page, so they are one run of RAM.
    return std::memcmp(g_psx_ram + (phys & g_psx_ram_mask), b.raw, 4u * b.words) == 0;
}

}  // namespace

s32 g_interp_blocks = -1;

void interp_blocks_set_enabled(int on) { g_interp_blocks = on ? 1 : 0; }

const Block *block_at(u32 pc) {
    if (g_interp_blocks < 0) g_interp_blocks = platform_env_flag_not_0("PSX_INTERP_BLOCKS") ? 1 : 0;
    if (g_interp_blocks == 0) return nullptr;
    const u32 phys = pc & PSX_PHYS_MASK;
    if (phys < PSX_KERNEL_AREA_END || phys >= g_psx_ram_size || (pc & 3u) != 0 || pc >= 0xA0000000u) return nullptr;
    Block &b = s_blocks[slot_of(pc)];
    if (b.pc != pc || !still_matches(b)) {
        decode_block(pc, b);
        if (b.count == 0) b.insns[0].word = ram_word_at(phys);
    }
    return b.count != 0 ? &b : nullptr;
}

}  // namespace psx_interp
