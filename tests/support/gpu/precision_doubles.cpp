/*
 * Stands in for the precision services by way of the linker's wrap option, which sends calls of a
 * wrapped function X to __wrap_X here and leaves the original reachable as __real_X. A test fills
 * g_prec, runs the drawing path, then reads back what the doubles appended to its lists. Since
 * g_prec is one global for the whole process, reset() must run between tests to drop both answers
 * and recordings.
 */
#include "gpu/precision_doubles.h"

#include "gl/textured/gl_textured.h"
#include "mods/mod_runtime_hooks.h"
#include "widescreen/pgxp.h"

namespace qmprec {

State g_prec;

void reset() {
    g_prec = State{};
    // The mod runtime arms its machine hooks as start-up does; the wrapped calls land here.
    mod_runtime_arm_machine_hooks();
}

namespace {
// Linear search in which the first record for an address wins. The pointer leads into the vector,
// so it holds only until that table changes.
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
    // Noted before the search, so misses are recorded too.
    g_prec.gte_lookups.push_back(address);
    const qmprec::Record *r = qmprec::find(g_prec.gte, address);
    if (!r) return 0;
    // Each output may be null; on a miss none is written.
    if (x) *x = r->x;
    if (y) *y = r->y;
    if (z) *z = r->z;
    return 1;
}

// Unlike the GTE lookup this one records nothing and needs all three outputs non-null.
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
    // Recorded even when the answer is a refusal.
    g_prec.bank_selections.push_back(bank);
    return g_prec.bank_selectable;
}

int __wrap_pgxp_projection_tracking(void) { return g_prec.projection_tracking; }

int __wrap_pgxp_load_projection(u32 address, u32, PGXPProjection *out) {
    for (const qmprec::Projection &r : g_prec.projections) {
        if (r.address != address) continue;
        if (out) *out = PGXPProjection{r.p[0], r.p[1], r.p[2], r.p[3]};
        return 1;
    }
    return 0;
}

int __wrap_gl_renderer_projective_supported(void) { return g_prec.projective_supported; }

int __wrap_gl_renderer_draw_projected_triangle(const GlProjectedVertex v[3], u32 texpage, int clut_x, int clut_y,
                                               int raw, int semi, int perspective) {
    qmprec::ProjectedTriangle t{};
    for (int i = 0; i < 3; ++i) {
        // This order is the column order tests read in ProjectedTriangle::v.
        const double f[8] = {v[i].x, v[i].y, v[i].w, v[i].u, v[i].v, v[i].r, v[i].g, v[i].b};
        for (int j = 0; j < 8; ++j) t.v[i][j] = f[j];
    }
    t.texpage = texpage;
    t.clut_x = clut_x;
    t.clut_y = clut_y;
    t.raw = raw;
    t.semi = semi;
    t.perspective = perspective;
    g_prec.projected.push_back(t);
    return 1;
}

void __real_gte_fg_source_set(int on);
int __real_gte_fg_source_enabled(void);

void __wrap_gte_fg_source_set(int on) {
    // The flag is tested on each call, so set and enabled must run under the same setting to
    // agree.
    if (g_prec.fg_sources_real) return __real_gte_fg_source_set(on);
    g_prec.fg_sources_on = on ? 1 : 0;
}

int __wrap_gte_fg_source_enabled(void) {
    return g_prec.fg_sources_real ? __real_gte_fg_source_enabled() : g_prec.fg_sources_on;
}

int __wrap_gte_fg_source_lookup(u32 sxy, GteFgSource out[2]) {
    for (const qmprec::FgCell &cell : g_prec.fg_cells) {
        if (cell.word != sxy) continue;
        // With three sources recorded, two are copied and 3 is returned.
        for (size_t i = 0; i < cell.sources.size() && i < 2; ++i) out[i] = cell.sources[i];
        return static_cast<int>(cell.sources.size());
    }
    return 0;
}
}
