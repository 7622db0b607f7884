/*
 * Brings PGXP to a known state around each test and reads its shadows and counters back. SetUp
 * boots the machine, resets the settings and then switches PGXP on. TearDown first unwinds open
 * suppressions and checkpoints, because this state is global and would otherwise reach the next
 * test. The last two functions form a pair: one runs the guest program, which leaves its packet
 * addresses in the mailbox, and the other checks the vertices of those packets.
 */
#include "pgxp_fixture.h"

#include "widescreen/widescreen_test_seams.h"
#include "widescreen/ws_sites.h"

namespace pgxp_test {

Shadow mem_shadow(u32 address) {
    Shadow s;
    // The first argument picks what is looked up: 0 a memory address, 1 a CPU register, 2 a GTE
    // register.
    s.found = pgxp_debug_shadow(0, address, &s.live, &s.raw, &s.flags, &s.x, &s.y, &s.z);
    return s;
}
Shadow gpr_shadow(u32 reg) {
    Shadow s;
    s.found = pgxp_debug_shadow(1, reg, &s.live, &s.raw, &s.flags, &s.x, &s.y, &s.z);
    return s;
}
Shadow gte_shadow(u32 reg) {
    Shadow s;
    s.found = pgxp_debug_shadow(2, reg, &s.live, &s.raw, &s.flags, &s.x, &s.y, &s.z);
    return s;
}

u64 stat(int index) {
    PGXPStats st{};
    pgxp_get_stats(&st);
    return st.v[index];
}

void reset_settings() {
    pgxp_set_cpu_mode(0);
    pgxp_set_tolerance(-1.0f);
    pgxp_set_position_fallback(0);
    pgxp_set_preserve_projection(0);
    pgxp_set_culling(0);
    pgxp_set_projection_tracking(0);
    pgxp_test_limit_undo_log(0);
}

void PgxpTest::SetUp() {
    m.boot();
    reset_settings();
    // Off first, so the next call goes from off to on even if PGXP was already enabled.
    pgxp_set_enabled(0);
    ASSERT_EQ(pgxp_set_enabled(1), 1);
}

void PgxpTest::TearDown() {
    while (pgxp_test_suppress_depth() > 0) pgxp_suppress_end();
    while (pgxp_checkpoint_rollback() > 0) {
    }
    reset_settings();
    pgxp_set_enabled(0);
    g_ws_interp_hooks_active = 0;
}

void PgxpTest::seed_memory(u32 address, u32 word, s32 x, s32 y, s16 z) {
    // Index 2 here and register 14 below are both SXY2, so the store picks up the value just
    // seeded.
    pgxp_test_seed_gte_sxy(2, word, x, y, z, 1);
    pgxp_store_gte_reg(address, 14);
}

}  // namespace pgxp_test

#include <cstring>

#include "core/bus/bus.h"
#include "core/dispatch/code_guard.h"
#include "widescreen/pgxp_gpu.h"

namespace pgxp_test {

void run_pgxp_tri(guest_harness::Machine &m, bool translated) {
    const guest_harness::Exe exe = guest_harness::read_exe(guest_harness::exe_path("pgxp_tri"));
    ASSERT_FALSE(exe.payload.empty());
    m.load(exe);
    if (translated) {
        // Placed as the BIOS would place the game's own text, so the translated unit runs it.
        static std::vector<u8> text;
        // Static storage keeps the pointer registered below valid after this function returns and
        // exe is gone.
        text = exe.payload;
        dirty_ram_register_text_image(exe.load & 0x1FFFFFu, text.data(), static_cast<u32>(text.size()));
    }
    m.run();
    ASSERT_EQ(m.mailbox(1), 0x600DC0DEu);
}

void expect_precise_packets(const guest_harness::Machine &m) {
    for (u32 k : {8u, 9u}) {
        const u32 packet = m.mailbox(k);
        SCOPED_TRACE(k == 8 ? "SWC2 packet" : "MFC2 and SW packet");
        // A packet word holds whole pixels only, so the .5 cannot have come from the word itself.
        const double want_x[3] = {100.5, 100.5, 160.5};
        const int want_y[3] = {60, 100, 60};
        for (u32 v = 0; v < 3; ++v) {
            // Skips the packet's first word; the vertices follow at +4, +8 and +12.
            const u32 address = packet + 4 + 4 * v;
            const u32 word = m.word(address);
            const int ix = static_cast<s16>(word & 0xFFFFu), iy = static_cast<s16>(word >> 16);
            s32 x = 0, y = 0;
            u16 z = 0;
            EXPECT_EQ(pgxp_get_precise_vertex(address, word, ix, iy, &x, &y, &z), 2) << v;
            EXPECT_NEAR(x / 65536.0, want_x[v], 0.001) << v;
            EXPECT_EQ(y, want_y[v] * kOne) << v;
            EXPECT_EQ(z, 1000) << v;
        }
    }
}

}  // namespace pgxp_test
