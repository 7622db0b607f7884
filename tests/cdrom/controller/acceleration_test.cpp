// Load acceleration: divisors and the instant budget on the drive's delays, warm routes and
// their tracking, the post-load boost, and the statistics the debug server shows.
#include <string>

#include "controller_fixture.h"

namespace cdtest {
namespace {

using cdrom_detail::cd;

TEST_F(Controller, InstantRateIsClamped) {
    struct Case {
        s32 in, stored;
    };
    for (const Case c : {Case{0, 1}, Case{-5, 1}, Case{64, 64}, Case{4096, 4096}, Case{10000, 4096}}) {
        cdrom_set_instant_rate(c.in);
        EXPECT_EQ(cdrom_get_instant_rate(), c.stored) << c.in;
    }
}

TEST_F(Controller, GameSpeedTakesEffectWhenTheGameStarts) {
    cdrom_set_game_speed(4);
    EXPECT_EQ(g_disc_speed_divisor, 1);
    cdrom_notify_game_started();
    EXPECT_EQ(g_disc_speed_divisor, 4);
    for (const s32 refused : {-1, 1025}) {  // no speed, or faster than anything may ask
        cdrom_set_game_speed(refused);
        EXPECT_EQ(g_game_divisor, 4) << refused;
    }
    cdrom_init(nullptr);
    EXPECT_EQ(g_disc_speed_divisor, 1);
    EXPECT_EQ(g_game_divisor, 4);
}

TEST_F(Controller, DelaysUnderDivisorsRatesAndRoutes) {
    struct Case {
        const char *name;
        s32 divisor;
        s32 instant_rate;
        s32 route_rate;  // 0: no route
        u8 mode;
        s32 first;
        s32 interval;
    };
    const Case cases[] = {
        {"instant 4096", 0, 4096, 0, 0x80, 500, 500},
        {"instant 32", 0, 32, 0, 0x80, 17640, 17640},
        {"divisor 4 double", 4, 32, 0, 0x80, 112896, 56448},
        {"divisor 4 single", 4, 32, 0, 0x00, 225792, 112896},
        {"divisor 4 XA-ADPCM", 4, 32, 0, 0xC0, 451584, 225792},
        {"divisor 8 double", 8, 32, 0, 0x80, 56448, 28224},
        {"divisor 1024 double", 1024, 32, 0, 0x80, 500, 500},
        {"route 64 at divisor 1", 1, 32, 64, 0x80, 8820, 8820},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cdrom_init(raw_disc().c_str());
        cdrom_set_speed(c.divisor);
        cdrom_set_instant_rate(c.instant_rate);
        command_acked(0x0E, {c.mode});
        if (c.route_rate) {
            const s32 lbas[] = {0, 40};
            cdrom_register_warm_route(500, lbas, 2, c.route_rate);
            command_acked(0x02, {0x00, 0x08, 0x50});  // LBA 500: arms
        }
        command_acked(0x02, {0x00, 0x02, 0x00});  // LBA 0: the route's first entry
        EXPECT_EQ(cdrom_detail::s_warm_route_active, c.route_rate != 0 ? 1 : 0);
        const u64 t = now();
        command_acked(0x06);
        EXPECT_EQ(cd.read_delay, c.first);
        run_to(t + static_cast<u64>(c.first));
        EXPECT_EQ(cd.last_sector_lba, 0);
        EXPECT_EQ(cd.read_delay, c.interval);
    }
}

// A faster drive holds the next sector while the guest has not taken the last one, up to one
// whole interval; XA reads and whole-sector reads never hold, nor does the drive at normal speed.
TEST_F(Controller, AFasterDriveWaitsForTheGuestOnlyOnPlainDataReads) {
    struct Case {
        const char *name;
        s32 divisor;
        u8 mode;
        bool waits;
    };
    const Case cases[] = {
        {"divisor 4", 4, 0x80, true},           {"instant", 0, 0x80, true},
        {"divisor 8", 8, 0x80, true},           {"whole sectors", 4, 0xA0, false},
        {"XA-ADPCM", 4, 0xC0, false},           {"XA filter", 4, 0x88, false},
        {"normal speed", 1, 0x80, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cdrom_init(raw_disc().c_str());
        cdrom_set_speed(c.divisor);
        command_acked(0x0E, {c.mode});
        command_acked(0x02, {0x00, 0x02, 0x00});
        const u64 t = now();
        command_acked(0x06);
        run_to(t + static_cast<u64>(cd.read_delay) + 10);
        ASSERT_EQ(cd.read_sect, 1);  // the first sector is in, its interrupt not acknowledged
        const u64 waits = s_accel_consumer_waits;
        run(static_cast<u64>(cd.read_delay) + 10);
        EXPECT_EQ(cd.read_sect, c.waits ? 1 : 2);
        EXPECT_EQ(s_accel_consumer_waits > waits, c.waits);
        if (!c.waits) continue;
        // After one undivided interval of waiting the drive reads on regardless.
        run(225792);
        EXPECT_EQ(cd.read_sect, 2);
    }
}

// A read that auto-paused after waiting for the guest leaves no wait credit behind: the next
// read's first sector waits for a busy guest like any other.
TEST_F(Controller, AnAutoPausedReadLeavesNoWaitCreditBehind) {
    cdrom_set_speed(4);
    command_acked(0x0E, {0x82});              // double speed, auto-pause
    command_acked(0x02, {0x00, 0x04, 0x56});  // LBA 206, the sector before the audio end of file
    command_acked(0x06);
    run(112896 + 225792 + 56448 + 10);  // 206 unacknowledged, a whole interval waited, 207 read
    ASSERT_EQ(cd.reading, 0);
    ASSERT_EQ(cd.last_sector_lba, 207);
    ack();
    run(10);
    ack();  // the data end
    command_acked(0x02, {0x00, 0x02, 0x00});
    command(0x06);  // its acknowledge stays unanswered: the guest is busy
    const u64 t = now();
    run_to(t + 112896 + 10);
    EXPECT_EQ(cd.last_sector_lba, 207);
    run_to(t + 225792 + 112896 + 10);
    EXPECT_EQ(cd.last_sector_lba, 0);
}

TEST_F(Controller, FarSeekUnderDivisorFour) {
    cdrom_set_speed(4);
    command_acked(0x02, {0x00, 0x20, 0x00});  // far from 00:02:00
    const u64 t = now();
    command_acked(0x15);
    EXPECT_EQ(cd.pending.due - t, 451584u);
}

TEST_F(Controller, InvalidRoutesAreIgnored) {
    s32 lbas[65] = {};
    struct Case {
        const char *name;
        s32 arm;
        const s32 *lbas;
        s32 count;
        int routes_after;
    };
    const Case cases[] = {
        {"65 entries", 10, lbas, 65, 0}, {"no entries", 10, lbas, 0, 0}, {"negative arm", -1, lbas, 4, 0},
        {"null entries", 10, nullptr, 4, 0}, {"64 entries", 10, lbas, 64, 1},
    };
    for (const Case &c : cases) {
        cdrom_init(nullptr);
        cdrom_register_warm_route(c.arm, c.lbas, c.count, 32);
        EXPECT_EQ(cdrom_detail::s_warm_routes_count, c.routes_after) << c.name;
    }
    cdrom_init(nullptr);
    for (int i = 0; i < 17; ++i) cdrom_register_warm_route(100 + i, lbas, 2, 1 + i);
    EXPECT_EQ(cdrom_detail::s_warm_routes_count, 16);
    EXPECT_EQ(cdrom_detail::s_warm_routes[15].arm_lba, 115);
    cdrom_register_warm_route(7, lbas, 2, 99999);
    EXPECT_EQ(cdrom_detail::s_warm_routes_count, 16);
}

TEST_F(Controller, RouteTrackingFollowsSetlocTargets) {
    namespace d = cdrom_detail;
    const s32 route_a[] = {1000, 1010, 1020};
    const s32 route_b[] = {2000};
    cdrom_register_warm_route(900, route_a, 3, 64);
    cdrom_register_warm_route(950, route_b, 1, 16);
    const auto setloc = [](s32 lba) {
        const s32 a = lba + 150;
        command_acked(0x02, {cdrom_detail::bin_to_bcd(static_cast<u32>(a / 4500)),
                             cdrom_detail::bin_to_bcd(static_cast<u32>((a % 4500) / 75)),
                             cdrom_detail::bin_to_bcd(static_cast<u32>(a % 75))});
    };
    struct Step {
        s32 lba;
        int armed, active, next;
        u64 matches, mismatches;
    };
    const Step steps[] = {
        {900, 1, 0, 0, 0, 0},   // arm
        {900, 1, 0, 0, 0, 0},   // arm again: no mismatch
        {1000, 0, 1, 1, 1, 0},  // first entry: active
        {1000, 0, 1, 1, 1, 0},  // the same target again
        {1010, 0, 1, 2, 1, 0},  // second entry
        {1500, 0, 0, 0, 1, 1},  // stray: ends the route
        {950, 1, 0, 0, 1, 1},   // arm the other route
        {1000, 0, 0, 0, 1, 2},  // not its first entry
    };
    for (const Step &s : steps) {
        setloc(s.lba);
        SCOPED_TRACE(s.lba);
        EXPECT_EQ(d::s_warm_route_armed, s.armed);
        EXPECT_EQ(d::s_warm_route_active, s.active);
        EXPECT_EQ(d::s_warm_route_next, s.next);
        EXPECT_EQ(d::s_warm_route_matches, s.matches);
        EXPECT_EQ(d::s_warm_route_mismatches, s.mismatches);
    }
    // Disabled, nothing is tracked; enabled again, tracking resumes.
    cdrom_warm_route_set_enabled(0);
    setloc(900);
    EXPECT_EQ(d::s_warm_route_armed, 0);
    cdrom_warm_route_set_enabled(1);
    setloc(900);
    EXPECT_EQ(d::s_warm_route_armed, 1);
}

TEST_F(Controller, RouteStatisticsJson) {
    char buf[512];
    const s32 route[] = {1000, 1010};
    cdrom_register_warm_route(900, route, 2, 64);
    const int n = cdrom_warm_route_stats_json(buf, sizeof buf);
    const std::string expected =
        "\"configured\":1,\"enabled\":1,\"armed\":0,\"active\":0,\"routes\":1,\"active_route\":-1,\"arm_lba\":900,"
        "\"route_entries\":2,\"next_entry\":0,\"rate\":64,\"matches\":0,\"mismatches\":0,\"sectors\":0,"
        "\"consumer_waits\":0,\"consumer_wait_cycles\":0";
    EXPECT_EQ(std::string(buf), expected);
    EXPECT_EQ(n, static_cast<int>(expected.size()));
    // A short buffer gets a terminated prefix and the full length.
    char small[8];
    EXPECT_EQ(cdrom_warm_route_stats_json(small, sizeof small), n);
    EXPECT_EQ(std::string(small), expected.substr(0, 7));
    EXPECT_EQ(cdrom_warm_route_stats_json(nullptr, 10), 0);
    cdrom_init(nullptr);
    cdrom_warm_route_stats_json(buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("\"routes\":0,\"active_route\":-1,\"arm_lba\":-1,\"route_entries\":0"),
              std::string::npos);
}

TEST_F(Controller, BoostAfterALoadCapsLongWaitsOnly) {
    // GetID's second response is 33,868 cycles away: capped to 4,096.
    command_acked(0x1A);
    cdrom_accelerate_after_savestate();
    EXPECT_EQ(cd.pending.due - now(), 4096u);
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 1);

    // A read delay of 3,000 is left alone.
    cdrom_init(raw_disc().c_str());
    start_read();
    cd.read_delay = 3000;
    cd.s_cd_timing_next_due = now() + 3000;
    cdrom_accelerate_after_savestate();
    EXPECT_EQ(cd.read_delay, 3000);
    EXPECT_EQ(cd.s_cd_timing_next_due, now() + 3000);
    cd.read_delay = 90000;
    cdrom_savestate_boost_vblank();
    EXPECT_EQ(cd.read_delay, 4096);

    std::vector<s32> remaining;
    for (int i = 0; i < 182; ++i) {
        remaining.push_back(cdrom_savestate_boost_vblanks_remaining());
        cdrom_savestate_boost_vblank();
    }
    EXPECT_EQ(remaining.front(), 179);
    EXPECT_EQ(remaining[1], 178);
    EXPECT_EQ(remaining[179], 0);
    EXPECT_EQ(remaining.back(), 0);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0);
}

TEST_F(Controller, PostLoadProbePrintsTheCapsOnlyWhenItBeginsWithOne) {
    struct Case {
        const char *value;
        const char *printed;
    };
    const Case cases[] = {
        {"1", "cdrom: savestate clamped pending cmd=0x1A delay 33868 -> 4096\n"
              "cdrom: savestate boost armed for 180 vblanks (delay cap 4096)\n"},
        {"10", "cdrom: savestate clamped pending cmd=0x1A delay 33868 -> 4096\n"
               "cdrom: savestate boost armed for 180 vblanks (delay cap 4096)\n"},
        {"0", ""},
        {"yes", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        cdrom_init(raw_disc().c_str());
        setenv("PSX_POST_LOAD_PROBE", c.value, 1);
        command_acked(0x1A);
        testing::internal::CaptureStderr();
        cdrom_accelerate_after_savestate();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
        EXPECT_EQ(cd.pending.due - now(), 4096u);
    }
    unsetenv("PSX_POST_LOAD_PROBE");
}

}  // namespace
}  // namespace cdtest
