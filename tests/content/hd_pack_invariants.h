// The invariants of a pack's upload tracking, checked from its private record.
#pragma once
#include <map>
#include <set>
#include <tuple>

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
    std::map<u16, std::set<u64>> expected_cells;
    std::set<u64> seen;
    Rect all;
    for (size_t i = 0; i < t.uploads.size(); ++i) {
        const Upload &u = t.uploads[i];
        ASSERT_TRUE(seen.insert(u.id).second) << "id " << u.id << " twice";
        ASSERT_LT(u.id, t.next_upload_id);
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
        std::set<u16> cells(u.cells.begin(), u.cells.end());
        ASSERT_EQ(cells.size(), u.cells.size());
        std::set<u16> want;
        for (u32 row = bounds.y / 32; row <= (bounds.y + bounds.h - 1) / 32; ++row)
            for (u32 col = bounds.x / 32; col <= (bounds.x + bounds.w - 1) / 32; ++col) {
                want.insert(static_cast<u16>(col + row * 32));
                expected_cells[static_cast<u16>(col + row * 32)].insert(u.id);
            }
        ASSERT_EQ(cells, want);
        const auto at = t.upload_map.find(u.id);
        ASSERT_TRUE(at != t.upload_map.end());
        ASSERT_EQ(at->second, i);
        all = hd_pack::unite(all, bounds);
    }
    ASSERT_EQ(t.upload_map.size(), seen.size());
    for (u16 c = 0; c < 512; ++c) {
        const std::set<u64> listed(t.cells[c].begin(), t.cells[c].end());
        ASSERT_EQ(listed.size(), t.cells[c].size()) << "cell " << c;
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
