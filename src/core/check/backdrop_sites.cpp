// The classifier scans the code around a site once per site and code generation. A camera
// value divided by 80 (MULT by 0x66666667, MFHI, SRA 5) followed by two additions of
// different constants to the quotient marks both additions as backdrop positions; the one
// with the larger constant is the far layer (kind 2).
#include "core/check/backdrop_sites.h"

#include <cstring>

#include "core/bus/bus.h"
#include "core/cpu/cpu_precision_hooks.h"
#include "core/cpu/insn_fields.h"
#include "core/cpu/interp.h"
#include "core/cpu/interp_sites.h"
#include "core/dispatch/code_guard.h"

namespace {

// Must stay a power of two, because the slot index is the word address masked with kCacheEntries -
// 1. Addresses 0x8000 bytes apart share a slot and evict each other.
constexpr u32 kCacheEntries = 8192;
constexpr int kMaxCandidates = 32;
// This is 2^34 / 10 rounded up, so the high word of the product is 0.4 times the input and the
// shift by 5 leaves 1/80 of it: 800 gives 320, then 10.
constexpr u32 kDivBy80Magic = 0x66666667u;

// An entry answers only when pc, gen and word all match. The zeroed initial entries are harmless:
// they could match only a zero word at pc 0, and a zero word is no addition.
struct BackdropSiteCacheEntry {
    u32 pc;
    u32 gen;
    u32 word;
    s8 kind;
    s16 value;
};
BackdropSiteCacheEntry s_cache[kCacheEntries] = {};

struct Candidate {
    u32 addr;  // physical
    s8 kind;
    s16 value;
};

using namespace psx_insn;
inline s32 simm(u32 w) { return static_cast<s32>(simm_of(w)); }

inline bool is_j(u32 w) { return op_of(w) == 2; }
inline bool is_jal(u32 w) { return op_of(w) == 3; }
inline bool is_cond_branch(u32 w) { return op_of(w) == 1 || (op_of(w) >= 4 && op_of(w) <= 7); }
inline bool is_jr_jalr(u32 w) { return op_of(w) == 0 && (fn_of(w) == 8 || fn_of(w) == 9); }
inline bool is_special(u32 w, u32 fn) { return op_of(w) == 0 && fn_of(w) == fn; }

u32 ram_word(u32 phys) {
    u32 v;
    std::memcpy(&v, g_psx_ram + phys, 4);
    return v;
}

// Copies the window around p, clipped at both ends of RAM; returns the index of p in it.
int fill_window(u32 p) {
    PSXBackdropWindow &win = ws_backdrop_site_kind;
    // Up to 128 words before p and 128 after it. Near the start of RAM the window begins at 0, so
    // p = 0x100 gets index 0x40 instead of 0x80.
    const u32 lo = p < 0x200u ? 0u : p - 0x200u;
    const u32 hi = p + 0x204u < g_psx_ram_size ? p + 0x204u : g_psx_ram_size;
    u32 n = 0;
    if (lo + 4 <= hi) {
        for (u32 a = lo; n < PSX_WS_BD_WINDOW_WORDS; a += 4) {
            win.words[n++] = ram_word(a);
            // The next word would end at a + 8, so this stops before a read past hi.
            if (a + 8 > hi) break;
        }
    }
    win.count = n;
    return static_cast<int>((p - lo) >> 2);
}

// The first entry for an address wins, so a later MULT that reaches the same addition cannot
// change its kind or distance. Entries beyond the limit are dropped.
void add_candidate(Candidate *list, int &count, u32 addr, int kind, s32 value) {
    for (int i = 0; i < count; ++i)
        if (list[i].addr == addr) return;
    if (count >= kMaxCandidates) return;
    list[count++] = Candidate{addr, static_cast<s8>(kind), static_cast<s16>(value)};
}

// One pass over the code after the MULT at i with the given operand roles; true when it
// recorded a pair of sites.
bool scan_pass(int i, int n, u32 lo, u32 const_reg, u32 cam_reg, Candidate *list, int &count) {
    const u32 *w = ws_backdrop_site_kind.words;
    // Both operand searches look back at most 48 instructions from the MULT and never before the
    // window's first word.
    const int start = i < 49 ? 0 : i - 48;
    s32 k = 0;
    if (!psx_ws_bd_constant(i, start, const_reg, 4, &k) || static_cast<u32>(k) != kDivBy80Magic) return false;
    if (i + 1 >= n) return false;
    if (!psx_ws_bd_camera(i, start, cam_reg, 8)) return false;

    // MFHI then SRA by 5 gives the quotient register.
    int hi_reg = -1, q = -1, j = -1;
    for (int x = i + 1; x <= i + 16 && x < n; ++x) {
        const u32 v = w[x];
        // Any jump or branch before the SRA rejects the MULT, since the words that follow would no
        // longer be a straight run. Until an MFHI is seen hi_reg is -1, which no register field
        // equals.
        if (is_j(v) || is_jal(v) || is_cond_branch(v) || is_jr_jalr(v)) return false;
        if (is_special(v, 0x10)) {
            hi_reg = static_cast<int>(rd_of(v));
        } else if (is_special(v, 0x03) && static_cast<int>(rt_of(v)) == hi_reg && sa_of(v) == 5) {
            q = static_cast<int>(rd_of(v));
            j = x;
            break;
        }
    }
    if (j < 0) return false;

    // a and b are the two additions in code order, t is the register holding the first one's
    // result, and q follows the register that holds the quotient.
    bool a_set = false, b_set = false;
    u32 a_addr = 0, b_addr = 0;
    s32 a = 0, b = 0;
    int t = -1;
    int end = j + 9 < n ? j + 9 : n;
    for (int x = j + 1; x < end; ++x) {
        if (a_set && b_set) break;
        const u32 v = w[x];
        const u32 op = op_of(v), rs = rs_of(v), rt = rt_of(v), rd = rd_of(v);
        const int irs = static_cast<int>(rs), irt = static_cast<int>(rt), ird = static_cast<int>(rd);
        const u32 addr = lo + 4u * static_cast<u32>(x);
        if (is_j(v)) {
            if (x + 2 < end) end = x + 2;  // only the delay slot and one more word follow
            continue;
        }
        if (is_jal(v) || is_cond_branch(v) || is_jr_jalr(v)) break;
        const bool addu = is_special(v, 0x21), orr = is_special(v, 0x25), subu = is_special(v, 0x23);
        // ADDU or OR with the zero register is a plain copy of the quotient. It counts below as an
        // addition of the constant 0, so a layer without an offset can still form a pair.
        const bool moves_q = (addu || orr) && q != 0 && ((irs == q && rt == 0) || (rs == 0 && irt == q));
        if (moves_q) {
            if (ird == q) break;
            if (!a_set && !b_set && x + 6 < n) {
                // A sign fix-up after the move (SLL q,q,16 / BGEZ q,+3 / ADDIU q,rd,imm /
                // ADDU rd,0,0 / the same ADDIU again) is stepped over.
                const u32 uq = static_cast<u32>(q);
                const u32 addiu_hi = (9u << 26) | (rd << 21) | (uq << 16);
                if (w[x + 1] == ((uq << 16) | (uq << 11) | (16u << 6)) &&
                    w[x + 2] == ((1u << 26) | (uq << 21) | (1u << 16) | 3u) && (w[x + 3] & 0xFFFF0000u) == addiu_hi &&
                    w[x + 4] == ((rd << 11) | 0x21u) && w[x + 5] == w[x + 3]) {
                    // Restarts the budget of eight words behind the fix-up: scanning resumes at x
                    // + 6 and runs through x + 13, unless the window ends first.
                    end = x + 14 < n ? x + 14 : n;
                    x += 5;  // the loop's step lands on x + 6
                    continue;
                }
            }
            if (!a_set) {
                a_set = true;
                a_addr = addr;
                a = 0;
                t = ird;
            } else if (ird != t) {
                b_set = true;
                b_addr = addr;
                b = 0;
            }
            continue;
        }
        if ((addu && rs != 0 && rt != 0 && (irs == q || irt == q)) || (subu && (irs == q || irt == q))) {
            // The quotient may be corrected only before the first site. Afterwards the two
            // additions would start from different bases, and the difference of their constants
            // would not be the distance between the layers.
            if (a_set || b_set) break;
            q = ird;  // the quotient was adjusted; follow the new register
            continue;
        }
        // An addition that would overwrite t is excluded here and falls through to the check for
        // lost registers, which ends the scan.
        if ((op == 0x08 || op == 0x09) && irs == q && !(a_set && irt == t)) {
            if (!a_set) {
                // Writing the sum over q destroys the quotient the second addition needs.
                if (irt == q) return false;
                a_set = true;
                a_addr = addr;
                a = simm(v);
                t = irt;
            } else if (!b_set) {
                b_set = true;
                b_addr = addr;
                b = simm(v);
            }
            continue;
        }
        // An instruction that overwrites q or t ends the search; a pair already complete is still
        // judged below.
        if (op == 0 && (ird == q || ird == t)) break;
        if (op >= 0x08 && op <= 0x0F && (irt == q || irt == t)) break;
    }
    if (!a_set || !b_set || a == b) return false;
    // Both sites carry the same distance. With a = -16 and b = 64 it is 80, b becomes kind 2 and a
    // kind 1.
    const s32 value = a > b ? a - b : b - a;
    add_candidate(list, count, a_addr, a > b ? 2 : 1, value);
    add_candidate(list, count, b_addr, b > a ? 2 : 1, value);
    return true;
}

// Collects the pairs of every matching MULT in the window, then answers only for p. The MULT may
// lie on either side of p's neighbours, so the whole window is tried.
void classify(u32 p, int &kind, s32 &value) {
    kind = 0;
    value = 0;
    const int site = fill_window(p);
    const int n = static_cast<int>(ws_backdrop_site_kind.count);
    if (n == 0) return;
    const u32 lo = p - 4u * static_cast<u32>(site);
    Candidate list[kMaxCandidates];
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const u32 v = ws_backdrop_site_kind.words[i];
        // Tests opcode and function only. A MULT of a register by itself cannot pair the constant
        // with a camera value.
        if ((v & 0xFC00003Fu) != 0x18u || rs_of(v) == rt_of(v)) continue;
        // MULT accepts its operands in either order, so the roles are swapped when the first
        // attempt finds nothing.
        if (scan_pass(i, n, lo, rs_of(v), rt_of(v), list, count)) continue;
        scan_pass(i, n, lo, rt_of(v), rs_of(v), list, count);
    }
    for (int c = 0; c < count; ++c) {
        if (list[c].addr == p) {
            kind = list[c].kind;
            value = list[c].value;
            return;
        }
    }
}

}  // namespace

