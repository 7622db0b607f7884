"""C99 emission of a loadable BIOS module.

The functions are the BIOS flavour's, emitted by the same instruction emitter; what differs is
how they reach the runtime. A module is built outside the program (gcc or tcc, as a shared
object), so it links against nothing: every runtime service is reached through the two
callback tables handed to its init function, which it copies. Small file-local shims give the
shared emitter the names it calls (psx_cyc_step, psx_icache_fetch, ...). Cycles are batched in
a file-local counter and handed over through the cycle slot before anything that can look at
guest time (accesses, traps, interrupt checks). The module carries its own copy of the
dispatcher loop, bound to its table and to the image's layout.
"""
import hashlib
import zlib

from . import analysis
from .emit import h, PHYS

# The module code generator's configuration; it must equal PSX_BIOS_MODULE_CODEGEN_HASH in
# bios_module_abi.h (a change here makes every cached module be rebuilt once).
CODEGEN_HASH = 0x0BEA7896


def c_casts(text):
    """static_cast<T>(e) -> ((T)(e)), for C."""
    key = "static_cast<"
    while True:
        k = text.find(key)
        if k < 0:
            return text
        close = text.index(">", k)
        typ = text[k + len(key):close]
        assert text[close + 1] == "("
        depth, j = 0, close + 1
        while True:
            if text[j] == "(":
                depth += 1
            elif text[j] == ")":
                depth -= 1
                if depth == 0:
                    break
            j += 1
        text = text[:k] + f"(({typ})(" + text[close + 2:j] + "))" + text[j + 1:]


