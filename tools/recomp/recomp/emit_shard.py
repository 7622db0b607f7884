"""C99 emission of an overlay shard.

A shard holds the functions of one captured overlay window, translated by the same instruction
emitter as every other flavour. Like a loadable BIOS module it is built outside the program
(gcc or tcc, as a shared object) and links against nothing: it reaches the runtime only through
the callback table handed to overlay_init, which it copies, and the direct paths handed to
overlay_init_fast. Cycles are batched in a file-local counter and handed over through the cycle
slot whenever the devices are due, before anything that goes through the runtime and in
overlay_flush_cycles. A function keeps the guest registers it reads in locals and its view of the
runtime's switches in another (RcFast), both read again after a call out of it. Calls and jumps
out leave the function with `pc` set; the loader resumes a function at its continuations (call
returns), so callers and callees meet in the dispatcher.
"""
import zlib

from .emit import PHYS, Unit
from .emit_module import PRELUDE, c_casts

# The module's shims, without its second table: a shard has no traps of its own. The words
# that would need one (ADD/ADDI/SUB overflow, BREAK) leave their function out; a misaligned
# access is reported as a bad entry and left to the interpreter.
_MODULE_ONLY = [
    ("static PSXBiosModuleCallbacks mrt;\n", ""),
    ("static inline void psx_unaligned_access(CPUState *cpu, u32 a, u32 pc) { psx_cyc_batch_flush(); mrt.unaligned_access(cpu, a, pc); }\n",
     "static inline void psx_unaligned_access(CPUState *cpu, u32 a, u32 pc) { (void)a; psx_bad_entry(cpu, s_owner, pc); }\n"),
    ("static inline void psx_arith_overflow(CPUState *cpu) { psx_cyc_batch_flush(); mrt.arith_overflow(cpu); }\n", ""),
    ("static inline void psx_break(CPUState *cpu, u32 code, u32 pc) { psx_cyc_batch_flush(); mrt.break_trap(cpu, code, pc); }\n", ""),
    ("/* Copies of the two callback tables (the second one lives on the caller's stack). */",
     "/* The runtime's callback table, copied at init. */"),
    ('#include "bios_module_abi.h"', '#include "overlay_abi.h"'),
    ("static u32 s_batch;\n", "static u32 s_batch;\nstatic u32 s_owner;\n"
     "static void psx_bad_entry(CPUState *cpu, u32 owner, u32 pc);\n"
     "/* The per-instruction helpers belong inside the translated code, whatever the optimiser thinks. */\n"
     "#if defined(__GNUC__) && !defined(__TINYC__)\n"
     "#define QM_HOT static inline __attribute__((always_inline))\n"
     "#define QM_COLD static __attribute__((noinline, cold))\n"
     "#define QM_LIKELY(x) __builtin_expect(!!(x), 1)\n"
     "#define QM_UNLIKELY(x) __builtin_expect(!!(x), 0)\n"
     "#else\n"
     "#define QM_HOT static inline\n"
     "#define QM_COLD static\n"
     "#define QM_LIKELY(x) (x)\n"
     "#define QM_UNLIKELY(x) (x)\n"
     "#endif\n"),
    ("static inline void psx_cyc_step(CPUState *cpu, u32 mask) {", "QM_HOT void psx_cyc_step(CPUState *cpu, u32 mask) {"),
    # Direct access to the runtime's state where the program's own translated code has it.
    ("static inline void psx_icache_fetch(CPUState *cpu, u32 pc) { rt.icache_fetch(cpu, pc); }\n", "FAST"),
    ("""static inline u32 psx_cyc_load_word(CPUState *cpu, u32 a, u32 rt_, u32 m) {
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
""", ""),
    ("""static inline void psx_pgxp_alu(CPUState *cpu, u32 w, u32 v, u32 a, u32 b) { if (pgxp && pgxp->alu) pgxp->alu(cpu, w, v, a, b); }
static inline void psx_pgxp_load(CPUState *cpu, u32 w, u32 a, u32 v) { if (pgxp && pgxp->load) pgxp->load(cpu, w, a, v); }
static inline void psx_pgxp_store(CPUState *cpu, u32 w, u32 a, u32 v) { if (pgxp && pgxp->store) pgxp->store(cpu, w, a, v); }
static inline void psx_pgxp_muldiv(CPUState *cpu, u32 w, u32 hi, u32 lo, u32 a, u32 b) {
    if (pgxp && pgxp->muldiv) pgxp->muldiv(cpu, w, hi, lo, a, b);
}
""", """/* The precision hooks, called only while precision geometry runs. */
QM_HOT int rc_pgxp_on(void) { return !s_fast || *fp.pgxp_active; }
QM_HOT int rc_pgxp_flag(void) { return rc_pgxp_on(); }
QM_HOT void rc_pgxp_alu(CPUState *cpu, u32 w, u32 v, u32 a, u32 b) { if (rc_pgxp_on() && pgxp && pgxp->alu) pgxp->alu(cpu, w, v, a, b); }
QM_HOT void rc_pgxp_load(CPUState *cpu, u32 w, u32 a, u32 v) { if (rc_pgxp_on() && pgxp && pgxp->load) pgxp->load(cpu, w, a, v); }
QM_HOT void rc_pgxp_store(CPUState *cpu, u32 w, u32 a, u32 v) { if (rc_pgxp_on() && pgxp && pgxp->store) pgxp->store(cpu, w, a, v); }
QM_HOT void rc_pgxp_muldiv(CPUState *cpu, u32 w, u32 hi, u32 lo, u32 a, u32 b) {
    if (rc_pgxp_on() && pgxp && pgxp->muldiv) pgxp->muldiv(cpu, w, hi, lo, a, b);
}
"""),
    ("static inline void psx_pgxp_cop2(CPUState *cpu, u32 w, u32 v, u32 a) { if (pgxp && pgxp->cop2) pgxp->cop2(cpu, w, v, a); }\n",
     "static inline void rc_pgxp_cop2(CPUState *cpu, u32 w, u32 v, u32 a) { if (rc_pgxp_on() && pgxp && pgxp->cop2) pgxp->cop2(cpu, w, v, a); }\n"),
    ("""static inline void rc_end(CPUState *cpu, u32 t) {
    psx_cyc_batch_flush();
    psx_check_interrupts_at(cpu, t);
}
""", ""),
    ("/* Stores go through the context's callbacks, after the batch, so devices see the right time. */\n"
     "#define QM_STORE_SYNC() psx_cyc_batch_flush()\n",
     "/* SWL and SWR go through the context's callbacks, after the batch, so devices see the right\n"
     " * time; the other stores write RAM directly where nothing observes it (rc_ram_store_at). */\n"
     "#define QM_STORE_SYNC() psx_cyc_batch_flush()\n"),
]

