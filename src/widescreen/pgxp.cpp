// The PGXP value model: the shadow tables, the generation that kills every shadow at once,
// settings and session arming, suppression scopes, render-pass checkpoints with their undo
// log, word-shadow capture and restore, statistics and the diagnostic rings.
//
// A shadow is live only while its generation equals s_gen, so invalidating everything is one
// increment; the 160 MB memory shadow is cleared only when the 32-bit counter wraps. Inside a
// checkpoint every memory or scratchpad entry is journalled before its first change (one bit
// per entry says whether it already is), and the rollback copies the saved values back and
// restores the generation, which revives what was live at begin. When the journal cannot be
// kept (no bitmap, no room, a wrap, a reallocated table) the checkpoint is lossy and its
// rollback kills every shadow instead of restoring half of them.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/bios/mod_arenas.h"
#include "core/bus/bus.h"
#include "widescreen/pgxp_internal.h"
#include "widescreen/widescreen_test_seams.h"
#include "widescreen/ws_config.h"

namespace pgxp {

// Null until pgxp_set_enabled first allocates it. Until then map() has no entry for RAM addresses,
// while the scratchpad and register tables are static and always there.
PGXPValue *s_ram = nullptr;
PGXPValue s_scratch[kScratchEntries] = {};
PGXPValue s_gpr[kRegs] = {};
PGXPValue s_gte[32] = {};
PGXPValue s_gtc[32] = {};
PGXPScalar s_gpr_s[kRegs] = {};
PGXPScalar s_gte_s[32] = {};
PGXPScalar s_gtc_s[32] = {};
// Starts at 1 because zero-filled entries carry generation 0, which must never count as live.
u32 s_gen = 1;
s32 s_enabled = 0, s_cpu_mode = 0, s_projection_tracking = 0, s_position_fallback = 1, s_preserve_projection = 0,
    s_culling = 0;
float s_tolerance = 0.5f;
// Nesting depth of the suppression scopes. While it is above 0, invalidations are put off instead
// of carried out.
s32 s_suppress = 0;
s32 s_ck_depth = 0;
u64 s_stats[PGXP_STAT_COUNT] = {};
const PGXPValue kNoShadow = {};

namespace {

// A flag, not a count: however many invalidations arrive during suppression, one generation step
// at the end covers them all.
s32 s_deferred_invalidate = 0;
s32 s_mod_request = 0, s_mod_request_cpu = 0, s_mod_request_cull = 0;

// Store ring (allocated with the memory shadow) and the two static rings.
PGXPStoreRecord *s_store_ring = nullptr;
u64 s_store_seq = 0;
// Must stay a power of two, since the running sequence number is masked into an index: record 8195
// lands in slot 8195 & 8191 = 3.
constexpr u32 kMissRingSize = 8192;
PGXPWordMiss s_miss_ring[kMissRingSize] = {};
u64 s_miss_seq = 0;
const u32 *s_trace_pc = nullptr;
const u32 *s_trace_frame = nullptr;

// Checkpoint.
struct PGXPUndoEntry {
    // Points straight into a live table, so it holds only as long as that table stays where it
    // was; s_ck_ram is compared with s_ram for this reason.
    PGXPValue *entry;
    u64 bit;
    PGXPValue saved;
};
// One bit per journalled entry: the memory shadow's indices come first and the scratchpad's
// follow. Registers need no bits because they are saved whole at begin.
constexpr u64 kCkBits = u64{kRamEntries} + kScratchEntries;
u8 *s_ck_bits = nullptr;
bool s_ck_lossy = false;
PGXPValue *s_ck_ram = nullptr;
PGXPUndoEntry *s_ck_log = nullptr;
u64 s_ck_n = 0, s_ck_cap = 0;
u64 s_ck_cap_limit = 0;  // test cap, 0 = none
PGXPValue s_ck_gpr[kRegs], s_ck_gte[32], s_ck_gtc[32];
PGXPScalar s_ck_gpr_s[kRegs], s_ck_gte_s[32], s_ck_gtc_s[32];
u32 s_ck_gen = 0;
s32 s_ck_suppress = 0, s_ck_deferred = 0;

// g_pgxp_active is the effective state, while s_enabled keeps the requested one, so the end of a
// suppression or a rollback can work the former out again.
void set_active(int on) {
    g_pgxp_active = on ? 1 : 0;
    ws_refresh_interp_hooks();
}

// Bypasses the undo journal, so a caller inside a checkpoint has to mark it lossy first.
void clear_tables() {
    if (s_ram) std::memset(s_ram, 0, sizeof(PGXPValue) * kRamEntries);
    std::memset(s_scratch, 0, sizeof s_scratch);
    std::memset(s_gpr, 0, sizeof s_gpr);
    std::memset(s_gte, 0, sizeof s_gte);
    std::memset(s_gtc, 0, sizeof s_gtc);
    std::memset(s_gpr_s, 0, sizeof s_gpr_s);
    std::memset(s_gte_s, 0, sizeof s_gte_s);
    std::memset(s_gtc_s, 0, sizeof s_gtc_s);
}

// The generation step of a full invalidation (the caller has checked suppression).
void next_generation() {
    // Past 0xFFFFFFFF the counter reaches 0. Without the clearing, entries stamped long ago with
    // 1, 2 and so on would come back to life as the count restarts.
    if (++s_gen != 0) return;
    if (s_ck_depth > 0) s_ck_lossy = true;
    clear_tables();
    s_gen = 1;
}

void invalidate_all() {
    if (s_suppress != 0) {
        s_deferred_invalidate = 1;
        return;
    }
    next_generation();
}

// The six register and scalar tables into the checkpoint's copies (save) or back.
void register_tables(bool save) {
    // The parameters are references to arrays, so sizeof gives the size of the whole table; as
    // pointers they would copy a few bytes.
    const auto move = [save](auto &live_table, auto &saved) {
        if (save) std::memcpy(saved, live_table, sizeof saved);
        else std::memcpy(live_table, saved, sizeof saved);
    };
    move(s_gpr, s_ck_gpr);
    move(s_gte, s_ck_gte);
    move(s_gtc, s_ck_gtc);
    move(s_gpr_s, s_ck_gpr_s);
    move(s_gte_s, s_ck_gte_s);
    move(s_gtc_s, s_ck_gtc_s);
}

// Doubles the capacity from 65536 entries. When realloc fails the old block is still valid and
// still owned by s_ck_log, so what was journalled so far can be undone.
bool grow_log() {
    const u64 cap = s_ck_cap ? s_ck_cap * 2 : 65536;
    void *p = std::realloc(s_ck_log, cap * sizeof(PGXPUndoEntry));
    if (!p) return false;
    s_ck_log = static_cast<PGXPUndoEntry *>(p);
    s_ck_cap = cap;
    return true;
}

// Bit index of a memory or scratchpad entry, or -1 for a register.
s64 entry_bit(const PGXPValue *e) {
    if (s_ram && e >= s_ram && e < s_ram + kRamEntries) return e - s_ram;
    if (e >= s_scratch && e < s_scratch + kScratchEntries) return kRamEntries + (e - s_scratch);
    return -1;
}

// Finds the shadow entry of a word. Dropping the top three bits makes the segments share entries:
// 0x80001000 and 0xA0001000 both become 0x1000, entry 0x400. The low two bits are dropped too, so
// bytes and halfwords use their word's entry. The RAM mask folds mirrors together, and the two
// further regions start at entries 0x200000 and 0x400000 of the same table.
PGXPValue *map(u32 address) {
    const u32 phys = address & 0x1FFFFFFFu;
    if (phys < 0x800000u) return s_ram ? &s_ram[(phys & g_psx_ram_mask) >> 2] : nullptr;
    if (phys <= 0xFFFFFFu) return s_ram ? &s_ram[0x200000u + ((phys - 0x800000u) >> 2)] : nullptr;
    if (phys >= 0x1F000000u && phys <= 0x1F0FFFFFu) return s_ram ? &s_ram[0x400000u + ((phys - 0x1F000000u) >> 2)] : nullptr;
    if ((address & 0x1FFFFC00u) == 0x1F800000u) return &s_scratch[(address >> 2) & 0xFFu];
    return nullptr;
}

// The canonical form of a word address in RAM, the scratchpad or the mod GPU-DMA arena; false
// when it lies elsewhere, is not aligned or is above KSEG1.
bool canonical(u32 address, u32 *out) {
    if ((address & 3u) || address > 0xBFFFFFFFu) return false;
    const u32 phys = address & 0x1FFFFFFFu;
    if (phys < 0x800000u) {
        *out = phys & g_psx_ram_mask;
        return true;
    }
    // Outside RAM the canonical form just loses its segment bits: 0x9F800010 becomes 0x1F800010.
    if ((address & 0x1FFFFC00u) == 0x1F800000u || psx_mod_gpu_dma_memory_contains(address, 4)) {
        *out = phys;
        return true;
    }
    return false;
}

// Writes a captured shadow back inside an open, intact checkpoint, where the change can still be
// undone. Returns 1 when the entry now matches the capture and 0 when it is refused.
int restore_word_shadow(u32 address, u32 raw, const PGXPWordShadow *s, bool relocated) {
    if (!s || s_ck_depth == 0 || s_ck_lossy) return 0;
    u32 target = 0, source = 0;
    // The captured address must already be canonical, as pgxp_capture_word_shadow leaves it.
    if (!canonical(address, &target) || !canonical(s->address, &source) || source != s->address) return 0;
    if (!relocated && target != s->address) return 0;
    // The capture must belong to the generation in force when the checkpoint began, and the word
    // must still hold the captured value.
    if (raw != s->raw || s->live > 1 || s->generation != s_ck_gen) return 0;
    if (s->live && !s_enabled) return 0;
    PGXPValue *e = map(address);
    // With no entry to write, a dead shadow is already in place, but a live one cannot be kept.
    if (!e) return s->live ? 0 : 1;
    ck_note(e);
    // Journalling can itself turn the checkpoint lossy, for instance when the log cannot grow; the
    // entry is then left untouched.
    if (s_ck_lossy) return 0;
    if (s->live) {
        e->x = s->x;
        e->y = s->y;
        e->z = s->z;
        e->flags = s->flags;
        e->raw = s->raw;
        // Stamped with the current generation, not the captured one. If the capture and the begin
        // were at 7 and an invalidation moved on to 8, the entry gets 8 and is live.
        e->generation = s_gen;
        e->projection = s->projection;
    } else {
        *e = PGXPValue{};
    }
    return 1;
}


// Indexed by the statistic's number. "lookups" stands at both 0 and 21, so a key alone does not
// identify a counter.
const char *const kStatKeys[PGXP_STAT_COUNT] = {
    "lookups",        "dataflow_hit",   "fallback_hit", "native",          "value_mismatch",  "trunc_reject",
    "tolerance_reject", "depth_only",   "w_valid",      "produced",        "swc2_stores",     "ppp_produced",
    "ppp_window_fallback", "tri_precise", "tri_mixed",  "tri_native",      "rect_bypass",     "rect_partial",
    "nclip_precise",  "nclip_disagree", "nclip_corrected", "lookups",      "hit",             "untracked",
    "mismatch",       "partial",        "no_z"};

}  // namespace

PGXPValue *ptr(u32 address) { return map(address); }

// Must run before the entry is changed, since it saves the value found there. Repeated calls for
// one entry cost a bit test: bit 13 is mask 0x20 in byte 1.
void ck_note(PGXPValue *e) {
    if (s_ck_depth == 0 || !e) return;
    if (!s_ck_bits || s_ck_lossy || s_ram != s_ck_ram) {
        s_ck_lossy = true;
        return;
    }
    const s64 bit = entry_bit(e);
    if (bit < 0) return;
    u8 &byte = s_ck_bits[bit >> 3];
    const u8 m = static_cast<u8>(1u << (bit & 7));
    if (byte & m) return;
    // The log slot is secured before the bit is set, so a set bit always means that a saved copy
    // exists.
    if ((s_ck_cap_limit && s_ck_n >= s_ck_cap_limit) || (s_ck_n == s_ck_cap && !grow_log())) {
        s_ck_lossy = true;
        return;
    }
    byte |= m;
    s_ck_log[s_ck_n++] = {e, static_cast<u64>(bit), *e};
}

// The lookup for callers about to write: it journals the entry before handing it out, which ptr()
// does not.
PGXPValue *ptr_w(u32 address) {
    PGXPValue *e = map(address);
    if (e) ck_note(e);
    return e;
}

void log_store(u32 address, u32 value, u8 op, u8 reg, u8 src_live, u16 src_flags, const PGXPValue *dst) {
    if (!s_store_ring) return;
    PGXPStoreRecord &r = s_store_ring[s_store_seq & (kStoreRingSize - 1)];
    // Flags are recorded only for a live destination, but x and y are copied even from a dead one.
    const bool dl = dst && live(*dst);
    r = PGXPStoreRecord{s_store_seq,
                        s_trace_frame ? *s_trace_frame : 0u,
                        s_trace_pc ? *s_trace_pc : 0u,
                        address,
                        value,
                        op,
                        reg,
                        src_live,
                        0,
                        src_flags,
                        static_cast<u16>(dl ? dst->flags : 0),
                        dst ? dst->x : 0,
                        dst ? dst->y : 0};
    ++s_store_seq;
}

void log_miss(u32 address, u32 packet, u32 shadow, u8 flags, u8 lv, u8 reason) {
    s_miss_ring[s_miss_seq & (kMissRingSize - 1)] = PGXPWordMiss{s_miss_seq, address, packet, shadow, flags, lv, reason};
    ++s_miss_seq;
}

}  // namespace pgxp

