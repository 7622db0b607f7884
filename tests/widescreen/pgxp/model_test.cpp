// The PGXP value model: generations, suppression scopes, render-pass checkpoints with their
// undo log, the address mapping of the memory shadow, and the session arming at start-up.
#include <cstdlib>

#include "core/bus/bus.h"
#include "core/gte/gte_precision.h"
#include "gpu/gp0_commands.h"
#include "pgxp_fixture.h"
#include "platform/env.h"
#include "widescreen/widescreen_test_seams.h"

namespace pgxp_test {
namespace {

// The two words lie 0x100 bytes apart, so each has a shadow of its own and a test can change one
// while the other stands as the control.
constexpr u32 kWord = 0x80010000u;
constexpr u32 kOther = 0x80010100u;

using PgxpModel = PgxpTest;

TEST_F(PgxpModel, AGenerationWrapClearsEveryTableAndStartsAtOne) {
    pgxp_test_set_generation(1);
    seed_memory(kWord, xy(10, 20), fx(10.5), fx(20.25));
    pgxp_test_seed_gte_sxy(0, xy(1, 2), fx(1.5), fx(2.5), 0, 1);
    ASSERT_EQ(mem_shadow(kWord).live, 1);
    // The counter is put at its last value, so the next invalidation has to wrap. It goes from
    // 0xFFFFFFFF to 1, skipping 0.
    pgxp_test_set_generation(0xFFFFFFFFu);
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), 1u);
    // Made at generation 1, they would be live again had the tables not been cleared.
    const Shadow s = mem_shadow(kWord);
    EXPECT_EQ(s.live, 0);
    // Raw 0 shows that the entry itself was wiped; a shadow that was merely out of date could
    // still hold xy(10, 20).
    EXPECT_EQ(s.raw, 0u);
    // SXY slot 0 is GTE data register 12, the one seeded above. Register 14 was never seeded and
    // must be dead too.
    EXPECT_EQ(gte_shadow(12).live, 0);
    EXPECT_EQ(gte_shadow(14).live, 0);
}

// Scopes nest by count. An invalidation asked for inside them is held back, and the shadow stays
// live until the end that closes the outermost scope, which returns 1.
TEST_F(PgxpModel, SuppressedInvalidationWaitsForTheOutermostEnd) {
    seed_memory(kWord, xy(10, 20), fx(10.5), fx(20.25));
    EXPECT_EQ(pgxp_suppress_begin(), 0);
    EXPECT_EQ(pgxp_active(), 0);
    pgxp_suppress_begin();
    pgxp_invalidate_all();
    EXPECT_EQ(mem_shadow(kWord).live, 1);
    EXPECT_EQ(pgxp_suppress_end(), 0);
    EXPECT_EQ(mem_shadow(kWord).live, 1) << "still inside the outer scope";
    EXPECT_EQ(pgxp_suppress_end(), 1);
    EXPECT_EQ(mem_shadow(kWord).live, 0);
    EXPECT_EQ(pgxp_active(), 1);
    // The unmatched end must neither push the count below zero nor run an invalidation, so the
    // generation stays put and PGXP stays active.
    const u32 gen = pgxp_test_generation();
    EXPECT_EQ(pgxp_suppress_end(), 0) << "an unmatched end";
    EXPECT_EQ(pgxp_test_generation(), gen);
    EXPECT_EQ(pgxp_active(), 1);
}

TEST_F(PgxpModel, CheckpointJournalsAWordOnceAndRollsBack) {
    seed_memory(kWord, xy(10, 20), fx(10.5), fx(20.25));
    seed_memory(kOther, xy(3, 4), fx(3.5), fx(4.5));
    pgxp_test_limit_undo_log(1);  // room for one entry: a second journal would make it lossy
    pgxp_checkpoint_begin();
    // The first write journals the 10.5 shadow. The second needs no entry, since rollback has to
    // return to the state at the begin, not to 11.5 in between.
    seed_memory(kWord, xy(11, 21), fx(11.5), fx(21.5));
    seed_memory(kWord, xy(12, 22), fx(12.5), fx(22.5));
    pgxp_invalidate_all();  // undone too
    // This word was not written inside the checkpoint and the single log entry belongs to the
    // other one, so its return below can only come from undoing the invalidation.
    EXPECT_EQ(mem_shadow(kOther).live, 0);
    EXPECT_EQ(pgxp_checkpoint_rollback(), 0);
    const Shadow w = mem_shadow(kWord);
    EXPECT_EQ(w.live, 1);
    EXPECT_EQ(w.raw, xy(10, 20));
    EXPECT_EQ(w.x, fx(10.5));
    EXPECT_EQ(mem_shadow(kOther).live, 1);
    EXPECT_EQ(pgxp_checkpoint_rollback(), 0) << "no checkpoint open";
}

