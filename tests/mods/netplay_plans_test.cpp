// Netplay plans: feature option lists, the title profile's settings and their identity, and
// the session commits (negotiated with an injected host offer, direct, own-view, title
// profile) with the end of a session. The profile registry and the offer are reset around
// every test; the program itself never does either.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "catalog_fixture.h"
#include "lobby_offer.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/mod_runtime_vblank.h"
#include "mods/registry/mod_plugin_registry.h"
#include "mods/runtime/mod_netplay.h"
#include "runtime_fixture.h"
#include "savestate/netplay/netplay_profile.h"
#include "savestate/savestate_test_seams.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;
using modtest::kGameId;

namespace {

using Applied = std::vector<std::pair<std::string, std::string>>;

// One package row of a host offer. The features text holds comma-separated tokens such as
// "hud=scale~2+mode~wide,music".
struct Entry {
    std::string package, version, features;
};

// Builds a host offer. The count is passed apart from the entries so that a test can claim more
// packages than it lists.
PsxLobbyMatchCaps offer(const std::string &fingerprint, int count, const std::vector<Entry> &entries) {
    // Zeroing the struct leaves each unfilled package slot with empty strings.
    PsxLobbyMatchCaps caps{};
    caps.valid = 1;
    // snprintf cuts text that is too long and still terminates it, so no field can overrun its
    // array.
    std::snprintf(caps.plan_fingerprint, sizeof caps.plan_fingerprint, "%s", fingerprint.c_str());
    caps.mod_count = count;
    // The bound of 12 keeps the loop inside the slots; further entries are dropped while mod_count
    // keeps the number the caller gave.
    for (size_t i = 0; i < entries.size() && i < 12; ++i) {
        std::snprintf(caps.mods[i].package_id, sizeof caps.mods[i].package_id, "%s", entries[i].package.c_str());
        std::snprintf(caps.mods[i].version, sizeof caps.mods[i].version, "%s", entries[i].version.c_str());
        std::snprintf(caps.mods[i].features, sizeof caps.mods[i].features, "%s", entries[i].features.c_str());
    }
    return caps;
}

// The range is 0 to 9, so tests can use "7" as a good value and "99" or "x" as refused ones.
std::string integer_option(const std::string &feature, const std::string &id, int def) {
    return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
           "\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = " + std::to_string(def) + "\n";
}
// Accepts a, the default, and b; another value such as "c" is refused.
std::string choice_option(const std::string &feature, const std::string &id) {
    return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
           "\"\ntype = \"choice\"\ndefault = \"a\"\nchoice = [{ value = \"a\", label = \"A\" }, { value = \"b\", "
           "label = \"B\" }]\n";
}
// An empty netplay argument writes no netplay key at all, which makes a plugin without an own-view
// role.
std::string plugin(const std::string &feature, const std::string &id, const std::string &netplay = "") {
    std::string text = "[[plugin]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\n";
    if (!netplay.empty()) text += "netplay = \"" + netplay + "\"\n";
    return text;
}

// Each test writes packages into root, then calls init_runtime, which makes the runtime read them.
// Packages added later are not seen until the next init_runtime.
class NetplayPlans : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
    // Registered plugins are not touched by reset, so they are cleared here; more than one test
    // registers title.sim and title.gl.
    void TearDown() override {
        reset();
        mod_clear_plugins_for_tests();
    }
    // Removes the host offer, the registered profile and the session fingerprint, then starts the
    // runtime over an empty root so that no package of an earlier test remains in it.
    static void reset() {
        modtest::lobby_offer(nullptr);
        psx_mod_netplay_profile_reset_for_tests();
        mod_runtime_set_session_plan_fp("");
        modtest::ModsRoot empty;
        modtest::init_runtime(empty);
    }
    // Returns the live state by reference, so each use after a commit sees the new plan and
    // selections.
    static runtime::RuntimeMods &s() { return runtime::state(); }
    // Stdout and stderr of one call.
    template <class F>
    static std::pair<std::string, std::string> output_of(F call) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        call();
        // Text still in the C buffers would miss the capture, so both streams are flushed before
        // the captured output is collected.
        std::fflush(stdout);
        std::fflush(stderr);
        std::string out = ::testing::internal::GetCapturedStdout();
        return {out, ::testing::internal::GetCapturedStderr()};
    }
    // Declared before discs because members are built in order and discs needs this folder's path.
    qmtest::TempDir dir;
    modtest::StockDiscs discs{dir.path()};
    modtest::ModsRoot root;
};

// --- Feature option lists ----------------------------------------------------------------------

