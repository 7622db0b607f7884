// Overlay loader, dispatch: finds the candidate of a guest call target (exact entry, or by
// range in continuation-passing mode), checks its code against live RAM (cheaply while the code
// guard's page generations are unchanged) and runs it, or answers 0 so that the interpreter
// runs the call. Every table is a fixed array; an overflow is counted and leaves the code to
// the interpreter.

#include "util/number_reader.h"
#include "overlays/overlay_loader.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/thread.h"

#include <dlfcn.h>
#include <elf.h>
#include <fnmatch.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/bus/bus.h"
#include "core/bus/mmio.h"
#include "core/cpu/exceptions.h"
#include "core/debug_hooks.h"
#include "core/dispatch/call_contract.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/time/cycles.h"
#include "util/hash.h"
#include "overlays/data_shards.h"
#include "overlays/overlay_callbacks.h"
#include "overlays/overlay_loader_internal.h"
#include "savestate/netplay.h"
#include "overlays/overlay_loader_state.h"

using namespace ovl;

namespace ovl {

// ---- Dispatch ----------------------------------------------------------------------------

// Checks a candidate against live RAM: true when it is valid now.
bool cand_check(s32 ci, bool exact_path) {
    OverlayCandidate &c = s_cand[ci];
    const s32 sum = static_cast<s32>(pagegen_sum(c.range_start, c.range_len, c.range_count));
    // Unchanged generations let the last verdict stand without hashing: state 0 is still valid,
    // state 1 still stale. A hash is needed only when the sum moved or the state is neither of
    // these.
    if (sum == c.val_gen) {
        if (c.state == 0) {
            ++s_gen_fastpath;
            return true;
        }
        if (c.state == 1) return false;
    }
    ++s_rehashes;
    u32 crc = 0;
    const bool readable = ranges_crc(c.range_start, c.range_len, c.range_count, &crc);
    s_last_crc = readable ? crc : 0;
    // Stored for a mismatch as well as a match, so stale code is refused cheaply on later calls
    // until one of its pages changes.
    c.val_gen = sum;
    const bool match = readable && crc == c.crc &&
                       ranges_delay_slots_hashed(c.range_start, c.range_len, static_cast<unsigned>(c.range_count));
    if (match) {
        // s_valid_count moves only when the state really changes; a candidate that was valid and
        // still matches must not be counted twice.
        if (c.state != 0) {
            c.state = 0;
            if (exact_path) ++s_revalidations;
            ++s_valid_count;
        }
        return true;
    }
    ++s_rehash_miss;
    // The counterpart of the increment above: only a candidate that was counted as valid lowers
    // the count.
    if (c.state == 0) {
        ++s_invalidations;
        valid_dec();
    }
    c.state = 1;
    ++s_stale_blocked;
    return false;
}

// The check of a range candidate just before it runs: valid with unchanged generations it
// takes the fast path; otherwise its ranges are hashed, and only a match changes its state.
bool range_recheck(s32 ci) {
    OverlayCandidate &c = s_cand[ci];
    const s32 sum = static_cast<s32>(pagegen_sum(c.range_start, c.range_len, c.range_count));
    // Unlike cand_check, a candidate that is not valid never gets a cheap refusal here; it is
    // hashed even when its generations are unchanged.
    if (c.state == 0 && sum == c.val_gen) {
        ++s_gen_fastpath;
        return true;
    }
    u32 crc = 0;
    const bool match = ranges_crc(c.range_start, c.range_len, c.range_count, &crc) && crc == c.crc &&
                       ranges_delay_slots_hashed(c.range_start, c.range_len, static_cast<unsigned>(c.range_count));
    // val_gen is left alone, so this hash result is not remembered: while the sums differ, the
    // next recheck hashes again. cand_check is the one that records a new sum.
    if (match && c.state != 0) {
        c.state = 0;
        ++s_valid_count;
    }
    return match;
}

// Returns the position in s_idx, not a candidate number; the candidates hang off that slot's
// first. This is linear probing, two slots per round, and the mask needs kIdxSlots to be a power
// of two. An entry of 0 means an empty slot and ends the search, so emptying one slot in the
// middle of a run would hide those behind it, and address 0 itself is never found.
s32 idx_find(u32 phys) {
    u32 slot = hash_slot(phys);
    // Rounds of two visit each slot once, so a full table without the address still ends with -1.
    for (u32 n = 0; n < kIdxSlots; n += 2) {
        for (u32 k = 0; k < 2; ++k) {
            const IdxSlot &s = s_idx[(slot + k) & (kIdxSlots - 1)];
            if (s.entry == 0) return -1;
            if (s.entry == phys) return static_cast<s32>((slot + k) & (kIdxSlots - 1));
        }
        slot = (slot + 2) & (kIdxSlots - 1);
    }
    return -1;
}

// The bucket comes from the physical address, but the comparison uses the full one: 0x80012340 and
// 0xA0012340 share a chain, yet each matches only a function listed under its own segment.
s32 lazy_find_exact(u32 pc) {
    for (s32 li = s_lazy_hash_head[hash_slot(pc & 0x1FFFFFFFu)]; li >= 0; li = s_lazy_man[li].next_hash)
        if (s_lazy_man[li].fn.entry == pc) return li;
    return -1;
}

// Ranges are half-open: start 0x10000 with length 0x20 holds 0x1001F but not 0x10020. Subtracting
// after the lower-bound test avoids forming start + length, which could wrap in 32 bits.
bool has_range_containing(const OverlayCandidate &c, u32 phys) {
    for (s32 k = 0; k < c.range_count; ++k)
        if (phys >= c.range_start[k] && phys - c.range_start[k] < c.range_len[k]) return true;
    return false;
}

// The cheap tests come first because cand_check may hash the ranges and change the candidate's
// state. A candidate qualifies only if its lowest range begins at its entry.
bool range_candidate_matches(s32 ci, u32 seg, u32 phys) {
    const OverlayCandidate &c = s_cand[ci];
    if (c.state == 2 || c.segment != seg || c.range_count < 1 || !has_range_containing(c, phys)) return false;
    u32 lowest = c.range_start[0];
    for (s32 k = 1; k < c.range_count; ++k) lowest = std::min(lowest, c.range_start[k]);
    if (lowest != c.entry) return false;
    return cand_check(ci, false);
}

// Compares physical addresses, so one listed address blocks the function through all its segment
// aliases. A match also raises the hit counter, so this is not a pure query.
bool native_blocked(u32 pc) {
    const u32 p = pc & 0x1FFFFFFFu;
    for (s32 i = 0; i < s_native_block_n; ++i)
        if (s_native_block[i] == p) {
            ++s_native_block_hits;
            return true;
        }
    return false;
}

// Without a chosen address, a function is compared until it has 32 passes. With one, q is selected
// if it starts at or contains that address, or if its code overlaps a candidate that starts there.
bool diff_selects(const OverlayCandidate &q, u32 phys) {
    if (phys < 0x10000u) return false;
    if (s_diff_addr == 0) return q.diff_passes < 32;
    const u32 d = s_diff_addr & 0x1FFFFFFFu;
    if (q.entry == d || has_range_containing(q, d)) return true;
    for (s32 i = 0; i < s_cand_n; ++i) {
        if (s_cand[i].entry != d) continue;
        for (s32 k = 0; k < s_cand[i].range_count; ++k)
            for (s32 j = 0; j < q.range_count; ++j) {
                // 64-bit ends cannot wrap. For example, [0x20000, 0x20100) and [0x200F0, 0x20200)
                // overlap, so q is selected although it does not contain 0x20000 itself.
                const u64 a0 = s_cand[i].range_start[k], a1 = a0 + s_cand[i].range_len[k];
                const u64 b0 = q.range_start[j], b1 = b0 + q.range_len[j];
                if (a0 < b1 && b0 < a1) return true;
            }
    }
    return false;
}

// Calls q's function with the cycle flush protocol: the outer shard's batched cycles are
// flushed first, q's own after it returns.
void run_with_flush(CPUState *cpu, const OverlayCandidate &q) {
    void (*const prev_flush)(void) = g_overlay_flush_pending_cycles;
    const s32 phase = g_exec_phase;
    if (prev_flush) prev_flush();
    // Null when q has no library slot in range; nothing is then flushed after the call, and the
    // outer shard's flush must not run in its place.
    g_overlay_flush_pending_cycles = q.dll >= 0 && q.dll < static_cast<s32>(OVERLAY_MAX_LOADED_DLLS) ? s_dll_flush[q.dll] : nullptr;
    g_exec_phase = 2;
    q.fn(cpu);
    // The global is read again because q may have run nested native calls; each of them puts back
    // the value it found, so this is q's own flush again.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = prev_flush;
    g_exec_phase = phase;
}

// Runs candidate q (the run protocol): 1, or 0 when the function reported a bad entry.
int run_native(CPUState *cpu, s32 qi, u32 pc, bool range_path) {
    OverlayCandidate &q = s_cand[qi];
    const u32 phys = pc & 0x1FFFFFFFu;
    if (s_probe_armed && s_probe_pc == phys) s_probe_outcome = 2;
    // The slot is kept in a local because nested calls advance the ring position; the returned
    // mark below must land on this call's record. A record still at 0 belongs to a call that has
    // not come back.
    const u32 slot = s_nring_pos++ & (kRingSlots - 1);
    s_nring[slot] = {range_path ? pc : q.entry, q.crc, static_cast<u32>(s_frame_count), ++s_nring_seq, 0};
    ++s_native_calls_total;
    const u32 prev_inprogress = s_native_inprogress;
    s_native_inprogress = q.entry;
    if (s_hot_enabled) {
        // Direct-mapped, 256 slots, and a newcomer evicts the old entry and restarts at 1. Since
        // 177 is odd, entries within 256 consecutive words get distinct slots; those 0x400 bytes
        // apart collide.
        HotSlot &h = s_native_hot[((q.entry >> 2) * 177u) & 0xFFu];
        if (h.entry == q.entry) ++h.count;
        else h = {q.entry, 1};
    }
    // When the stack is full the function still runs but is not pushed; the flag keeps the later
    // pop from removing an outer function.
    const bool pushed = s_active_depth < static_cast<s32>(kActiveCap);
    if (pushed) s_active_stack[s_active_depth++] = qi;
    ++s_disp_native;
    // The function receives only cpu, so an entry in the middle of its code has to be passed
    // through cpu->pc. An exact entry leaves that field as it was.
    if (range_path) cpu->pc = pc;
    run_with_flush(cpu, q);
    OverlayIrqSettings &irq = g_overlay_irq;
    if (irq.post_pump && !overlay_loader_in_shadow()) {
        const u64 now = psx_get_cycle_count();
        // With budget 500 and the last check at cycle 1000, a return at 1400 is suppressed and one
        // at 1500 checks. A budget of 0 checks after each return, and ~0 in last_check forces the
        // first check.
        if (irq.budget != 0 && irq.last_check != ~0ull && now - irq.last_check < irq.budget) {
            ++irq.suppressed;
        } else {
            irq.last_check = now;
            if (cpu->pc != 0) psx_check_interrupts_at(cpu, cpu->pc);
            else psx_check_interrupts(cpu);
        }
    }
    if (s_active_depth > 0 && pushed) --s_active_depth;
    s_nring[slot].returned = 1;
    s_native_inprogress = prev_inprogress;
    // Set by psx_native_bad_entry during the call. The flag is consumed here so that it cannot
    // condemn the next call, and the run is moved from the native to the interpreted count; the 0
    // makes the interpreter take over.
    if (g_native_bad_entry) {
        g_native_bad_entry = 0;
        --s_disp_native;
        ++s_disp_interp;
        return 0;
    }
    return 1;
}

// Passes the result through unchanged and counts only calls outside 0x80000000-0x9FFFFFFF, such as
// those through 0xA0010000.
int finish(u32 pc, int result) {
    if (pc >= 0x80000000u && pc <= 0x9FFFFFFFu) return result;
    if (result) ++s_segment_native;
    else ++s_segment_alias_interp;
    return result;
}

int interpret(u32 pc) {
    ++s_disp_interp;
    return finish(pc, 0);
}

// Address bits 2 to 15 pick the slot, so 0x80010000 and 0x80020000 share one and the full pc
// decides. A change in one of the three generations voids the record, which is why the cache needs
// no clearing when code or the loader's state changes.
bool miss_hit(u32 pc) {
    const MissSlot &m = s_lazy_miss_cache[(pc & 0xFFFCu) >> 2];
    return m.pc == pc && m.code_gen == g_dirty_ram_code_gen && m.watched_gen == s_lazy_watched_code_gen &&
           m.loader_gen == s_lazy_loader_gen;
}
void miss_note(u32 pc) {
    s_lazy_miss_cache[(pc & 0xFFFCu) >> 2] = {pc, g_dirty_ram_code_gen, s_lazy_watched_code_gen, s_lazy_loader_gen};
}

void seed_native_block(const char *text) {
    const char *p = text;
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == ',') ++p;
        if (!*p) break;
        const NumRead<u32> v = num_read<u32>(p, kNumCUnsigned);
        if (!v.is_number()) {  // not a number: skip the word
            while (*p && *p != ' ' && *p != '\t' && *p != ',') ++p;
            continue;
        }
        // Advances past a number that is then rejected as well, otherwise the loop would never
        // end.
        p += v.used;
        // A number past 32 bits is no address: its low bits (0x180010000 has 0x00010000) would
        // block another function.
        if (v.ok() && v.value != 0) overlay_loader_native_block_add(v.value);
    }
}

}  // namespace ovl

