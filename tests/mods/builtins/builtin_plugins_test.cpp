// The built-in plugins: registered before main, reading their options as the packages that
// come with the build write them, and handing the results to their setters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "util/types.h"
#include "host/frontend_mod_settings.h"
#include "host/mod_internal_resolution.h"
#include "mods/registry/mod_plugin_registry.h"

namespace {

// Option texts by "package/feature/option"; the running plugin's by "option".
std::map<std::string, std::string> g_options, g_current, g_resources;
// One text for each call that reached a wrapped setter, in call order, so a test checks the
// arguments and the number of calls in one comparison.
std::vector<std::string> g_calls;

// Returns 1 with the text and its terminator in out, or 0 with out set to an empty string when it
// has any room.
int copy_out(const std::map<std::string, std::string> &m, const std::string &key, char *out, u32 size) {
    if (out && size) out[0] = '\0';
    const auto it = m.find(key);
    // An empty text counts as missing. One that does not fit is refused whole, since a shortened
    // number would read as a different number: size 4 takes "abc" (3 + 1) but not "abcd".
    if (it == m.end() || it->second.empty() || it->second.size() + 1 > size) return 0;
    std::memcpy(out, it->second.c_str(), it->second.size() + 1);
    return 1;
}

// A negative b or c is left out, so fmt("ram8", 1) gives "ram8(1)" while fmt("pgxp", 1, 1, 0)
// keeps its zero as "pgxp(1,1,0)". The 4294967295 cases need a long wider than 32 bits to print as
// they do.
std::string fmt(const char *name, long a, long b = -1, long c = -1) {
    std::string s = std::string(name) + "(" + std::to_string(a);
    if (b >= 0) s += "," + std::to_string(b);
    if (c >= 0) s += "," + std::to_string(c);
    return s + ")";
}

}  // namespace

extern "C" {
// Names of the linker's --wrap option: calls to a wrapped setter land in its __wrap_ function, and
// __real_ reaches the setter itself. C linkage keeps the names exactly as the linker expects them.
int __real_psx_mod_set_disc_speed(u32 divisor, u32 budget);
int __real_psx_mod_set_load_acceleration(u32 multiplier, u32 release);
int __real_psx_mod_set_bezel_artwork(const char *path);

int __wrap_psx_mod_option_value(const char *p, const char *f, const char *o, char *out, u32 size) {
    return copy_out(g_options, std::string(p) + "/" + f + "/" + o, out, size);
}
int __wrap_psx_mod_current_option_value(const char *o, char *out, u32 size) { return copy_out(g_current, o, out, size); }
int __wrap_psx_mod_current_resource_path(const char *r, char *out, u32 size) {
    return copy_out(g_resources, r, out, size);
}
// Recorded before it is forwarded, so a request that the real setter refuses still shows up in
// g_calls.
int __wrap_psx_mod_set_load_acceleration(u32 m, u32 r) {
    g_calls.push_back(fmt("accel", m, r));
    return __real_psx_mod_set_load_acceleration(m, r);
}
int __wrap_psx_mod_set_disc_speed(u32 d, u32 b) {
    g_calls.push_back(fmt("disc", d, b));
    return __real_psx_mod_set_disc_speed(d, b);
}
int __wrap_psx_mod_set_bezel_artwork(const char *path) {
    g_calls.push_back(std::string("bezel(") + path + ")");
    return __real_psx_mod_set_bezel_artwork(path);
}
// From here on the wrappers only record and answer; no real setter runs. This one reports success
// only when both e and cull are set, so the test below gets 0 back for its culling of 0.
int __wrap_pgxp_mod_request(int e, int c, int cull) {
    g_calls.push_back(fmt("pgxp", e, c, cull));
    return e && cull;
}
int __wrap_psx_mod_set_main_ram_8mb(int on) {
    g_calls.push_back(fmt("ram8", on));
    return 1;
}
int __wrap_psx_mod_set_fixed_display_aspect(u32 num, u32 den) {
    g_calls.push_back(fmt("aspect", num, den));
    return 1;
}
int __wrap_psx_mod_set_hd_texture_pack(const char *id, int rep, int dump) {
    g_calls.push_back(std::string("hd(") + id + "," + std::to_string(rep) + "," + std::to_string(dump) + ")");
    return 1;
}
}