extern "C" {

int psx_ws_backdrop_site_kind(u32 pc, s32 *value) {
    const u32 p = pc & PSX_PHYS_MASK & ~3u;
    if (!g_psx_ram || p + 4 > g_psx_ram_size) {
        if (value) *value = 0;
        return 0;
    }
    const u32 word = ram_word(p);
    BackdropSiteCacheEntry &e = s_cache[(pc >> 2) & (kCacheEntries - 1)];
    // The word comparison catches a changed instruction at pc itself; changes in the surrounding
    // code are noticed through the generation. Kind 0 is cached too, sparing ordinary additions a
    // rescan.
    if (e.pc != pc || e.gen != g_dirty_ram_code_gen || e.word != word) {
        int kind = 0;
        s32 v = 0;
        classify(p, kind, v);
        e = BackdropSiteCacheEntry{pc, g_dirty_ram_code_gen, word, static_cast<s8>(kind), static_cast<s16>(v)};
    }
    if (value) *value = e.value;
    return e.kind;
}

int psx_ws_backdrop_site_exec(CPUState *cpu, u32 pc, u32 word) {
    s32 value = 0;
    const int kind = psx_ws_backdrop_site_kind(pc, &value);
    if (kind != 1 && kind != 2) return 0;
    u32 *r = cpu->gpr;
    const bool imm_form = op_of(word) == 0x08 || op_of(word) == 0x09;
    const u32 dest = imm_form ? rt_of(word) : rd_of(word);
    u32 base;
    // Rebuilds the result the guest instruction would have produced: register plus immediate, or
    // for the copy form the operand that is not the zero register.
    if (imm_form) base = r[rs_of(word)] + static_cast<u32>(simm(word));
    else base = rt_of(word) == 0 ? r[rs_of(word)] : r[rt_of(word)];

    const u32 result = g_psx_cpu_hooks.backdrop_value(base, kind == 2, value);
    r[dest] = result;
    // Keeps the zero register at 0 even if the instruction names it as destination.
    r[0] = 0;

    // These registers are read after the result is stored, so a destination among them shows its
    // new value.
    const u32 s0 = r[16], s4 = r[20];
    const s32 s7 = static_cast<s16>(r[23] & 0xFFFFu);
    const s32 cam = static_cast<s32>(cpu->read_word(0x1F800174u)) >> 16;
    const u32 cnt_addr = s0 + 3;
    // Fetches one byte through an aligned word read: an address ending in 3 shifts by 24 and takes
    // the top byte.
    const u32 cnt = (cpu->read_word(cnt_addr & ~3u) >> ((cnt_addr & 3u) * 8)) & 0xFFu;
    g_psx_cpu_hooks.backdrop_ring_note(pc, kind, value, base, result, s7, cam, cnt, s4, s0);
    // The range check keeps s7 usable as a word index from s4. The word found there is an offset
    // from s4, and the reported range ends 0x400 bytes beyond it.
    if (s7 >= 1 && s7 <= 256) {
        const u32 w = cpu->read_word(s4 + 4u * static_cast<u32>(s7));
        g_psx_cpu_hooks.backdrop_bounds(s4, s4 + w + 0x400u);
    }
    return 1;
}
}