# The fast paths (see OverlayFastPaths in overlay_abi.h). Each does exactly what the callback it
# stands for would, and only where nothing but RAM and the shard's own pending cycles are
# involved; pending cycles are handed over first whenever the devices are due, as the callback
# path does before every access.
FAST = r"""static OverlayFastPaths fp;
static int s_fast;
static u64 s_native_sink;
static u64 *s_native_insns = &s_native_sink; /* guest instructions run natively */
QM_EXPORT void overlay_init_fast(const OverlayFastPaths *f) {
    fp = *f;
    s_native_insns = fp.native_insns;
    s_fast = 1;
}
/* A function's view of the runtime's switches, taken at its entry and again after every call
 * out of it (out of line): between calls only the function itself runs, and it changes none of them,
 * so the tests of every access and block end read locals. */
typedef struct RcFast {
    int fast;          /* the direct paths were handed over */
    int rd;            /* RAM reads need no bus: no lockstep, recording, read watch or DMA, known timing */
    int ld;            /* timed loads */
    u32 st;            /* RAM stores nothing observes, by width (4, 2, 1), the context's callbacks the bus's own */
    int irq;           /* no suppression of the block end's interrupt check in force */
    int cud;           /* called from the interpreter */
    int pend;          /* an interrupt line pending and enabled */
    int pg;            /* the precision hooks wanted */
    const u32 *tags;   /* the instruction cache's tags */
    u8 *ram;
    u32 mask;
    u64 lim;           /* the batch below this: committing it now would run no device */
    u64 blim;          /* lim, at most 0xFFFFFFFF: a settled block's batch test */
    int blk;           /* settled blocks may run: RAM reads and timed loads direct, no hooks, a quiet block end */
    u64 *skip;         /* the count the quiet block end adds to */
} RcFast;
QM_COLD RcFast rc_fresh(const CPUState *cpu) {
    RcFast v;
    RcFast *f = &v;
    f->fast = s_fast;
    if (!s_fast) {
        f->rd = 0; f->ld = 0; f->st = 0; f->irq = 0; f->cud = 0; f->pend = 1; f->pg = 1;
        f->tags = NULL; f->ram = NULL; f->mask = 0; f->lim = 0;
        f->blim = 0; f->blk = 0; f->skip = &s_native_sink;
        return v;
    }
    {
        const u64 now = *fp.cycle_count + *fp.cycle_batch;
        const int base = (*fp.lockstep_mode | *fp.data_recording | *fp.render_pass | *fp.dma_depth | *fp.host_store_depth |
                          (s32)*fp.store_observers) == 0 && (cpu->cop0[12] & 0x10000u) == 0;
        f->rd = *fp.load_delay >= 0 && *fp.poll_proof == 0 &&
                (*fp.lockstep_mode | *fp.replay_active | *fp.data_recording | *fp.ram_read_watch | *fp.dma_depth) == 0;
        f->ld = *fp.load_delay;
        f->st = base ? (((const void *)cpu->write_word == fp.write_word ? 4u : 0u) |
                        ((const void *)cpu->write_half == fp.write_half ? 2u : 0u) |
                        ((const void *)cpu->write_byte == fp.write_byte ? 1u : 0u)) : 0u;
        f->irq = (*fp.irq_suppress | (s32)*fp.irq_budget | *fp.in_shadow) == 0;
        f->cud = *fp.call_unit_depth > 0;
        f->pend = (*fp.i_stat & *fp.i_mask) != 0;
        f->tags = fp.icache_tags;
        f->ram = fp.ram;
        f->mask = *fp.ram_mask;
        f->lim = *fp.cycle_scale == 0x10000u && (*fp.exact_mode | *fp.time_frozen | *fp.replay_active) == 0 &&
                 *fp.next_service > now ? *fp.next_service - now : 0;
        f->pg = *fp.pgxp_active != 0;
        f->blim = f->lim < 0xFFFFFFFFu ? f->lim : 0xFFFFFFFFu;
        f->blk = f->rd && f->ld > 0 && !f->pg && f->irq && (f->cud || !f->pend);
        f->skip = f->cud ? fp.ci_skip_unit : fp.ci_skip_none;
    }
    return v;
}
/* In translated code's batch: the gathered interlock steps add to the shard's batch. */
#define g_psx_cyc_batch s_batch
#define g_psx_icache_tv (fs.tags)
#define rc_batch_ok(n) (fs.fast && s_batch <= 0xFFFFFFFFu - (n))
/* The tests of every fetch and access, as macros so that tcc, which inlines nothing, does not
 * call for them. */
#define rc_fetch_hit(f, pc) ((f)->fast && (f)->tags[((pc) & 0xFFCu) >> 2] == (pc))
/* Committing the pending cycles now would run no device: they stay pending. */
#define rc_quiet(f) (s_batch < (f)->lim)
#define rc_ram_read_ok(f, a) ((f)->rd && (a) < 0xC0000000u && ((a) & 0x1FFFFFFFu) < 0x800000u)
#define rc_ram_at(f, a) ((f)->ram + (((a) & 0x1FFFFFFFu) & (f)->mask))
/* A timed RAM load: its issue (the instruction's cycle), then, after the registers it reads end
 * their windows, its access (the loaded register becomes pending with RAM's latency). */
QM_HOT void rc_load_issue(CPUState *cpu) {
    u8 *left = &cpu->load_countdown[cpu->load_slot];
    if (*left != 0) --*left;
    else s_batch += 1;
}
QM_HOT void rc_load_settle(CPUState *cpu, u32 rt_) {
    const u32 p = cpu->load_pending == rt_ ? 0u : cpu->load_pending;
    cpu->load_countdown[p] = (u8)cpu->load_latency;
    cpu->load_prev = (u8)p;
    cpu->load_countdown[cpu->load_slot | (p & 0x1Fu)] = 0;
    cpu->load_slot = 0;
    cpu->load_latency = 5;
    s_batch += 5u + ((p & 0x20u) ? 2u : 0u);
    cpu->load_pending = (u8)rt_;
}
/* Where a store of `width` bytes at `a` may write RAM directly (counted as the bus counts it),
 * else NULL. */
QM_HOT u8 *rc_ram_store_at(const RcFast *f, u32 a, u32 width) {
    u32 off;
    if ((f->st & width) == 0 || a >= 0xC0000000u || (a & 0x1FFFFFFFu) >= 0x800000u) return NULL;
    off = (a & 0x1FFFFFFFu) & f->mask;
    if (fp.store_watch_pages[off >> 12] != 0) return NULL;
    ++*fp.guest_store_count;
    return f->ram + off;
}
/* After a store of `width` bytes at `a` that the bus took only to note it (RAM, every store switch
 * clear, its page watched for the code or the text it holds) with `held` pending cycles handed
 * over while the devices were not due: noting runs no guest code and no device and charges
 * nothing, so the registers and the view stand, the clock having moved by `held` (1). Anything
 * else: the caller reads them again (0). */
QM_HOT int rc_noted_store(RcFast *f, u32 a, u32 width, u32 held) {
    if ((f->st & width) == 0 || a >= 0xC0000000u || (a & 0x1FFFFFFFu) >= 0x800000u || held >= f->lim) return 0;
    f->lim -= held;
    return 1;
}
/* The block end's interrupt check. Where handing the pending cycles over would run no device
 * and the runtime's check would find nothing to deliver (no suppression in force, called from
 * the interpreter or no line pending), it is counted as that check counts it and nothing else
 * happens (1); otherwise the caller hands the batch over and runs the check (0). */
QM_HOT int rc_end_quiet(const RcFast *f) {
    if (f->irq && s_batch < f->lim) {
        if (f->cud) {
            ++*fp.ci_skip_unit;
            return 1;
        }
        if (!f->pend) {
            ++*fp.ci_skip_none;
            return 1;
        }
    }
    return 0;
}
/* Precise slicing: at each block start the block is offered to the runtime's slicer, which may
 * run it instruction by instruction with an interrupt check after each (1: it did, and `pc` holds
 * where execution goes on; the function leaves). The pending cycles go first, so the slicer
 * measures the next event from now. Without the direct paths the switch is not known here, and
 * the slicer, which tests it itself, is asked at every block. */
QM_HOT int rc_slice_on(void) { return !s_fast || *fp.precise_slice; }
QM_COLD int rc_slice_block(CPUState *cpu, u32 pc, u32 n) {
    psx_cyc_batch_flush();
    return rt.slice_block(cpu, pc, n, 0);
}
"""