namespace {

using QuillmereV4::mod_invoke_activation_plugin;

// The ids as the registry held them when the first test ran (nothing here registers them).
const std::vector<std::string> k_ids_before_tests = QuillmereV4::mod_registered_plugin_ids();

class BuiltinPlugins : public ::testing::Test {
  protected:
    // These maps and the requests held by the real setters outlive a test, so whatever one test
    // leaves behind would otherwise answer the next one's plugin.
    void SetUp() override {
        g_options.clear();
        g_current.clear();
        g_resources.clear();
        g_calls.clear();
        psx_mod_settings_reset();
    }
    // Clears only the record, not the options, and returns a copy: each result holds the calls of
    // a single activation.
    std::vector<std::string> run(const char *id) {
        g_calls.clear();
        mod_invoke_activation_plugin(id);
        return g_calls;
    }
};

using Calls = std::vector<std::string>;

TEST_F(BuiltinPlugins, SevenIdsAreRegisteredBeforeMain) {
    const std::vector<std::string> want = {"psx.8mb-ram",     "psx.bezel", "psx.cd-speed",  "psx.fast-loading",
                                           "psx.hd-textures", "psx.pgxp",  "psx.widescreen"};
    // Sorted in a copy because the ids are const; the order of registration is not part of the
    // check.
    std::vector<std::string> have = k_ids_before_tests;
    std::sort(have.begin(), have.end());
    EXPECT_EQ(have, want);
}

// Only the exact text "true" switches the cap off: "TRUE", "1" and "true " all fall through to the
// multiplier. A multiplier that is missing, zero, negative or not a number throughout, such as
// "8x", becomes 4.
TEST_F(BuiltinPlugins, FastLoadingReadsUncappedAndMultiplier) {
    const std::string pre = "psx.enhancement.fast-loading/fast-loading/";
    struct Case {
        const char *uncapped, *multiplier, *want;
    } cases[] = {
        {"true", "16", "accel(0,0)"},  // the switch ignores the multiplier
        {"TRUE", "16", "accel(16,0)"}, {"1", nullptr, "accel(4,0)"},   {nullptr, "8x", "accel(4,0)"},
        {nullptr, "0", "accel(4,0)"},  {nullptr, "-3", "accel(4,0)"},  {nullptr, "", "accel(4,0)"},
        {nullptr, "2000", "accel(2000,0)"},  // reaches the setter, which refuses it
        {"true ", "7", "accel(7,0)"},
        {nullptr, "123456789012345678901234567890123", "accel(4,0)"},  // too long for the buffer
        // Beyond what the setter takes: handed on as the largest value, which it refuses.
        {nullptr, "5000000000", "accel(4294967295,0)"},
        {nullptr, "99999999999999999999", "accel(4294967295,0)"},
    };
    for (const Case &c : cases) {
        g_options.clear();
        if (c.uncapped) g_options[pre + "uncapped"] = c.uncapped;
        if (c.multiplier) g_options[pre + "multiplier"] = c.multiplier;
        EXPECT_EQ(run("psx.fast-loading"), Calls{c.want}) << (c.uncapped ? c.uncapped : "-") << " "
                                                          << (c.multiplier ? c.multiplier : "-");
    }
    // The settings are not reset between cases, so this reads the last request accepted in the
    // loop. That is the 4 of the overlong multiplier; the two cases after it hand on 4294967295,
    // which is refused.
    u32 m = 0, r = 0;
    EXPECT_EQ(psx_mod_load_acceleration_request(&m, &r), 1);
    EXPECT_EQ(m, 4u);  // 2000 was refused and the earlier request stayed
}

// Instant is sent as divisor 0 plus a budget, 32 when none can be read, and the multiplier is
// ignored. Without it the budget option is ignored instead: "1" is not "true", so budget "8" and
// multiplier "2" give disc(2,0).
TEST_F(BuiltinPlugins, CdSpeedInstantBudgetAndMultiplier) {
    const std::string pre = "psx.enhancement.cd-speed/cd-speed/";
    struct Case {
        const char *instant, *budget, *multiplier, *want;
        int accepted;
    } cases[] = {
        {"true", nullptr, nullptr, "disc(0,32)", 1}, {"true", "300", nullptr, "disc(0,300)", 0},
        {"true", "abc", "2", "disc(0,32)", 1},       {"1", "8", "2", "disc(2,0)", 1},
        {nullptr, nullptr, "-3", "disc(4,0)", 1},    {nullptr, nullptr, "2000", "disc(2000,0)", 0},
        {nullptr, nullptr, "5000000000", "disc(4294967295,0)", 0},
        {"true", "4294967296", nullptr, "disc(0,4294967295)", 0},
    };
    for (const Case &c : cases) {
        g_options.clear();
        // Needed for each case because a refusal keeps the earlier request: without it the refused
        // 2000 would still report the accepted 4 of the case before.
        psx_mod_settings_reset();
        if (c.instant) g_options[pre + "instant"] = c.instant;
        if (c.budget) g_options[pre + "instant_budget"] = c.budget;
        if (c.multiplier) g_options[pre + "multiplier"] = c.multiplier;
        EXPECT_EQ(run("psx.cd-speed"), Calls{c.want}) << c.want;
        EXPECT_EQ(psx_mod_disc_speed_request(nullptr, nullptr), c.accepted) << c.want;
    }
}

// The value "yes" does not count as true, hence the 0 for culling. The pgxp options are looked up
// by package and feature, those of hd-textures as the running plugin's own, so they go in
// different maps.
TEST_F(BuiltinPlugins, PgxpRamAndHdTexturesHandTheirSwitchesOn) {
    g_options["psx.enhancement.pgxp/pgxp/cpu_mode"] = "true";
    g_options["psx.enhancement.pgxp/pgxp/culling"] = "yes";
    EXPECT_EQ(run("psx.pgxp"), Calls{"pgxp(1,1,0)"});
    EXPECT_EQ(run("psx.8mb-ram"), Calls{"ram8(1)"});
    EXPECT_EQ(run("psx.hd-textures"), Calls{"hd(pack,1,0)"});  // replacements on when missing
    g_current["replacements"] = "false";
    g_current["dump"] = "true";
    EXPECT_EQ(run("psx.hd-textures"), Calls{"hd(pack,0,1)"});
}

// The text "5:4" is well formed but 1.25 lies below 4:3, about 1.33, which is itself accepted. A
// refusal makes no setter call, shown by a null want.
TEST_F(BuiltinPlugins, WidescreenHandsTheChosenAspectOnAndRefusesTextItCannotRead) {
    struct Case {
        const char *aspect, *want, *error;
    } cases[] = {
        {nullptr, "aspect(16,9)", ""},  // a package that names no aspect asks for 16:9
        {"21:9", "aspect(21,9)", ""},
        {"4:3", "aspect(4,3)", ""},
        {"wide", nullptr, "quillmere: widescreen aspect \"wide\" not understood (W:H from 4:3 to 32:9, such as "
                          "16:9); the display aspect stays as it was\n"},
        {"5:4", nullptr, "quillmere: widescreen aspect \"5:4\" not understood (W:H from 4:3 to 32:9, such as "
                         "16:9); the display aspect stays as it was\n"},
    };
    for (const Case &c : cases) {
        g_current.clear();
        if (c.aspect) g_current["aspect"] = c.aspect;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run("psx.widescreen"), c.want ? Calls{c.want} : Calls{}) << (c.aspect ? c.aspect : "-");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.error);
    }
}

