// Session arming: start-up's video settings, the environment overrides and a mod's request
// decide once per run whether geometry correction, perspective texturing, CPU-mode tracking
// and precise culling are on.
#include "core/gte/gte_precision.h"
#include "gpu/gp0_commands.h"
#include "platform/env.h"
#include "widescreen/pgxp.h"

namespace {

// -1 unset, 1 set with a first character other than NUL and "0", else 0.
int env_switch(const char *name) {
    // An empty value counts as off, and only the first character is read: "01" is off, while "off"
    // is on.
    const char *v = platform_env_get(name);
    if (!v) return -1;
    return (v[0] != '\0' && v[0] != '0') ? 1 : 0;
}

}  // namespace

extern "C" {

void psx_pgxp_session_reset(void) { pgxp_mod_request(0, 0, 0); }

// Decides each switch first and applies them all afterwards. A null `in` acts as a request with
// every field zero. The return value is `out`, so it is null if the caller passed null, though the
// settings are applied all the same.
PGXPSessionChoice *psx_pgxp_session_arm(PGXPSessionChoice *out, const PGXPSessionRequest *in,
                                        PGXPSessionReport *report) {
    static const PGXPSessionRequest kNone = {};
    if (!in) in = &kNone;
    const int eg = env_switch("PSX_GEOMETRY_CORRECTION"), ep = env_switch("PSX_PERSPECTIVE_TEXTURING"),
              ec = env_switch("PSX_PGXP_CPU_MODE"), eu = env_switch("PSX_PGXP_CULLING");
    int mc = 0, mu = 0;
    const int m = pgxp_mod_request_take(&mc, &mu);
    // With mod_only the geometry, perspective and CPU-mode settings are ignored; the environment
    // and the mod still count.
    const bool mod_only = in->mod_only != 0;
    PGXPSessionChoice c{};
    // The environment wins in both directions: a variable set to "0" turns correction off even if
    // a mod asked for it.
    c.geometry = eg != -1 ? eg : (m || (in->geometry_correction && !mod_only)) ? 1 : 0;
    if (ep != -1) c.perspective = ep;
    else if (mod_only) c.perspective = m ? 1 : 0;
    else c.perspective = (in->perspective_texturing || m) ? 1 : 0;
    c.cpu_tracking = ec != -1 ? ec : ((m && mc) || (in->cpu_mode && !mod_only)) ? 1 : 0;
    // Netplay or missing geometry correction forces culling off, even against the environment.
    if (in->netplay || c.geometry == 0) c.culling = 0;
    else c.culling = eu != -1 ? eu : (m && mu) ? 1 : 0;

    // Without a set tolerance, -1 is passed; accept() skips its distance test for negative values.
    pgxp_set_tolerance(in->tolerance_set ? in->tolerance : -1.0f);
    pgxp_set_position_fallback(in->position_fallback_set ? in->position_fallback : 0);
    pgxp_set_preserve_projection(in->preserve_projection);
    pgxp_set_culling(c.culling);
    gte_geometry_correction_set(c.geometry);
    gpu_texture_correction_set(c.perspective);
    pgxp_set_cpu_mode(c.cpu_tracking);

    if (out) *out = c;
    if (report) {
        *report = PGXPSessionReport{in->geometry_correction != 0,
                                    in->perspective_texturing != 0,
                                    in->cpu_mode != 0,
                                    eg,
                                    ep,
                                    ec,
                                    eu,
                                    m,
                                    mc,
                                    mu,
                                    mod_only ? 1 : 0,
                                    in->netplay != 0};
    }
    return out;
}

}