using namespace pgxp;

extern "C" {

// ---- Settings ----

int pgxp_set_enabled(int on) {
    on = on ? 1 : 0;
    bool allocated = false;
    // Failing to get this ring is tolerated, as log_store then records nothing. Failing to get the
    // memory shadow turns the request into off.
    if (on && !s_store_ring)
        s_store_ring = static_cast<PGXPStoreRecord *>(std::calloc(kStoreRingSize, sizeof(PGXPStoreRecord)));
    if (on && !s_ram) {
        s_ram = static_cast<PGXPValue *>(std::calloc(kRamEntries, sizeof(PGXPValue)));
        if (s_ram) allocated = true;
        else on = 0;
    }
    // A repeated request changes nothing, so it neither kills shadows nor ends a suppression.
    if (!allocated && on == s_enabled) return g_pgxp_active;
    s_enabled = on;
    invalidate_all();
    s_suppress = 0;
    set_active(s_enabled);
    return g_pgxp_active;
}

int pgxp_enabled(void) { return s_enabled; }
int pgxp_active(void) { return g_pgxp_active; }
int pgxp_set_cpu_mode(int on) { return s_cpu_mode = on ? 1 : 0; }
int pgxp_cpu_mode(void) { return s_cpu_mode; }
int pgxp_set_projection_tracking(int on) {
    const s32 v = on ? 1 : 0;
    // A real change invalidates the shadows, or queues that while suppressed, so values made under
    // the other setting do not linger. Setting the same value again keeps them.
    if (v != s_projection_tracking) {
        s_projection_tracking = v;
        invalidate_all();
    }
    return v;
}
int pgxp_projection_tracking(void) { return s_projection_tracking; }
void pgxp_set_tolerance(float t) { s_tolerance = t; }
float pgxp_tolerance(void) { return s_tolerance; }
int pgxp_set_position_fallback(int on) { return s_position_fallback = on ? 1 : 0; }
int pgxp_position_fallback(void) { return s_position_fallback; }
int pgxp_set_preserve_projection(int on) { return s_preserve_projection = on ? 1 : 0; }
int pgxp_preserve_projection(void) { return s_preserve_projection; }
int pgxp_set_culling(int on) { return s_culling = on ? 1 : 0; }
int pgxp_culling(void) { return s_culling; }

void pgxp_invalidate_all(void) { invalidate_all(); }

void pgxp_invalidate_word(u32 address) {
    if (!g_pgxp_active) return;
    // Generation 0 kills this one word. Going through ptr_w lets a rollback bring it back.
    if (PGXPValue *e = ptr_w(address)) e->generation = 0;
}

int pgxp_suppress_begin(void) {
    ++s_suppress;
    set_active(0);
    return 0;
}

int pgxp_suppress_end(void) {
    // An unmatched end is ignored, which keeps the depth from going below 0; pgxp_set_enabled may
    // have reset it inside a scope.
    if (s_suppress == 0) return 0;
    if (--s_suppress == 0) {
        if (s_deferred_invalidate) {
            s_deferred_invalidate = 0;
            // Runs before activation, so shadows that should have died are gone once tracking
            // resumes.
            next_generation();
        }
        set_active(s_enabled);
    }
    return g_pgxp_active;
}

// ---- Mod request and session ----

int pgxp_mod_request(int want, int cpu, int cull) {
    // Records the request without touching the settings themselves. The cpu and cull parts count
    // only together with want.
    s_mod_request = want != 0;
    s_mod_request_cpu = want && cpu;
    s_mod_request_cull = want && cull;
    return s_mod_request_cull;
}

int pgxp_mod_requested(int *cpu, int *cull) {
    if (cpu) *cpu = s_mod_request_cpu;
    if (cull) *cull = s_mod_request_cull;
    return s_mod_request;
}

int pgxp_mod_request_take(int *cpu, int *cull) {
    const int r = pgxp_mod_requested(cpu, cull);
    s_mod_request = s_mod_request_cpu = s_mod_request_cull = 0;
    return r;
}

// ---- Checkpoints ----

int pgxp_checkpoint_begin(void) {
    // Only the outermost begin takes a snapshot. A nested one just deepens the count and returns
    // the depth before it, 1 for the second.
    if (s_ck_depth++ != 0) return s_ck_depth - 1;
    if (!s_ck_bits) {
        s_ck_bits = static_cast<u8 *>(std::calloc((kCkBits + 7) / 8, 1));
        if (!s_ck_bits) s_ck_lossy = true;
    }
    // A memory shadow allocated during the checkpoint is noticed by comparing against this
    // pointer.
    s_ck_ram = s_ram;
    s_ck_n = 0;
    register_tables(true);
    s_ck_gen = s_gen;
    s_ck_suppress = s_suppress;
    s_ck_deferred = s_deferred_invalidate;
    return s_ck_deferred;
}

int pgxp_checkpoint_rollback(void) {
    if (s_ck_depth == 0) return 0;
    // An inner rollback undoes nothing; its changes stay until the outermost one.
    if (--s_ck_depth != 0) return s_ck_depth;
    while (s_ck_n > 0) {
        const PGXPUndoEntry &u = s_ck_log[--s_ck_n];
        *u.entry = u.saved;
        // Clearing just the bits that were set leaves the bitmap empty for the next checkpoint, at
        // a cost that follows the entries touched and not the table size.
        if (s_ck_bits) s_ck_bits[u.bit >> 3] = static_cast<u8>(s_ck_bits[u.bit >> 3] & ~(1u << (u.bit & 7)));
    }
    register_tables(false);
    s_gen = s_ck_gen;
    s_suppress = s_ck_suppress;
    s_deferred_invalidate = s_ck_deferred;
    // s_enabled is not part of the snapshot, so a switch made inside the checkpoint survives it.
    set_active(s_enabled && s_suppress == 0);
    if (!s_ck_lossy && s_ram == s_ck_ram) return 0;
    s_ck_lossy = false;
    // The deferred flag leaves the kill to the last pgxp_suppress_end. Otherwise the step starts
    // from the restored generation, so 7 becomes 8 and nothing half restored stays live.
    if (s_suppress != 0) s_deferred_invalidate = 1;
    else next_generation();
    return 0;
}

// ---- Word shadows ----

int pgxp_capture_word_shadow(u32 address, u32 raw, PGXPWordShadow *out) {
    // Returns 1 for any word with a canonical address, even when its shadow is dead; out->live
    // tells the two apart.
    if (!out) return 0;
    u32 canon = 0;
    if (!canonical(address, &canon)) return 0;
    const PGXPValue *e = map(address);
    // The shadow must also match the word's actual value, so one left behind by an untracked write
    // is captured as dead.
    const bool lv = s_enabled && e && live(*e) && e->raw == raw;
    *out = PGXPWordShadow{};
    out->address = canon;
    out->raw = raw;
    out->generation = s_gen;
    out->live = lv ? 1 : 0;
    if (lv) {
        out->x = e->x;
        out->y = e->y;
        out->z = e->z;
        out->flags = e->flags;
        out->projection = e->projection;
    }
    return 1;
}

int pgxp_restore_word_shadow(u32 address, u32 raw, const PGXPWordShadow *s) {
    return restore_word_shadow(address, raw, s, false);
}

// Applies the same checks, except that the target may be a different word from the captured one.
int pgxp_restore_relocated_word_shadow(u32 address, u32 raw, const PGXPWordShadow *s) {
    return restore_word_shadow(address, raw, s, true);
}

// ---- Statistics and rings ----

const char *pgxp_stat_key(int i) { return (i >= 0 && i < PGXP_STAT_COUNT) ? kStatKeys[i] : ""; }

void pgxp_get_stats(void *dst) {
    // dst needs room for PGXP_STAT_COUNT 64-bit counters.
    if (dst) std::memcpy(dst, s_stats, sizeof s_stats);
}

void pgxp_note_nclip(int disagree, int corrected) {
    if (disagree) ++s_stats[PGXP_STAT_NCLIP_DISAGREE];
    if (corrected) ++s_stats[PGXP_STAT_NCLIP_CORRECTED];
}

// Returns how many stores were ever logged, not how many the ring holds. The newest record is at
// (count - 1) & (capacity - 1).
u64 pgxp_store_ring(PGXPStoreRecord **ring, u32 *capacity) {
    if (ring) *ring = s_store_ring;
    if (capacity) *capacity = s_store_ring ? kStoreRingSize : 0;
    return s_store_ring ? s_store_seq : 0;
}

u64 pgxp_word_miss_ring(PGXPWordMiss **ring, u32 *capacity) {
    if (ring) *ring = s_miss_ring;
    if (capacity) *capacity = kMissRingSize;
    return s_miss_seq;
}

// The pointers are kept and read at each logged store, so they must outlive their use here; a null
// one logs 0.
void pgxp_set_trace_sources(const u32 *pc, const u32 *frame) {
    s_trace_pc = pc;
    s_trace_frame = frame;
}

// ---- Diagnostics ----

int pgxp_debug_shadow(int space, u32 key, int *lv, u32 *raw, int *flags, s32 *x, s32 *y, s16 *z) {
    // Space 0 takes an address, 1 a CPU register and 2 a GTE data register. Dead entries are
    // reported as well, with lv 0, and nothing is journalled.
    const PGXPValue *e = nullptr;
    if (space == 0) e = map(key);
    else if (space == 1 && key < kRegs) e = &s_gpr[key];
    else if (space == 2 && key < 32) e = &s_gte[key];
    if (!e) return 0;
    if (lv) *lv = live(*e) ? 1 : 0;
    if (raw) *raw = e->raw;
    if (flags) *flags = e->flags;
    if (x) *x = e->x;
    if (y) *y = e->y;
    if (z) *z = e->z;
    return 1;
}

// ---- Test hooks ----

void pgxp_test_seed_gte_sxy(u32 i, u32 raw, s32 x, s32 y, s16 z, int lv) {
    if (i > 3) return;
    // Indices 0 to 3 are GTE data registers 12 to 15, the screen coordinate registers.
    PGXPValue &e = s_gte[12 + i];
    e.x = x;
    e.y = y;
    e.z = z;
    e.flags = static_cast<u16>(z != 0 ? 7 : 3);
    e.raw = raw;
    e.generation = lv ? s_gen : 0;
}

void pgxp_test_get_gte_sxy(u32 i, u32 *raw, s32 *x, s32 *y, s16 *z, bool *valid) {
    if (i > 3) return;
    const PGXPValue &e = s_gte[12 + i];
    if (raw) *raw = e.raw;
    if (x) *x = e.x;
    if (y) *y = e.y;
    if (z) *z = e.z;
    if (valid) *valid = live(e) && (e.flags & (PGXP_X_VALID | PGXP_Y_VALID));
}

u32 pgxp_test_generation(void) { return s_gen; }
// Moves the counter without touching the tables, so a wrap can be reached at once: from
// 0xFFFFFFFF, one invalidation clears everything and lands on 1.
void pgxp_test_set_generation(u32 g) { s_gen = g; }
int pgxp_test_suppress_depth(void) { return s_suppress; }
int pgxp_test_active(void) { return g_pgxp_active; }
// With a limit of 2, the third distinct entry makes the checkpoint lossy; 0 lifts the cap.
void pgxp_test_limit_undo_log(u64 max_entries) { s_ck_cap_limit = max_entries; }
}
