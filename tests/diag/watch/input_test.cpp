// The input injection rows: overrides stored and reported (no pad reads them), the host layer,
// port 2 alone, and the scripted route's refusals and start.
#include <gtest/gtest.h>

#include "diag/debug_server.h"
#include "run_line.h"

using dbgtest::run;
using dbgtest::run_json;
using qmtest::Json;

namespace {

// Injects pad input by command and checks it twice, in the JSON replies and in the server's own
// variables. These variables outlive a request, so each test starts by clearing the part it uses.
// The first test follows the overrides of both ports and the host layer, and the second takes a
// scripted route through filling, starting, restarting and stopping. This constant is the whole
// reply of a command that only acknowledges, and it fits requests with id 1 alone.
const char *const kOk = "{\"id\":1,\"ok\":true}\n";

TEST(InputInjection, OverridesAreStoredAndReported) {
    run(R"({"id":1,"cmd":"clear_input"})");
    EXPECT_EQ(run(R"({"id":1,"cmd":"set_input","buttons":"FFBF"})"), kOk);
    const Json st = run_json(R"({"id":2,"cmd":"pad_status"})");
    // set_input reads bare digits as hexadecimal: FFBF is 65471.
    EXPECT_EQ(st["override"].u64(), 65471u);
    EXPECT_EQ(st["override_frames"].u64(), 0u);
    EXPECT_NE(st["pad"].text, "0xFFBF");  // the pads themselves are unchanged
    EXPECT_EQ(st["slot0"].keys(),
              (std::vector<std::string>{"buttons", "connected", "analog", "type", "sticks", "negcon", "mode_locked"}));

    // Unlike set_input, press does not take FFBF without the 0x prefix and treats the buttons as
    // missing.
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"press","buttons":"FFBF"})")["error"].text, "missing buttons");
    EXPECT_EQ(run(R"({"id":1,"cmd":"press","buttons":"0xFFBF","frames":5})"), kOk);
    EXPECT_EQ(s_input_override, 0xFFBF);
    EXPECT_EQ(s_input_frames, 5);
    // A count of 0 or less holds until cleared and is reported as given, on either port.
    EXPECT_EQ(run(R"({"id":1,"cmd":"press","buttons":"0xFFBE","frames":-3})"), kOk);
    EXPECT_EQ(run(R"({"id":1,"cmd":"press","buttons":"0xFFBD","frames":-4,"port":2})"), kOk);
    const Json held = run_json(R"({"id":2,"cmd":"pad_status"})");
    EXPECT_EQ(held["override"].u64(), 0xFFBEu);
    EXPECT_EQ(held["override_frames"].text, "-3");
    EXPECT_EQ(held["override_p2"].u64(), 0xFFBDu);
    EXPECT_EQ(held["override_p2_frames"].text, "-4");
    EXPECT_EQ(debug_server_get_input_override(), 0xFFBE);
    // The second read shows that reading does not use up an override whose frame count is
    // negative.
    EXPECT_EQ(debug_server_get_input_override(), 0xFFBE);
    run(R"({"id":1,"cmd":"clear_input"})");
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"set_input","buttons":"FFFF","pad_type":3})")["error"].text,
              "pad_type must be -1 (automatic), 0, 1, or 2");
    EXPECT_EQ(run(R"({"id":1,"cmd":"set_input","buttons":"FFFF","pad_type":-1,"lx":300})"), kOk);
    EXPECT_EQ(s_axis_override, 1);
    // The lx of 300 is held at 255, the FF in the lowest byte. The three axes not given rest at
    // the centre, 0x80.
    EXPECT_EQ(s_axis_st, 0x808080FFu);

    EXPECT_EQ(run(R"({"id":1,"cmd":"set_input","layer":"host"})"), kOk);
    const Json host = run_json(R"({"id":3,"cmd":"pad_status"})");
    EXPECT_TRUE(host["host_layer"].b);
    // A host layer set without values is neutral: 0xFFFF for the buttons, 128 for the first axis
    // and 0 for the left trigger.
    EXPECT_EQ(host["host_buttons"].text, "0xFFFF");
    EXPECT_EQ(host["host_axes"][0].u64(), 128u);
    EXPECT_EQ(host["host_lt"].u64(), 0u);

    // Kept so that the checks below can show port 1 unchanged by both the set and the clear of
    // port 2.
    const s32 before = s_input_override;
    EXPECT_EQ(run(R"({"id":1,"cmd":"set_input","buttons":"FFF0","port":2})"), kOk);
    EXPECT_EQ(s_input_override_p2, 0xFFF0);
    EXPECT_EQ(s_input_override, before);
    EXPECT_EQ(run(R"({"id":1,"cmd":"clear_input","port":2})"), kOk);
    EXPECT_EQ(s_input_override_p2, -1);
    EXPECT_EQ(s_input_override, before);
    // Clearing port 2 leaves the host layer on; the clear without a port below removes it.
    EXPECT_EQ(s_host_layer, 1);
    run(R"({"id":1,"cmd":"clear_input"})");
    EXPECT_EQ(s_input_override, -1);
    EXPECT_EQ(s_host_layer, 0);
    EXPECT_TRUE(run_json(R"({"id":1,"cmd":"rewind_status"})")["ok"].b);
}

