// The plan identity text and fingerprint: byte for byte against a checked-in text, hashed by
// an independent SHA-256 (Python's hashlib: python3 -c 'import hashlib,sys;
// print(hashlib.sha256(open(sys.argv[1],"rb").read()).hexdigest())' <file>), and what does
// and does not change the fingerprint of a resolved plan.
#include "mods/resolution/plan_identity.h"

#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "mods_root_fixture.h"

using namespace QuillmereV4;

namespace {

// The disc hash becomes part of the identity text, so changing this constant invalidates the
// golden file and both hashes below.
const std::string kDisc(64, 'd');
const std::string kExe(64, 'e');

// The hash of the golden text file. A deliberate change to the text format means renewing the file
// and this value together.
const char *kGoldenSha256 = "5b4aca92c372f78f4746cd12b178e71c8e42570822592a1a889b9291dfb08fd4";
// "source_disc=" + kDisc + "\n"
const char *kEmptyPlanSha256 = "777613cd12b872b1f64b805a86ce7fba3e2ad06052cf8acd4a762b054b391d69";

// Used for the hand-built plan and again for a resolved root. The feature hud is on by default and
// speed is off; rate belongs to speed and defaults to 10, which the fingerprint test relies on.
const std::string kAlphaTables =
    modtest::feature("hud", "", true) + modtest::feature("speed") +
    "[[option]]\nfeature = \"hud\"\nid = \"scale\"\nlabel = \"Scale\"\ntype = \"integer\"\nmin = 1\nmax = 8\n"
    "default = 2\n"
    "[[option]]\nfeature = \"speed\"\nid = \"rate\"\nlabel = \"Rate\"\ntype = \"integer\"\nmin = 0\nmax = 99\n"
    "default = 10\n"
    "[[option]]\nfeature = \"hud\"\nid = \"style\"\nlabel = \"Style\"\ntype = \"choice\"\ndefault = \"plain\"\n"
    "choice = [{ value = \"plain\", label = \"Plain\" }, { value = \"fancy\", label = \"Fancy\" }]\n";

// A good plan's contents of every kind, over two packages, built by hand.
struct GoldenPlan {
    // The plan stores the addresses of these two members, so they must live as long as the plan. A
    // copied GoldenPlan would still point into the one it was copied from.
    ModPackage alpha = modtest::package("alpha", "1.2.0", kAlphaTables);
    ModPackage legacy = modtest::package("legacy-pack", "0.9.0");
    std::map<std::string, ModSelection> selections;
    ModResolution plan;

    GoldenPlan() {
        selections["alpha"].features["hud"].values["scale"] = "3";
        // A disabled feature that still has a stored value, so the golden text covers that
        // combination.
        selections["alpha"].features["speed"] = {false, {{"rate", "20"}}, {}};
        selections["legacy-pack"].enabled = true;
        plan.packages = {&alpha, &legacy};
        // The two writes show both forms: the first gives one replacement run, the second leaves
        // that empty and lists separate pieces, numbered 0 and 3, against four expected bytes.
        plan.writes = {{ModPatchTarget::main_exe, 0x80010000, {0, 0}, {0x12, 0x34}, {}, "alpha", "hud"},
                       {ModPatchTarget::disc_user,
                        0x1000,
                        {0x00, 0x11, 0x22, 0x33},
                        {},
                        {{0, {0xAA}}, {3, {0xBB}}},
                        "alpha",
                        "hud"}};
        plan.overlays = {
            {ModPatchTarget::disc_raw, 0x930, {1, 2, 3}, std::string(64, '1'), std::string(64, '2'), "alpha", "hud"},
            {ModPatchTarget::disc_user, 0, {4}, std::string(64, '6'), "", "alpha", "speed"}};
        plan.derived_discs = {{"vcdiff", "/mods/bundled/legacy-pack/0.9.0/disc.vcdiff", std::string(64, '3'), 737280,
                               std::string(64, '4'), "legacy-pack"}};
        plan.plugins = {{"psx.cd-speed", "alpha", "hud", true, false, true}};
        // The buffer does not hash to the value beside it, and finish_plan still succeeds: it
        // takes the recorded hash and does not check the media again. The second resource has
        // neither hash nor media, and its non-ASCII path pins how such paths are written.
        plan.resources = {{"alpha", "hud", "disc", "/media/donor.bin", "psx-disc", std::string(64, '5'),
                           std::make_shared<const std::vector<std::uint8_t>>(16, 0)},
                          {"alpha", "speed", "folder", fs_path(u8"/mods/shared/ünïcode dir"), "folder", "", nullptr}};
    }