TEST_F(NetplayPlans, FeatureListsApplyTheFirstTokenWithOptions) {
    // A token is a feature id, optionally followed by "=" and items joined by "+", each item being
    // option~value. Only the first token of the feature that has options counts.
    struct Case {
        const char *list;
        Applied applied;
        std::string error;  // empty: success
    };
    const std::string malformed = "p/hud: malformed option in netplay mod plan";
    // Items are applied from left to right without rollback: "hud=a~1++b~2" applies a, then fails
    // at the empty item and never reaches b. A single trailing "+" is accepted, a leading one is
    // not.
    const std::vector<Case> cases = {
        {"hud=scale~2+mode~wide,music", {{"scale", "2"}, {"mode", "wide"}}, ""},
        {"hud=", {}, ""},
        {"hud=,hud=a~1", {{"a", "1"}}, ""},  // an empty options part is passed over
        {"hud=a~1,hud=b~2", {{"a", "1"}}, ""},
        {"music=a~1,hud=b~2", {{"b", "2"}}, ""},
        {"hud=a~1+", {{"a", "1"}}, ""},
        {"hud=a~1++b~2", {{"a", "1"}}, malformed},
        {"hud=+a~1", {}, malformed},
        {"hud=~x", {}, malformed},
        {"hud=k", {}, malformed},
        {"hud=k~", {{"k", ""}}, ""},
        {"hud=k~v~w", {{"k", "v~w"}}, ""},
        {"hud=k~=v", {{"k", "=v"}}, ""},
        {"", {}, ""},
        {nullptr, {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list ? c.list : "(null)");
        Applied applied;
        std::string error;
        const bool ok = feat_csv_apply_options(
            "p", "hud", c.list,
            [&](const std::string &option, const std::string &value, std::string *) {
                // Records each call in order, so the comparison below checks the sequence as well
                // as the values.
                applied.emplace_back(option, value);
                return true;
            },
            &error);
        EXPECT_EQ(ok, c.error.empty());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(applied, c.applied);
    }

    // A refused value: the setter's message, or the list's own when the setter gives none.
    for (const std::string message : {"", "boom"}) {
        std::string error;
        // The setter refuses the only item. Its own message wins when it gives one; otherwise the
        // list names the package, feature and option.
        EXPECT_FALSE(feat_csv_apply_options(
            "p", "hud", "hud=k~1",
            [&](const std::string &, const std::string &, std::string *out) {
                *out = message;
                return false;
            },
            &error));
        EXPECT_EQ(error, message.empty() ? "p/hud: unsupported netplay option k" : message);
    }

    ModFeature hud, music, scale;
    hud.id = "hud";
    music.id = "music";
    scale.id = "scale";
    // Matching looks at token ids only: scale appears in this list as an option of hud, so the
    // feature scale is not wanted.
    EXPECT_TRUE(feat_csv_wants("hud=scale~2+mode~wide,music", hud));
    EXPECT_TRUE(feat_csv_wants("hud=scale~2+mode~wide,music", music));
    EXPECT_FALSE(feat_csv_wants("hud=scale~2+mode~wide,music", scale));
    EXPECT_TRUE(feat_csv_wants("hud=", hud));
    // The empty token before the comma is passed over instead of ending the search.
    EXPECT_TRUE(feat_csv_wants(",hud", hud));
    EXPECT_FALSE(feat_csv_wants("", hud));
    EXPECT_FALSE(feat_csv_wants(nullptr, hud));
    std::string id, options;
    // The split is at the first "=", so the second one stays in the options part.
    feat_token_split("hud=a~1=2", id, options);
    EXPECT_EQ(id, "hud");
    EXPECT_EQ(options, "a~1=2");

    // Through the package manager: the values land in the feature's selection.
    ModPackageManager manager;
    modtest::add(manager, modtest::package("p", "1.0.0",
                                           modtest::feature("hud") + integer_option("hud", "scale", 1) +
                                               choice_option("hud", "mode")));
    std::string error;
    ASSERT_TRUE(feat_csv_apply_options(manager, "p", "hud", "hud=scale~2+mode~b,music", &error)) << error;
    EXPECT_EQ(manager.feature_option_value("p", "hud", "scale"), "2");
    EXPECT_EQ(manager.feature_option_value("p", "hud", "mode"), "b");
    // The value 3 is within range and is stored before the choice "c" is refused, so the caller is
    // left with a half-applied list.
    EXPECT_FALSE(feat_csv_apply_options(manager, "p", "hud", "hud=scale~3+mode~c", &error));
    EXPECT_EQ(error, "invalid feature option value");
    EXPECT_EQ(manager.feature_option_value("p", "hud", "scale"), "3");  // applied before the failing item
}

// --- Profile settings --------------------------------------------------------------------------

// Identities below are hashlib.sha256 of "psx-trusted-settings-v1\nsettings\n1.0.0\ncfg\n" and
// the sorted option lines shown.
const char *const kIdentityDefaults = "a7d340ace33b2dc72607880d29c5af2d42860ed5f44e6580087183a11844fcb4";  // alpha=a zeta=3
const char *const kIdentityZeta5 = "144f4f0117c5560ffae2ce70efacdfed79e395ddc363e0846daf5f2088a2d070";     // alpha=a zeta=5
const char *const kIdentityOffer = "6ce294309e4b15b4ad2efd664c9888047bccdf2559fcc0cdcb4d6531905af3c6";     // alpha=b zeta=7

// A profile whose settings live in feature cfg of package settings. Its name is also the id of the
// simulation plugin a commit needs, and its version 1.0 is separate from the package version
// 1.0.0.
PSXModNetplayProfile settings_profile() {
    PSXModNetplayProfile p{};
    p.name = "title.sim";
    p.version = "1.0";
    p.settings_package = "settings";
    p.settings_feature = "cfg";
    return p;
}

// The settings package with its options declared zeta first (or alpha first).
void add_settings(modtest::ModsRoot &r, bool alpha_first = false) {
    // Declaring the same two options in either order lets a test show that the identity depends on
    // sorted options, not on their place in the manifest.
    const std::string zeta = integer_option("cfg", "zeta", 3), alpha = choice_option("cfg", "alpha");
    r.add("settings", "1.0.0", modtest::feature("cfg") + (alpha_first ? alpha + zeta : zeta + alpha));
}

TEST_F(NetplayPlans, ProfileSettingsAreFixedIntoThePlanWithTheirIdentity) {
    // Static storage keeps the address given to the registry valid until TearDown resets it.
    static const PSXModNetplayProfile profile = settings_profile();
    std::string identity, error;
    EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(nullptr, identity, &error));
    EXPECT_EQ(error, "Title netplay settings offer is missing");
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);

    add_settings(root);
    modtest::init_runtime(root);
    ModResolution plan;
    ASSERT_TRUE(prepare_profile_settings(profile, nullptr, plan, identity, &error)) << error;
    EXPECT_EQ(identity, kIdentityDefaults);
    // This machine's value counts without an offer; the stored selection is not changed.
    ASSERT_TRUE(s().manager.set_feature_option("settings", "cfg", "zeta", "5", &error)) << error;
    // Copied after zeta was set to 5, so the comparison below isolates what
    // prepare_profile_settings itself does to the selection.
    const auto stored = s().manager.selections;
    ASSERT_TRUE(prepare_profile_settings(profile, nullptr, plan, identity, &error)) << error;
    EXPECT_EQ(identity, kIdentityZeta5);
    EXPECT_EQ(s().manager.selections, stored);
    // The plan gets its own selection: the package switch is off, the feature is explicitly on,
    // and each option is written out, including alpha, which was never set.
    const ModSelection &fixed = plan.selections.at("settings");
    EXPECT_EQ(fixed.version, "1.0.0");
    EXPECT_FALSE(fixed.enabled);
    EXPECT_EQ(fixed.features.at("cfg").enabled, std::optional<bool>(true));
    EXPECT_EQ(fixed.features.at("cfg").values, (std::map<std::string, std::string>{{"alpha", "a"}, {"zeta", "5"}}));

    // From an offer: defaults, then the offer's items; a token without options keeps the defaults.
    PsxLobbyMatchCaps caps = offer("x", 1, {{"settings", "1.0.0", "cfg=zeta~7+alpha~b"}});
    // The host's values replace this machine's zeta of 5, which shows that an offer is not mixed
    // with the local selection.
    ASSERT_TRUE(prepare_profile_settings(profile, &caps, plan, identity, &error)) << error;
    EXPECT_EQ(identity, kIdentityOffer);
    ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(&caps, identity, &error)) << error;
    EXPECT_EQ(identity, kIdentityOffer);
    // The token names no options, so zeta is the declared 3 and not the 5 stored on this machine.
    caps = offer("x", 1, {{"settings", "1.0.0", "cfg"}});
    ASSERT_TRUE(prepare_profile_settings(profile, &caps, plan, identity, &error)) << error;
    EXPECT_EQ(identity, kIdentityDefaults);

    // One offer that must be refused, with the exact message expected.
    struct Refusal {
        const char *name;
        PsxLobbyMatchCaps caps;
        std::string error;
    };
    const std::string package_only = "Title netplay profile accepts only its declared settings package";
    const std::string feature_only = "Title netplay profile accepts only its declared settings feature";
    const std::vector<Refusal> refusals = {
        {"two packages", offer("x", 2, {{"settings", "1.0.0", "cfg"}, {"other", "1.0.0", "f"}}), package_only},
        {"other version", offer("x", 1, {{"settings", "2.0.0", "cfg"}}), package_only},
        {"other package", offer("x", 1, {{"other", "1.0.0", "cfg"}}), package_only},
        {"two tokens", offer("x", 1, {{"settings", "1.0.0", "cfg,cfg"}}), feature_only},
        {"other feature", offer("x", 1, {{"settings", "1.0.0", "other=zeta~1"}}), feature_only},
        {"bad value", offer("x", 1, {{"settings", "1.0.0", "cfg=zeta~99"}}), "invalid feature option value"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        // Emptied for each row so that a message left by the previous one cannot satisfy the
        // comparison.
        error.clear();
        EXPECT_FALSE(prepare_profile_settings(profile, &r.caps, plan, identity, &error));
        EXPECT_EQ(error, r.error);
    }
    // The settings fingerprint needs exactly one offered package.
    caps = offer("x", 2, {{"settings", "1.0.0", "cfg"}});
    EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(&caps, identity, &error));
    EXPECT_EQ(error, "Title netplay settings offer is missing");
    // The refusal also empties the identity, so the value computed earlier cannot be mistaken for
    // this offer's.
    EXPECT_TRUE(identity.empty());

    // Reordering the options in the manifest keeps the identity.
    modtest::ModsRoot reordered;
    add_settings(reordered, true);
    // The new runtime has no stored zeta, so the defaults apply again and the identity must equal
    // the first one.
    modtest::init_runtime(reordered);
    ASSERT_TRUE(prepare_profile_settings(profile, nullptr, plan, identity, &error)) << error;
    EXPECT_EQ(identity, kIdentityDefaults);

    // A settings feature the package lacks.
    PSXModNetplayProfile missing = profile;
    missing.settings_feature = "nope";
    EXPECT_FALSE(prepare_profile_settings(missing, nullptr, plan, identity, &error));
    EXPECT_EQ(error, "Title netplay settings feature is not installed");
}

