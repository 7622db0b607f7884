// The render-pass checkpoint: everything guest-visible a pass may change and the host
// bookkeeping guest execution moves (nesting depths, hook contexts, spans), saved just before
// the pass and put back after it in a fixed order; the state hash that verification compares
// across a pass; and the nesting checks that tell whether host bookkeeping came back.
//
// Guest time is not in here: the cycle freeze of the transaction keeps and restores it. VRAM
// and the GL surfaces are the GL side's.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom/cdrom.h"
#include "core/bios/mod_arenas.h"
#include "core/bus/bus.h"
#include "core/bus/interrupts.h"
#include "core/bus/mmio.h"
#include "core/check/cycle_scale.h"
#include "core/check/precise_slices.h"
#include "core/cpu/exceptions.h"
#include "core/debug_hooks.h"
#include "core/dispatch/call_contract.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/gte/gte_precision.h"
#include "core/gte/gte_projection.h"
#include "core/mod_hooks.h"
#include "core/time/cycles.h"
#include "core/time/pipeline.h"
#include "core/time/scheduled_events.h"
#include "devices/dma/dma.h"
#include "devices/mdec/mdec.h"
#include "devices/sio/sio.h"
#include "devices/spu/spu.h"
#include "devices/timers/timers.h"
#include "framegen/framegen_test_seams.h"
#include "framegen/passes/render_pass_tx.h"
#include "gpu/gpu_snapshot.h"
#include "overlays/overlay_loader.h"