    // A path built from char8_t text is read as UTF-8 on every platform, while a plain char string
    // would depend on the local encoding.
    static std::filesystem::path fs_path(const char8_t *text) { return std::filesystem::path(text); }
};

TEST(PlanIdentity, MatchesTheGoldenTextAndHash) {
    GoldenPlan g;
    const std::string golden = modtest::file_text(modtest::data_dir() / "plan_identity" / "identity.txt");
    ASSERT_FALSE(golden.empty());
    // The text is compared before the hash because a mismatch here shows what differs, while a
    // wrong hash shows only that something does.
    EXPECT_EQ(plan_identity_text(g.plan, kDisc, g.selections), golden);

    // This call sets ok and the fingerprint and stores the selections in the plan, which held none
    // until now.
    finish_plan(g.plan, kDisc, g.selections);
    EXPECT_TRUE(g.plan.ok);
    EXPECT_EQ(g.plan.fingerprint, kGoldenSha256);
    EXPECT_EQ(g.plan.selections, g.selections);
}

// Left out of the text: where the derived disc's patch lies and the plugins' netplay roles.
TEST(PlanIdentity, PatchPathAndNetplayRolesDoNotCount) {
    GoldenPlan g;
    g.plan.derived_discs[0].patch = "/elsewhere/other.vcdiff";
    g.plan.plugins[0].local_view = false;
    g.plan.plugins[0].input = true;
    g.plan.plugins[0].host_output = false;
    finish_plan(g.plan, kDisc, g.selections);
    // Comparing with the golden hash itself shows that these fields leave no trace in the text.
    EXPECT_EQ(g.plan.fingerprint, kGoldenSha256);
}

TEST(PlanIdentity, AnErrorLeavesNoFingerprint) {
    GoldenPlan g;
    // One error line is enough: finish_plan then empties a plan that was otherwise complete.
    g.plan.errors.push_back("alpha/hud: something");
    finish_plan(g.plan, kDisc, g.selections);
    EXPECT_FALSE(g.plan.ok);
    EXPECT_TRUE(g.plan.fingerprint.empty());
    EXPECT_TRUE(g.plan.packages.empty() && g.plan.writes.empty() && g.plan.overlays.empty() &&
                g.plan.derived_discs.empty() && g.plan.plugins.empty() && g.plan.resources.empty() &&
                g.plan.selections.empty());
}

TEST(PlanIdentity, ResolvedFingerprints) {
    modtest::ModsRoot root;
    const ModResolution empty = root.manager().resolve(modtest::kGameId, kExe, kDisc, false);
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.fingerprint, kEmptyPlanSha256);

    root.add("alpha", "1.2.0",
             kAlphaTables +
                 "[[patch]]\nfeature = \"hud\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
                 "expected = \"00\"\nreplace = \"01\"\n");
    // Each call replaces the state and builds a new manager, so that the state is read afresh. The
    // check of ok matters because failed plans have empty fingerprints, and two of those would
    // compare equal.
    const auto fingerprint = [&](const std::string &state) {
        root.state("format_version = 2\n" + state);
        const ModResolution plan = root.manager().resolve(modtest::kGameId, kExe, kDisc, false);
        EXPECT_TRUE(plan.ok);
        return plan.fingerprint;
    };
    // The stored enabled = false repeats the default of speed, so this text and the next differ
    // from the default state at most in rate.
    const std::string rate_10 =
        "[[feature]]\npackage_id = \"alpha\"\nid = \"speed\"\nenabled = false\n[feature.values]\nrate = \"10\"\n";
    const std::string rate_11 =
        "[[feature]]\npackage_id = \"alpha\"\nid = \"speed\"\nenabled = false\n[feature.values]\nrate = \"11\"\n";
    const std::string base = fingerprint("");
    EXPECT_NE(base, kEmptyPlanSha256);
    EXPECT_EQ(fingerprint(""), base);
    EXPECT_EQ(fingerprint(rate_10), base);  // the stored value equals the default
    EXPECT_NE(fingerprint(rate_11), base);  // an option of a disabled feature still counts
}

}  // namespace