// --- Negotiated commit -------------------------------------------------------------------------

class NegotiatedCommit : public NetplayPlans {
  protected:
    void SetUp() override {
        NetplayPlans::SetUp();
        // Both versions of p share these tables, so choosing 1.0.0 or 2.0.0 does not change which
        // features and options an offer can name.
        const std::string p = modtest::on_feature("hud") + modtest::feature("music") + integer_option("hud", "scale", 1);
        root.add("p", "1.0.0", p);
        root.add("p", "2.0.0", p);
        root.add("q", "1.0.0", modtest::on_feature("x"));
        // These two have no feature table. They are switched as whole packages and answer to the
        // feature id "legacy".
        root.add("legacy", "1.0.0");
        root.add("old", "1.0.0");
        // A package whose resources a media preparer makes: left out of an uninstalled plan.
        root.add("prep", "1.0.0",
                 modtest::on_feature("f") + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\ndefault = "
                                            "\"r.bin\"\n",
                 {{"prepare", "\"test.prep\""}});
        root.add_file("prep", "1.0.0", "r.bin", "data");
        // Must come after the last file is written, since the runtime reads the root here.
        modtest::init_runtime(root);
    }
    // The portable fingerprint of the offer below, edited by hand on a copy.
    std::string expected_fingerprint() {
        // Working on a copy keeps the live selection unchanged, so the commit under test still has
        // to make these edits itself.
        ModPackageManager m = s().manager;
        std::string error;
        // The edits mirror the offer: p at 1.0.0 with music on and scale 4, and legacy on.
        // Everything the offer lacks, q, prep and old, is switched off.
        EXPECT_TRUE(m.select_version("p", "1.0.0", &error)) << error;
        EXPECT_TRUE(m.set_feature_enabled("p", "music", true, &error)) << error;
        EXPECT_TRUE(m.set_feature_option("p", "hud", "scale", "4", &error)) << error;
        EXPECT_TRUE(m.set_feature_enabled("q", "x", false, &error)) << error;
        EXPECT_TRUE(m.set_feature_enabled("prep", "f", false, &error)) << error;
        EXPECT_TRUE(m.set_enabled("legacy", true, &error)) << error;
        EXPECT_TRUE(m.set_enabled("old", false, &error)) << error;
        // Resolved without a disc hash, because a portable fingerprint must not depend on one disc
        // image.
        const ModResolution plan = m.resolve(kGameId, s().exe_sha256, "", false);
        EXPECT_TRUE(plan.ok);
        return plan.fingerprint;
    }
};