PRELUDE = r"""#include <stdint.h>
#include <stddef.h>
#include "bios_module_abi.h"

typedef uint8_t u8;
typedef int8_t s8;
typedef uint16_t u16;
typedef int16_t s16;
typedef uint32_t u32;
typedef int32_t s32;
typedef uint64_t u64;
typedef int64_t s64;

#define QM_EXPORT __attribute__((visibility("default")))

/* Copies of the two callback tables (the second one lives on the caller's stack). */
static OverlayCallbacks rt;
static PSXBiosModuleCallbacks mrt;
static const PSXPgxpHooks *pgxp;

/* This module's own nesting count and cycle batch. */
static s32 g_psx_cyc_bb_defer;
static u32 g_psx_last_fn_entry;
static u32 s_batch;

#define g_debug_last_store_pc (*rt.debug_last_store_pc)

static inline void psx_cyc_charge(u32 n) { s_batch += n; }
static inline void psx_cyc_batch_flush(void) {
    if (s_batch != 0) {
        const u32 n = s_batch;
        s_batch = 0;
        rt.cpu_charge(n);
    }
}
/* The interlock step: a free cycle of a running load window, else one charged cycle; the
 * registers the instruction touches end their windows; the pending load takes its slot. */
static inline void psx_cyc_step(CPUState *cpu, u32 mask) {
    u8 *left = &cpu->load_countdown[cpu->load_slot];
    if (*left != 0) --*left;
    else psx_cyc_charge(1);
    mask &= ~1u;
    while (mask != 0) {
        u32 r = 0;
        while (((mask >> r) & 1u) == 0) ++r;
        cpu->load_countdown[r] = 0;
        mask &= mask - 1;
    }
    {
        const u32 p = cpu->load_pending;
        cpu->load_countdown[p] = (u8)cpu->load_latency;
        cpu->load_prev = (u8)p;
        cpu->load_slot = (u8)(cpu->load_slot | (p & 0x1Fu));
        cpu->load_pending = 32;
    }
}
static inline void psx_icache_fetch(CPUState *cpu, u32 pc) { rt.icache_fetch(cpu, pc); }
static inline u32 psx_cyc_load_word(CPUState *cpu, u32 a, u32 rt_, u32 m) {
    psx_cyc_batch_flush();
    return rt.load_word_slow(cpu, a, rt_, m);
}
static inline u32 psx_cyc_load_half(CPUState *cpu, u32 a, u32 rt_, u32 m) {
    psx_cyc_batch_flush();
    return rt.load_half_slow(cpu, a, rt_, m);
}
static inline u32 psx_cyc_load_byte(CPUState *cpu, u32 a, u32 rt_, u32 m) {
    psx_cyc_batch_flush();
    return rt.load_byte(cpu, a, rt_, m);
}
static inline void psx_pgxp_alu(CPUState *cpu, u32 w, u32 v, u32 a, u32 b) { if (pgxp && pgxp->alu) pgxp->alu(cpu, w, v, a, b); }
static inline void psx_pgxp_load(CPUState *cpu, u32 w, u32 a, u32 v) { if (pgxp && pgxp->load) pgxp->load(cpu, w, a, v); }
static inline void psx_pgxp_store(CPUState *cpu, u32 w, u32 a, u32 v) { if (pgxp && pgxp->store) pgxp->store(cpu, w, a, v); }
static inline void psx_pgxp_muldiv(CPUState *cpu, u32 w, u32 hi, u32 lo, u32 a, u32 b) {
    if (pgxp && pgxp->muldiv) pgxp->muldiv(cpu, w, hi, lo, a, b);
}
static inline void psx_unaligned_access(CPUState *cpu, u32 a, u32 pc) { psx_cyc_batch_flush(); mrt.unaligned_access(cpu, a, pc); }
static inline void psx_arith_overflow(CPUState *cpu) { psx_cyc_batch_flush(); mrt.arith_overflow(cpu); }
static inline void psx_break(CPUState *cpu, u32 code, u32 pc) { psx_cyc_batch_flush(); mrt.break_trap(cpu, code, pc); }
static inline int psx_syscall(CPUState *cpu, u32 code) { psx_cyc_batch_flush(); return rt.syscall(cpu, code); }
static inline u64 psx_muldiv_set(CPUState *cpu, u32 n) { psx_cyc_batch_flush(); return rt.muldiv_set(cpu, n); }
static inline void psx_muldiv_stall(CPUState *cpu) { psx_cyc_batch_flush(); rt.muldiv_stall(cpu); }
static inline u32 psx_mult_latency_s(s32 v) { return rt.mult_latency_s(v); }
static inline u32 psx_mult_latency_u(u32 v) { return rt.mult_latency_u(v); }
static inline void psx_rfe_mark_escape(void) { rt.rfe_mark_escape(); }
static inline void psx_restore_state_escape(void) { rt.restore_state_escape(); }
static inline void psx_check_interrupts_at(CPUState *cpu, u32 t) { psx_cyc_batch_flush(); rt.check_interrupts_at(cpu, t); }
static inline void psx_unknown_dispatch(CPUState *cpu, u32 a, u32 n) { psx_cyc_batch_flush(); rt.unknown_dispatch(cpu, a, n); }
static inline void psx_gte_read(CPUState *cpu, u32 r) { psx_cyc_batch_flush(); rt.gte_read(cpu, r); }
static inline void psx_gte_stall(CPUState *cpu) { psx_cyc_batch_flush(); rt.gte_stall(cpu); }
static inline u32 gte_read_data(CPUState *cpu, u32 n) { return rt.gte_read_data(cpu, n); }
static inline u32 gte_read_ctrl(CPUState *cpu, u32 n) { return rt.gte_read_ctrl(cpu, n); }
static inline void gte_write_data(CPUState *cpu, u32 n, u32 v) { rt.gte_write_data(cpu, n, v); }
static inline void gte_write_ctrl(CPUState *cpu, u32 n, u32 v) { rt.gte_write_ctrl(cpu, n, v); }
static inline void gte_execute(CPUState *cpu, u32 c) { psx_cyc_batch_flush(); rt.gte_execute(cpu, c); }
static inline u32 psx_cyc_lwc2_read(CPUState *cpu, u32 a) { psx_cyc_batch_flush(); return rt.lwc2_read(cpu, a); }
static inline void gte_precision_store_word(u32 a, u32 n) { if (rt.gte_precision_store_word) rt.gte_precision_store_word(a, n); }
static inline void psx_pgxp_cop2(CPUState *cpu, u32 w, u32 v, u32 a) { if (pgxp && pgxp->cop2) pgxp->cop2(cpu, w, v, a); }
/* Stores go through the context's callbacks, after the batch, so devices see the right time. */
#define QM_STORE_SYNC() psx_cyc_batch_flush()

static inline void rc_end(CPUState *cpu, u32 t) {
    psx_cyc_batch_flush();
    psx_check_interrupts_at(cpu, t);
}
static inline void rc_exit(void) {
    if (g_psx_cyc_bb_defer > 0) --g_psx_cyc_bb_defer;
    if (g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush();
}
"""

