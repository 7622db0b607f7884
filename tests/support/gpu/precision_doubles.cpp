#include "gpu/precision_doubles.h"

namespace qmprec {

State g_prec;

void reset() { g_prec = State{}; }

namespace {
const Record *find(const std::vector<Record> &table, u32 address) {
    for (const Record &r : table)
        if (r.address == address) return &r;
    return nullptr;
}
}  // namespace

}  // namespace qmprec

using qmprec::g_prec;

// Linked with --wrap, so calls from the product reach these.
extern "C" {

int __wrap_gte_geometry_correction_enabled(void) { return g_prec.geometry_correction; }

int __wrap_gte_precision_load_word(u32 address, u32, s32 *x, s32 *y, u16 *z) {
    g_prec.gte_lookups.push_back(address);
    const qmprec::Record *r = qmprec::find(g_prec.gte, address);
    if (!r) return 0;
    if (x) *x = r->x;
    if (y) *y = r->y;
    if (z) *z = r->z;
    return 1;
}

int __wrap_pgxp_get_precise_vertex(u32 address, u32, s32, s32, s32 *px, s32 *py, u16 *z) {
    const qmprec::Record *r = qmprec::find(g_prec.pgxp, address);
    if (!r) return 0;
    *px = r->x;
    *py = r->y;
    *z = r->z;
    return 1;
}

int __wrap_pgxp_probe_precise_vertex(u32, u32, s32, s32) { return g_prec.probe_answer; }

void __wrap_pgxp_note_rect_bypass(int bypassed) { g_prec.rect_bypass_notes.push_back(bypassed); }

u32 __wrap_mod_texture_packet_bank(u32, const u32 *, int) { return g_prec.texture_bank; }

int __wrap_gl_renderer_select_texture_bank(u32 bank) {
    g_prec.bank_selections.push_back(bank);
    return g_prec.bank_selectable;
}
}
