// Netplay configuration and glue that is real in this build: defaults and overrides, pad
// samples, texts, BIOS agreement, seat mapping and the presentation rules.
#include <gtest/gtest.h>

#include <climits>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/run_end.h"
#include "devices/sio/sio.h"
#include "host/host_pacing.h"
#include "savestate/netplay/config.h"
#include "savestate/netplay/net_pad.h"
#include "savestate/netplay/present.h"
#include "savestate/netplay/soft_exit.h"
#include "savestate/savestate_test_seams.h"
#include "state_fixture.h"

namespace {

// Exercises the netplay helpers through direct calls with fixed inputs and wanted answers, most of
// them tables walked by a loop. Settings pass through a defaults call and then an environment
// overlay, while pads go through normalising or straight into the serial port state, which is read
// back. EnvGuard ties each variable a test sets to a scope, so one table row cannot leak into the
// next. The soft exit ends its process and therefore runs in a child. Tests that touch
// process-wide state, such as the viewport flag or the start diagnostics, reset it before they
// finish.
struct EnvGuard {
    std::vector<std::string> names;
    void set(const char *n, const char *v) {
        // The last argument, 1, makes the call replace a value inherited from the shell; with 0
        // the inherited value would stay and the test would check that instead.
        setenv(n, v, 1);
        names.emplace_back(n);
    }
    // Removes the variables rather than restoring earlier values, so a setting inherited from the
    // shell is gone for the tests that follow. A name listed twice does no harm, since unsetting
    // an absent variable succeeds.
    ~EnvGuard() {
        for (const auto &n : names) unsetenv(n.c_str());
    }
};

// The first block applies an environment in which this test has set nothing, so its expected
// values hold only if the shell exports no variable that changes these fields.
TEST(NetplayConfig, DefaultsAndOverrides) {
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    psx_netplay_apply_env(&c);
    EXPECT_EQ(c.enabled, 0);
    EXPECT_EQ(c.slots, 2);
    EXPECT_EQ(c.input_player, -1);
    EXPECT_EQ(c.input_delay, 2);
    EXPECT_EQ(c.prediction, 4);
    EXPECT_EQ(c.session_id, 1u);
    EXPECT_STREQ(c.bind, "0.0.0.0:7777");
    EXPECT_STREQ(c.peer, "");
    EXPECT_EQ(c.mode, 0);

    // The pointer to member lets one loop check different int fields. Mode names are
    // case-sensitive here, as "RB" leaves 0 where "rb" gives 1, yet the transport name "LAN" is
    // accepted in capitals. An empty delay keeps the default of 2.
    struct Case {
        const char *name, *value;
        int PsxNetplayConfig::*field;
        int want;
    } cases[] = {
        {"PSX_NET_MODE", "rb", &PsxNetplayConfig::mode, 1},
        {"PSX_NET_MODE", "RB", &PsxNetplayConfig::mode, 0},
        {"PSX_NET_MODE", "rollback", &PsxNetplayConfig::mode, 1},
        {"PSX_NET_TRANSPORT", "LAN", &PsxNetplayConfig::transport, 2},
        {"PSX_NET_TRANSPORT", "ice", &PsxNetplayConfig::transport, 1},
        {"PSX_NET_TRANSPORT", "udp", &PsxNetplayConfig::transport, 0},
        {"PSX_NETPLAY", "0", &PsxNetplayConfig::enabled, 0},
        {"PSX_NETPLAY", "yes", &PsxNetplayConfig::enabled, 1},
        {"PSX_NET_SLOT", "-1", &PsxNetplayConfig::slot, -1},
        {"PSX_NET_DELAY", "", &PsxNetplayConfig::input_delay, 2},
    };
    for (const Case &k : cases) {
        // Declared inside the loop so that its destructor runs at the end of each pass, before the
        // next row sets its own variable.
        EnvGuard env;
        env.set(k.name, k.value);
        // The overlay changes only what the environment names, and c is shared by all rows.
        // Without fresh defaults the mode 1 left by "rb" would still be there when "RB" expects 0.
        psx_netplay_config_defaults(&c);
        psx_netplay_apply_env(&c);
        EXPECT_EQ(c.*k.field, k.want) << k.name << "=" << k.value;
    }
    EnvGuard env;
    const std::string long_bind(100, 'b');
    env.set("PSX_NET_BIND", long_bind.c_str());
    psx_netplay_apply_env(&c);
    // An over-long address is cut, not refused: of 100 characters the first 63 stay, followed by
    // the terminator that the std::string constructor relies on.
    EXPECT_EQ(std::string(c.bind), long_bind.substr(0, 63));
}

// A number the field cannot hold, or no number at all, leaves the field as it was and says so
// with the variable's name: 4294967297 is never slot 1, nor -1 session 4294967295.
TEST(NetplayConfig, NumbersOutsideTheFieldAreRefusedWithALine) {
    struct Case {
        const char *name, *value;
        // Wide enough to hold both a negative slot and the largest session number, 4294967295,
        // without wrapping either one.
        s64 want;
        // The complete stderr output for the row, so an empty string demands silence. It also
        // settles what the value cannot: session 4294967297 cut to 32 bits would be 1, the same as
        // the default, and only the message shows that it was refused.
        const char *line;
    } const cases[] = {
        {"PSX_NET_SLOT", "4294967297", 0, "quillmere: PSX_NET_SLOT=4294967297 ignored (above the range -2147483648..2147483647)\n"},
        {"PSX_NET_SLOTS", "abc", 2, "quillmere: PSX_NET_SLOTS=abc ignored (not a number)\n"},
        {"PSX_NET_DELAY", "-2147483649", 2, "quillmere: PSX_NET_DELAY=-2147483649 ignored (below the range -2147483648..2147483647)\n"},
        {"PSX_NET_SESSION_ID", "4294967297", 1, "quillmere: PSX_NET_SESSION_ID=4294967297 ignored (above the range 0..4294967295)\n"},
        {"PSX_NET_SESSION_ID", "-1", 1, "quillmere: PSX_NET_SESSION_ID=-1 ignored (below the range 0..4294967295)\n"},
        {"PSX_NET_SESSION_ID", "4294967295", 4294967295, ""},
        {"PSX_NET_PREDICTION", " 6 frames", 6, ""},  // C's reading: the leading number
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.name) + "=" + k.value);
        EnvGuard env;
        env.set(k.name, k.value);
        PsxNetplayConfig c;
        psx_netplay_config_defaults(&c);
        // Capture starts after the defaults are set, so the text compared comes from the overlay
        // alone.
        testing::internal::CaptureStderr();
        psx_netplay_apply_env(&c);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), k.line);
        const std::string n = k.name;
        // Picks the field that belongs to the row's variable. A name without a branch falls
        // through to session_id, so a new variable in the table needs its own branch here.
        const s64 got = n == "PSX_NET_SLOT"         ? c.slot
                        : n == "PSX_NET_SLOTS"      ? c.slots
                        : n == "PSX_NET_DELAY"      ? c.input_delay
                        : n == "PSX_NET_PREDICTION" ? c.prediction
                                                    : static_cast<s64>(c.session_id);
        EXPECT_EQ(got, k.want);
    }
}