// Each refusal must leave four things alone: the stored selections, the effective ones, the
// session fingerprint and the absent offline backup.
TEST_F(NegotiatedCommit, RefusedOffersChangeNothing) {
    // A recognisable value, so that clearing the fingerprint would be noticed as well as replacing
    // it.
    mod_runtime_set_session_plan_fp("before");
    const auto selections = s().manager.selections;
    const auto effective = s().manager.effective_selections();
    struct Case {
        const char *name;
        PsxLobbyMatchCaps caps;
        std::string error;
    };
    // Twelve entries, as many as an offer has slots for. The row that uses them passes a count of
    // 13, and that count is what is refused.
    std::vector<Entry> thirteen(12, Entry{"p", "1.0.0", "hud"});
    // In the unknown feature row, q and the scale option of p are valid and come before zz, so the
    // checks below would expose a partly applied offer.
    const std::vector<Case> cases = {
        {"no fingerprint", offer("", 1, {{"p", "1.0.0", "hud"}}), "Netplay mod plan is missing its fingerprint."},
        {"unknown feature", offer("fp", 2, {{"q", "1.0.0", "x"}, {"p", "1.0.0", "hud=scale~2,zz"}}),
         "p: unknown netplay feature zz"},
        {"unknown version", offer("fp", 1, {{"p", "9.9.9", "hud"}}), "package version is not installed"},
        {"not installed", offer("fp", 1, {{"nope", "", "hud"}}), "nope is not installed"},
        {"bad option", offer("fp", 1, {{"p", "", "hud=scale~x"}}), "invalid feature option value"},
        {"thirteen", offer("fp", 13, thirteen), "netplay mod offer lists more than 12 packages"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        modtest::lobby_offer(&c.caps);
        std::string error;
        EXPECT_FALSE(mod_runtime_commit_for_netplay(discs.iso, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(s().manager.selections, selections);
        EXPECT_EQ(s().manager.effective_selections(), effective);
        EXPECT_EQ(mod_runtime_session_plan_fp(), "before");
        // No backup may exist after a refusal, since no session has begun that would need one
        // restored.
        EXPECT_FALSE(offline_manager_before_netplay().has_value());
    }
    // Another fingerprint than this machine's: the commit's own check refuses it.
    const PsxLobbyMatchCaps other = offer(std::string(64, 'a'), 1, {{"p", "1.0.0", "hud"}});
    // The fingerprint has the right length but another value, so the offer passes the earlier
    // checks and fails only once this machine's own plan is compared.
    modtest::lobby_offer(&other);
    std::string error;
    EXPECT_FALSE(mod_runtime_commit_for_netplay(discs.iso, &error));
    // Only the start of the message is compared; whatever follows it is left open.
    EXPECT_EQ(error.rfind("this machine resolves the session's mods differently from the host", 0), 0u) << error;
    EXPECT_EQ(s().manager.selections, selections);
    EXPECT_EQ(mod_runtime_session_plan_fp(), "before");
}

TEST_F(NegotiatedCommit, AVanillaOfferClearsTheSession) {
    std::string error;
    ASSERT_TRUE(s().manager.set_feature_enabled("prep", "f", false, &error)) << error;  // no preparer here
    // Installs an ordinary plan first, so that the later check for no plan shows the session
    // cleared it.
    ASSERT_TRUE(mod_runtime_commit(discs.iso, &error, false)) << error;
    ASSERT_TRUE(s().plan.ok);
    mod_runtime_set_session_plan_fp("before");
    // No packages and no fingerprint together mean a vanilla session. With one package listed, the
    // same empty fingerprint is an error.
    const PsxLobbyMatchCaps vanilla = offer("", 0, {});
    modtest::lobby_offer(&vanilla);
    // Old text put in on purpose: a successful commit must empty the error string.
    error = "stale";
    const auto [out, err] = output_of([&] { EXPECT_TRUE(mod_runtime_commit_for_netplay(discs.iso, &error)); });
    EXPECT_EQ(out, "quillmere: mods cleared for netplay (vanilla session)\n");
    EXPECT_EQ(error, "");
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
    EXPECT_FALSE(s().plan.ok);
    EXPECT_TRUE(mod_runtime_fingerprint().empty());
}

TEST_F(NegotiatedCommit, AnOfferIsAppliedAndTheSessionEndRestoresTheOfflineSelection) {
    std::string error;
    // This package is on offline and missing from the offer, so the session must switch it off and
    // the end must switch it on again.
    ASSERT_TRUE(s().manager.set_enabled("old", true, &error)) << error;  // on offline, not offered
    const auto selections = s().manager.selections;
    // Computed before the commit from the offline selection, because the host's offer has to carry
    // it already.
    const std::string fingerprint = expected_fingerprint();
    ASSERT_EQ(fingerprint.size(), 64u);
    // q and prep are pruned (the offer lacks them); an entry without a package id is skipped.
    const PsxLobbyMatchCaps caps =
        offer(fingerprint, 3, {{"p", "1.0.0", "hud=scale~4,music"}, {"", "9", "zz"}, {"legacy", "", ""}});
    modtest::lobby_offer(&caps);
    ASSERT_TRUE(mod_runtime_commit_for_netplay(discs.iso, &error)) << error;
    EXPECT_EQ(mod_runtime_session_plan_fp(), fingerprint);
    // The session's selection stays in memory. Writing it to state.toml would replace the player's
    // own choices on disk.
    EXPECT_FALSE(fs::exists(root.path() / "state.toml"));
    ModPackageManager &m = s().manager;
    EXPECT_EQ(m.selected_package("p")->version, "1.0.0");
    EXPECT_TRUE(m.feature_enabled("p", "music"));
    EXPECT_EQ(m.feature_option_value("p", "hud", "scale"), "4");
    EXPECT_FALSE(m.feature_enabled("q", "x"));
    EXPECT_FALSE(m.feature_enabled("prep", "f"));
    EXPECT_TRUE(m.feature_enabled("legacy", "legacy"));
    EXPECT_FALSE(m.feature_enabled("old", "legacy"));
    ASSERT_TRUE(s().plan.ok);
    ASSERT_TRUE(offline_manager_before_netplay().has_value());
    // The backup holds the selections from before the commit, with old still on, and not the ones
    // the offer produced.
    EXPECT_EQ(offline_manager_before_netplay()->selections, selections);

    // A second commit keeps the first backup.
    ASSERT_TRUE(mod_runtime_commit_for_netplay(discs.iso, &error)) << error;
    // Had the second commit taken a new backup, it would hold the session's selections and the end
    // would restore those instead.
    EXPECT_EQ(offline_manager_before_netplay()->selections, selections);

    // Ending restores the backup and drops it, clears the session fingerprint, leaves no installed
    // plan and works out a fresh offered plan.
    mod_runtime_end_netplay();
    EXPECT_EQ(s().manager.selections, selections);
    EXPECT_FALSE(offline_manager_before_netplay().has_value());
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
    EXPECT_FALSE(s().plan.ok);
    EXPECT_TRUE(s().offered_plan.ok);
    EXPECT_TRUE(s().offered_plan.resources.empty());  // prep's resource is left to its preparer
    // The full offline selection does resolve to one resource, that of prep, so its absence above
    // comes from how the offered plan is made.
    EXPECT_EQ(s().manager.resolve(kGameId, s().exe_sha256, s().disc_sha256, false).resources.size(), 1u);
    EXPECT_FALSE(fs::exists(root.path() / "state.toml"));

    // Ending again changes nothing.
    const std::string offered = s().offered_plan.fingerprint;
    // There is no backup left by now, so a second end must neither restore anything nor alter the
    // offered plan.
    mod_runtime_end_netplay();
    EXPECT_EQ(s().offered_plan.fingerprint, offered);
}

// --- Direct commit -----------------------------------------------------------------------------

TEST_F(NetplayPlans, DirectCommitNeedsAPortableFingerprint) {
    // The resource states the size and hash of the four bytes in r.bin, so its content is verified
    // and can be part of a portable fingerprint.
    root.add("a", "1.0.0",
             modtest::on_feature("f") + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\ndefault = "
                                        "\"r.bin\"\nsize = 4\nsha256 = \"" +
                 fingerprint_text("data") + "\"\n");
    root.add_file("a", "1.0.0", "r.bin", "data");
    modtest::init_runtime(root);
    mod_runtime_set_session_plan_fp("before");
    std::string error;
    ASSERT_TRUE(mod_runtime_commit_for_direct_netplay(discs.iso, &error)) << error;
    EXPECT_EQ(mod_runtime_session_plan_fp().size(), 64u);
    // The session takes the portable fingerprint, the one another machine could compute for the
    // same mods.
    EXPECT_EQ(mod_runtime_session_plan_fp(), mod_runtime_plan_fingerprint_portable());
    // A direct session has no host offer, yet it keeps the offline manager too, so the session end
    // can restore it.
    EXPECT_TRUE(offline_manager_before_netplay().has_value());
    EXPECT_FALSE(fs::exists(root.path() / "state.toml"));

    // A package bound to this exact disc image resolves nowhere else: no portable fingerprint.
    modtest::ModsRoot bound;
    std::string disc_sha;
    ASSERT_TRUE(sha256_file(discs.iso, disc_sha));
    // Passing a targets text replaces the default target, which adds the disc hash to the game id.
    bound.add("b", "1.0.0", modtest::on_feature("f"), {},
              "[[target]]\ngame_id = \"" + std::string(kGameId) + "\"\ndisc_sha256 = \"" + disc_sha + "\"\n");
    modtest::init_runtime(bound);
    mod_runtime_set_session_plan_fp("before");
    // Taken after init_runtime over the second root, so it describes the selection the refused
    // commit must leave as it was.
    const auto selections = s().manager.selections;
    EXPECT_FALSE(mod_runtime_commit_for_direct_netplay(discs.iso, &error));
    EXPECT_EQ(error, "LAN mods did not produce a verified content fingerprint.");
    EXPECT_EQ(mod_runtime_session_plan_fp(), "before");
    EXPECT_EQ(s().manager.selections, selections);
    EXPECT_FALSE(offline_manager_before_netplay().has_value());
    EXPECT_TRUE(s().plan.ok);  // the installed plan stays
    EXPECT_EQ(s().plan.packages.size(), 1u);
    EXPECT_EQ(s().plan.packages[0]->id, "b");  // and still points into the live catalog
}

// --- Own view ----------------------------------------------------------------------------------

TEST_F(NetplayPlans, OwnViewFeaturesNeedARoleOnEveryPluginAndNoSharedChanges) {
    ModResolution plan;
    // Fills a plan by hand, so no package or registered plugin is involved. The three flags are
    // the local_view, input and host_output roles.
    auto add_plugin = [&](std::string package, std::string feature, bool local, bool input, bool host) {
        ModResolution::Plugin p;
        p.id = "x";
        p.package_id = std::move(package);
        p.feature_id = std::move(feature);
        p.local_view = local;
        p.input = input;
        p.host_output = host;
        plan.plugins.push_back(p);
    };
    add_plugin("p", "view", true, false, false);
    add_plugin("p", "input", false, true, false);
    add_plugin("p", "host", false, false, true);
    add_plugin("p", "guarded", true, false, false);
    // One plugin of twice has a role and the other has none, which is enough to leave the whole
    // feature out.
    add_plugin("p", "twice", true, false, false);
    add_plugin("p", "twice", false, false, false);
    add_plugin("p", "none", false, false, false);
    add_plugin("d", "legacy", true, false, false);
    add_plugin("o", "over", true, false, false);
    ModResolution::Write w;
    // The write names only p/guarded, so the other features of p stay eligible.
    w.package_id = "p";
    w.feature_id = "guarded";
    plan.writes.push_back(w);
    ModResolution::Overlay o;
    o.package_id = "o";
    o.feature_id = "over";
    plan.overlays.push_back(o);
    ModResolution::DerivedDisc disc;
    // A derived disc carries a package id but no feature, and it rules out d/legacy although its
    // plugin has a role.
    disc.package_id = "d";
    plan.derived_discs.push_back(disc);
    // The answer is in sorted order, not in the order added, which was view, input, host.
    EXPECT_EQ(mod_runtime_netplay_view_features(plan), (std::vector<std::string>{"p/host", "p/input", "p/view"}));
    EXPECT_TRUE(mod_runtime_netplay_view_features(ModResolution{}).empty());
}

// Two counters, because both hooks sit on the same address and only the counts can tell which of
// them ran.
int g_kept_runs = 0, g_other_runs = 0;
void kept_hook(CPUState *, u32) { ++g_kept_runs; }
void other_hook(CPUState *, u32) { ++g_other_runs; }
void noop() {}

TEST_F(NetplayPlans, OwnViewKeepsOnlyViewFeaturesAndLeavesTheSelectionAlone) {
    // The address is shared on purpose: if the plain plugin stayed in the plan, calling this one
    // entry would run both hooks.
    ASSERT_TRUE(mod_register_function_entry_plugin("view.host", 0x80012340, kept_hook));
    ASSERT_TRUE(mod_register_function_entry_plugin("view.other", 0x80012340, other_hook));
    ASSERT_TRUE(mod_register_activation_plugin("view.input", noop));
    ASSERT_TRUE(mod_register_activation_plugin("view.guarded", noop));
    // Four features, one plugin each. The features host and input qualify; guarded has a role but
    // also patches the game, and plain has no role.
    root.add("v", "1.0.0",
             modtest::on_feature("host") + plugin("host", "view.host", "host_output") + modtest::on_feature("input") +
                 plugin("input", "view.input", "input") + modtest::on_feature("guarded") +
                 plugin("guarded", "view.guarded", "local_view") +
                 "[[patch]]\nfeature = \"guarded\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = "
                 "\"00000000\"\nreplace = \"01000000\"\n" +
                 modtest::on_feature("plain") + plugin("plain", "view.other"));
    root.state("format_version = 2\n[packages.v]\nenabled = false\n");
    modtest::init_runtime(root);
    // Read back from disk before the commit, to show below that the file is the same afterwards,
    // byte for byte.
    const std::string state_text = modtest::file_text(root.path() / "state.toml");
    const auto selections = s().manager.selections;

    std::string error = "stale";
    const auto [out, err] = output_of([&] { EXPECT_TRUE(mod_runtime_commit_netplay_view(discs.iso, &error)); });
    // The order matters: the session is first cleared to vanilla, then each kept feature is
    // announced on its own line.
    EXPECT_EQ(out,
              "quillmere: mods cleared for netplay (vanilla session)\n"
              "quillmere: netplay keeps v/host for this player's own view only\n"
              "quillmere: netplay keeps v/input for this player's own view only\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(error, "");
    EXPECT_EQ(modtest::file_text(root.path() / "state.toml"), state_text);
    EXPECT_EQ(s().manager.selections, selections);
    ASSERT_TRUE(s().plan.ok);
    // The patch of guarded would change the game's memory, so its absence is what keeps this
    // machine in step with the others.
    EXPECT_TRUE(s().plan.writes.empty());
    EXPECT_EQ(s().plan.plugins.size(), 2u);
    EXPECT_TRUE(mod_runtime_netplay_view_active());
    EXPECT_TRUE(mod_runtime_netplay_input_active());

    // The kept host_output hook runs (on a private copy); the plain plugin is not in the plan.
    mod_runtime_activate_plugins();
    CPUState cpu{};
    // Register 31 holds the return address on MIPS, so the hook is entered as if by a call from
    // the game's code.
    cpu.gpr[31] = 0x80010100;
    g_kept_runs = g_other_runs = 0;
    // The result is 0 even though the kept hook ran.
    EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80012340), 0);
    EXPECT_EQ(g_kept_runs, 1);
    EXPECT_EQ(g_other_runs, 0);

    // Offline again, the same selection holds every feature.
    ASSERT_TRUE(mod_runtime_commit(discs.iso, &error, true)) << error;
    EXPECT_FALSE(mod_runtime_netplay_view_active());
    EXPECT_FALSE(mod_runtime_netplay_input_active());
    // All four plugins are back, including guarded and plain, because the own-view commit never
    // edited the selection.
    EXPECT_EQ(s().plan.plugins.size(), 4u);
}

TEST_F(NetplayPlans, AnOwnViewPlanThatCannotBeInstalledLeavesAVanillaSession) {
    // Both plugins are registered, so a missing plugin cannot be the reason the plan fails; only
    // the constraint is left.
    ASSERT_TRUE(mod_register_activation_plugin("view.local", noop));
    ASSERT_TRUE(mod_register_activation_plugin("view.base", noop));
    // The kept feature requires one that is not kept: the own-view selection breaks the constraint.
    root.add("v", "1.0.0",
             modtest::on_feature("local") + plugin("local", "view.local", "local_view") + modtest::on_feature("base") +
                 plugin("base", "view.base") +
                 "[[constraint]]\nfeature = \"local\"\nkind = \"requires_feature\"\nrequires_feature = \"base\"\n");
    modtest::init_runtime(root);
    std::string error = "stale";
    // The commit still returns true: a failed own view costs the player those mods but not the
    // session, and the reason goes to stderr.
    const auto [out, err] = output_of([&] { EXPECT_TRUE(mod_runtime_commit_netplay_view(discs.iso, &error)); });
    EXPECT_EQ(err.rfind("quillmere: netplay own-view mods unavailable (", 0), 0u) << err;
    EXPECT_EQ(error, "");
    EXPECT_FALSE(s().plan.ok);
    EXPECT_FALSE(mod_runtime_netplay_view_active());
    // The flag must not survive the failed attempt, or the vanilla session would be treated as
    // having an own view.
    EXPECT_FALSE(s().own_view);

    // No feature to keep: a vanilla session without a word on stderr.
    modtest::ModsRoot none;
    // The plugin has no netplay role, so there is nothing to keep and no plan is attempted.
    none.add("w", "1.0.0", modtest::on_feature("f") + plugin("f", "view.base"));
    modtest::init_runtime(none);
    const auto [out2, err2] = output_of([&] { EXPECT_TRUE(mod_runtime_commit_netplay_view(discs.iso, &error)); });
    EXPECT_EQ(out2, "quillmere: mods cleared for netplay (vanilla session)\n");
    EXPECT_EQ(err2, "");
    EXPECT_FALSE(s().plan.ok);
}

// --- Title profile commit ----------------------------------------------------------------------

TEST_F(NetplayPlans, TitleProfileCommitHoldsOnlyTheProfilesPlugins) {
    // The fields are set on a static object because the registry is given its address. No settings
    // package is named, which the later checks on fingerprint and offers depend on.
    static PSXModNetplayProfile profile{};
    profile.name = "title.sim";
    profile.version = "1.0";
    profile.aspect_mask = 3;
    profile.renderer_plugin = "title.gl";
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    root.add("p", "1.0.0", modtest::on_feature("f"));
    modtest::init_runtime(root);

    std::string error;
    // Every netplay commit hands over to the profile.
    EXPECT_FALSE(mod_runtime_commit_netplay_view(discs.iso, &error));
    // Neither plugin is registered yet. The simulation plugin is required, so the commit fails and
    // leaves neither a plan nor an active profile.
    EXPECT_EQ(error, "Title netplay simulation plugin is not registered");
    EXPECT_FALSE(s().plan.ok);
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);

    ASSERT_TRUE(mod_register_vblank_plugin("title.sim", noop));
    // The renderer plugin is registered from the start, so its absence from the first plan is due
    // to the aspect and not to a missing registration.
    ASSERT_TRUE(mod_register_vblank_plugin("title.gl", noop));
    mod_runtime_set_session_plan_fp("before");
    auto [out, err] = output_of([&] { EXPECT_TRUE(mod_runtime_commit_for_direct_netplay(discs.iso, &error)); });
    EXPECT_EQ(out,
              "quillmere: mods cleared for netplay (vanilla session)\n"
              "quillmere: title netplay profile 1.0 (title.sim)\n");
    EXPECT_EQ(psx_mod_netplay_is_active(), 1);
    ASSERT_TRUE(s().plan.ok);
    // Without settings there is no content to hash, so the plan's fingerprint is simply the
    // profile version, and the session fingerprint is left empty.
    EXPECT_EQ(s().plan.fingerprint, "1.0");
    ASSERT_EQ(s().plan.plugins.size(), 1u);  // aspect 0: no renderer plugin
    EXPECT_EQ(s().plan.plugins[0].id, "title.sim");
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");

    // The aspect has to be set before the commit, which decides at that point whether the renderer
    // plugin joins the plan.
    ASSERT_EQ(psx_mod_netplay_set_aspect(1), 1);
    ASSERT_TRUE(mod_runtime_commit_for_netplay(discs.iso, &error)) << error;
    ASSERT_EQ(s().plan.plugins.size(), 2u);
    EXPECT_EQ(s().plan.plugins[1].id, "title.gl");
    // With no settings package the profile's plugins belong to no package; the settings test below
    // expects "settings" instead.
    EXPECT_TRUE(s().plan.plugins[1].package_id.empty());

    // Without settings the profile takes no package offer.
    const PsxLobbyMatchCaps caps = offer("fp", 1, {{"p", "1.0.0", "f"}});
    modtest::lobby_offer(&caps);
    EXPECT_FALSE(mod_runtime_commit_for_netplay(discs.iso, &error));
    EXPECT_EQ(error, "Title netplay profile does not accept package mod plans");
    // The profile was active from the commit before, so the refusal also has to switch it off.
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);

    // The end of a session clears an active profile.
    modtest::lobby_offer(nullptr);
    // Commits again without the offer, so that there is an active profile for the session end to
    // clear.
    ASSERT_TRUE(mod_runtime_commit_netplay(discs.iso, &error)) << error;
    mod_runtime_end_netplay();
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
    EXPECT_FALSE(s().plan.ok);
}