def _prelude():
    text = PRELUDE
    for old, new in _MODULE_ONLY:
        assert old in text, old
        text = text.replace(old, FAST if new == "FAST" else new)
    return text


EXPORTS = r"""
static void psx_bad_entry(CPUState *cpu, u32 owner, u32 pc) {
    psx_cyc_batch_flush();
    cpu->pc = pc;
    rt.native_bad_entry(cpu, owner, pc);
}

/* The number of the interface this shard was compiled against, from the header itself. */
QM_EXPORT uint32_t overlay_abi(void) { return (uint32_t)PSX_OVERLAY_SHARD_ABI; }
QM_EXPORT void overlay_init(const OverlayCallbacks *o) {
    rt = *o;
    pgxp = (const PSXPgxpHooks *)rt.pgxp_hooks;
}
QM_EXPORT void overlay_flush_cycles(void) { psx_cyc_batch_flush(); }
"""

# Words a shard does not translate: they need a trap the shard cannot raise.
SHARD_REFUSED = ("add", "addi", "sub", "break")


def shard_refusal(f):
    """Why a function cannot be a shard function (after analysis), or None."""
    for a in f.addrs:
        i = f.insns[a]
        if i.name in SHARD_REFUSED:
            return f"{i.name.upper()} at 0x{a:08X}"
    return None


