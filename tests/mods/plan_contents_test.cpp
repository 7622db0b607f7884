// What a plan holds besides writes: disc overlays re-read and re-hashed at resolution, plugins
// admitted only when registered and in their order, resources with their paths and verified
// media, and the one-derived-disc rule.
#include <gtest/gtest.h>

#include "mods/package/value_rules.h"
#include "mods/registry/mod_plugin_registry.h"
#include "mods_root_fixture.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;
using modtest::kGameId;

namespace {

// Both values repeat one hex digit 64 times, which gives them the length of a SHA-256 in hex.
// kDisc goes into kDiscTarget as well as into resolve, so a package that carries that target
// matches the disc being resolved.
const std::string kExe(64, 'e');
const std::string kDisc(64, 'd');

std::string on_feature(const std::string &id) {
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\ndefault_enabled = true\n";
}

// Each payload at an offset of its own, so that overlays never collide.
std::string overlay(const std::string &file, const std::string &contents, const std::string &extra = "") {
    // The counter lives as long as the process and is not reset between tests: the first call
    // gives 4096, the next 8192. Which call in one concatenation runs first is not fixed by the
    // language, so a test can count on multiples of 4096 but not on exact offsets.
    static int next = 0;
    // The hash is taken from the contents argument, not from a file, so a test has to add a file
    // with the same bytes for the overlay to pass. The extra text comes last and so adds its keys
    // to this same table.
    return "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = " + std::to_string(4096 * ++next) +
           "\nfile = \"" + file +
           "\"\nsha256 = \"" + fingerprint_text(contents) + "\"\n" + extra;
}

std::string plugin(const std::string &id, int order) {
    return "[[plugin]]\nfeature = \"f\"\nid = \"" + id + "\"\norder = " + std::to_string(order) + "\n";
}

// The text in more is pasted into the table as it stands, so each line in it needs its own
// newline. The feature is a parameter here, unlike in overlay and plugin, because one test puts a
// resource under a disabled feature.
std::string resource(const std::string &feature, const std::string &id, const std::string &more) {
    return "[[resource]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id + "\"\n" + more;
}

// Disc overlays are bound to one exact disc image.
const std::string kDiscTarget = "[[target]]\ngame_id = \"" + std::string(kGameId) + "\"\ndisc_sha256 = \"" + kDisc + "\"\n";

void noop() {}

// The last argument is the switch that leaves out the resources of prepared packages. It is off
// here, and the test of that switch calls m.resolve directly.
ModResolution resolve(const ModPackageManager &m) { return m.resolve(kGameId, kExe, kDisc, false); }

class PlanContents : public ::testing::Test {
  protected:
    // Registered plugins are kept outside the fixture and would still be there for the next test.
    // The root is a member, so every test starts with a new one.
    void TearDown() override { mod_clear_plugins_for_tests(); }
    modtest::ModsRoot root;
};

TEST_F(PlanContents, OverlayPayloadIsReadAgainAndChecked) {
    root.add("a", "1.0.0", on_feature("f") + overlay("one.bin", "ABCD") + overlay("two.bin", "WXYZ"), {}, kDiscTarget);
    root.add_file("a", "1.0.0", "one.bin", "ABCD");
    root.add_file("a", "1.0.0", "two.bin", "WXYZ");
    const ModPackageManager m = root.manager();

    const ModResolution good = resolve(m);
    // The message is built only when the assertion fails, and a failed plan need not have an error
    // line, so errors[0] is read only after the check for empty.
    ASSERT_TRUE(good.ok) << (good.errors.empty() ? "" : good.errors[0]);
    ASSERT_EQ(good.overlays.size(), 2u);
    // Neither overlay gives an order, and the plan keeps them as declared: one.bin at index 0,
    // two.bin at index 1.
    EXPECT_EQ(good.overlays[0].payload, (std::vector<std::uint8_t>{'A', 'B', 'C', 'D'}));
    EXPECT_EQ(good.overlays[0].target, ModPatchTarget::disc_user);
    EXPECT_EQ(good.overlays[1].sha256, fingerprint_text("WXYZ"));
    EXPECT_EQ(good.overlays[0].offset % 4096, 0u);

    // Edited with the same length, and deleted, after installation.
    root.add_file("a", "1.0.0", "one.bin", "ABCE");
    // Built by hand from the layout bundled/id/version/file, because the path is needed both for
    // the removal and for the exact error text below.
    const fs::path two = root.path() / "bundled" / "a" / "1.0.0" / "two.bin";
    fs::remove(two);
    // The same manager is used again without a reload, so the changes can be noticed only if
    // resolve goes back to the files. ABCE is as long as ABCD, so a size check would miss the edit
    // and the hash has to catch it.
    const ModResolution bad = resolve(m);
    EXPECT_FALSE(bad.ok);
    // The first bad payload does not end the check: both lines arrive from one call, in overlay
    // order.
    EXPECT_EQ(bad.errors, (std::vector<std::string>{"a/f: overlay payload changed after installation",
                                                    "a/f: cannot open " + two.string()}));
    EXPECT_TRUE(bad.overlays.empty());
}

TEST_F(PlanContents, OverlayWhenFeatureAndOrder) {
    // No package called gone is added. Its feature counts as not enabled, so the condition with
    // enabled = false holds and the one with enabled = true does not.
    const std::string absent = "when_feature = { package = \"gone\", feature = \"x\", enabled = false }\n";
    const std::string needs_absent = "when_feature = { package = \"gone\", feature = \"x\", enabled = true }\n";
    // Declared as late (7), skip, early (-3). Sorting by order has to turn the remaining two
    // round, and it has to accept a negative number.
    root.add("a", "1.0.0",
             on_feature("f") + overlay("late.bin", "late", "order = 7\n") + overlay("skip.bin", "skip", needs_absent) +
                 overlay("early.bin", "early", absent + "order = -3\n"),
             {}, kDiscTarget);
    root.add_file("a", "1.0.0", "late.bin", "late");
    // The file is present with the right bytes, so its overlay can be missing from the plan only
    // because of the condition.
    root.add_file("a", "1.0.0", "skip.bin", "skip");
    root.add_file("a", "1.0.0", "early.bin", "early");
    const ModResolution plan = resolve(root.manager());
    ASSERT_TRUE(plan.ok);
    ASSERT_EQ(plan.overlays.size(), 2u);
    EXPECT_EQ(plan.overlays[0].sha256, fingerprint_text("early"));
    EXPECT_EQ(plan.overlays[1].sha256, fingerprint_text("late"));
}

TEST_F(PlanContents, PluginsInOrderOnlyWhenRegistered) {
    ASSERT_TRUE(mod_register_activation_plugin("p.five", noop));
    ASSERT_TRUE(mod_register_activation_plugin("p.minus", noop));
    // The third plugin is written out by hand because it needs a netplay key and leaves out order,
    // which the helper always writes.
    root.add("a", "1.0.0",
             on_feature("f") + plugin("p.five", 5) + plugin("p.minus", -2) +
                 "[[plugin]]\nfeature = \"f\"\nid = \"p.net\"\nnetplay = \"input\"\n");
    ModPackageManager m = root.manager();
    EXPECT_EQ(resolve(m).errors, std::vector<std::string>{"a/f: trusted plugin is unavailable: p.net"});

    // Registered after the manager was built and after a failed resolve, yet the next resolve
    // finds it. The id may come from the vblank registration as well as from the activation one.
    ASSERT_TRUE(mod_register_vblank_plugin("p.net", noop));
    const ModResolution plan = resolve(m);
    ASSERT_TRUE(plan.ok);
    ASSERT_EQ(plan.plugins.size(), 3u);
    // The orders are -2, none and 5. The plugin without an order lands between the other two, as
    // it would with 0.
    EXPECT_EQ(plan.plugins[0].id, "p.minus");
    EXPECT_EQ(plan.plugins[1].id, "p.net");
    EXPECT_TRUE(plan.plugins[1].input);
    EXPECT_FALSE(plan.plugins[1].local_view);
    EXPECT_EQ(plan.plugins[2].id, "p.five");
    EXPECT_EQ(plan.plugins[2].package_id, "a");
    EXPECT_EQ(plan.plugins[2].feature_id, "f");
}

TEST_F(PlanContents, ResourcesPathsAndRequiredOnes) {
    root.add("a", "1.0.0",
             on_feature("f") + "[[feature]]\nid = \"off\"\nname = \"off\"\n" +
                 resource("f", "r", "required = true\n") + resource("off", "q", "required = true\n") +
                 resource("f", "opt", ""));
    ModPackageManager m = root.manager();
    // The feature off is not enabled by default, so its required resource q is not reported, and
    // opt is not reported because it is not required.
    EXPECT_EQ(resolve(m).errors, std::vector<std::string>{"a/f: required resource not selected: r"});

    m.selections["a"].features["f"].resources["r"] = "/some/where.bin";
    const ModResolution plan = resolve(m);
    ASSERT_TRUE(plan.ok);
    // Only r is in the plan: opt has no selected path and is dropped without an error. The test
    // never creates the file at r's path, and since r declares no hash, the path is passed on with
    // no media loaded.
    ASSERT_EQ(plan.resources.size(), 1u);
    EXPECT_EQ(plan.resources[0].id, "r");
    EXPECT_EQ(plan.resources[0].path, fs::path("/some/where.bin"));
    EXPECT_EQ(plan.resources[0].format, "file");
    EXPECT_EQ(plan.resources[0].media, nullptr);
}

TEST_F(PlanContents, VerifiedMediaAreSharedAndFailuresNamed) {
    const std::string bytes = "donor bytes";
    root.add("a", "1.0.0",
             on_feature("f") + resource("f", "r", "size = 11\nsha256 = \"" + fingerprint_text(bytes) + "\"\n"));
    root.add_file("a", "1.0.0", "media/donor.bin", bytes);
    ModPackageManager m = root.manager();
    m.selections["a"].features["f"].resources["r"] = (root.path() / "bundled/a/1.0.0/media/donor.bin").string();

    const ModResolution plan = resolve(m);
    ASSERT_TRUE(plan.ok) << (plan.errors.empty() ? "" : plan.errors[0]);
    ASSERT_EQ(plan.resources.size(), 1u);
    ASSERT_NE(plan.resources[0].media, nullptr);
    EXPECT_EQ(std::string(plan.resources[0].media->begin(), plan.resources[0].media->end()), bytes);
    const ModResolution copy = plan;
    // The copy points at the same bytes. A count of 2 means that only plan and copy hold them, so
    // the manager keeps no reference of its own.
    EXPECT_EQ(copy.resources[0].media.get(), plan.resources[0].media.get());
    EXPECT_EQ(plan.resources[0].media.use_count(), 2);

    // The new text is 11 bytes long like the old one, so the declared size still fits and the
    // failure must come from the hash.
    root.add_file("a", "1.0.0", "media/donor.bin", "donor bytez");
    const ModResolution bad = resolve(m);
    EXPECT_EQ(bad.errors, std::vector<std::string>{"a/f: r: donor SHA-256 does not match"});
    EXPECT_TRUE(bad.resources.empty());
}

TEST_F(PlanContents, SkipPreparedLeavesOutEveryResourceOfAPreparedPackage) {
    root.add("a", "1.0.0", on_feature("f") + resource("f", "r", "required = true\n"), {{"prepare", "\"maker\""}});
    const ModPackageManager m = root.manager();
    // The required resource has no selected path, so the same manager fails with the switch off
    // and succeeds with it on.
    EXPECT_FALSE(m.resolve(kGameId, kExe, kDisc, false).ok);
    const ModResolution plan = m.resolve(kGameId, kExe, kDisc, true);
    EXPECT_TRUE(plan.ok) << (plan.errors.empty() ? "" : plan.errors[0]);
    EXPECT_TRUE(plan.resources.empty());
}

TEST_F(PlanContents, OneDerivedDiscProviderAtMost) {
    // The space after \xd6 ends the hex escape, which would otherwise take in any hex digits that
    // follow.
    const std::string patch = "VCD\xd6 patch bytes";
    // These packages have no feature table, so they are switched on as whole packages through the
    // state text below.
    auto legacy = [&](const std::string &id, const std::string &when) {
        root.add(id, "1.0.0",
                 "[[option]]\nid = \"lang\"\nlabel = \"Language\"\ntype = \"choice\"\ndefault = \"en\"\n"
                 "choice = [{ value = \"en\", label = \"English\" }, { value = \"fr\", label = \"French\" }]\n"
                 "[[derived_disc]]\nkind = \"vcdiff\"\npatch = \"disc.vcdiff\"\npatch_sha256 = \"" +
                     fingerprint_text(patch) + "\"\noutput_size = 1000\noutput_sha256 = \"" + std::string(64, '5') +
                     "\"\n" + when);
        root.add_file(id, "1.0.0", "disc.vcdiff", patch);
    };
    legacy("a", "");
    legacy("b", "");
    // Package c is enabled, but its lang option stays at the default en, so its condition fails
    // and it is not counted. That is why the error names a and b alone.
    legacy("c", "when = { lang = \"fr\" }\n");
    root.state(
        "format_version = 2\n[[package]]\nid = \"a\"\nenabled = true\n[[package]]\nid = \"b\"\nenabled = true\n"
        "[[package]]\nid = \"c\"\nenabled = true\n");
    ModPackageManager m = root.manager();
    const ModResolution two = resolve(m);
    EXPECT_EQ(two.errors, std::vector<std::string>{"more than one derived-disc provider is active: a, b"});

    m.selections["b"].enabled = false;
    const ModResolution one = resolve(m);
    ASSERT_TRUE(one.ok) << (one.errors.empty() ? "" : one.errors[0]);
    ASSERT_EQ(one.derived_discs.size(), 1u);
    EXPECT_EQ(one.derived_discs[0].package_id, "a");
    EXPECT_EQ(one.derived_discs[0].output_size, 1000u);
    EXPECT_EQ(one.derived_discs[0].patch, root.path() / "bundled/a/1.0.0/disc.vcdiff");
}

}  // namespace
