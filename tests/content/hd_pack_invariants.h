// The invariants of a pack's upload tracking, checked from its private record.
#pragma once
#include <algorithm>
#include <array>
#include <tuple>
#include <vector>

#include "content/hash_pack/hd_texture_pack_internal.h"
#include "hd_pack_fixture.h"

namespace hdtest {

using hd_pack::Fragment;
using hd_pack::Rect;
using hd_pack::Tracking;
using hd_pack::Upload;

// Every invariant of the tracking: fragments disjoint and inside VRAM, bounds their union,
// each upload listed in exactly the cells its bounds touch and found through the map.
inline void expect_consistent(const Tracking &t) {
    std::array<std::vector<u64>, 512> expected_cells;
    std::vector<u64> ids;
    Rect all;
    for (size_t i = 0; i < t.uploads.size(); ++i) {
        const Upload &u = t.uploads[i];
        ASSERT_LT(u.id, t.next_upload_id);
        ids.push_back(u.id);
        ASSERT_FALSE(u.fragments.empty());
        Rect bounds;
        for (size_t a = 0; a < u.fragments.size(); ++a) {
            const Rect &r = u.fragments[a].r;
            ASSERT_TRUE(r.w >= 1 && r.h >= 1 && r.x + r.w <= 1024 && r.y + r.h <= 512);
            ASSERT_LE(u.fragments[a].source_x + r.w, u.width);
            ASSERT_LE(u.fragments[a].source_y + r.h, u.height);
            for (size_t b = 0; b < a; ++b) ASSERT_FALSE(hd_pack::overlaps(r, u.fragments[b].r));
            bounds = hd_pack::unite(bounds, r);
        }
        ASSERT_EQ(std::tie(u.bounds.x, u.bounds.y, u.bounds.w, u.bounds.h),
                  std::tie(bounds.x, bounds.y, bounds.w, bounds.h));
        std::vector<u16> want;
        for (u32 row = bounds.y / 32; row <= (bounds.y + bounds.h - 1) / 32; ++row)
            for (u32 col = bounds.x / 32; col <= (bounds.x + bounds.w - 1) / 32; ++col) {
                want.push_back(static_cast<u16>(col + row * 32));
                expected_cells[col + row * 32].push_back(u.id);
            }
        std::vector<u16> cells = u.cells;
        std::sort(cells.begin(), cells.end());
        ASSERT_EQ(cells, want) << "upload " << u.id;
        const auto at = t.upload_map.find(u.id);
        ASSERT_TRUE(at != t.upload_map.end());
        ASSERT_EQ(at->second, i);
        all = hd_pack::unite(all, bounds);
    }
    std::sort(ids.begin(), ids.end());
    ASSERT_TRUE(std::adjacent_find(ids.begin(), ids.end()) == ids.end()) << "an id twice";
    ASSERT_EQ(t.upload_map.size(), ids.size());
    for (u16 c = 0; c < 512; ++c) {
        if (t.cells[c].empty() && expected_cells[c].empty()) continue;
        std::vector<u64> listed = t.cells[c];
        std::sort(listed.begin(), listed.end());
        std::sort(expected_cells[c].begin(), expected_cells[c].end());
        ASSERT_EQ(listed, expected_cells[c]) << "cell " << c;
    }
    // The pack bounds may be larger than what is left, never smaller.
    if (!all.empty()) {
        ASSERT_FALSE(t.bounds.empty());
        ASSERT_EQ(hd_pack::unite(t.bounds, all).w, t.bounds.w);
        ASSERT_EQ(hd_pack::unite(t.bounds, all).h, t.bounds.h);
    }
}

}  // namespace hdtest