def ranges_of(f):
    """The function's words as ranges (start, length), ascending."""
    out = []
    for a in f.addrs:
        if out and out[-1][0] + out[-1][1] == a:
            out[-1] = (out[-1][0], out[-1][1] + 4)
        else:
            out.append((a, 4))
    return out


def function_crc(image, f):
    """CRC-32 over the function's ranges, chained in order (as the loader checks RAM)."""
    crc = 0
    for start, length in ranges_of(f):
        off = image.offset_of(start)
        crc = zlib.crc32(image.data[off:off + length], crc)
    return crc & 0xFFFFFFFF


def emit_shard(image, functions):
    """The shard's one C file for the given (analysed, accepted) functions."""
    unit = Unit("shard", image, functions)
    o = ["/* Generated by tools/recomp: an overlay shard. Build output: do not edit. */", _prelude()]
    o += [f"QM_EXPORT void {f.name}(CPUState *cpu);" for f in unit.functions] + [""]
    for f in unit.functions:
        o.append(c_casts("\n".join(unit.emit_function(f))))
        o.append("")
    o.append(EXPORTS)
    return "\n".join(o) + "\n"


def manifest(image, functions):
    """The ".ranges" text of a KSEG0 shard: F and R lines per function, ranges in KSEG0 form."""
    lines = ["# quillmere overlay provenance hosted-v1"]
    for f in sorted(functions, key=lambda f: f.entry):
        lines.append(f"F {f.entry:08X} {function_crc(image, f):08X}")
        for start, length in ranges_of(f):
            lines.append(f"R {(start & PHYS) | 0x80000000:08X} {length:X}")
    return "\n".join(lines) + "\n"


def shard_key(image, functions):
    """A content key: CRC-32 of the function entries and CRCs, so a changed shard gets a new name."""
    data = b"".join(f.entry.to_bytes(4, "little") + function_crc(image, f).to_bytes(4, "little")
                    for f in sorted(functions, key=lambda f: f.entry))
    return zlib.crc32(data) & 0xFFFFFFFF