TEST(NetplayPad, NormaliseAndApply) {
    // Type 7 is not kept: it becomes 0, all four axes go to the centre 0x80 whatever they held,
    // and valid is raised from 0 to 1.
    PsxNetPad p{0xFFFF, {0x10, 0x20, 0x30, 0x40}, 7, 0};
    psx_netplay_normalize_pad(&p);
    EXPECT_EQ(p.type, 0);
    EXPECT_EQ(p.valid, 1);
    for (u8 a : p.axes) EXPECT_EQ(a, 0x80);
    // Type 1 snaps axes near the centre and leaves the others alone. 0x70 is 16 below 0x80 and
    // 0x97 is 23 above, so both become 0x80; 0x98 is 24 above and 0x60 is 32 below, so both stay.
    PsxNetPad q{0xFFFF, {0x70, 0x60, 0x97, 0x98}, 1, 0};
    psx_netplay_normalize_pad(&q);
    EXPECT_EQ(q.axes[0], 0x80);
    EXPECT_EQ(q.axes[1], 0x60);
    EXPECT_EQ(q.axes[2], 0x80);
    EXPECT_EQ(q.axes[3], 0x98);
    PsxNetPad n{0xFFFF, {0x70, 0x70, 0x70, 0x70}, 3, 0};
    psx_netplay_normalize_pad(&n);
    EXPECT_EQ(n.axes[0], 0x80);
    EXPECT_EQ(n.axes[1], 0x70) << "a neGcon snaps its first axis only";

    CPUState cpu{};
    ss_test::boot_seeded(cpu, 3);
    sio_connect_pad(0);
    sio_connect_pad(1);
    // Collects what can be read back from both ports, 2 button bytes, 4 stick bytes and 3 neGcon
    // bytes each, so that one comparison of 18 bytes shows whether a call changed either port.
    const auto pads = [] {
        std::vector<u8> v;
        for (int port = 0; port < 2; ++port) {
            const u16 b = sio_get_pad_buttons_slot(port);
            v.push_back(static_cast<u8>(b));
            v.push_back(static_cast<u8>(b >> 8));
            u8 sticks[4], negcon[3];
            sio_get_pad_sticks(port, sticks);
            sio_get_pad_negcon(port, negcon);
            v.insert(v.end(), sticks, sticks + 4);
            v.insert(v.end(), negcon, negcon + 3);
        }
        return v;
    };
    const auto before = pads();
    // Buttons are active low, so clearing bit 14 gives 0xBFFF, one button pressed. The cast is
    // needed because ~ works on a promoted int and yields a value too wide for u16.
    const PsxNetPad negcon{static_cast<u16>(~0x4000u), {0x11, 0x22, 0x33, 0x44}, 3, 1};
    psx_pad_apply_to_sio(2, &negcon);
    psx_pad_apply_to_sio(0, nullptr);
    EXPECT_EQ(pads(), before) << "port 2 and a null pad change nothing";
    psx_pad_apply_to_sio(1, &negcon);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), static_cast<u16>(~0x4000u));
    u8 sticks[4], values[3];
    sio_get_pad_sticks(1, sticks);
    sio_get_pad_negcon(1, values);
    // A neGcon pad feeds two views of the port. The stick view takes only the first axis, 0x11,
    // and centres the other three at 0x80; the neGcon view takes the remaining axes in the order
    // third, fourth, second, so 0x22, 0x33, 0x44 arrives as 0x33, 0x44, 0x22.
    EXPECT_EQ(std::vector<u8>(sticks, sticks + 4), (std::vector<u8>{0x11, 0x80, 0x80, 0x80}));
    EXPECT_EQ(std::vector<u8>(values, values + 3), (std::vector<u8>{0x33, 0x44, 0x22}));
}