// With no resource path the plugin prints its message and never calls the setter, so the artwork
// stays empty as SetUp left it. The second half checks the real setter's state through the
// forwarding wrapper.
TEST_F(BuiltinPlugins, BezelWithoutArtworkSaysSoAndSetsNothing) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run("psx.bezel"), Calls{});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "quillmere: bezel artwork enabled with no image selected\n");
    EXPECT_STREQ(psx_mod_bezel_artwork(), "");

    g_resources["artwork"] = "/mods/bezel/art.png";
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run("psx.bezel"), Calls{"bezel(/mods/bezel/art.png)"});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "quillmere: mod selected bezel artwork /mods/bezel/art.png\n");
    EXPECT_STREQ(psx_mod_bezel_artwork(), "/mods/bezel/art.png");
}

// A plain TEST has no SetUp, so it clears its own requests. The __real_ names go straight to the
// setters and leave g_calls alone.
TEST(ModSettings, SettersRefuseOutOfRangeValues) {
    struct Case {
        u32 lines;
        int ok;
    } res[] = {{0, 1}, {120, 1}, {8192, 1}, {119, 0}, {8193, 0}};
    // The order of the cases matters: 8192 is the last value accepted, and 119 and 8193 follow it,
    // so the check after the loop shows that a refusal changes nothing.
    for (const Case &c : res) EXPECT_EQ(psx_mod_set_internal_resolution(c.lines), c.ok) << c.lines;
    EXPECT_EQ(psx_mod_internal_resolution_request(), 8192);  // the refusals kept the last request
    psx_mod_internal_resolution_reset();

    // Divisor 0 needs a budget above zero, while a divisor of up to 1024 goes with budget 0.
    EXPECT_EQ(__real_psx_mod_set_disc_speed(0, 256), 1);
    EXPECT_EQ(__real_psx_mod_set_disc_speed(0, 0), 0);
    EXPECT_EQ(__real_psx_mod_set_disc_speed(1024, 0), 1);
    EXPECT_EQ(__real_psx_mod_set_disc_speed(1025, 0), 0);
    EXPECT_EQ(__real_psx_mod_set_load_acceleration(1024, 60), 1);
    // The release is checked even when the multiplier is 0: 60 passed above, 61 does not.
    EXPECT_EQ(__real_psx_mod_set_load_acceleration(0, 61), 0);
    EXPECT_EQ(__real_psx_mod_set_bezel_artwork(""), 0);
    EXPECT_EQ(__real_psx_mod_set_bezel_artwork(nullptr), 0);
    psx_mod_settings_reset();
}

}  // namespace
