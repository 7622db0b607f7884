#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>

#include "gpu/vram_dirty.h"
#include "support.h"

namespace {

std::set<unsigned> marked_rows() {
    std::set<unsigned> rows;
    const u64 *mask = gpu_vram_dirty_mask();
    for (unsigned r = 0; r < 512; ++r)
        if (mask[r / 64] >> (r % 64) & 1) rows.insert(r);
    return rows;
}

std::set<unsigned> range(unsigned first, unsigned last) {
    std::set<unsigned> s;
    for (unsigned r = first; r <= last; ++r) s.insert(r);
    return s;
}

struct DirtyCase {
    const char *name;
    std::function<void()> steps;  // run from tracking off with nothing marked
    int any;
    unsigned count;
    std::set<unsigned> rows;  // exact bits expected in the mask
};

TEST(VramDirty, Cases) {
    auto on_and_clear = [] {
        gpu_vram_dirty_set_tracking(1);
        gpu_vram_dirty_clear();
    };
    const DirtyCase cases[] = {
        {"off answers everything dirty", [] { gpu_vram_dirty_mark_rows(3, 2); gpu_vram_dirty_mark_rect(0, 7, 4, 4); },
         1, 512, {}},
        {"switching on declares everything dirty", [] { gpu_vram_dirty_set_tracking(1); }, 1, 512, range(0, 511)},
        {"same row twice counts once", [&] { on_and_clear(); gpu_vram_dirty_mark_rows(3, 1); gpu_vram_dirty_mark_rect(0, 3, 1, 1); },
         1, 1, {3}},
        {"rect wraps past row 511", [&] { on_and_clear(); gpu_vram_dirty_mark_rect(5, 500, 10, 20); },
         1, 20, [] { auto s = range(500, 511); s.merge(range(0, 7)); return s; }()},
        {"rows wrap past row 511", [&] { on_and_clear(); gpu_vram_dirty_mark_rows(510, 4); }, 1, 4, {510, 511, 0, 1}},
        {"tall rect marks everything", [&] { on_and_clear(); gpu_vram_dirty_mark_rect(0, 0, 1, 600); },
         1, 512, range(0, 511)},
        {"tall rect then clear", [&] { on_and_clear(); gpu_vram_dirty_mark_rect(0, 0, 1, 600); gpu_vram_dirty_clear(); },
         0, 0, {}},
        {"width 0 marks nothing", [&] { on_and_clear(); gpu_vram_dirty_mark_rect(0, 9, 0, 4); }, 0, 0, {}},
        {"height 0 marks nothing", [&] { on_and_clear(); gpu_vram_dirty_mark_rect(0, 9, 4, 0); }, 0, 0, {}},
        {"mark all then clear", [&] { on_and_clear(); gpu_vram_dirty_mark_all(); gpu_vram_dirty_clear(); }, 0, 0, {}},
        {"switching off forgets the bits", [&] { on_and_clear(); gpu_vram_dirty_mark_rows(4, 1); gpu_vram_dirty_set_tracking(0); },
         1, 512, {}},
    };
    for (const DirtyCase &c : cases) {
        SCOPED_TRACE(c.name);
        gpu_vram_dirty_set_tracking(0);
        c.steps();
        EXPECT_EQ(gpu_vram_dirty_any(), c.any);
        EXPECT_EQ(gpu_vram_dirty_row_count(), c.count);
        EXPECT_EQ(marked_rows(), c.rows);
    }
    gpu_vram_dirty_set_tracking(0);
}

TEST(VramDirty, VerifySwitchIsReadOnce) {
    struct {
        const char *value;
        int expected;
    } const cases[] = {{"1", 1}, {"yes", 1}, {"0", 0}, {"01", 0}, {"", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        const auto r = qmtest::run_in_child({{"PSX_NET_VRAM_DIRTY_VERIFY", c.value}}, [] {
            const int first = gpu_vram_dirty_verify_enabled();
            setenv("PSX_NET_VRAM_DIRTY_VERIFY", first ? "0" : "1", 1);
            return first * 10 + gpu_vram_dirty_verify_enabled();
        });
        EXPECT_EQ(r.exit_code, c.expected * 11);
    }
}

}  // namespace
