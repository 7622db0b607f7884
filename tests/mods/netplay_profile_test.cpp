// The mod counters and the netplay profile registry. The counters test empties the table it
// filled and the profile tests reset the registry, which the program never does, so the
// program's other tests start from what a run starts from.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mods/mod_counters.h"
#include "mods/mods_test_seams.h"
#include "savestate/netplay/netplay_profile.h"
#include "savestate/savestate_test_seams.h"

namespace {

TEST(ModCounters, SlotsOverflowAndEqualTexts) {
    static std::vector<std::string> names;
    names.reserve(130);
    g_mod_vblanks = 0;  // the stamps below; an earlier test of the process may have run vblanks
    u64 before = 0;
    const int used_before = psx_mod_counters_snapshot(nullptr, nullptr, nullptr, 0, &before);
    for (int i = used_before; i < k_mod_counter_slots + 1; ++i) {
        names.push_back("test.counter." + std::to_string(i));
        psx_mod_counter_add(names.back().c_str(), 2);
    }
    u64 overflow = 0;
    EXPECT_EQ(psx_mod_counters_snapshot(nullptr, nullptr, nullptr, 0, &overflow), k_mod_counter_slots);
    EXPECT_EQ(overflow, before + 2);  // the 129th name
    psx_mod_counter_add(names.back().c_str(), 5);
    psx_mod_counters_snapshot(nullptr, nullptr, nullptr, 0, &overflow);
    EXPECT_EQ(overflow, before + 7);

    // Another pointer to an equal text counts into the first name's slot, which keeps its pointer.
    const std::string copy = names.front();
    g_mod_vblanks = 42;
    psx_mod_counter_add(copy.c_str(), 3);
    psx_mod_counter_add(nullptr, 1);
    psx_mod_counter_add("", 1);
    const char *got[k_mod_counter_slots];
    u64 values[k_mod_counter_slots], stamps[k_mod_counter_slots];
    ASSERT_EQ(psx_mod_counters_snapshot(got, values, stamps, k_mod_counter_slots, nullptr), k_mod_counter_slots);
    EXPECT_EQ(got[used_before], names.front().c_str());
    EXPECT_EQ(values[used_before], 5u);
    EXPECT_EQ(stamps[used_before], 42u);
    EXPECT_EQ(stamps[used_before + 1], 0u);
    // The full table would leave later tests of this program no slot for their counters.
    psx_mod_counters_reset_for_tests();
    g_mod_vblanks = 0;
}

class NetplayProfile : public ::testing::Test {
  protected:
    void SetUp() override { psx_mod_netplay_profile_reset_for_tests(); }
    void TearDown() override { psx_mod_netplay_profile_reset_for_tests(); }
    static PSXModNetplayProfile base() {
        PSXModNetplayProfile p{};
        p.name = "title.sim";
        p.version = "1";
        return p;
    }
};

TEST_F(NetplayProfile, WithoutAProfile) {
    EXPECT_EQ(psx_mod_netplay_profile(), nullptr);
    EXPECT_EQ(psx_mod_netplay_rollback_supported(), 1);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);
    psx_mod_netplay_set_active(1);
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
    EXPECT_EQ(psx_mod_netplay_session_id(1234), 1234u);
    EXPECT_STREQ(psx_mod_netplay_version("fallback"), "fallback");
    EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'a').c_str()), 0);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1);
    EXPECT_EQ(psx_mod_netplay_set_aspect(0), 0);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(0), 1);

    char out[65];
    const std::string upper = std::string(32, 'A') + std::string(32, '9');
    ASSERT_EQ(psx_mod_netplay_content_identity(upper.c_str(), out), 1);
    EXPECT_EQ(std::string(out), std::string(32, 'a') + std::string(32, '9'));
    EXPECT_EQ(psx_mod_netplay_content_identity(std::string(63, 'a').c_str(), out), 0);
    EXPECT_EQ(psx_mod_netplay_content_identity(std::string(65, 'a').c_str(), out), 0);
    EXPECT_EQ(psx_mod_netplay_content_identity((std::string(63, 'a') + "g").c_str(), out), 0);
    ASSERT_EQ(psx_mod_netplay_content_identity("", out), 1);
    EXPECT_STREQ(out, "");
}