TEST(NetplayTexts, FailuresExitsAndBindErrors) {
    char buf[512];
    // The zero in second place selects the text for a build without the library, and it wins over
    // the bind error 98 passed in the same call. The loop below passes 1 there to reach the other
    // texts.
    netplay_start_failure_text(-3, 0, "0.0.0.0:7777", "", 1, 98, "in use", buf, sizeof buf);
    EXPECT_STREQ(buf, "This build has no netplay: it was built without the netplay library.");
    // The listen address is split at the colon, and an empty host is shown as 0.0.0.0. The
    // system's own wording appears only for a port error with no advice of its own, error 5 here;
    // the "x" and the text containing a tab must not show up in the result.
    struct Case {
        int code, kind, err;
        const char *bind, *sys, *want;
    } cases[] = {
        {-3, 1, 98, ":7777", "x",
         "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 98). Another program or the operating system "
         "holds that port. Choose another port and start again."},
        {-3, 1, 10013, "10.0.0.1:80", "x",
         "Netplay could not open UDP port 80 on 10.0.0.1 (system error 10013). The operating system does not allow "
         "this port. Choose another port and start again."},
        {-3, 1, 99, "1.2.3.4:9", "x",
         "Netplay could not listen on 1.2.3.4 (system error 99). That address is not one of this computer's "
         "addresses. Check the listen address and start again."},
        {-3, 1, 5, "h:1", "I/O error", "Netplay could not open UDP port 1 on h (system error 5: I/O error)."},
        {-3, 3, 5, "h:1", "bad\ttext", "Netplay could not open a network socket (system error 5)."},
        {-3, 2, 0, "nocolon", "", "Netplay could not start: \"nocolon\" is not an address and a port to listen on."},
        {-4, 0, 0, "", "", "Netplay could not start the online connection."},
        {-9, 0, 0, "", "", "Netplay could not start (code -9)."},
    };
    for (const Case &k : cases) {
        netplay_start_failure_text(k.code, 1, k.bind, "peer", k.kind, k.err, k.sys, buf, sizeof buf);
        EXPECT_STREQ(buf, k.want);
    }
    // Several systems number the same failure differently, so each kind gathers several codes: 98
    // shares kind 1 with 48 and 10048, 10013 shares kind 2 with 13, and 99 shares kind 3 with 49
    // and 10049. Anything else, such as 111, is 0.
    const std::pair<int, int> kinds[] = {{48, 1}, {98, 1}, {10048, 1}, {13, 2}, {10013, 2},
                                         {49, 3}, {99, 3}, {10049, 3}, {0, 0},  {111, 0}};
    for (const auto &[err, kind] : kinds) EXPECT_EQ(bind_error_kind(err), kind) << err;
    EXPECT_STREQ(netplay_exit_reason_text("netplay_link_stall"),
                 "The match ended: could not connect to the other player in time.");
    // An unknown reason gives null rather than a general sentence, so a caller has to test the
    // result before printing it.
    EXPECT_EQ(netplay_exit_reason_text("netplay_other"), nullptr);
}