TEST_F(PgxpModel, ACheckpointWhoseLogCannotGrowEndsWithEveryShadowDead) {
    seed_memory(kWord, xy(10, 20), fx(10.5), fx(20.25));
    seed_memory(kOther, xy(3, 4), fx(3.5), fx(4.5));
    pgxp_test_seed_gte_sxy(1, xy(5, 6), fx(5.5), fx(6.5), 0, 1);
    pgxp_test_limit_undo_log(1);
    // A begin returns how many checkpoints were already open: 0 here, 1 for the nested one. A
    // rollback returns how many remain open.
    EXPECT_EQ(pgxp_checkpoint_begin(), 0);
    EXPECT_EQ(pgxp_checkpoint_begin(), 1) << "nested begins share the checkpoint";
    seed_memory(kWord, xy(11, 21), fx(11.5), fx(21.5));
    seed_memory(kOther, xy(7, 8), fx(7.5), fx(8.5));  // no room: lossy
    EXPECT_EQ(pgxp_checkpoint_rollback(), 1);
    EXPECT_EQ(mem_shadow(kWord).live, 1) << "the inner rollback restores nothing";
    // The log kept the old value of the first word but not of the second, so an exact restore is
    // impossible. Everything is dropped instead, even the journaled word and GTE register 13,
    // which was not touched inside the checkpoint.
    pgxp_checkpoint_rollback();
    EXPECT_EQ(mem_shadow(kWord).live, 0);
    EXPECT_EQ(mem_shadow(kOther).live, 0);
    EXPECT_EQ(gte_shadow(13).live, 0);
    // The lossy flag is clear again: the next checkpoint restores exactly.
    pgxp_test_limit_undo_log(0);
    // The lossy rollback left nothing live, so the word is seeded anew before the next checkpoint.
    seed_memory(kWord, xy(10, 20), fx(10.5), fx(20.25));
    pgxp_checkpoint_begin();
    seed_memory(kWord, xy(11, 21), fx(11.5), fx(21.5));
    pgxp_checkpoint_rollback();
    EXPECT_EQ(mem_shadow(kWord).live, 1);
    EXPECT_EQ(mem_shadow(kWord).raw, xy(10, 20));
}

TEST_F(PgxpModel, AddressesMapToTheWordThatHoldsThem) {
    seed_memory(0x80010008u, xy(10, 20), fx(10.5), fx(20.25));
    const struct {
        u32 address;
        bool same;
    } cases[] = {
        {0x8001000Au, true},   // halfword
        {0x8001000Bu, true},   // byte
        {0xA0010008u, true},   // KSEG1
        {0x00210008u, true},   // a 2 MiB mirror
        {0x80610008u, true},   // the last mirror below 8 MiB
        {0x8001000Cu, false},  // the next word
    };
    // The matching cases all reduce to RAM offset 0x010008 once the segment, the 2 MiB mirror and
    // the low two bits are dropped: 0x80610008 is three mirrors up, 0x610008 - 3 * 0x200000. The
    // next word has an entry as well, so it is found, but nothing live is in it.
    for (const auto &c : cases) {
        const Shadow s = mem_shadow(c.address);
        EXPECT_EQ(s.found, 1) << std::hex << c.address;
        EXPECT_EQ(s.live == 1 && s.raw == xy(10, 20), c.same) << std::hex << c.address;
    }
    // Scratchpad: entry (address / 4) AND 0xFF, whatever the segment.
    seed_memory(0x1F800104u, xy(1, 1), fx(1.5), fx(1.5));
    // 0x104 / 4 and 0x106 / 4 both give entry 0x41, while 0x108 / 4 gives 0x42.
    EXPECT_EQ(mem_shadow(0x9F800106u).raw, xy(1, 1));
    EXPECT_EQ(mem_shadow(0x1F800108u).live, 0);
    // The expansion region and the 8 MiB arena window have their own entries; I/O has none.
    EXPECT_EQ(mem_shadow(0x1F000000u).found, 1);
    // 0x00800000 is the first address past the RAM mirrors.
    EXPECT_EQ(mem_shadow(0x00800000u).found, 1);
    EXPECT_EQ(mem_shadow(0x1F801810u).found, 0);
    // The BIOS ROM has no entries either.
    EXPECT_EQ(mem_shadow(0x1FC00000u).found, 0);
}

