// The live scale follows its inputs at once except the RAM gate, which only a vertical blank
// opens: RAM predicates describe game phases (a loading screen, a menu) that hold for whole
// frames, so sampling them once per frame is enough and keeps the charging paths untouched.
#include "core/check/cycle_scale.h"

#include "core/mod_hooks.h"

namespace {

constexpr u32 kUnscaled = 0x10000u;
constexpr u32 kMaxScale = 64;
constexpr u32 kMaxPredicates = 8;
constexpr u32 kMainRamEnd = 0x800000u;

struct RamPredicate {
    u32 addr;  // physical
    u32 size;
    u32 mask;
    u32 value;  // already masked
};

// The configured scale is kept apart from the live one, so closing a gate loses nothing and
// reopening it brings the configured value back.
u32 s_psx_gcs_cfg = 1;
u32 s_psx_gcs_live = 1;
s32 s_psx_gcs_gated = 0;
s32 s_psx_gcs_open = 0;
PsxGcsRamReader s_psx_gcs_ram_read = nullptr;
RamPredicate s_psx_gcs_ram[kMaxPredicates] = {};
u32 s_psx_gcs_ram_n = 0;
s32 s_psx_gcs_ram_open = 0;

void apply_live(u32 live) {
    // An unchanged scale keeps its carry. A real change drops it, as the fraction was built up
    // under the old reciprocal.
    if (live == s_psx_gcs_live) return;
    s_psx_gcs_live = live;
    const u32 capped = live > kMaxScale ? kMaxScale : live;
    // Adding half the divisor rounds to nearest: scale 6 gives 65539 / 6 = 10923, where plain
    // division would give 10922.
    g_psx_gcs_recip_q16 = capped < 2 ? kUnscaled : (kUnscaled + capped / 2) / capped;
    g_psx_gcs_frac = 0;
}

// Either gate can hold the scale at 1 by itself. The mod gate counts only while gating is on, the
// RAM gate only while predicates exist.
void recompute() {
    u32 live = s_psx_gcs_cfg;
    if (s_psx_gcs_gated && !s_psx_gcs_open) live = 1;
    else if (s_psx_gcs_ram_n != 0 && !s_psx_gcs_ram_open) live = 1;
    apply_live(live);
}

// Size 4 is handled apart because shifting a 32-bit value by 32 is undefined.
u32 size_mask(u32 size) { return size >= 4 ? 0xFFFFFFFFu : (1u << (size * 8)) - 1u; }

}  // namespace

extern "C" {
u32 g_psx_gcs_recip_q16 = kUnscaled;
u32 g_psx_gcs_frac = 0;

void psx_guest_cycle_scale_set(u32 scale) {
    s_psx_gcs_cfg = scale == 0 ? 1u : (scale > kMaxScale ? kMaxScale : scale);
    recompute();
}

void psx_guest_cycle_scale_set_gated(int gated) {
    s_psx_gcs_gated = gated ? 1 : 0;
    recompute();
}

void psx_guest_cycle_scale_gate_open(int open) {
    s_psx_gcs_open = open ? 1 : 0;
    recompute();
}

int psx_mod_set_guest_cycle_scale_gate(int open) {
    if (const int scope = psx_mod_call_host_output_scope()) return scope;
    psx_guest_cycle_scale_gate_open(open);
    return 0;
}

void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReader reader) { s_psx_gcs_ram_read = reader; }

int psx_guest_cycle_scale_ram_gate_add(u32 addr, u32 size, u32 mask, u32 value) {
    if (s_psx_gcs_ram_n >= kMaxPredicates) return 0;
    if (size != 1 && size != 2 && size != 4) return 0;
    const u32 phys = addr & 0x1FFFFFFFu;
    if ((phys & (size - 1)) != 0 || phys >= kMainRamEnd) return 0;
    // Masking the value as well keeps the predicate satisfiable: size 1, mask 0xFFFF and value
    // 0x1234 become 0xFF and 0x34.
    const u32 m = mask & size_mask(size);
    s_psx_gcs_ram[s_psx_gcs_ram_n++] = RamPredicate{phys, size, m, value & m};
    // Closed until a vblank has seen the predicates hold; the scale drops to 1 at once.
    s_psx_gcs_ram_open = 0;
    apply_live(1);
    // apply_live returns early when the scale is already 1, so the reciprocal and the carry are
    // reset here in either case.
    g_psx_gcs_recip_q16 = kUnscaled;
    g_psx_gcs_frac = 0;
    return 1;
}

void psx_guest_cycle_scale_ram_gate_clear(void) {
    s_psx_gcs_ram_n = 0;
    s_psx_gcs_ram_open = 0;
    recompute();
}

u32 psx_guest_cycle_scale(void) { return s_psx_gcs_live; }
u32 psx_mod_guest_cycle_scale(void) { return s_psx_gcs_live; }
u32 psx_guest_cycle_scale_config(void) { return s_psx_gcs_cfg; }

void psx_guest_cycle_scale_snapshot(PSXCycleScaleSnapshot *out) {
    if (!out) return;
    out->frac = g_psx_gcs_frac & 0xFFFFu;
    out->gate_open = s_psx_gcs_open ? 1u : 0u;
    out->ram_gate_open = s_psx_gcs_ram_open ? 1u : 0u;
}

u32 psx_guest_cycle_scale_restore(const PSXCycleScaleSnapshot *in) {
    if (!in) return g_psx_gcs_recip_q16;
    s_psx_gcs_open = in->gate_open ? 1 : 0;
    s_psx_gcs_ram_open = in->ram_gate_open ? 1 : 0;
    recompute();
    // Must follow recompute, which clears the carry when the scale changes. Configuration and
    // predicates are not in the record; the current ones apply.
    g_psx_gcs_frac = g_psx_gcs_recip_q16 != kUnscaled ? (in->frac & 0xFFFFu) : 0u;
    return g_psx_gcs_recip_q16;
}

void psx_guest_cycle_scale_vblank(void) {
    // Without a reader the gate keeps its state, so newly added predicates hold the scale at 1.
    if (s_psx_gcs_ram_n == 0 || !s_psx_gcs_ram_read) return;
    s32 open = 1;
    for (u32 i = 0; i < s_psx_gcs_ram_n; ++i) {
        const RamPredicate &p = s_psx_gcs_ram[i];
        // All predicates must hold; the first mismatch settles it.
        if ((s_psx_gcs_ram_read(p.addr, p.size) & p.mask) != p.value) {
            open = 0;
            break;
        }
    }
    if (open == s_psx_gcs_ram_open) return;
    s_psx_gcs_ram_open = open;
    recompute();
}
}