// A session's soft end: the player's line for a known reason, the reason as the run's exit
// origin, and status 0. By the time the run's shutdown starts the reason's text is kept and the
// vsync the session forced off owns the cadence again.
TEST(NetplayTexts, ASoftExitSaysWhyAndEndsTheRunCleanly) {
    const std::string left = "The match ended: the other player left or stopped responding.";
    // The second reason has no player text. Its run must print no "quillmere:" line and keep an
    // empty text, but it still hands the cadence back and ends with status 0.
    const struct {
        const char *token;
        std::string out;
    } rows[] = {
        {"netplay_peer_disconnect", "quillmere: " + left + "\nshutdown: text=\"" + left + "\" vsync=1\n"},
        {"sdl_window_close", "shutdown: text=\"\" vsync=1\n"},
    };
    for (const auto &r : rows) {
        // The call under test does not return, so it needs a process of its own. If it did return,
        // the child would end with 9 and fail the check for 0.
        const qmtest::ChildResult c = qmtest::run_in_child({}, [&] {
            // A 60 Hz panel under an NTSC guest: vsync would own the cadence but for the session.
            g_video_vsync = 1;
            g_host_refresh_hz = 60.0;
            g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / 59.94;
            g_netplay_vsync_forced_off = true;
            // Static because the hooks are registered by address and are used after this point,
            // while the run is ending.
            static const PsxRunEndHooks end = {
                .shutdown = [] {
                    std::printf("shutdown: text=\"%s\" vsync=%d\n", netplay_soft_exit_text(),
                                psx_present_vsync_owns_cadence());
                },
                .exit = nullptr,
            };
            psx_run_end_set_hooks(&end);
            netplay_soft_exit(r.token);
            return 9;  // not reached
        });
        EXPECT_EQ(c.exit_code, 0) << r.token;
        EXPECT_EQ(c.output, r.out) << r.token;
    }
}