TEST(InputInjection, RouteRefusalsAndStart) {
    run(R"({"id":1,"cmd":"input_route_clear"})");
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"input_route_start"})")["error"].text, "input route is empty");
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"input_route_append","frames":0,"buttons":1})")["error"].text,
              "frames must be positive");
    // 65536 is the first value that no longer fits in 16 bits.
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"input_route_append","frames":3,"buttons":65536})")["error"].text,
              "buttons must be a 16-bit pad word");
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"input_route_append","frames":3,"buttons":"0xFFBF"})")["steps"].u64(), 1u);
    s_frame_count = 500;
    const Json start = run_json(R"({"id":1,"cmd":"input_route_start","at_frame":100})");
    // Frame 100 has already passed at frame 500, so the reply names the current frame as the
    // start.
    EXPECT_EQ(start["start_frame"].u64(), 500u);
    EXPECT_EQ(s_input_route_start_frame, 0u);  // at once
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"input_route_append","frames":3,"buttons":1})")["error"].text,
              "input route is active");
    const Json status = run_json(R"({"id":1,"cmd":"input_route_status"})");
    EXPECT_TRUE(status["active"].b);
    EXPECT_EQ(status["remaining"].u64(), 3u);
    // A start past the 32-bit range is refused, and the route that runs goes on where it was.
    s_input_route_remaining = 2;
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"input_route_start","at_frame":4294967296})")["error"].text,
              "at_frame lies outside the 32-bit range");
    // A restart would have put the count back to the step's 3 frames, so 2 proves that the running
    // route was not touched.
    EXPECT_EQ(s_input_route_remaining, 2u);
    EXPECT_EQ(s_input_route_active, 1);
    // Frame 900 is still ahead and is reported as given. A valid start is accepted even while the
    // route is active.
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"input_route_start","at_frame":900})")["start_frame"].u64(), 900u);
    run(R"({"id":1,"cmd":"input_route_stop"})");
    EXPECT_FALSE(run_json(R"({"id":1,"cmd":"input_route_status"})")["active"].b);
    // Counting from 1 allows for the step appended earlier, which stopping the route keeps. The
    // loop therefore fills the route exactly, and the next append is the first one refused.
    for (u32 i = 1; i < DEBUG_INPUT_ROUTE_MAX; ++i) run(R"({"id":1,"cmd":"input_route_append","frames":1,"buttons":1})");
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"input_route_append","frames":1,"buttons":1})")["error"].text, "input route is full");
}

}  // namespace
