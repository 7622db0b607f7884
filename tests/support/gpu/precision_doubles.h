// Doubles of the precision services the GP0 path consults: the GTE's precise records and its
// geometry-correction switch, the PGXP shadows, the mod texture banks and the OpenGL bank
// selection, and the GTE's frame-generation sources. A test executable that calls
// qm_use_gpu_precision_doubles gets these in place of
// the product's answers; reset() returns to "nothing recorded, everything off".
#pragma once
#include <vector>

#include "core/gte/gte_fgsrc.h"
#include "util/types.h"

namespace qmprec {

// A precise record for the guest word at address (16.16 x and y, 16-bit depth).
struct Record {
    u32 address;
    s32 x, y;
    u16 z;
};

// A PGXP projection record of the vertex word at address (p0..p3).
struct Projection {
    u32 address;
    float p[4];
};

// One call of the projected-triangle drawing: the vertices (clip x, clip y, w, u, v, r, g, b)
// and the page, CLUT, raw, semi and perspective arguments.
struct ProjectedTriangle {
    double v[3][8];
    u32 texpage;
    int clut_x, clut_y, raw, semi, perspective;
};

// The frame-generation sources recorded for a screen word.
struct FgCell {
    u32 word;
    std::vector<GteFgSource> sources;  // the lookup answers their count (at most 2 are copied out)
};

struct State {
    int geometry_correction = 0;
    std::vector<Record> gte;   // what gte_precision_load_word finds
    std::vector<Record> pgxp;  // what pgxp_get_precise_vertex finds
    int probe_answer = 0;      // what pgxp_probe_precise_vertex answers for every vertex
    std::vector<int> rect_bypass_notes;
    std::vector<u32> gte_lookups;  // addresses gte_precision_load_word was asked for
    u32 texture_bank = 0;      // what mod_texture_packet_bank answers
    int bank_selectable = 0;   // whether gl_renderer_select_texture_bank succeeds
    std::vector<u32> bank_selections;
    int projection_tracking = 0;             // what pgxp_projection_tracking answers
    int projective_supported = 0;            // what gl_renderer_projective_supported answers
    std::vector<Projection> projections;     // what pgxp_load_projection finds
    std::vector<ProjectedTriangle> projected;
    int fg_sources_on = 0;                   // set by gte_fg_source_set, answered by gte_fg_source_enabled
    bool fg_sources_real = false;            // the GTE's own table instead (a test of its allocation)
    std::vector<FgCell> fg_cells;            // what gte_fg_source_lookup finds
};
extern State g_prec;

void reset();

}  // namespace qmprec