TEST(NetplayBios, ParseSettleAndRefuse) {
    // Blanks and line ends around the number are accepted, except a newline in front. The digits
    // must number exactly eight, since seven or nine give 0, the value that stands for no CRC and
    // is formatted as an empty string.
    EXPECT_EQ(netplay_bios_parse_crc(" 37157331\n"), 0x37157331u);
    EXPECT_EQ(netplay_bios_parse_crc("\tFF3EEB8C \r\n"), 0xFF3EEB8Cu);
    EXPECT_EQ(netplay_bios_parse_crc("3715733"), 0u);
    EXPECT_EQ(netplay_bios_parse_crc("371573311"), 0u);
    EXPECT_EQ(netplay_bios_parse_crc("\n37157331"), 0u);
    char text[256];
    netplay_bios_format_crc(0, text, sizeof text);
    EXPECT_STREQ(text, "");
    netplay_bios_describe_crc(0x12345678u, text, sizeof text);
    EXPECT_STREQ(text, "BIOS 12345678");

    // The CRCs differ and OpenBIOS is not available to both, so nothing is left to agree on.
    // Outcome 2 is the refusal, with first and second holding the indexes of the two offers that
    // clash.
    const NetplayBiosOffer two_dumps[2] = {{1, 1, 1, 0, 0x37157331u, 0}, {1, 0, 1, 0, 0xFF3EEB8Cu, 0}};
    NetplayBiosSettlement r;
    netplay_bios_settle(&r, two_dumps, 2);
    EXPECT_EQ(r.outcome, 2u);
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(r.second, 1);
    netplay_bios_describe_refusal(&r, two_dumps, 2, text, sizeof text);
    EXPECT_STREQ(text, "Players use different BIOS images (SCPH-1001 and SCPH-5500), and not everyone has OpenBIOS. Use "
                       "the same BIOS dump.");

    const NetplayBiosOffer same[2] = {{1, 0, 1, 0, 0x37157331u, 0}, {1, 1, 1, 0, 0x37157331u, 0}};
    netplay_bios_settle(&r, same, 2);
    EXPECT_EQ(r.outcome, 1u);
    EXPECT_EQ(r.crc, 0x37157331u);
    // Both CRCs are equal here as well, yet the outcome is 0 and not 1: a shared dump does not by
    // itself decide the result.
    const NetplayBiosOffer open_a[2] = {{1, 1, 1, 1, 0x37157331u, 0}, {1, 1, 1, 0, 0x37157331u, 0}};
    netplay_bios_settle(&r, open_a, 2);
    EXPECT_EQ(r.outcome, 0u);
    // The second offer is all zero. First then names the offer without a dump, and second is -1
    // because there is no clashing partner; that -1 leads to a different refusal text.
    const NetplayBiosOffer missing[2] = {{1, 0, 1, 0, 0x37157331u, 0}, {0, 0, 0, 0, 0, 0}};
    netplay_bios_settle(&r, missing, 2);
    EXPECT_EQ(r.outcome, 2u);
    EXPECT_EQ(r.first, 1);
    EXPECT_EQ(r.second, -1);
    netplay_bios_describe_refusal(&r, missing, 2, text, sizeof text);
    EXPECT_STREQ(text, "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS.");
}

TEST(NetplaySeats, MapAndTransport) {
    int map[8] = {}, err = -1;
    const int seats01[2] = {0, 1}, seats00[2] = {0, 0};
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 3, 1, seats01, 2, map, &err), 0);
    EXPECT_EQ(err, 0);
    // Without an id list a seat value v maps to slot v + 1, so seats 0 and 1 take slots 1 and 2.
    EXPECT_EQ(map[0], 1);
    EXPECT_EQ(map[1], 2);
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 3, 1, seats00, 2, map, &err), -1);
    EXPECT_EQ(err, 3);
    // With a count of 4 there are slots 1 to 3 to fill, but two seats reach only slots 1 and 2.
    // Slot 3 stays without a connection, which is error 4; the repeated seat before it was error
    // 3.
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 4, 1, seats01, 2, map, &err), -1);
    EXPECT_EQ(err, 4);
    EXPECT_STREQ(psx_ice_hub_map_error_text(err), "a session slot has no connection");
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 1, 1, seats01, 2, map, &err), -1);
    EXPECT_EQ(err, 1);
    // With an id list a seat maps to the index where its id stands: 50 is at index 2 and 70 at
    // index 1. The id 99 is not in the list, which gives error 2.
    const int ids[3] = {0, 70, 50}, seat_ids[2] = {50, 70}, unknown[2] = {50, 99};
    EXPECT_EQ(psx_ice_hub_map_seats(ids, 1, 3, 0, seat_ids, 2, map, &err), 0);
    EXPECT_EQ(map[0], 2);
    EXPECT_EQ(map[1], 1);
    EXPECT_EQ(psx_ice_hub_map_seats(ids, 1, 3, 0, unknown, 2, map, &err), -1);
    EXPECT_EQ(err, 2);
    // A seat value whose slot (value + 1) lies past every slot, even past the int range: a slot
    // out of range, error 2, and nothing written past the map.
    const int at_top[2] = {0, INT_MAX};
    // No earlier call in this test stores 77, so finding it afterwards shows that the refused seat
    // did not write its entry.
    map[1] = 77;
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 3, 1, at_top, 2, map, &err), -1);
    EXPECT_EQ(err, 2);
    EXPECT_EQ(map[1], 77);

    struct T {
        int t, p, q, r, s, u, v, want;
    } decisions[] = {{0, 1, 0, 0, 0, 0, 1, 2}, {2, 1, 0, 0, 0, 0, 1, -1}, {1, 0, 1, 0, 0, 0, 1, 0},
                     {1, 0, 0, 1, 0, 0, 1, -1}, {1, 0, 0, 0, 1, 1, 1, 0},  {1, 0, 0, 0, 0, 0, 1, 1},
                     {1, 0, 0, 0, 0, 0, 0, 0}};
    for (const T &d : decisions) EXPECT_EQ(psx_transport_decide(d.t, d.p, d.q, d.r, d.s, d.u, d.v), d.want);
}

