// The display, renderer, stereo and OpenXR settings rows, in process without a window or GL
// context.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "../watch/run_line.h"
#include "rows.h"
#include "widescreen/pgxp.h"

using dbgtest::err;
using dbgtest::run;
using dbgtest::run_json;
using qmtest::Json;

namespace {

TEST(SettingsRows, DisplayAspectAndWindowSize) {
    const std::string bad = "invalid display aspect (4:3 or wider, terms 1..99)";
    struct Case {
        const char *keys;
        bool ok;
    } cases[] = {
        {"\"num\":16,\"den\":9", true},   {"\"num\":5,\"den\":4", false}, {"\"num\":4,\"den\":3", true},
        {"\"num\":4,\"den\":5", false},   {"\"num\":100,\"den\":9", false}, {"\"adaptive\":1", false},
        {"\"num\":0,\"den\":0,\"adaptive\":1", true}, {"\"num\":0,\"den\":0", false},
    };
    for (const Case &c : cases) {
        const std::string reply = run(std::string("{\"id\":2,\"cmd\":\"display_aspect\",") + c.keys + "}");
        if (c.ok) EXPECT_EQ(reply.rfind("{\"id\":2,\"ok\":true,", 0), 0u) << c.keys << reply;
        else EXPECT_EQ(reply, err(2, bad)) << c.keys;
    }
    EXPECT_EQ(run("{\"id\":2,\"cmd\":\"display_aspect\",\"num\":16,\"den\":9}"),
              "{\"id\":2,\"ok\":true,\"num\":16,\"den\":9,\"adaptive\":0}\n");
    // No window in this process: every size fails, 63 would fail anyway.
    for (const char *keys : {"\"w\":63,\"h\":480", "\"w\":640,\"h\":480"})
        EXPECT_EQ(run(std::string("{\"id\":3,\"cmd\":\"window_size\",") + keys + "}"),
                  err(3, "need a window and 64<=w,h<=16384"));
}

TEST(SettingsRows, RendererSwitches) {
    EXPECT_EQ(run_json("{\"id\":1,\"cmd\":\"post_aa\",\"mode\":\"2\"}")["mode"].u64(), 2u);
    EXPECT_EQ(run_json("{\"id\":1,\"cmd\":\"post_aa\"}")["mode"].u64(), 2u);
    run("{\"id\":1,\"cmd\":\"post_aa\",\"mode\":0}");
    // A quoted number is no number for the real-valued keys: the strength becomes 0.
    run("{\"id\":1,\"cmd\":\"bloom\",\"strength\":1.5}");
    EXPECT_EQ(run_json("{\"id\":1,\"cmd\":\"bloom\"}")["strength"].text, "1.500");
    EXPECT_EQ(run_json("{\"id\":1,\"cmd\":\"bloom\",\"strength\":\"0.5\"}")["strength"].text, "0.000");
    // The real-valued keys are decimal numbers: a hexadecimal float is its leading 0, for the
    // bloom strength as for the PGXP tolerance.
    run("{\"id\":1,\"cmd\":\"bloom\",\"strength\":1.5}");
    EXPECT_EQ(run_json("{\"id\":1,\"cmd\":\"bloom\",\"strength\":0x1p0}")["strength"].text, "0.000");
    const std::string tolerance = run_json("{\"id\":1,\"cmd\":\"pgxp\"}")["tolerance"].text;
    EXPECT_EQ(run_json("{\"id\":1,\"cmd\":\"pgxp\",\"tolerance\":0x1p1}")["tolerance"].text, "0.000");
    run("{\"id\":1,\"cmd\":\"pgxp\",\"tolerance\":" + tolerance + "}");
    const Json before = run_json("{\"id\":1,\"cmd\":\"texture_lod\",\"mode\":1,\"aniso\":4}");
    const Json after = run_json("{\"id\":1,\"cmd\":\"texture_lod\",\"aniso\":8}");
    EXPECT_EQ(after["mode"].text, before["mode"].text);
    EXPECT_EQ(after["aniso"].u64(), 8u);
    EXPECT_EQ(run("{\"id\":1,\"cmd\":\"gl_wide_fast\",\"on\":1}"), "{\"id\":1,\"ok\":true,\"on\":1}\n");
    EXPECT_EQ(run("{\"id\":1,\"cmd\":\"gl_wide_fast\",\"on\":-1}"), "{\"id\":1,\"ok\":true,\"on\":1}\n");
    EXPECT_EQ(run("{\"id\":1,\"cmd\":\"gl_ws_ablate\",\"mode\":7}"), "{\"id\":1,\"ok\":true,\"mode\":0}\n");
    EXPECT_EQ(run("{\"id\":9,\"cmd\":\"synth_recurse\"}"), "");
}

// A real-valued key that a float cannot hold finite, or that names an infinity or a NaN, is
// refused with the key's message and changes nothing: no setting is infinite, and the reply
// stays JSON. Small and ordinary numbers are still read.
TEST(SettingsRows, RealKeysRefuseInfinityAndNaN) {
    run("{\"id\":1,\"cmd\":\"bloom\",\"strength\":1.5,\"threshold\":0.25}");
    const std::string tolerance = run_json("{\"id\":1,\"cmd\":\"pgxp\",\"tolerance\":0.75}")["tolerance"].text;
    ASSERT_EQ(tolerance, "0.750");
    for (const char *value : {"1e39", "-1e39", "1e400", "inf", "-Infinity", "nan", "-NaN"}) {
        SCOPED_TRACE(value);
        const std::string v = value;
        EXPECT_EQ(run("{\"id\":2,\"cmd\":\"bloom\",\"threshold\":" + v + "}"), err(2, "threshold must be a finite number"));
        EXPECT_EQ(run("{\"id\":2,\"cmd\":\"bloom\",\"strength\":" + v + "}"), err(2, "strength must be a finite number"));
        // The tolerance is read only where a digit, "." or "-" begins it; other text is no
        // value and changes nothing.
        if (v[0] == '-' || (v[0] >= '0' && v[0] <= '9')) {
            EXPECT_EQ(run("{\"id\":3,\"cmd\":\"pgxp\",\"culling\":1,\"tolerance\":" + v + "}"),
                      err(3, "tolerance must be a finite number"));
        }
    }
    const Json bloom = run_json("{\"id\":1,\"cmd\":\"bloom\"}");
    EXPECT_EQ(bloom["strength"].text, "1.500");
    EXPECT_EQ(bloom["threshold"].text, "0.250");
    const Json pgxp = run_json("{\"id\":1,\"cmd\":\"pgxp\"}");
    EXPECT_EQ(pgxp["tolerance"].text, tolerance);
    EXPECT_EQ(pgxp["culling"].text, "0");  // the refused request applied none of its keys
    EXPECT_EQ(run_json("{\"id\":1,\"cmd\":\"bloom\",\"threshold\":1e-50}")["threshold"].text, "0.250");
    EXPECT_EQ(run_json("{\"id\":1,\"cmd\":\"bloom\",\"threshold\":3e38}")["threshold"].text.substr(0, 4), "3000");
}

// game.toml hands its tolerance over unchecked: inf, -inf and nan (or a number past a float's
// range) reach the setting. Each accepts every distance, as "no limit" does, and the replies
// that show the tolerance stay JSON, giving it as the -1 of a run without a tolerance.
TEST(SettingsRows, ToleranceWithoutLimitStaysJson) {
    const float kept = pgxp_tolerance();
    const float inf = std::numeric_limits<float>::infinity();
    for (const float t : {inf, -inf, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(t);
        pgxp_set_tolerance(t);
        const std::string pgxp = run("{\"id\":1,\"cmd\":\"pgxp\"}");
        EXPECT_EQ(run_json("{\"id\":1,\"cmd\":\"pgxp\"}")["tolerance"].text, "-1.000") << pgxp;
        const std::string gc = run("{\"id\":1,\"cmd\":\"geom_correction\"}");
        EXPECT_EQ(run_json("{\"id\":1,\"cmd\":\"geom_correction\"}")["pgxp"]["tolerance"].text, "-1.000") << gc;
    }
    pgxp_set_tolerance(kept);
}

TEST(SettingsRows, StereoAndOpenXr) {
    EXPECT_EQ(run("{\"id\":4,\"cmd\":\"stereo_dump\",\"count\":0,\"path\":\"/tmp/x\"}"), err(4, "count must be 1..100"));
    EXPECT_EQ(run("{\"id\":4,\"cmd\":\"stereo_dump\",\"count\":0}"), err(4, "missing path"));
    EXPECT_EQ(run("{\"id\":4,\"cmd\":\"stereo_dump\",\"count\":100,\"path\":\"/tmp/x\"}"),
              "{\"id\":4,\"ok\":true,\"count\":100}\n");
    // An empty folder arms nothing, and both dump commands answer the count armed.
    for (const char *cmd : {"stereo_dump", "render_pass_dump"})
        EXPECT_EQ(run(std::string("{\"id\":4,\"cmd\":\"") + cmd + "\",\"count\":3,\"path\":\"\"}"),
                  "{\"id\":4,\"ok\":true,\"count\":0}\n")
            << cmd;
    EXPECT_EQ(run("{\"id\":5,\"cmd\":\"openxr_control\",\"enable\":1}"),
              err(5, "OpenXR enable refused (not compiled or rendering)"));
    const Json off = run_json("{\"id\":5,\"cmd\":\"openxr_control\",\"enable\":0,\"recenter\":1}");
    EXPECT_TRUE(off["ok"].b);
    EXPECT_EQ(off["stage"].text, "not_compiled");
    EXPECT_EQ(off["compiled"].u64(), 0u);
    Json views;
    ASSERT_TRUE(qmtest::json_parse(run("{\"id\":6,\"cmd\":\"openxr_views\"}"), &views));
    EXPECT_EQ(views["eyes"].items.size(), 2u);
    EXPECT_EQ(run_json("{\"id\":6,\"cmd\":\"openxr_hands\"}")["pose"].items.size(), 2u);
    EXPECT_TRUE(run_json("{\"id\":6,\"cmd\":\"openxr_input\"}")["ok"].b);
    const Json refuse = run_json("{\"id\":7,\"cmd\":\"render_pass_refuse\"}");
    EXPECT_EQ(refuse["on"].u64(), 1u);
    EXPECT_EQ(refuse["status"].u64(), 2u);
    EXPECT_EQ(run_json("{\"id\":7,\"cmd\":\"render_pass_refuse\",\"on\":0}")["on"].u64(), 0u);
}

}  // namespace