LOOP = r"""
/* The dispatcher loop over this module's table, through the runtime's tables. */
static const PSXDispatchEntry *table_find(u32 n) {
    s32 lo = 0, hi = (s32)QM_ROWS - 1;
    while (lo <= hi) {
        const s32 mid = (lo + hi) / 2;
        const u32 at = qm_table[mid].address;
        if (at == n) return &qm_table[mid];
        if (at > n) hi = mid - 1;
        else lo = mid + 1;
    }
    return NULL;
}

static int in_window(u32 n, u32 base, u32 size) { return n - base < size; }
static int on_scratchpad(u32 sp) { return (sp & 0xFFFFFC00u) == 0x1F800000u; }

static int decode_call_vector(CPUState *cpu, u32 a, u32 p) {
    static const u32 masks1[4] = {0x100u, 0x100u, 0x101u, 0x001u};
    static const u32 masks2[3] = {0x101u, 0x101u, 0x001u};
    const u32 w0 = cpu->read_word(p), w1 = cpu->read_word(p + 4), w2 = cpu->read_word(p + 8),
              w3 = cpu->read_word(p + 12);
    u32 handler, i;
    if ((w0 >> 16) == 0x3C08u && (w1 >> 16) == 0x2508u && w2 == 0x01000008u && w3 == 0) {
        handler = (w0 << 16) + (u32)(s32)(s16)(u16)w1;
        for (i = 0; i < 4; ++i) { psx_icache_fetch(cpu, a + 4 * i); psx_cyc_step(cpu, masks1[i]); }
    } else if ((w0 >> 16) == 0x2408u && w1 == 0x01000008u && w2 == 0 && w3 == 0) {
        handler = (u32)(s32)(s16)(u16)w0;
        for (i = 0; i < 3; ++i) { psx_icache_fetch(cpu, a + 4 * i); psx_cyc_step(cpu, masks2[i]); }
    } else {
        return 0;
    }
    psx_cyc_batch_flush();
    cpu->gpr[8] = handler;
    cpu->pc = handler;
    return 1;
}

static void module_dispatch(CPUState *cpu, u32 target, u32 ret) {
    const s32 depth0 = (*mrt.dispatch_depth)++;
    const int outermost = depth0 == 0;
    const u32 sp0 = cpu->gpr[29];
    u32 a = target;
    for (;;) {
        int handled = 0;
        u32 p;
        if (mrt.fntrace_record) mrt.fntrace_record(cpu, a);
        cpu->pc = 0;
        p = a & 0x1FFFFFFFu;
        if (mrt.mod_guest_functions && *mrt.mod_guest_functions != 0 && mrt.mod_dispatch_guest_function &&
            mrt.mod_dispatch_guest_function(cpu, a) != 0) {
            handled = 1;
        } else if (mrt.bios_hle_hook && *mrt.bios_hle_hook && (*mrt.bios_hle_hook)(cpu, p) != 0) {
            cpu->pc = cpu->gpr[31];
            handled = 1;
        }
        if (!handled && (p == 0xA0u || p == 0xB0u || p == 0xC0u)) handled = decode_call_vector(cpu, a, p);
        if (!handled && ((mrt.fntrace_is_game_started() && in_window(p, QM_SHELL_RAM, QM_SHELL_SIZE)) ||
                         (mrt.game_address_in_text(a) && mrt.dirty_ram_is_dirty(p))))
            handled = mrt.dirty_ram_dispatch(cpu, a, ret) != 0;
        if (!handled) {
            u32 n = p < 0x800000u ? (p & *mrt.ram_mask) : p;
            const PSXDispatchEntry *row;
            u32 home = 0;
            if (in_window(n, QM_KERNEL_ROM, QM_KERNEL_SIZE)) n = n - QM_KERNEL_ROM + QM_KERNEL_RAM;
            if (in_window(n, QM_SHELL_RAM, QM_SHELL_SIZE)) n = n - QM_SHELL_RAM + QM_SHELL_ROM;
            row = table_find(n);
            if (row && in_window(n, QM_KERNEL_RAM, QM_KERNEL_SIZE)) {
                if (mrt.kernel_bless_dispatchable(n) == 0) row = NULL;
                else home = n;
            } else if (row) {
                if (in_window(n, QM_SHELL_ROM, QM_SHELL_SIZE)) home = n - QM_SHELL_ROM + (0x80000000u | QM_SHELL_RAM);
                else if ((n & 0x1FF80000u) == 0x1FC00000u) home = n | 0xA0000000u;
            }
            if (row) {
                *mrt.debug_current_func_addr = n;
                if (mrt.debug_server_trace_dispatch) mrt.debug_server_trace_dispatch(n);
                if (home != 0 && (a ^ home) >= 0x20000000u && mrt.segment_miss_record_kind)
                    mrt.segment_miss_record_kind(a, home, cpu->gpr[31], cpu->gpr[29],
                                                 mrt.frame_count ? (u32)*mrt.frame_count : 0, 1);
                row->function(cpu);
                ++*mrt.dispatch_static_hits;
            } else if (mrt.dirty_ram_dispatch(cpu, a, ret) == 0) {
                psx_unknown_dispatch(cpu, a, n);
            }
        }
        mrt.rfe_escape_check(cpu);
        if (*rt.call_bail != 0) {
            if (ret != 0 && cpu->pc == ret && cpu->gpr[29] == sp0) {
                *rt.call_bail = 0;
                ++*rt.bail_resolved;
                cpu->pc = 0;
            } else if (!outermost) {
                --*mrt.dispatch_depth;
                return;
            } else {
                *rt.call_bail = 0;
                ++*mrt.bail_flattened;
                a = cpu->pc;
                continue;
            }
        } else if (cpu->pc == 0) {
            if (ret == 0) {
                --*mrt.dispatch_depth;
                if (outermost) rt.check_interrupts(cpu);
                return;
            }
            if (cpu->gpr[29] != sp0 || cpu->gpr[31] != ret) {
                ++*rt.bail_first;
                *rt.call_bail = 1;
                cpu->pc = cpu->gpr[31];
                if (!outermost) {
                    --*mrt.dispatch_depth;
                    return;
                }
                *rt.call_bail = 0;
                ++*mrt.bail_flattened;
                a = cpu->gpr[31];
                continue;
            }
        } else {
            const u32 sp = cpu->gpr[29];
            a = cpu->pc;
            if (ret == 0 || a != ret) continue;
            if (sp != sp0 && !(cpu->gpr[31] == ret && on_scratchpad(sp0) != on_scratchpad(sp))) continue;
            cpu->pc = 0;
        }
        --*mrt.dispatch_depth;
        if (outermost) {
            psx_check_interrupts_at(cpu, ret);
            if (cpu->pc == ret) cpu->pc = 0;
        }
        return;
    }
}

static void qm_dispatch(CPUState *cpu, u32 target) { module_dispatch(cpu, target, 0); }
static void qm_dispatch_call(CPUState *cpu, u32 target, u32 return_pc) { module_dispatch(cpu, target, return_pc); }
"""