TEST(NetplayPresent, HoldCatchupCropAndInactiveQueries) {
    // The interval is rounded to whole milliseconds and kept within limits: 16.683 becomes 17, 4.0
    // is raised to 8 and 50.0 is cut to 33.
    EXPECT_EQ(netplay_hold_interval_ms(4.0), 8u);
    EXPECT_EQ(netplay_hold_interval_ms(50.0), 33u);
    EXPECT_EQ(netplay_hold_interval_ms(16.683), 17u);

    double last = 1000.0;
    testing::internal::CaptureStderr();
    // Two conditions must both hold. A remainder of 24 is refused however much time has passed,
    // and 25 is refused at 1100 because only 100 ms have gone by since 1000. At 1150 the gap is
    // exactly 150, which is enough, and the accepted time becomes the new reference.
    EXPECT_EQ(netplay_catchup_live_decide(24, 7, 5000.0, &last), 0);
    EXPECT_EQ(netplay_catchup_live_decide(25, 7, 1100.0, &last), 0) << "within 150 ms";
    EXPECT_EQ(netplay_catchup_live_decide(25, 7, 1150.0, &last), 1);
    EXPECT_EQ(last, 1150.0);
    // Accepted again 250 ms later, but with the same sim value 7, so no second line is logged.
    EXPECT_EQ(netplay_catchup_live_decide(40, 7, 1400.0, &last), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quillmere: rb catchup frontier_rem=25 sim=7 target=32 present=live\n")
        << "once per tick";

    u32 px[10] = {0, 1, 2, 3, 4, 10, 11, 12, 13, 14};
    int w = 5;
    // Half of width 5 is 2, and side 1 takes the right-hand columns 3 and 4, dropping the middle
    // one. The rows are packed in place to the new width, so 13 and 14 move up to directly follow
    // 3 and 4.
    ASSERT_EQ(netplay_crop_to_half(px, &w, 2, 1), 1);
    EXPECT_EQ(w, 2);
    const u32 want[4] = {3, 4, 13, 14};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(px[i], want[i]);
    // Half of a width of 1 is 0 pixels, so the crop reports 0 instead of producing an empty image.
    w = 1;
    EXPECT_EQ(netplay_crop_to_half(px, &w, 2, 0), 0);

    g_netplay_local_viewport = 1;
    EXPECT_EQ(netplay_local_viewport_slot(), -1) << "netplay is never active";
    w = 5;
    EXPECT_EQ(crop_present_to_netplay_local_viewport(px, &w, 1), 0);
    // The flag is a global that outlives this test, so it is cleared for whatever runs next in the
    // process.
    g_netplay_local_viewport = 0;
}

TEST(NetplayStartDiag, ConsumerEdges) {
    EnvGuard env;
    env.set("PSX_START_CONSUMER", "1");
    // Restarts the record count, which the expected n=1 below depends on.
    psx_start_diag_reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_start_consumer_enabled(), 1);
    psx_start_consumer_note(0, 1, 0xFFFF);
    psx_start_consumer_note(0, 1, 0xFFFF);  // same frame, same state: not printed
    // Buttons are active low: 0xFFF7 has bit 3 cleared, which is logged as start=1 with a down
    // edge. The very first record shows "-" because no earlier state exists to compare with.
    psx_start_consumer_note(0, 2, 0xFFF7);
    psx_start_consumer_note(0, 3, 0xFFFF);
    const std::string log = testing::internal::GetCapturedStderr();
    psx_start_diag_reset();
    EXPECT_NE(log.find("quillmere: start-consumer ON"), std::string::npos);
    EXPECT_NE(log.find("n=1 mode=offline sim=1 slot=0 start=0 edge=- buttons=ffff"), std::string::npos) << log;
    EXPECT_NE(log.find("n=2 mode=offline sim=2 slot=0 start=1 edge=↓ buttons=fff7"), std::string::npos) << log;
    EXPECT_NE(log.find("n=3 mode=offline sim=3 slot=0 start=0 edge=↑ buttons=ffff"), std::string::npos) << log;
    // Four notes give three records, so the repeated one does not use up a number either.
    EXPECT_EQ(log.find("n=4"), std::string::npos);
}

}  // namespace
