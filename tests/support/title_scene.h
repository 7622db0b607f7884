// The stand-in title's 3D scene as a picture shows it, for tests that compare the scene's
// geometry between runs: the yellow pyramid on the left stands still whatever the frame (the
// camera does not move without pad input), so its box depends only on how the scene was
// projected and presented.
#pragma once
#include <algorithm>
#include <cmath>
#include <string>

#include "headless_tool.h"

namespace qmtest {

// A box in the picture's source pixels (the 1x display or wide surface the picture shows).
struct SceneBox {
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool found = false;
};

// The yellow pyramid's box in pic, a picture of a source src_w pixels wide and 240 lines high
// scaled to fill it (a PNG of the display itself, or a window the picture fills). Its two
// shades are pure yellows; the crate's browns and the particles' orange are not.
inline SceneBox title_yellow_pyramid(const Picture &pic, int src_w) {
    int x0 = pic.w, x1 = -1, y0 = pic.h, y1 = -1;
    for (int y = 0; y < pic.h; ++y)
        for (int x = 0; x < pic.w / 2; ++x) {
            const unsigned char *p = pic.at(x, y);
            if (p[2] >= 40 || p[0] <= 150 || p[1] * 10 < p[0] * 8 || p[1] >= p[0]) continue;
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
    SceneBox b;
    if (x1 < 0 || pic.w <= 0 || pic.h <= 0) return b;
    const double sx = static_cast<double>(src_w) / pic.w, sy = 240.0 / pic.h;
    b = {x0 * sx, (x1 + 1) * sx, y0 * sy, (y1 + 1) * sy, true};
    return b;
}

// The box a 4:3 box becomes when the GTE narrows the projection by ratio about the screen's
// centre (x 160), as projection widescreen does (3/4 at 16:9).
inline SceneBox narrowed(const SceneBox &b, double ratio) {
    SceneBox n = b;
    n.x0 = 160.0 + (b.x0 - 160.0) * ratio;
    n.x1 = 160.0 + (b.x1 - 160.0) * ratio;
    return n;
}

// The box moved right by a native-wide surface's side margin.
inline SceneBox shifted(const SceneBox &b, double margin) {
    SceneBox n = b;
    n.x0 += margin;
    n.x1 += margin;
    return n;
}

// The largest distance between two boxes' edges, in source pixels.
inline double box_distance(const SceneBox &a, const SceneBox &b) {
    return std::max({std::fabs(a.x0 - b.x0), std::fabs(a.x1 - b.x1), std::fabs(a.y0 - b.y0), std::fabs(a.y1 - b.y1)});
}

inline std::string describe(const SceneBox &b) {
    if (!b.found) return "(no pyramid)";
    return "x " + std::to_string(b.x0) + ".." + std::to_string(b.x1) + ", y " + std::to_string(b.y0) + ".." +
           std::to_string(b.y1);
}

}  // namespace qmtest