EXPORTS = r"""
/* The number of the interface this module was compiled against, from the header itself. */
QM_EXPORT uint32_t psx_bios_module_abi(void) { return (uint32_t)PSX_BIOS_MODULE_ABI; }
QM_EXPORT uint32_t psx_bios_module_codegen_hash(void) { return 0x%08Xu; }

/* Accepts the tables only when every service the code and the loop call is there. */
QM_EXPORT int psx_bios_module_init(const OverlayCallbacks *o, const PSXBiosModuleCallbacks *m) {
    if (!o || !m || m->size < sizeof(PSXBiosModuleCallbacks)) return 0;
    if (!o->check_interrupts || !o->check_interrupts_at || !o->cpu_charge || !o->syscall || !o->unknown_dispatch ||
        !o->call_bail || !o->bail_first || !o->bail_resolved || !o->load_word_slow || !o->load_half_slow ||
        !o->load_byte || !o->icache_fetch || !o->muldiv_set || !o->muldiv_stall || !o->mult_latency_s ||
        !o->mult_latency_u || !o->rfe_mark_escape || !o->restore_state_escape || !o->debug_last_store_pc || !o->gte_execute ||
        !o->gte_stall || !o->gte_read || !o->gte_read_data || !o->gte_read_ctrl || !o->gte_write_data ||
        !o->gte_write_ctrl || !o->lwc2_read)
        return 0;
    if (!m->arith_overflow || !m->break_trap || !m->unaligned_access || !m->rfe_escape_check ||
        !m->dirty_ram_dispatch || !m->dirty_ram_is_dirty || !m->kernel_bless_dispatchable ||
        !m->game_address_in_text || !m->fntrace_is_game_started || !m->dispatch_depth ||
        !m->dispatch_static_hits || !m->debug_current_func_addr || !m->bail_flattened || !m->ram_mask)
        return 0;
    rt = *o;
    mrt = *m;
    pgxp = (const PSXPgxpHooks *)rt.pgxp_hooks;
    return 1;
}

QM_EXPORT const PSXBiosBackend *psx_bios_module_backend(void) { return &qm_backend; }
"""