TEST_F(NetplayProfile, RegistrationRules) {
    struct Case {
        const char *what;
        void (*edit)(PSXModNetplayProfile &);
        int result;
    };
    static const std::string v63(63, 'v'), v64(64, 'v');
    const Case cases[] = {
        {"version of 63", [](PSXModNetplayProfile &p) { p.version = v63.c_str(); }, 1},
        {"version of 64", [](PSXModNetplayProfile &p) { p.version = v64.c_str(); }, 0},
        {"empty name", [](PSXModNetplayProfile &p) { p.name = ""; }, 0},
        {"aspect mask 8", [](PSXModNetplayProfile &p) { p.aspect_mask = 8; }, 0},
        {"empty renderer", [](PSXModNetplayProfile &p) { p.renderer_plugin = ""; }, 0},
        {"package alone", [](PSXModNetplayProfile &p) { p.settings_package = "s"; }, 0},
        {"option without plugin",
         [](PSXModNetplayProfile &p) {
             p.settings_package = "s";
             p.settings_feature = "f";
             p.renderer_option = "o";
             p.renderer_value = "v";
         },
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        psx_mod_netplay_profile_reset_for_tests();
        PSXModNetplayProfile p = base();
        c.edit(p);
        EXPECT_EQ(psx_mod_register_netplay_profile(&p), c.result);
        EXPECT_EQ(psx_mod_netplay_profile() != nullptr, c.result == 1);
        psx_mod_netplay_profile_reset_for_tests();
    }

    for (const auto &[mask, aspect] : std::vector<std::pair<u32, int>>{{4, 2}, {6, 1}, {0, 0}, {7, 0}}) {
        psx_mod_netplay_profile_reset_for_tests();
        PSXModNetplayProfile p = base();
        p.aspect_mask = mask;
        ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
        EXPECT_EQ(psx_mod_netplay_aspect(), aspect) << mask;
        if (mask == 0) {
            for (int a : {0, 1, 2, -1}) EXPECT_EQ(psx_mod_netplay_set_aspect(a), 0);
        }
        psx_mod_netplay_profile_reset_for_tests();
    }

    static PSXModNetplayProfile first = base(), second = base();
    EXPECT_EQ(psx_mod_register_netplay_profile(&first), 1);
    EXPECT_EQ(psx_mod_register_netplay_profile(&second), 0);
    EXPECT_EQ(psx_mod_register_netplay_profile(&first), 1);
    EXPECT_EQ(psx_mod_netplay_profile(), &first);
}

u64 digest() { return 77; }

TEST_F(NetplayProfile, QueriesOfARegisteredProfile) {
    static PSXModNetplayProfile p = base();
    p.version = "2.1";
    p.aspect_mask = 3;
    p.rollback_supported = 0;
    p.savestates_supported = 0;
    p.requires_texture_banks = 1;
    p.state_digest = digest;
    p.renderer_plugin = "title.gl";
    p.settings_package = "title.settings";
    p.settings_feature = "main";
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    EXPECT_EQ(psx_mod_netplay_rollback_supported(), 0);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);  // blocks only while active
    EXPECT_EQ(psx_mod_netplay_has_state_digest(), 0);
    psx_mod_netplay_set_active(1);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 0);
    EXPECT_EQ(psx_mod_netplay_state_digest(), 77u);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(0), 0);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(1), 1);

    // Session id: seed XOR FNV-1a over the version, then the chosen aspect.
    ASSERT_EQ(psx_mod_netplay_set_aspect(1), 1);
    u32 h = 2166136261u;
    for (const char *c = "2.1"; *c; ++c) h = (h ^ static_cast<u8>(*c)) * 16777619u;
    h = (h ^ 1u) * 16777619u;
    EXPECT_EQ(psx_mod_netplay_session_id(0x5EED), 0x5EEDu ^ h);

    // The options identity is stored lowered; the content identity then depends on it.
    char a[65], b[65];
    ASSERT_EQ(psx_mod_netplay_content_identity("", a), 1);
    EXPECT_EQ(std::strlen(a), 64u);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'F').c_str()), 1);
    EXPECT_EQ(psx_mod_netplay_set_options_identity("xyz"), 0);
    ASSERT_EQ(psx_mod_netplay_content_identity("", b), 1);
    EXPECT_STRNE(a, b);
}

// The content identity is SHA-256 over the profile in a fixed order, every text with its zero:
// the label, the lowered fingerprint, name, version, six bytes (aspect mask, chosen aspect,
// rollback, save states, boot skip, texture banks), the renderer plugin when an aspect other
// than 0 is chosen, then for a profile with a settings package: package, feature, the lowered
// options identity, renderer plugin, option and value. The digests were worked out from those
// bytes (231 and 47 of them) with another SHA-256.
TEST_F(NetplayProfile, ContentIdentityFeedsTheProfileInItsOrder) {
    PSXModNetplayProfile full = base();
    full.version = "2.1";
    full.rollback_supported = 1;
    full.savestates_supported = 0;
    full.boot_skip = 1;
    full.aspect_mask = 6;  // default aspect 1
    full.renderer_plugin = "title.gl";
    full.requires_texture_banks = 1;
    full.settings_package = "title.settings";
    full.settings_feature = "main";
    full.renderer_option = "renderer";
    full.renderer_value = "gl";
    ASSERT_EQ(psx_mod_register_netplay_profile(&full), 1);
    std::string options;
    for (int i = 0; i < 4; ++i) options += "0123456789ABCDEF";
    ASSERT_EQ(psx_mod_netplay_set_options_identity(options.c_str()), 1);
    std::string fingerprint;
    for (int i = 0; i < 4; ++i) fingerprint += "ABCDEF0123456789";
    char out[65];
    ASSERT_EQ(psx_mod_netplay_content_identity(fingerprint.c_str(), out), 1);
    EXPECT_STREQ(out, "2b7d0bbef4b1bb5d6d48b86bf46f8b778e065fbd4658df1c0d142f7eebb7b7c5");

    // No settings package, aspect mask 0: aspect byte 0 and the empty text for the renderer.
    psx_mod_netplay_profile_reset_for_tests();
    PSXModNetplayProfile plain{};
    plain.name = "b.sim";
    plain.version = "9";
    plain.savestates_supported = 1;
    plain.renderer_plugin = "b.gl";
    ASSERT_EQ(psx_mod_register_netplay_profile(&plain), 1);
    ASSERT_EQ(psx_mod_netplay_content_identity(nullptr, out), 1);
    EXPECT_STREQ(out, "14a468d46e8ac986922d7528660e6334d32b37c4977fc4801cb521c63ffb1f34");
}

}  // namespace
