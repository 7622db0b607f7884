// Reprojection scenes: flat camera-facing planes seen by one view with a known projection, a
// fitted camera motion given outright, and HUD triangles and rectangles, written as the newer
// and older recorded frames that reprojection reads. Shared by the tests and the benchmark.
#pragma once
#include <cstring>
#include <vector>

#include "framegen/fg_camfit.h"
#include "framegen/fg_prims.h"
#include "framegen/rp_depth.h"

namespace rpscene {

struct World {
    int W, H;          // display size
    float Hp = 100.0f;  // projection distance
    float cx, cy;      // projection centre
    FgPrimList src{}, other{};
    std::vector<FgVertexPlace> states;  // three per primitive of src
    std::vector<RpRect> rects, other_rects;
    FgCamFit fit{};
    u32 draw = 0, id = 1;
    s32 area[4];

    // One view over the whole display; the camera moved by the translation t between the
    // older and the newer frame (second = first + t), no rotation.
    World(int w, int h, double tx = 0, double ty = 0, double tz = 0) : W(w), H(h), cx(w / 2.0f), cy(h / 2.0f) {
        area[0] = 0;
        area[1] = 0;
        area[2] = w;
        area[3] = h;
        fit.ok = 1;
        fit.views = 1;
        FgCamView &v = fit.view[0];
        v.view = view_hash();
        v.ok = 1;
        v.area[0] = 0;
        v.area[1] = 0;
        v.area[2] = static_cast<float>(w);
        v.area[3] = static_cast<float>(h);
        v.rotation[0] = 1;
        v.translation[0] = tx;
        v.translation[1] = ty;
        v.translation[2] = tz;
    }
    World(const World &) = delete;
    World &operator=(const World &) = delete;
    ~World() {
        fg_prims_free(&src);
        fg_prims_free(&other);
    }

    u32 view_hash() const { return fg_hash(FG_VIEW_SEED, reinterpret_cast<const u32 *>(area), 4); }

    FgPrim blank() {
        FgPrim p;
        std::memset(&p, 0, sizeof p);
        p.draw_index = draw++;
        p.view = view_hash();
        p.key = fg_hash(0x51u, reinterpret_cast<const u32 *>(area), 4);
        for (int i = 0; i < 4; ++i) p.area[i] = static_cast<float>(area[i]);
        return p;
    }

    // A triangle of the newer frame at depth Z, its vertices in the given state and view.
    void tri(const float x[3], const float y[3], float Z, u8 state = FG_VERTEX_CAMERA, s8 view = 0) {
        FgPrim p = blank();
        for (int k = 0; k < 3; ++k) {
            p.src[k] = id++;
            p.sx[k] = x[k];
            p.sy[k] = y[k];
            p.pos[k][0] = (x[k] - cx) * Z / Hp;
            p.pos[k][1] = (y[k] - cy) * Z / Hp;
            p.pos[k][2] = Z;
            p.h[k] = Hp;
            FgVertexPlace s{};
            s.state = state;
            s.view = view;
            s.paired = 1;
            for (int i = 0; i < 3; ++i) s.older[i] = p.pos[k][i];
            states.push_back(s);
        }
        fg_prims_add(&src, &p);
    }

    // Two triangles covering (x0, y0)-(x1, y1) at depth Z.
    void plane(float x0, float y0, float x1, float y1, float Z) {
        const float ax[3] = {x0, x1, x0}, ay[3] = {y0, y0, y1};
        const float bx[3] = {x1, x1, x0}, by[3] = {y0, y1, y1};
        tri(ax, ay, Z);
        tri(bx, by, Z);
    }

    // A HUD triangle (no projection) at (x, y) of size s in the newer frame, and the same
    // element dx pixels to the right in the older one.
    void hud(float x, float y, float s, float dx) {
        FgPrim p = blank();
        p.key = 0xBEEF;
        const float hx[3] = {x, x + s, x}, hy[3] = {y, y, y + s};
        for (int k = 0; k < 3; ++k) {
            p.sx[k] = hx[k];
            p.sy[k] = hy[k];
            states.push_back(FgVertexPlace{});
        }
        fg_prims_add(&src, &p);
        for (int k = 0; k < 3; ++k) p.sx[k] += dx;
        fg_prims_add(&other, &p);
    }

    void rect(float x0, float y0, float x1, float y1) { rects.push_back(RpRect{draw++, x0, y0, x1, y1}); }

    RpFrame src_frame(float ox = 0) const {
        return RpFrame{&src, rects.data(), static_cast<u32>(rects.size()), ox};
    }
    RpFrame other_frame(float ox = 0) const {
        return RpFrame{&other, other_rects.data(), static_cast<u32>(other_rects.size()), ox};
    }
};

}  // namespace rpscene