def _c_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def emit_module(unit, emit_guards):
    """The module's one C file."""
    img = unit.image
    o = ["/* Generated by tools/recomp: a loadable BIOS module. Build output: do not edit. */", PRELUDE]
    o += emit_guards(unit, module=True)
    # Declarations first: functions and stubs call each other in any order.
    decls = []
    for f in unit.functions + unit.untranslated:
        decls.append(f"static void {f.name}(CPUState *cpu);")
        if f in unit.functions:
            decls += [f"static void {unit.stub_name(f, a)}(CPUState *cpu);" for a in f.continuation_points()]
    o += decls + [""]
    for f in unit.functions:
        o.append(c_casts("\n".join(unit.emit_function(f))))
        o += unit.stubs(f)
        o.append("")
    for f in unit.untranslated:
        o += unit.emit_untranslated(f) + [""]

    rows = []
    for f in unit.functions + unit.untranslated:
        rows.append((unit.naming_addr(f.entry), f.name, f, f.entry))
        if f in unit.functions:
            rows += [(unit.naming_addr(a), unit.stub_name(f, a), f, a) for a in f.continuation_points()]
    rows.sort(key=lambda r: (r[0], r[1]))
    for x, y in zip(rows, rows[1:]):
        if x[0] == y[0]:
            raise analysis.Refusal(y[3], img.word(y[3]), f"two dispatch rows for 0x{x[0]:08X}")
    kernel = next((r for r in img.regions if r.kind == "kernel"), None)
    shell = next((r for r in img.regions if r.kind == "shell"), None)
    bodies = [(unit.naming_addr(a), f.start & PHYS, f.end & PHYS) for (_n, _name, f, a) in rows
              if img.region_of(a).kind == "kernel"]
    k_rom, k_size, k_ram = ((analysis.ROM_PHYS + kernel.offset), kernel.size, kernel.run_base & PHYS) if kernel else (0, 0, 0)
    s_ram, s_size, s_rom = ((shell.run_base & PHYS), shell.size, analysis.ROM_PHYS + shell.offset) if shell else (0, 0, 0)
    data = img.data
    crc = zlib.crc32(data) & 0xFFFFFFFF
    wsum = sum(int.from_bytes(data[k:k + 4], "little") for k in range(0, len(data) - len(data) % 4, 4)) & 0xFFFFFFFF
    o += ["static const PSXDispatchEntry qm_table[] = {"]
    o += [f"    {{{h(n)}, 0, {name}}}," for (n, name, _f, _a) in rows] or ["    {0, 0, NULL},"]
    o += ["};",
          f"#define QM_ROWS {len(rows)}u",
          f"#define QM_KERNEL_ROM {h(k_rom)}", f"#define QM_KERNEL_SIZE {h(k_size)}", f"#define QM_KERNEL_RAM {h(k_ram)}",
          f"#define QM_SHELL_RAM {h(s_ram)}", f"#define QM_SHELL_SIZE {h(s_size)}", f"#define QM_SHELL_ROM {h(s_rom)}",
          LOOP,
          "static const PSXBiosImage qm_image = {",
          f"    {h(k_ram)}, {h(k_ram + k_size)}, {h(kernel.offset if kernel else 0)},",
          f"    {h(unit.shell_entry)}, {h(unit.deliver_event_ret)},",
          f"    {h(len(data))}, {h(crc)}, {h(wsum)},",
          f"    {_c_string(hashlib.sha256(data).hexdigest())},", f"    {_c_string(unit.image_id)},", "    0,", "};",
          "static const PSXBiosKernelBody qm_bodies[] = {"]
    o += [f"    {{{h(d)}, {h(s)}, {h(e)}}}," for d, s, e in bodies] or ["    {0, 0, 0},"]
    o += ["};", "static const PSXBiosKernelPatchRange qm_patch_ranges[] = {"]
    o += [f"    {{{h(lo & PHYS)}, {h(hi & PHYS)}}}," for lo, hi in unit.patch_ranges] or ["    {0, 0},"]
    o += ["};",
          "static const PSXBiosBackend qm_backend = {",
          f"    &qm_image, qm_dispatch, qm_dispatch_call, qm_bodies, {len(bodies)}u, qm_patch_ranges, "
          f"{len(unit.patch_ranges)}u,", "};",
          EXPORTS % CODEGEN_HASH]
    return "\n".join(o) + "\n"
