// Recording doubles of the precision (PGXP) and widescreen layers as the GTE sees them.
// Every switch starts off and every query fails, as in the product, until a test says
// otherwise; every call is counted.
#pragma once
#include "util/types.h"
#include "widescreen/pgxp.h"

namespace gtedouble {

struct Pgxp {
    // Switches.
    int active = 0, preserve_projection = 0, projection_tracking = 0, position_fallback = 0, culling = 0;
    // Answers.
    int nclip_precise_ok = 0;
    s64 nclip_product = 0;
    int sxy_ok = 0;
    s32 sxy_x[3] = {}, sxy_y[3] = {};
    int project_ok = 0;
    s32 project_x = 0, project_y = 0;
    int ppp_accept = 0;
    // Calls.
    int push_sxy = 0;
    s32 last_push[4] = {};
    int reg_written = 0;
    int set_projection = 0;
    PGXPProjection last_projection = {};
    int note_nclip = 0;
    int mvmva = 0;
    PGXPMvmvaInput last_mvmva = {};
    int op_end = 0;
    int store_gte_reg = 0;
    int invalidate_all = 0;
    int suppress_begin = 0, suppress_end = 0;
    int checkpoint_begin = 0, checkpoint_rollback = 0;
    int project_precise = 0;
    s64 last_ratio_num = 0, last_ratio_den = 0;
};

struct Widescreen {
    int precise_nclip = 0;
    int note_project = 0;
    u32 noted_vertices = 0;
    int rederive = 0;
};

extern Pgxp pgxp;
extern Widescreen ws;

inline void reset() {
    pgxp = Pgxp{};
    ws = Widescreen{};
}

}  // namespace gtedouble