extern "C" {

// ---- Dispatch ----------------------------------------------------------------------------

int overlay_loader_dispatch(CPUState *cpu, u32 pc) {
    if (!s_active) return 0;
    const u32 seg = pc & 0xE0000000u;
    if (!seg_ok(seg)) return interpret(pc);
    const u32 phys = pc & 0x1FFFFFFFu;
    // The exact opposite of clean_low further down: code from 0x10000 up to the region floor that
    // is not dirty triggers no load and uses no miss record.
    const bool loadable = phys < 0x10000u || phys >= g_overlay_region_floor || dirty_ram_is_dirty(phys);
    if (loadable && miss_hit(pc)) return interpret(pc);
    bool may_load = true;
    // Runs at most twice: a successful load clears may_load and restarts the search, because the
    // load may have added a better candidate.
    for (;;) {
        s32 q = -1;
        const s32 slot = idx_find(phys);
        if (slot >= 0) {
            // Several candidates can share an entry, as overlays replace each other at one
            // address; the first whose code matches RAM now wins. State 2 marks code that was
            // written to while it ran, and is skipped for good here.
            for (s32 ci = s_idx[slot].first; ci >= 0; ci = s_cand[ci].next) {
                if (s_cand[ci].segment != seg || s_cand[ci].state == 2) continue;
                if (cand_check(ci, true)) {
                    q = ci;
                    break;
                }
            }
        }
        if (q >= 0) {
            const OverlayCandidate &c = s_cand[q];
            if (c.device_touch) return interpret(pc);
            if (s_diff_mode && !overlay_loader_in_shadow() && diff_selects(c, phys)) {
                // A handler's frames cannot be compared: the exception would escape the copy.
                if (psx_get_in_exception()) {
                    ++s_diffgate_interp;
                    return interpret(pc);
                }
                return finish(pc, overlay_shadow_compare(cpu, q, pc));
            }
            if (!s_native_exec) {
                ++s_would_run_native;
                return interpret(pc);
            }
            if (native_blocked(c.entry)) {
                ++s_would_run_native;
                return interpret(pc);
            }
            return finish(pc, run_native(cpu, q, pc, false));
        }
        const bool clean_low = phys >= 0x10000u && phys < g_overlay_region_floor && !dirty_ram_is_dirty(phys);
        s32 o = -1;
        if (!clean_low) {
            const s32 li = lazy_find_exact(pc);
            bool need_load = true;
            if (g_psx_cps_mode) {
                o = overlay_find_by_range(seg, phys);
                // A range candidate normally makes a load unnecessary. The exception is one that
                // touches devices, which would only be interpreted, while the manifest lists a
                // function starting exactly at pc.
                need_load = o < 0 || (li >= 0 && s_cand[o].device_touch);
            }
            if (need_load && may_load && try_load_region(seg, phys)) {
                may_load = false;
                continue;
            }
        }
        if (g_psx_cps_mode) {
            // Still unset when clean_low skipped the search above: such code can run natively if
            // already loaded.
            if (o < 0) o = overlay_find_by_range(seg, phys);
            const bool probe = s_probe_armed && s_probe_pc == phys;
            if (probe) {
                ++s_probe_count;
                s_probe_cand = o;
                s32 in_range = 0;
                // Counts containing candidates whatever their segment or validity, so the probe
                // can show that code was present although none was chosen.
                for (s32 i = 0; i < s_cand_n; ++i)
                    if (s_cand[i].state != 2 && has_range_containing(s_cand[i], phys)) ++in_range;
                s_probe_in_range = in_range;
                s_probe_entry = o >= 0 ? static_cast<s32>(s_cand[o].entry) : 0;
                s_probe_nranges = o >= 0 ? s_cand[o].range_count : -1;
                s_probe_matched = -1;
                s_probe_outcome = o >= 0 ? -1 : 0;
            }
            if (o >= 0) {
                // The probe's outcome codes: 0 no candidate, 1 recheck failed, 2 ran natively, 3
                // touches devices, 4 native execution off or blocked, 5 left to the interpreter by
                // comparison mode.
                const bool valid = range_recheck(o);
                if (probe) s_probe_matched = valid ? 1 : 0;
                if (valid) {
                    const OverlayCandidate &c = s_cand[o];
                    if (c.device_touch) {
                        if (probe) s_probe_outcome = 3;
                        return interpret(pc);
                    }
                    // The function being compared resumes inside its own native half.
                    if (overlay_loader_in_shadow() && o == overlay_shadow_native_candidate())
                        return finish(pc, run_native(cpu, o, pc, true));
                    // Only exact entries are compared; a selected function entered in its middle
                    // is interpreted instead.
                    if (s_diff_mode && diff_selects(c, phys)) {
                        ++s_diffgate_interp;
                        if (probe) s_probe_outcome = 5;
                        return interpret(pc);
                    }
                    // Both addresses are tested, so listing a resume point such as 0x10040 inside
                    // a function at 0x10000 stops entry there while calls to 0x10000 still run
                    // natively.
                    if (!s_native_exec || native_blocked(c.entry) || native_blocked(pc)) {
                        ++s_would_run_native;
                        if (probe) s_probe_outcome = 4;
                        return interpret(pc);
                    }
                    return finish(pc, run_native(cpu, o, pc, true));
                }
                if (probe) s_probe_outcome = 1;
            }
        }
        // Gives loading a chance when the first attempt was skipped because a range candidate
        // existed, but that candidate then failed its recheck.
        if (may_load && loadable && try_load_region(seg, phys)) {
            may_load = false;
            continue;
        }
        if (loadable) miss_note(pc);
        return interpret(pc);
    }
}

// Tries the dispatcher only for targets that a candidate or the manifest knows; others get 0 at
// once and do not enter the dispatch counters.
int overlay_loader_call_native(CPUState *cpu, u32 pc) {
    if (!s_active || !s_native_exec || !seg_ok(pc & 0xE0000000u)) return 0;
    const u32 phys = pc & 0x1FFFFFFFu;
    bool known = false;
    const s32 slot = idx_find(phys);
    if (slot >= 0)
        for (s32 ci = s_idx[slot].first; ci >= 0 && !known; ci = s_cand[ci].next) known = s_cand[ci].segment == (pc & 0xE0000000u);
    if (!known && lazy_find_exact(pc) < 0) return 0;
    OverlayRegsSnapshot snap{};
    const bool fp = overlay_fp_enabled() != 0;
    // Taken before the call because the callee changes the registers; it is logged only if the
    // call ran natively.
    if (fp) overlay_regs_snap(&snap, cpu);
    static int defer = -1;
    // The environment is read once, on the first call that gets here. Deferral is on unless the
    // value starts with 0, n or N.
    if (defer < 0) {
        const char *v = platform_env_get("PSX_OVERLAY_UNIT_DEFER");
        defer = !(v && (v[0] == '0' || v[0] == 'n' || v[0] == 'N'));
    }
    if (defer) ++g_call_unit_depth;
    const int r = overlay_loader_dispatch(cpu, pc);
    if (defer) --g_call_unit_depth;
    if (fp && r) {
        overlay_fp_log(pc, &snap, cpu, 1);
        return 1;
    }
    return r;
}

// Only a filter: a set bit does not say that the code matches RAM, which dispatch still has to
// check.
int overlay_loader_is_candidate(u32 pc) {
    const u32 phys = pc & 0x1FFFFFFFu;
    return s_active && phys <= 0x7FFFFFu && (pc & 3u) == 0 && bitmap_test(phys) ? 1 : 0;
}

// Blacklists running functions whose code the write overlaps, outer callers included. The return
// value is the depth of the active stack, not whether something was hit.
int overlay_loader_active_write_check(u32 addr, u32 size) {
    const u64 a0 = addr & 0x1FFFFFFFu, a1 = a0 + size;
    for (s32 i = 0; i < s_active_depth; ++i) {
        OverlayCandidate &c = s_cand[s_active_stack[i]];
        for (s32 k = 0; k < c.range_count; ++k) {
            if (!(a0 < static_cast<u64>(c.range_start[k]) + c.range_len[k] && c.range_start[k] < a1)) continue;
            // A recursive function is on the stack more than once; this keeps it from being
            // counted and logged again.
            if (c.state == 2) break;
            ++s_selfmod;
            if (c.state == 0) valid_dec();
            c.state = 2;
            s_selfmod_pc = g_debug_last_store_pc;
            s_selfmod_addr = addr;
            s_selfmod_size = size;
            loader_log("blacklist self-mod entry 0x%08X (write 0x%08X)", c.entry, addr);
            break;
        }
    }
    return s_active_depth;
}

int overlay_loader_innermost_contains(u32 pc) {
    if (s_active_depth <= 0) return 0;
    const OverlayCandidate &c = s_cand[s_active_stack[s_active_depth - 1]];
    return c.segment == (pc & 0xE0000000u) && has_range_containing(c, pc & 0x1FFFFFFFu) ? 1 : 0;
}

// Only records the event; run_native acts on the flag once the function has returned.
void psx_native_bad_entry(CPUState *, u32 owner, u32 pc) {
    g_native_bad_entry = 1;
    s_bad_owner = owner;
    s_bad_pc = pc;
    ++s_bad_count;
}

void overlay_loader_bad_entry_stats(s32 *owner, s32 *pc, u64 *count) {
    if (owner) *owner = static_cast<s32>(s_bad_owner);
    if (pc) *pc = static_cast<s32>(s_bad_pc);
    if (count) *count = s_bad_count;
}

// Returns the list's length, unchanged for a duplicate, or -1 when the list is full. Adding
// 0x80010000 and then 0xA0010000 leaves one entry, since both are physical 0x10000.
int overlay_loader_native_block_add(u32 addr) {
    const u32 p = addr & 0x1FFFFFFFu;
    for (s32 i = 0; i < s_native_block_n; ++i)
        if (s_native_block[i] == p) return s_native_block_n;
    if (s_native_block_n >= static_cast<s32>(kBlockCap)) return -1;
    s_native_block[s_native_block_n++] = p;
    return s_native_block_n;
}
void overlay_loader_native_block_clear(void) {
    s_native_block_n = 0;
    s_native_block_hits = 0;
}
// Copies at most cap addresses but returns the full length, so a caller can detect truncation, or
// pass null to ask for the size.
int overlay_loader_native_block_list(u32 *dst, int cap) {
    for (s32 i = 0; dst && i < s_native_block_n && i < cap; ++i) dst[i] = s_native_block[i];
    return s_native_block_n;
}
u64 overlay_loader_native_block_hits(void) { return s_native_block_hits; }
int overlay_native_blocked(u32 pc) { return native_blocked(pc) ? 1 : 0; }

void overlay_loader_cps_probe_set(u32 pc) {
    s_probe_pc = pc & 0x1FFFFFFFu;
    s_probe_armed = true;
    s_probe_count = 0;
    s_probe_entry = 0;
    // -2 means that no dispatch has reached the probe since it was armed; -1 means that one did
    // and found no candidate.
    s_probe_cand = -2;
    s_probe_nranges = -1;
    s_probe_matched = -1;
    s_probe_outcome = -1;
    s_probe_in_range = 0;
}
void overlay_loader_cps_probe_get(u32 *pc, u64 *count, s32 *entry, s32 *cand, s32 *nranges, s32 *matched, s32 *outcome,
                                  s32 *in_range) {
    // Reading neither disarms the probe nor resets its values, and null outputs are skipped.
    if (pc) *pc = s_probe_pc;
    if (count) *count = s_probe_count;
    if (entry) *entry = s_probe_entry;
    if (cand) *cand = s_probe_cand;
    if (nranges) *nranges = s_probe_nranges;
    if (matched) *matched = s_probe_matched;
    if (outcome) *outcome = s_probe_outcome;
    if (in_range) *in_range = s_probe_in_range;
}

}  // extern "C"
