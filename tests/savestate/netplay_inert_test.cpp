// The inert netplay families: the answers callers elsewhere rely on, as one table, and the
// operations with outputs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "savestate/netplay.h"

namespace {

// Pins the fixed answers of the netplay, lobby, scheduler and rewind calls, so that code calling
// them without a session gets steady results. Plain return values are checked first. Calls with
// outputs then start from non-zero or marked variables, which shows whether each output was
// written or left alone. The rewind title flag and the lobby address variable are changed along
// the way and cleared again at the end of their tests.
TEST(NetplayInert, ConstantAnswers) {
    const struct {
        const char *name;
        // The calls return different integer types and some take arguments; wrapping each in a
        // lambda that yields long lets one loop compare them all.
        std::function<long()> call;
        long want;
    } cases[] = {
        {"psx_netplay_active", [] { return psx_netplay_active(); }, 0},
        {"psx_netplay_is_host", [] { return psx_netplay_is_host(); }, 0},
        {"psx_netplay_start", [] { return psx_netplay_start(); }, -1},
        {"psx_netplay_local_slot", [] { return psx_netplay_local_slot(); }, -1},
        {"psx_netplay_local_port", [] { return psx_netplay_local_port(); }, -1},
        {"psx_netplay_request_save", [] { return psx_netplay_request_save(3); }, 0},
        {"psx_netplay_poll_admit", [] { return psx_netplay_poll_admit(); }, 1},
        {"psx_netplay_input_delay", [] { return psx_netplay_input_delay(); }, 2},
        {"psx_netplay_running_liveness_timeout_ms", [] { return psx_netplay_running_liveness_timeout_ms(); }, 1500},
        {"psx_netplay_sim_tick", [] { return static_cast<long>(psx_netplay_sim_tick()); }, 0},
        {"psx_lobby_connect", [] { return psx_lobby_connect(); }, -1},
        {"psx_lobby_connected", [] { return psx_lobby_connected(); }, 0},
        {"psx_lobby_spectator_slot_base", [] { return psx_lobby_spectator_slot_base(); }, 64},
        {"psx_lobby_seat_valid(7)", [] { return psx_lobby_seat_valid(7); }, 1},
        {"psx_lobby_seat_valid(8)", [] { return psx_lobby_seat_valid(8); }, 0},
        {"psx_lobby_seat_valid(-1)", [] { return psx_lobby_seat_valid(-1); }, 0},
        {"psx_netplay_rb_active", [] { return psx_netplay_rb_active(); }, 0},
        {"psx_netplay_rb_sticky_bb_pc", [] { return static_cast<long>(psx_netplay_rb_sticky_bb_pc()); }, 0},
        {"np_sched_wire_for_sim", [] { return static_cast<long>(np_sched_wire_for_sim(1234)); }, 1234},
        {"np_sched_real_delay_enabled", [] { return np_sched_real_delay_enabled(); }, 1},
        {"np_sched_pre_admit", [] { return np_sched_pre_admit(); }, 0},
        {"psx_rewind_toggle", [] { return psx_rewind_toggle(); }, 0},
        {"psx_rewind_is_open", [] { return psx_rewind_is_open(); }, 0},
    };
    // Not every answer is zero: poll_admit says 1, start and connect fail with -1, and a wire tick
    // equals its sim tick. Seats are valid up to 7, with 8 and -1 refused.
    for (const auto &c : cases) EXPECT_EQ(c.call(), c.want) << c.name;
    EXPECT_STREQ(psx_netplay_transport_name(), "none");
    EXPECT_STREQ(psx_lobby_game_version(), "0.0.0");
    // EXPECT_STREQ tells an empty string from null, so these checks also promise callers a pointer
    // they can print without a test.
    EXPECT_STREQ(psx_lobby_display_name(), "");
    EXPECT_STREQ(np_sched_admit_stall_tag(), "");
    EXPECT_EQ(psx_rewind_slide(), 0.0f);
}

TEST(NetplayInert, OutputsAndRecords) {
    char text[32];
    int a = 5, b = 6;
    EXPECT_EQ(psx_netplay_diag_snapshot(text, sizeof text, &a, &b), 0);
    EXPECT_STREQ(text, "off");
    EXPECT_EQ(a + b, 0);
    u32 tick = 9;
    int lead = 9;
    // A size of 2 leaves room for one character and the terminator, so "off" is cut to "o".
    psx_netplay_admit_wait_info(text, 2, &tick, &lead);  // cut to the buffer
    EXPECT_STREQ(text, "o");
    EXPECT_EQ(tick + static_cast<u32>(lead), 0u);
    u16 buttons = 0;
    EXPECT_EQ(psx_netplay_live_pad_buttons(&buttons), 0);
    // The output is filled even though the call reports no pad. Buttons are active low, so 0xFFFF
    // means nothing pressed, while the initial 0 would read as everything pressed.
    EXPECT_EQ(buttons, 0xFFFFu);
    EXPECT_EQ(psx_lobby_replay_room(text, sizeof text), -1);
    EXPECT_STREQ(text, "this build has no lobby client");

    // The BIOS agreement: an 8-character buffer is refused with its outputs untouched.
    char bios[9] = "xxxxxxx", reason[16] = "keep";
    u32 crc = 77;
    EXPECT_EQ(psx_lobby_settle_session_bios(bios, 8, &crc, reason, sizeof reason), -1);
    EXPECT_STREQ(bios, "xxxxxxx");
    EXPECT_EQ(crc, 77u);
    EXPECT_STREQ(reason, "keep");
    // "openbios" is eight characters and needs a ninth byte for its terminator, which makes 9 the
    // smallest size that succeeds.
    EXPECT_EQ(psx_lobby_settle_session_bios(bios, 9, &crc, reason, sizeof reason), 0);
    EXPECT_STREQ(bios, "openbios");
    EXPECT_EQ(crc, 0u);
    EXPECT_STREQ(reason, "");

    const char *why = nullptr;
    EXPECT_EQ(np_sched_on_remote_miss(1, 2, 3, 4, 5, &why), 1);
    EXPECT_STREQ(why, "stub");

    // The lobby records stay all zero on every call, and are never null.
    for (int round = 0; round < 2; ++round) {
        const PsxLobbyMatchCaps *caps = psx_lobby_match_caps();
        ASSERT_NE(caps, nullptr);
        EXPECT_EQ(caps->valid + caps->mod_count + caps->aspect_num + caps->aspect_den, 0);
        EXPECT_EQ(caps, psx_lobby_match_caps());
        EXPECT_EQ(psx_lobby_join_info()->valid + psx_lobby_mod_offer()->valid + psx_lobby_bios_offer()->valid +
                      psx_lobby_memcard_offer()->valid + psx_lobby_turn_credentials()->valid,
                  0);
    }

    CPUState cpu{}, copy{};
    cpu.pc = 0x80012340u;
    cpu.gpr[4] = 44;
    psx_netplay_rb_cpu_for_present_digest(&copy, &cpu);
    EXPECT_EQ(copy.gpr[4], 44u);
    // The registers are carried over, but the program counter is not: the copy holds 0 although
    // the source has 0x80012340.
    EXPECT_EQ(copy.pc, 0u);

    // Any non-null address will do as a starting value. It is never read through; it only makes
    // the change to null visible.
    const u32 *pixels = reinterpret_cast<const u32 *>(&cpu);
    int w = 3, h = 4;
    EXPECT_EQ(psx_rewind_overlay_image(&pixels, &w, &h), 0);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(w + h, 0);
    // A non-zero argument is stored as 1, so 5 reads back as 1.
    psx_rewind_set_title_blocked(5);
    EXPECT_EQ(psx_rewind_title_blocked(), 1);
    psx_rewind_set_title_blocked(0);
    EXPECT_EQ(psx_rewind_title_blocked(), 0);
}

TEST(NetplayInert, LobbyUrlFromTheEnvironment) {
    // The shell may already export this variable, and the first check needs the built-in address.
    unsetenv("PSX_NET_LOBBY_URL");
    EXPECT_EQ(std::string(psx_lobby_default_url()).rfind("wss://", 0), 0u);
    setenv("PSX_NET_LOBBY_URL", "wss://example.test/lobby", 1);
    EXPECT_STREQ(psx_lobby_default_url(), "wss://example.test/lobby");
    // An empty value counts as unset, so the built-in address comes back instead of an empty one.
    setenv("PSX_NET_LOBBY_URL", "", 1);
    EXPECT_EQ(std::string(psx_lobby_default_url()).rfind("wss://", 0), 0u);
    unsetenv("PSX_NET_LOBBY_URL");
}

}  // namespace
