// Real guest code through the interpreter: the ws_cull program projects 32 vertices with RTPS
// (screen x -100 to 420 at 4:3) and culls each with a bltz (left) and an slti 320 (right),
// at listed sites or found by automatic detection. The count it keeps must equal the count of
// its own projected positions inside the widened screen.
#include <string>
#include <vector>

#include "core/gte/gte_projection.h"
#include "gpu/renderer.h"
#include "elf_symbols.h"
#include "widescreen/widescreen_test_seams.h"
#include "ws_test_util.h"

namespace ws_test {
namespace {

constexpr u32 kDone = 0x600DC0DEu;

struct CullRun {
    u32 kept = 0;
    int expected = 0;  // positions inside [lo, hi) as the program stored them
    s32 first_sx = 0, last_sx = 0;
};

class WsGuest : public WsTest {
protected:
    // Runs the program with the GTE at gte_num:gte_den and widescreen configured as given;
    // counts its stored positions in [lo, hi).
    CullRun run(int gte_num, int gte_den, int num, int den, int mode, bool listed, s32 lo, s32 hi) {
        const guest_harness::Exe exe = guest_harness::read_exe(guest_harness::exe_path("ws_cull"));
        std::filesystem::path elf = guest_harness::exe_path("ws_cull");
        elf.replace_extension(".elf");
        const auto syms = test_support::read_elf_symbols(elf);
        EXPECT_TRUE(syms.count("ws_site_bltz") && syms.count("ws_site_slti")) << elf;
        m.boot();
        m.load(exe);
        display(320);
        display_disabled = 0;  // the boot's GPU reset blanks the display; the wide target needs it shown
        gpu_ws_reset_config();
        gpu_ws_set_gte_game_mode(1);
        if (listed) {
            const u32 slti[] = {syms.at("ws_site_slti")}, bltz[] = {syms.at("ws_site_bltz")};
            gpu_ws_set_explicit_cull_sites(nullptr, 0, slti, 1, nullptr, 0);
            gpu_ws_set_branch_cull_sites(bltz, 1, nullptr, 0, nullptr, 0);
        } else {
            gpu_ws_set_auto_hooks(1, 0);
        }
        gte_set_display_aspect(gte_num, gte_den);
        gpu_ws_configure(num, den, 0, 0, mode);
        psx_ws_note_gte_project(3);  // the frame before projected a scene
        m.run();
        CullRun r;
        EXPECT_EQ(m.mailbox(1), kDone);
        r.kept = m.mailbox(0);
        for (u32 i = 0; i < 32; ++i) {
            const s32 sx = static_cast<s16>(m.mailbox(8 + i) & 0xFFFFu);
            if (i == 0) r.first_sx = sx;
            if (i == 31) r.last_sx = sx;
            r.expected += sx >= lo && sx < hi;
        }
        gte_set_display_aspect(4, 3);
        return r;
    }
};

TEST_F(WsGuest, CullingKeepsWhatTheWidenedScreenShows) {
    for (bool listed : {true, false}) {
        const std::string how = listed ? "listed sites" : "automatic detection";
        const CullRun narrow = run(4, 3, 4, 3, 0, listed, 0, 320);
        EXPECT_EQ(narrow.first_sx, -100);
        EXPECT_EQ(narrow.last_sx, 420);
        EXPECT_EQ(narrow.kept, static_cast<u32>(narrow.expected)) << how;
        EXPECT_EQ(narrow.kept, 20u) << how << ": 4:3 keeps [0, 320)";

        const CullRun wide = run(4, 3, 16, 9, 2, listed, -53, 373);
        EXPECT_EQ(wide.kept, static_cast<u32>(wide.expected)) << how;
        EXPECT_EQ(wide.kept, 26u) << how << ": native-wide keeps [-53, 373)";

        const CullRun proj = run(16, 9, 16, 9, 1, listed, -53, 373);
        EXPECT_LT(proj.first_sx, 0) << "the GTE narrowed the projection";
        EXPECT_EQ(proj.kept, static_cast<u32>(proj.expected)) << how;
        EXPECT_EQ(proj.kept, 32u) << how << ": projection keeps every vertex";
    }
}

// The triangles the program draws at its kept vertices: at 4:3 in VRAM on [0, 320); at 16:9
// native-wide in the 426-wide surface, the wide-only ones in the margin columns and every
// 4:3 one 53 columns to the right of its VRAM column.
TEST_F(WsGuest, KeptVerticesDrawIntoTheWideSurface) {
    const CullRun narrow = run(4, 3, 4, 3, 0, true, 0, 320);
    std::vector<int> drawn43, starts43;  // white pixels of row 120 and the triangles' left corners
    for (int x = 0; x < 320; ++x) {
        if (gr_vram_read(x, 120) != 0x7FFF) continue;
        drawn43.push_back(x);
        if (x == 0 || gr_vram_read(x - 1, 120) != 0x7FFF) starts43.push_back(x);
    }
    ASSERT_EQ(starts43.size(), narrow.kept) << "one triangle per kept vertex";

    const CullRun wide = run(4, 3, 16, 9, 2, true, -53, 373);
    ASSERT_EQ(wide.kept, 26u);
    std::vector<u32> surf(426 * 240);
    ASSERT_EQ(gr_render_wide_display(surf.data(), 426 * 4, 0, 0, 240), 426 * 240);
    const auto white = [&](int col) { return col >= 0 && (surf[120 * 426 + col] & 0xFFFFFFu) == 0xFFFFFFu; };
    int left = 0, right = 0, all = 0;
    for (int col = 0; col < 426; ++col) {
        if (!white(col) || white(col - 1)) continue;
        ++all;
        left += col < 53;
        right += col >= 373;
    }
    EXPECT_EQ(all, 26) << "one triangle per kept vertex";
    EXPECT_EQ(left, 3) << "triangles at x -53..-1";
    EXPECT_EQ(right, 3) << "triangles at x 320..372";
    for (int x : drawn43) EXPECT_TRUE(white(x + 53)) << "4:3 column " << x;
}

}  // namespace
}  // namespace ws_test
