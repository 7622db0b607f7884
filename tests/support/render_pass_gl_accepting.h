// The GL side of render passes as a transaction sees it, for tests that run passes without a
// renderer: available, every begin and end accepted, verification clean.
#pragma once
#include "framegen/passes/render_pass_tx.h"

namespace qmtest {

inline const RenderPassGlOps k_gl_accepting = {
    [](u16, u16, u16, u16, int, u32, int) { return 1; },
    [](u32, int) { return 1; },
    [](u16, u16, u16, u16, int) { return 1; },
    [](int, int) { return 1; },
    [](u16, u16, u16, u16) { return 1; },
    [](int) { return 1; },
    [] { return 0; },
    [] { return 0; },
    [] { return 0; },
    [] { return u64{0}; },
    [] { return 1; },
    [](PSXRenderPassBeginDiag *d) {
        *d = PSXRenderPassBeginDiag{};
        d->reason = "double";
    },
    [](u64) {},
    [] {},
};

}  // namespace qmtest