TEST_F(NetplayPlans, TitleProfileSettingsGiveTheContentIdentity) {
    static PSXModNetplayProfile profile = settings_profile();
    // Here the renderer plugin depends on an option and not on the aspect: it joins only when
    // alpha equals "b".
    profile.renderer_plugin = "title.gl";
    profile.renderer_option = "alpha";
    profile.renderer_value = "b";
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    ASSERT_TRUE(mod_register_vblank_plugin("title.sim", noop));
    ASSERT_TRUE(mod_register_vblank_plugin("title.gl", noop));
    add_settings(root);
    modtest::init_runtime(root);

    std::string error;
    ASSERT_TRUE(mod_runtime_commit_netplay(discs.iso, &error)) << error;
    // Room for 64 hex digits and the terminating zero.
    char content[65];
    ASSERT_EQ(psx_mod_netplay_content_identity("", content), 1);
    // With settings the plan is identified by the content identity, so two machines with different
    // option values get different fingerprints although both run profile 1.0.
    EXPECT_EQ(s().plan.fingerprint, content);
    EXPECT_NE(s().plan.fingerprint, "1.0");
    ASSERT_EQ(s().plan.plugins.size(), 1u);  // alpha is "a": the renderer plugin stays out
    // The plugins are tied to the settings package and feature, so that option lookups through the
    // plan find the fixed values.
    EXPECT_EQ(s().plan.plugins[0].package_id, "settings");
    EXPECT_EQ(s().plan.plugins[0].feature_id, "cfg");
    EXPECT_EQ(s().manager.feature_option_value(s().plan, "settings", "cfg", "zeta"), "3");

    // The host's settings: its fingerprint must be the identity this machine computes for them.
    PsxLobbyMatchCaps caps = offer(std::string(64, '0'), 1, {{"settings", "1.0.0", "cfg=zeta~7+alpha~b"}});
    modtest::lobby_offer(&caps);
    // The offered settings are valid; only the stated fingerprint differs from the identity
    // computed for them, and that alone must stop the commit.
    EXPECT_FALSE(mod_runtime_commit_netplay(discs.iso, &error));
    EXPECT_EQ(error, "Title netplay settings fingerprint does not match the host offer");
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
    EXPECT_FALSE(s().plan.ok);
    // The same package and options as before, now with the identity of alpha=b and zeta=7, so this
    // commit succeeds.
    caps = offer(kIdentityOffer, 1, {{"settings", "1.0.0", "cfg=zeta~7+alpha~b"}});
    modtest::lobby_offer(&caps);
    ASSERT_TRUE(mod_runtime_commit_for_netplay(discs.iso, &error)) << error;
    EXPECT_EQ(psx_mod_netplay_is_active(), 1);
    // Asked through the plan, the option gives the host's 7; asked without it, as in the last
    // check, it gives this machine's own value.
    EXPECT_EQ(s().manager.feature_option_value(s().plan, "settings", "cfg", "zeta"), "7");
    ASSERT_EQ(s().plan.plugins.size(), 2u);  // alpha "b" selects the renderer plugin
    EXPECT_EQ(s().plan.plugins[1].id, "title.gl");
    EXPECT_EQ(s().manager.feature_option_value("settings", "cfg", "zeta"), "3");  // the selection is untouched
}

}  // namespace
