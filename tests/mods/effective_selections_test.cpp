// Effective selections (cross-package requirements applied to a fixed point) and the queries
// on the stored selections: versions, feature states, option values and resource paths.
#include <gtest/gtest.h>

#include <fstream>

#include "catalog_fixture.h"
#include "mods/selection/selection_rules.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;
using modtest::add;
using modtest::feature;
using modtest::package;

namespace {

// Builds the text of one [[requirement]] table: feature owner, in the package whose manifest holds
// the text, needs feature required of package_id. Callers append the result to feature() text, so
// one manifest can carry several. The values are pasted between quotes unescaped and so must hold
// no quote or backslash. Tests where the version plays no part leave it at "*".
std::string requirement(const std::string &owner, const std::string &package_id, const std::string &required,
                        const std::string &version = "*") {
    return "[[requirement]]\nfeature = \"" + owner + "\"\npackage = \"" + package_id + "\"\nrequires_feature = \"" +
           required + "\"\nversion = \"" + version + "\"\n";
}

// c/x (enabled by the player) requires b/y, which requires a/z; neither y nor z is on.
void add_chain(ModPackageManager &m) {
    // The chain runs against the id order on purpose. A pass that visits a, b, c meets b while y
    // is still off, and only then lets c/x switch y on; z has to wait for the next pass, and one
    // more pass finds nothing left to change.
    add(m, package("a", "1.0.0", feature("z")));
    add(m, package("b", "1.0.0", feature("y") + requirement("y", "a", "z")));
    add(m, package("c", "1.0.0", feature("x") + requirement("x", "b", "y")));
    // operator[] creates the stored entry for c. Packages a and b get none here, which the first
    // test relies on when it counts the entries for a.
    m.selections["c"].features["x"].enabled = true;
}

// Follows the chain through one resolver call, then checks that the stored selections and the
// queries on them did not move with the result.
TEST(EffectiveSelections, RequirementsApplyToAFixedPoint) {
    ModPackageManager m;
    add_chain(m);
    // enabled is an optional, so false here is an explicit choice and not the same as an unset
    // value.
    m.selections["b"].features["y"].enabled = false;  // the player's "off" is overridden
    std::vector<ModResolution::ImplicitFeature> implicit;
    std::vector<ModResolution::Diagnostic> diagnostics;
    std::vector<std::string> messages;
    const auto effective = m.effective_selections(&implicit, &diagnostics, &messages);
    // The list holds features in the order they were switched on, each with the feature that asked
    // for it: first b/y because of c/x, then a/z because of b/y. c/x is absent since the player
    // enabled it. The size is asserted first because the next lines index the list.
    ASSERT_EQ(implicit.size(), 2u);
    EXPECT_EQ((std::vector<std::string>{implicit[0].package_id, implicit[0].feature_id, implicit[0].required_by_package_id,
                                        implicit[0].required_by_feature_id}),
              (std::vector<std::string>{"b", "y", "c", "x"}));
    EXPECT_EQ((std::vector<std::string>{implicit[1].package_id, implicit[1].feature_id, implicit[1].required_by_package_id,
                                        implicit[1].required_by_feature_id}),
              (std::vector<std::string>{"a", "z", "b", "y"}));
    EXPECT_TRUE(diagnostics.empty());
    EXPECT_TRUE(messages.empty());
    // at() throws when a key is missing, so these lines also prove that the result holds entries
    // for a and its feature z, though nothing was stored for a.
    EXPECT_EQ(effective.at("a").features.at("z").enabled, std::optional<bool>(true));
    EXPECT_EQ(effective.at("b").features.at("y").enabled, std::optional<bool>(true));
    EXPECT_EQ(effective.at("a").version, "");  // a created entry selects the newest version

    // The stored selections are untouched; the queries read them, not the effective ones.
    EXPECT_EQ(m.selections.count("a"), 0u);
    // The stored value for b/y is still the player's false, while the implicit query answers true
    // for the same feature. c/x gives the opposite pair, so the two queries together tell a chosen
    // feature from a required one.
    EXPECT_FALSE(m.feature_enabled("b", "y"));
    EXPECT_TRUE(m.feature_implicitly_enabled("b", "y"));
    EXPECT_TRUE(m.feature_enabled("c", "x"));
    EXPECT_FALSE(m.feature_implicitly_enabled("c", "x"));

    // Lists are appended to, never cleared; null lists are skipped.
    m.effective_selections(&implicit);
    // Two entries from the first call plus the same two again.
    EXPECT_EQ(implicit.size(), 4u);
    // Calling without lists gives an equal result, so the lists are extra output and do not
    // influence the selections.
    EXPECT_EQ(m.effective_selections(), effective);
}

// Five requirements fail, each for its own reason, while the chain keeps the passes going. A
// message produced on every pass would show up several times and break the comparison with the
// expected list.
TEST(EffectiveSelections, EachUnsatisfiableRequirementIsReportedOnce) {
    ModPackageManager m;
    add_chain(m);  // makes three passes run
    add(m, package("base-lib", "1.4.0", feature("core")));
    // The third argument of feature() makes minimap enabled by default, so its requirement is
    // active without a stored selection. base-lib does have core; only the version fails, 1.4.0
    // against >=2.0.0.
    add(m, package("hud-pack", "1.0.0", feature("minimap", "", true) + requirement("minimap", "base-lib", "core", ">=2.0.0")));
    add(m, package("old", "1.0.0"));
    // One feature carries four failing requirements: old has no features of its own, ghost is
    // never added, a has z but not nope, and pinned has p but is held at a version that is not
    // there.
    add(m, package("needs", "1.0.0",
                   feature("f", "", true) + requirement("f", "old", "legacy") + requirement("f", "ghost", "g") +
                       requirement("f", "a", "nope") + requirement("f", "pinned", "p")));
    add(m, package("pinned", "1.0.0", feature("p")));
    // Only 1.0.0 of pinned is added, so this choice matches no installed version. The message must
    // differ from the one for ghost, because the catalog does know the package.
    m.selections["pinned"].version = "9.9.9";
    std::vector<ModResolution::Diagnostic> diagnostics;
    std::vector<std::string> messages;
    // A null first list is accepted while the other two are filled.
    m.effective_selections(nullptr, &diagnostics, &messages);
    // The comparison fixes count, order and exact wording. hud-pack comes before needs, and the
    // messages of needs follow the order of its requirement tables. Rewording a message means
    // changing this list too.
    const std::vector<std::string> expected = {
        "hud-pack/minimap requires base-lib/core, but base-lib 1.4.0 does not satisfy >=2.0.0",
        "needs/f requires old/legacy, but old 1.0.0 has no feature legacy",
        "needs/f requires ghost/g, but package ghost is not in this build's mod catalog",
        "needs/f requires a/nope, but a 1.0.0 has no feature nope",
        "needs/f requires pinned/p, but the selected version of pinned is not installed",
    };
    EXPECT_EQ(messages, expected);
    // Guards the read of diagnostics[0] below and shows that each message has a diagnostic beside
    // it.
    ASSERT_EQ(diagnostics.size(), expected.size());
    const ModResolution::Diagnostic &d = diagnostics[0];
    EXPECT_EQ(d.message, expected[0]);
    // The resource key names the required side, as package/feature after the prefix
    // "requirement:". The requiring side is in package_id and feature_id.
    EXPECT_EQ(d.resource, "requirement:base-lib/core");
    EXPECT_EQ((std::vector<std::string>{d.package_id, d.feature_id, d.other_package_id, d.other_feature_id}),
              (std::vector<std::string>{"hud-pack", "minimap", "base-lib", "core"}));
}

TEST(EffectiveSelections, ConditionsAndRequiredFeatureConstraints) {
    ModPackageManager m;
    // lib/core requires lib/extra with mode = fast; app/main requires lib/core only while its
    // option on is true.
    add(m, package("lib", "1.0.0",
                   feature("core") + feature("extra") +
                       "[[option]]\nfeature = \"extra\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\n"
                       "default = \"slow\"\nchoice = [{ value = \"slow\", label = \"S\" }, { value = \"fast\", label = \"F\" }]\n"
                       "[[constraint]]\nfeature = \"core\"\nkind = \"requires_feature\"\nrequires_feature = \"extra\"\n"
                       "requires_option = \"mode\"\nrequires_value = \"fast\"\n"));
    // The option on declares no default and has no stored value at first, so when_option does not
    // hold even though main is enabled by default.
    add(m, package("app", "1.0.0",
                   feature("main", "", true) + "[[option]]\nfeature = \"main\"\nid = \"on\"\nlabel = \"On\"\ntype = \"boolean\"\n" +
                       "[[requirement]]\nfeature = \"main\"\npackage = \"lib\"\nrequires_feature = \"core\"\n"
                       "when_option = \"on\"\nwhen_value = \"true\"\n"));
    std::vector<ModResolution::ImplicitFeature> implicit;
    // With nothing to add, the result equals the stored selections, which are still empty at this
    // point.
    EXPECT_EQ(m.effective_selections(&implicit), m.selections);  // condition false: nothing
    EXPECT_TRUE(implicit.empty());
    // This stores a value but leaves enabled unset; main stays on through its default. The text
    // "true" is what when_value is compared with.
    m.selections["app"].features["main"].values["on"] = "true";
    const auto effective = m.effective_selections(&implicit);
    // Two features of lib are switched on but one is listed: core, which came from the requirement
    // of another package. extra was pulled in by a constraint inside lib and is not reported here.
    ASSERT_EQ(implicit.size(), 1u);
    const ModSelection &lib = effective.at("lib");
    EXPECT_EQ(lib.features.at("core").enabled, std::optional<bool>(true));
    EXPECT_EQ(lib.features.at("extra").enabled, std::optional<bool>(true));
    // The constraint's requires_value replaces the option's default, slow.
    EXPECT_EQ(lib.features.at("extra").values.at("mode"), "fast");

    // The plan form reads the plan's values for the manager's selected version.
    ModResolution plan;
    plan.selections = effective;
    // The same option is read from two places: the plan holds fast, while the stored selections
    // hold no value, so the second query falls back to the default, slow.
    EXPECT_EQ(m.feature_option_value(plan, "lib", "extra", "mode"), "fast");
    EXPECT_EQ(m.feature_option_value("lib", "extra", "mode"), "slow");
    // The plan has a value for gone, but the catalog has no such package, so there is no selected
    // version to look the option up in and the answer is empty.
    plan.selections["gone"].values["x"] = "1";
    EXPECT_EQ(m.feature_option_value(plan, "gone", "legacy", "x"), "");
}

// Creates the parent folders first, since an ofstream does not. The stream is a temporary, so the
// file is closed before the function returns.
void write_file(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Each resource id in the manifest stands for one outcome of the path query. The second half turns
// to a source shared by two packages and the order in which its possible paths are tried.
TEST(EffectiveSelections, ResourcePaths) {
    qmtest::TempDir dir;
    // skin and wrong-kind share the default skins, and only skin declares the folder format. src
    // has no default, so it can only be answered through its shared source pool.
    const std::string tables =
        feature("f") +
        "[[resource]]\nfeature = \"f\"\nid = \"skin\"\nlabel = \"S\"\nformat = \"folder\"\ndefault = \"skins\"\n"
        "[[resource]]\nfeature = \"f\"\nid = \"wrong-kind\"\nlabel = \"W\"\ndefault = \"skins\"\n"
        "[[resource]]\nfeature = \"f\"\nid = \"escape\"\nlabel = \"E\"\ndefault = \"out/secret.bin\"\n"
        "[[resource]]\nfeature = \"f\"\nid = \"inside\"\nlabel = \"I\"\ndefault = \"skins/../data.bin\"\n"
        "[[resource]]\nfeature = \"f\"\nid = \"missing\"\nlabel = \"M\"\ndefault = \"none.bin\"\n"
        "[[resource]]\nfeature = \"f\"\nid = \"src\"\nlabel = \"Src\"\ninput_only = true\nshared_source = \"pool\"\n";
    const fs::path manifest =
        modtest::write_manifest(dir.path(), modtest::manifest_text({{"id", "\"pkg\""}, {"prepare", "\"prep\""}}, tables));
    const fs::path folder = manifest.parent_path();
    // Besides being the target of skin, this folder is needed for skins/../data.bin to resolve on
    // disk.
    fs::create_directories(folder / "skins");
    write_file(folder / "data.bin", "d");
    // The file has to exist, or the escape case would come back empty merely because its target is
    // missing.
    write_file(dir.path() / "outside" / "secret.bin", "s");
    // Through this link out/secret.bin looks like a path below the package folder and contains no
    // "..", so comparing the text of the path would not reveal that it leads outside.
    fs::create_directory_symlink(dir.path() / "outside", folder / "out");

    ModPackageManager m;
    ModPackage p;
    std::string error;
    // Read from disk because the expected defaults are joined to the folder that holds the
    // manifest.
    ASSERT_TRUE(ModPackageManager::read_manifest(manifest, p, &error)) << error;
    add(m, p);
    const modtest::ReadResult other = modtest::read_text(modtest::manifest_text(
        {{"id", "\"other\""}, {"prepare", "\"prep\""}},
        feature("g") + "[[resource]]\nfeature = \"g\"\nid = \"in\"\nlabel = \"In\"\ninput_only = true\nshared_source = \"pool\"\n"));
    ASSERT_TRUE(other.ok) << other.error;
    add(m, other.package);
    EXPECT_EQ(m.feature_resource_path("pkg", "f", "skin"), folder / "skins");
    EXPECT_EQ(m.feature_resource_path("pkg", "f", "wrong-kind"), fs::path());
    EXPECT_EQ(m.feature_resource_path("pkg", "f", "escape"), fs::path());
    // Paths compare by their elements, so the expected value must keep the ".."; a normalised
    // folder/data.bin would not be equal.
    EXPECT_EQ(m.feature_resource_path("pkg", "f", "inside"), folder / "skins/../data.bin");  // as joined
    EXPECT_EQ(m.feature_resource_path("pkg", "f", "missing"), fs::path());
    EXPECT_EQ(m.feature_resource_path("pkg", "f", "nope"), fs::path());
    EXPECT_EQ(m.feature_resource_path("ghost", "f", "skin"), fs::path());

    // The player's path wins over the default and is not checked.
    m.selections["pkg"].features["f"].resources["skin"] = "/not/there";
    EXPECT_EQ(m.feature_resource_path("pkg", "f", "skin"), fs::path("/not/there"));

    // A shared source: unbound, the first path any sharing package holds (package id order);
    // bound, the binding, whatever a feature selection holds.
    EXPECT_EQ(m.feature_resource_path("pkg", "f", "src"), fs::path());
    // other sorts before pkg, so its path answers for pkg/f/src even though pkg holds a path of
    // its own.
    m.selections["other"].features["g"].resources["in"] = "/from/other";
    m.selections["pkg"].features["f"].resources["src"] = "/from/pkg";
    EXPECT_EQ(m.feature_resource_path("pkg", "f", "src"), fs::path("/from/other"));
    // Bindings are keyed by the shared source's name, so one entry answers for both packages
    // below.
    m.source_bindings["pool"] = "/bound";
    EXPECT_EQ(m.feature_resource_path("pkg", "f", "src"), fs::path("/bound"));
    EXPECT_EQ(m.feature_resource_path("other", "g", "in"), fs::path("/bound"));
}

TEST(EffectiveSelections, QueriesOnStoredSelections) {
    ModPackageManager m;
    add(m, package("p", "1.2.0", feature("f", "", true) +
                                    "[[option]]\nfeature = \"f\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\n"
                                    "min = 0\nmax = 9\ndefault = 4\n"));
    // As text 1.10.0 sorts before 1.2.0, but as a version it is the newer. Its f is off by
    // default, which lets the later check tell which version was picked.
    add(m, package("p", "1.10.0", feature("f")));
    // The option names no feature and the package declares none, so the queries below reach it
    // under the feature id legacy.
    add(m, package("leg", "1.0.0", "[[option]]\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n"));
    // No package gone is added, so this selection is dormant. p also has a selection, but its
    // version is installed and it is not listed.
    m.selections["gone"].enabled = true;
    m.selections["p"].version = "1.2.0";
    EXPECT_EQ(m.dormant_selections(), std::vector<std::string>{"gone"});
    EXPECT_EQ(m.selected_package("p")->version, "1.2.0");
    EXPECT_TRUE(m.feature_enabled("p", "f"));  // default_enabled
    // The manifest's integer default 4 comes back as text, the same form as a stored value.
    EXPECT_EQ(m.feature_option_value("p", "f", "n"), "4");
    m.selections["p"].features["f"].values["n"] = "7";
    EXPECT_EQ(m.feature_option_value("p", "f", "n"), "7");
    EXPECT_EQ(m.feature_option_value("p", "f", "none"), "");
    // An empty version drops the pin, and the selection moves from 1.2.0 to 1.10.0.
    m.selections["p"].version = "";
    EXPECT_EQ(m.selected_feature("p", "f")->default_enabled, false);  // 1.10.0 is the newest
    EXPECT_EQ(m.selected_feature("p", "g"), nullptr);
    // A legacy package's feature follows the package switch and its package-level values.
    EXPECT_FALSE(m.feature_enabled("leg", "legacy"));
    m.selections["leg"].enabled = true;
    m.selections["leg"].values["o"] = "true";
    EXPECT_TRUE(m.feature_enabled("leg", "legacy"));
    EXPECT_EQ(m.feature_option_value("leg", "legacy", "o"), "true");
    // The package is enabled but declares no resource x, so the path is empty.
    EXPECT_EQ(m.feature_resource_path("leg", "legacy", "x"), fs::path());
}

}  // namespace