TEST_F(PgxpModel, HostWritesKillTheShadowOfTheWordTheyWrite) {
    seed_memory(kWord, xy(10, 20), fx(10.5), fx(20.25));
    seed_memory(kOther, xy(3, 4), fx(3.5), fx(4.5));
    // The value written equals the one already shadowed, so comparing raw words could not reveal
    // the write; the write itself has to kill the shadow.
    psx_host_write_word(kWord, xy(10, 20));
    EXPECT_EQ(mem_shadow(kWord).live, 0) << "written past the CPU hooks: the shadow cannot be trusted";
    EXPECT_EQ(mem_shadow(kOther).live, 1);
}

class PgxpSession : public PgxpTest {
protected:
    void TearDown() override {
        // The environment outlives a test, so a variable left set would decide the arming in the
        // next one.
        for (const char *n : {"PSX_GEOMETRY_CORRECTION", "PSX_PERSPECTIVE_TEXTURING", "PSX_PGXP_CPU_MODE",
                              "PSX_PGXP_CULLING"})
            unsetenv(n);
        gte_geometry_correction_set(0);
        gpu_texture_correction_set(0);
        psx_pgxp_session_reset();
        PgxpTest::TearDown();
    }
    // Arms a session and returns the choice made; the report is optional and may be null.
    static PGXPSessionChoice arm(const PGXPSessionRequest &in, PGXPSessionReport *report = nullptr) {
        PGXPSessionChoice out{};
        EXPECT_EQ(psx_pgxp_session_arm(&out, &in, report), &out);
        return out;
    }
};

TEST_F(PgxpSession, EnvironmentSettingsAndTheModRequestDecide) {
    PGXPSessionRequest in{};
    in.geometry_correction = 0;
    setenv("PSX_PGXP_CULLING", "1", 1);
    pgxp_mod_request(1, 0, 1);  // a mod asks, with culling
    // The setting is 0, so geometry can come on only through the pending mod request.
    in.mod_only = 1;
    PGXPSessionReport rep{};
    PGXPSessionChoice c = arm(in, &rep);
    EXPECT_EQ(c.geometry, 1) << "the mod's request turns geometry on";
    EXPECT_EQ(c.culling, 1);
    EXPECT_EQ(rep.env_culling, 1);
    EXPECT_EQ(rep.mod_request, 1);
    // Arming consumes the request, which is why the next arm, with the same environment, finds
    // geometry off.
    EXPECT_EQ(pgxp_mod_requested(nullptr, nullptr), 0) << "the request was taken";

    in = PGXPSessionRequest{};
    c = arm(in);
    EXPECT_EQ(c.geometry, 0);
    EXPECT_EQ(c.culling, 0) << "culling needs geometry";
    // Arming also applies its choice to the live switches, not just to the returned struct.
    EXPECT_EQ(pgxp_culling(), 0);
    in.geometry_correction = 1;
    in.netplay = 1;
    EXPECT_EQ(arm(in).culling, 0) << "never in netplay";
    in.netplay = 0;
    EXPECT_EQ(arm(in).culling, 1);
    EXPECT_EQ(gte_geometry_correction_enabled(), 1);
    EXPECT_EQ(pgxp_enabled(), 1);

    setenv("PSX_GEOMETRY_CORRECTION", "", 1);
    c = arm(in, &rep);
    EXPECT_EQ(c.geometry, 0) << "set but empty counts as off";
    // The report tells a variable that is set but off (0) from one that is not set (-1); only the
    // latter leaves the decision to the setting, which is 1 here.
    EXPECT_EQ(rep.env_geometry, 0);
    unsetenv("PSX_GEOMETRY_CORRECTION");
    c = arm(in, &rep);
    EXPECT_EQ(c.geometry, 1) << "unset: the setting decides";
    EXPECT_EQ(rep.env_geometry, -1);
}

TEST_F(PgxpSession, ToleranceAndFallbackOnlyWhenConfigured) {
    PGXPSessionRequest in{};
    in.tolerance = 0.25f;
    in.position_fallback = 1;
    // Both values are filled in but their _set flags are still 0, so arming ignores them.
    arm(in);
    EXPECT_EQ(pgxp_tolerance(), -1.0f) << "no configured tolerance: no limit";
    EXPECT_EQ(pgxp_position_fallback(), 0);
    in.tolerance_set = 1;
    in.position_fallback_set = 1;
    arm(in);
    EXPECT_EQ(pgxp_tolerance(), 0.25f);
    EXPECT_EQ(pgxp_position_fallback(), 1);
}

}  // namespace
}  // namespace pgxp_test