namespace {

// The mod hook context as its runtime lays it out: entry depth, current plugin, current CPU
// state and finish flag.
struct ModEntryView {
    s32 depth;
    u32 pad;
    u64 owner;
    u64 cpu;
    u64 finish;
};
static_assert(sizeof(ModEntryView) == sizeof(PSXModEntryContext));

// State saved for one pass. checkpoint_save fills it, checkpoint_restore only reads it, and the
// nesting checks compare live values with it, so it stays usable until the next save. RAM and the
// DMA snapshot sit in separate heap buffers, with only their byte counts kept here.
struct Checkpoint {
    CPUState cpu;
    u8 scratchpad[1024];
    u32 icache[PSX_ICACHE_WORDS];
    u32 i_stat, i_mask, csv;
    u16 values[3], targets[3];
    u32 modes[3], toggles[3], rems[3];
    u64 store_count, mmio_count;
    u32 last_store_pc, current_func, dispatch_depth, call_bail;
    u32 dma_bytes, ram_bytes;
    // Host nesting.
    s32 call_unit_depth, dma_exec_depth, dma_cur_ch, host_store_depth;
    u32 dma_cur_madr, dma_cur_bcr, dma_initiator_pc;
    s32 interp_active, exec_phase, precise_mode;
    // checkpoint_save clears the struct from this member to its end before filling that part, so
    // declaration order matters: a member placed below here must be assigned after that clearing,
    // and one placed above is not cleared at all.
    u32 safe_resume_pc;
    DirtyRamLoadDelayState ld_delay;
    u32 native_depth, native_inprogress;
    void (*flush_hook)(void);
    PSXModEntryContext mod_ctx;
    u32 host_call_depth;
    GteRenderPose pose;
    u32 span_lo, span_hi;
};

// There is a single slot, so checkpoints do not nest: a second save before the restore would
// overwrite the state the first one has to bring back.
Checkpoint s_ck;
u8 *s_ram_copy = nullptr;
size_t s_ram_copy_cap = 0;
u8 *s_dma_copy = nullptr;
const char *s_checkpoint_failure = nullptr;
const char *s_forced_failure = nullptr;
char s_abort_detail[192];

// ---- FNV-style hash ---------------------------------------------------------------------------

constexpr u64 kSeed = 0x14650fb0739d0383ull;
constexpr u64 kPrime = 0x100000001b3ull;

// Each step folds in one value by exclusive-or and a multiplication that wraps at 64 bits, so
// order and grouping count: two hashes are comparable only when the same calls fed the same sizes
// in the same order.
struct Hash {
    u64 h = kSeed;
    void value(u64 v) { h = (h ^ v) * kPrime; }
    void bytes(const void *p, size_t n) {
        const u8 *b = static_cast<const u8 *>(p);
        for (size_t i = 0; i < n; ++i) value(b[i]);
    }
    // Whole little-endian u64 words, then the remaining bytes one at a time.
    void block(const void *p, size_t n) {
        const u8 *b = static_cast<const u8 *>(p);
        size_t i = 0;
        // A 20-byte block takes two word steps and then four byte steps. Going through memcpy lets
        // p have any alignment.
        for (; i + 8 <= n; i += 8) {
            u64 w;
            std::memcpy(&w, b + i, 8);
            value(w);
        }
        bytes(b + i, n - i);
    }
    template <class T>
    void scalar(const T &v) {
        bytes(&v, sizeof v);
    }
};

// Serialises a device into a temporary buffer of exactly size bytes and hashes that, so write must
// fill no more than this. A device reporting size 0 leaves the hash unchanged.
template <class Write>
void hash_device(Hash &hh, u32 size, Write write) {
    if (size == 0) return;
    u8 *tmp = static_cast<u8 *>(std::malloc(size));
    if (!tmp) return;
    write(tmp);
    hh.block(tmp, size);
    std::free(tmp);
}

void append(int *n, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Adds one item to s_abort_detail, after a comma unless it is the first. An item is cut at 95
// characters and the whole text at 191; n still counts an item that no longer fits, so it may
// exceed the items readable in the text.
void append(int *n, const char *fmt, ...) {
    char item[96];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(item, sizeof item, fmt, ap);
    va_end(ap);
    const size_t used = std::strlen(s_abort_detail);
    std::snprintf(s_abort_detail + used, sizeof s_abort_detail - used, "%s%s", *n ? ", " : "", item);
    ++*n;
}

ModEntryView mod_view(const PSXModEntryContext &c) {
    ModEntryView v;
    std::memcpy(&v, &c, sizeof v);
    return v;
}

}  // namespace

extern "C" {

// Everything that can fail comes first: the forced failure, the two buffers and the GPU's own
// checkpoint. Past that point the function only copies, so a return of 0 leaves s_ck as it was,
// and render_pass_checkpoint_failure names the step.
int checkpoint_save(CPUState *cpu) {
    s_checkpoint_failure = nullptr;
    const u32 ram_bytes = memory_get_ram_bytes();
    if (s_forced_failure) {
        s_checkpoint_failure = s_forced_failure;
        return 0;
    }
    if (s_ram_copy_cap < ram_bytes) {
        u8 *grown = static_cast<u8 *>(std::realloc(s_ram_copy, ram_bytes));
        if (!grown) {
            s_checkpoint_failure = "checkpoint_ram";
            return 0;
        }
        s_ram_copy = grown;
        s_ram_copy_cap = ram_bytes;
    }
    const u32 dma_bytes = dma_snapshot_bytes();
    if (!s_dma_copy) {
        // At least one byte is asked for, since malloc(0) may return null and would be taken for a
        // failure.
        s_dma_copy = static_cast<u8 *>(std::malloc(dma_bytes ? dma_bytes : 1u));
        if (!s_dma_copy) {
            s_checkpoint_failure = "checkpoint_dma";
            return 0;
        }
    }
    if (!gpu_pass_checkpoint_save()) {
        s_checkpoint_failure = "checkpoint_gpu";
        return 0;
    }
    Checkpoint &k = s_ck;
    std::memcpy(static_cast<void *>(&k.cpu), cpu, sizeof(CPUState));
    std::memcpy(s_ram_copy, memory_get_ram_ptr(), ram_bytes);
    std::memcpy(k.scratchpad, memory_get_scratchpad_ptr(), sizeof k.scratchpad);
    std::memcpy(k.icache, g_psx_icache_tv, sizeof k.icache);
    k.i_stat = i_stat;
    k.i_mask = i_mask;
    k.csv = interrupts_get_cycles_since_vblank();
    // Values and targets share one type, and modes, toggles and rems another, so the compiler
    // cannot catch swapped arguments. The restore and state_hash use this same order.
    timers_get_snapshot(k.values, k.modes, k.targets, k.toggles, k.rems);
    k.store_count = g_guest_store_count;
    k.mmio_count = g_mmio_access_count;
    k.last_store_pc = g_debug_last_store_pc;
    k.current_func = g_debug_current_func_addr;
    k.dispatch_depth = static_cast<u32>(g_psx_dispatch_depth);
    k.call_bail = static_cast<u32>(g_psx_call_bail);
    k.dma_bytes = dma_bytes;
    k.ram_bytes = ram_bytes;
    k.call_unit_depth = g_call_unit_depth;
    k.dma_exec_depth = g_dma_exec_depth;
    k.dma_cur_ch = g_dma_cur_ch;
    k.host_store_depth = g_host_store_depth;
    k.dma_cur_madr = g_dma_cur_madr;
    k.dma_cur_bcr = g_dma_cur_bcr;
    k.dma_initiator_pc = g_dma_initiator_pc;
    k.interp_active = g_dirty_interp_active;
    k.exec_phase = g_exec_phase;
    k.precise_mode = g_precise_mode;
    std::memset(&k.safe_resume_pc, 0, sizeof(Checkpoint) - offsetof(Checkpoint, safe_resume_pc));
    k.safe_resume_pc = g_dirty_safe_resume_pc;
    dirty_ram_ld_delay_save(&k.ld_delay);
    overlay_loader_native_nesting(&k.native_depth, &k.native_inprogress);
    k.flush_hook = g_overlay_flush_pending_cycles;
    psx_mod_call_entry_context_save(&k.mod_ctx);
    k.host_call_depth = psx_snapshot_host_call_depth();
    gte_render_pose_get(&k.pose);
    dirty_ram_span_get(&k.span_lo, &k.span_hi);
    dma_snapshot_write(s_dma_copy);
    gte_precision_checkpoint_begin();
    return 1;
}

// Needs an earlier checkpoint_save that returned 1, as nothing here tests the buffers or s_ck.
// Devices go first, then memory and the CPU, then host bookkeeping.
void checkpoint_restore(CPUState *cpu) {
    const Checkpoint &k = s_ck;
    gpu_pass_checkpoint_restore();
    dma_snapshot_read(s_dma_copy, k.dma_bytes);
    timers_set_snapshot(k.values, k.modes, k.targets, k.toggles, k.rems);
    interrupts_set_cycles_since_vblank(k.csv);
    // Written after the DMA and timer snapshots, so the saved interrupt registers win even if
    // loading a device touches them.
    i_stat = k.i_stat;
    i_mask = k.i_mask;
    std::memcpy(memory_get_ram_ptr(), s_ram_copy, k.ram_bytes);
    std::memcpy(memory_get_scratchpad_ptr(), k.scratchpad, sizeof k.scratchpad);
    std::memcpy(g_psx_icache_tv, k.icache, sizeof k.icache);
    std::memcpy(static_cast<void *>(cpu), &k.cpu, sizeof(CPUState));
    // Bit 10 of the COP0 Cause register follows whether i_stat and i_mask share a set bit, so this
    // waits until both registers and the CPU state are back; run earlier, its result could be
    // overwritten by the CPU copy.
    psx_irq_refresh_cause_ip2();
    g_guest_store_count = k.store_count;
    g_mmio_access_count = k.mmio_count;
    g_debug_last_store_pc = k.last_store_pc;
    g_debug_current_func_addr = k.current_func;
    g_psx_dispatch_depth = static_cast<s32>(k.dispatch_depth);
    g_psx_call_bail = static_cast<s32>(k.call_bail);
    g_call_unit_depth = k.call_unit_depth;
    g_dma_exec_depth = k.dma_exec_depth;
    g_host_store_depth = k.host_store_depth;
    g_dma_cur_ch = k.dma_cur_ch;
    g_dma_cur_madr = k.dma_cur_madr;
    g_dma_cur_bcr = k.dma_cur_bcr;
    g_dma_initiator_pc = k.dma_initiator_pc;
    g_dirty_interp_active = k.interp_active;
    g_exec_phase = k.exec_phase;
    g_precise_mode = k.precise_mode;
    g_dirty_safe_resume_pc = k.safe_resume_pc;
    dirty_ram_ld_delay_restore(&k.ld_delay);
    overlay_loader_set_native_nesting(k.native_depth, k.native_inprogress);
    g_overlay_flush_pending_cycles = k.flush_hook;
    psx_mod_call_entry_context_restore(&k.mod_ctx);
    psx_snapshot_host_call_restore(k.host_call_depth);
    gte_render_pose_set(&k.pose);
    dirty_ram_span_set(k.span_lo, k.span_hi);
    // s_ck holds no copy of the mod arenas or the GTE precision state, so undoing their changes is
    // left to these two calls. The second pairs with gte_precision_checkpoint_begin at the end of
    // the save.
    render_pass_mod_arenas_rollback();
    gte_precision_checkpoint_rollback();
}

// Covers more than the checkpoint restores: cycle count, cycle scale, CD, SPU, SIO and MDEC are
// hashed but have no saved copy here, so a pass that disturbs one shows up as a changed hash. The
// store and MMIO counters and the host nesting are left out; nesting_balanced looks at the latter.
u64 state_hash(const CPUState *cpu) {
    Hash hh;
    hh.block(cpu->gpr, sizeof cpu->gpr);
    hh.scalar(cpu->hi);
    hh.scalar(cpu->lo);
    // Hashes three arrays in one run starting at cop0, so cop2_data and cop2_ctrl must follow it
    // directly in CPUState, in that order and without gaps.
    hh.block(cpu->cop0, sizeof cpu->cop0 + sizeof cpu->cop2_data + sizeof cpu->cop2_ctrl);
    hh.block(memory_get_ram_ptr(), memory_get_ram_bytes());
    hh.block(memory_get_scratchpad_ptr(), 1024);
    hh.value(render_pass_mod_arenas_hash());
    hh.block(g_psx_icache_tv, sizeof g_psx_icache_tv);
    hh.scalar(i_stat);
    hh.scalar(i_mask);
    hh.scalar(interrupts_get_cycles_since_vblank());
    hh.value(psx_get_cycle_count());
    PSXCycleScaleSnapshot scale{};
    psx_guest_cycle_scale_snapshot(&scale);
    hh.block(&scale, sizeof scale);
    u16 values[3], targets[3];
    u32 modes[3], toggles[3], rems[3];
    timers_get_snapshot(values, modes, targets, toggles, rems);
    hh.block(values, sizeof values);
    hh.block(modes, sizeof modes);
    hh.block(targets, sizeof targets);
    hh.block(toggles, sizeof toggles);
    hh.block(rems, sizeof rems);
    if (s_dma_copy) hash_device(hh, dma_snapshot_bytes(), [](u8 *b) { dma_snapshot_write(b); });
    hh.value(gpu_pass_state_hash());
    hash_device(hh, cdrom_snapshot_bytes(), [](u8 *b) { cdrom_snapshot_write(b); });
    hash_device(hh, spu_snapshot_bytes(), [](u8 *b) { spu_snapshot_write(b); });
    hash_device(hh, sio_snapshot_bytes(), [](u8 *b) { sio_snapshot_write(b); });
    hash_device(hh, mdec_snapshot_bytes(), [](u8 *b) { mdec_snapshot_write(b); });
    return hh.h;
}

// Compares live nesting with the last save and answers 1 when the compared items agree. Run before
// checkpoint_restore, it shows what the pass left open; the restore writes these values back
// itself. Unlike nesting_describe, it does not look at cycle deferral or a pending load.
int nesting_balanced(void) {
    const Checkpoint &k = s_ck;
    u32 depth = 0, inprogress = 0, lo = 0, hi = 0;
    overlay_loader_native_nesting(&depth, &inprogress);
    dirty_ram_span_get(&lo, &hi);
    PSXModEntryContext mod;
    psx_mod_call_entry_context_save(&mod);
    return g_call_unit_depth == k.call_unit_depth && g_dma_exec_depth == k.dma_exec_depth &&
           g_host_store_depth == k.host_store_depth && g_dirty_interp_active == k.interp_active &&
           g_exec_phase == k.exec_phase && g_precise_mode == k.precise_mode && depth == k.native_depth &&
           g_overlay_flush_pending_cycles == k.flush_hook && lo == k.span_lo && hi == k.span_hi &&
           std::memcmp(&mod, &k.mod_ctx, sizeof mod) == 0 && psx_snapshot_host_call_depth() == k.host_call_depth;
}

// Rebuilds the abort text from scratch and answers how many differences it found; 0 leaves the
// text empty. The signed figures are live minus saved: a call unit depth of 3 against a saved 2
// reads "call unit +1". The caller passes saved_deferral because the checkpoint does not hold
// g_psx_cyc_bb_defer.
int nesting_describe(s32 saved_deferral) {
    const Checkpoint &k = s_ck;
    s_abort_detail[0] = '\0';
    int n = 0;
    if (g_psx_cyc_bb_defer != saved_deferral) append(&n, "cycle deferral %+d", g_psx_cyc_bb_defer - saved_deferral);
    if (g_call_unit_depth != k.call_unit_depth) append(&n, "call unit %+d", g_call_unit_depth - k.call_unit_depth);
    u32 depth = 0, inprogress = 0;
    overlay_loader_native_nesting(&depth, &inprogress);
    if (depth != k.native_depth)
        append(&n, "shard stack %+d", static_cast<int>(depth) - static_cast<int>(k.native_depth));
    if (g_overlay_flush_pending_cycles != k.flush_hook) append(&n, "shard cycle hook");
    if (g_dma_exec_depth != k.dma_exec_depth) append(&n, "DMA depth %+d", g_dma_exec_depth - k.dma_exec_depth);
    if (g_host_store_depth != k.host_store_depth)
        append(&n, "host store depth %+d", g_host_store_depth - k.host_store_depth);
    if (g_dirty_interp_active != k.interp_active) append(&n, "interpreter flag");
    if (g_precise_mode != k.precise_mode) append(&n, "precise flag");
    if (g_exec_phase != k.exec_phase) append(&n, "exec phase %d->%d", g_exec_phase, k.exec_phase);
    DirtyRamLoadDelayState ld{};
    dirty_ram_ld_delay_save(&ld);
    if (ld.armed != k.ld_delay.armed) append(&n, "pending load");
    PSXModEntryContext mod;
    psx_mod_call_entry_context_save(&mod);
    const ModEntryView now = mod_view(mod), was = mod_view(k.mod_ctx);
    if (now.depth != was.depth) append(&n, "mod entries %+d", now.depth - was.depth);
    if (now.owner != was.owner) append(&n, "mod owner");
    if (now.cpu != was.cpu || now.finish != was.finish) append(&n, "mod completion context");
    const u32 host_depth = psx_snapshot_host_call_depth();
    if (host_depth != k.host_call_depth) append(&n, "host adapter depth %u->%u", k.host_call_depth, host_depth);
    u32 lo = 0, hi = 0;
    dirty_ram_span_get(&lo, &hi);
    if (hi != k.span_hi) append(&n, "guest span");
    return n;
}

const char *render_pass_checkpoint_failure(void) { return s_checkpoint_failure; }
const char *render_pass_abort_detail(void) { return s_abort_detail; }
void render_pass_abort_detail_clear(void) { s_abort_detail[0] = '\0'; }
// Keeps the pointer, not the text, so the string must stay valid while it is set. Each later save
// fails with this step until null is passed.
void render_pass_checkpoint_force_failure(const char *step) { s_forced_failure = step; }
}
