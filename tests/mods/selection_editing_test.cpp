// Selection editing: each operation from one known state, as a table of edits with the
// message of a refusal (after which the stored selections must be exactly as before) or the
// state the edit leaves behind.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "catalog_fixture.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;
using modtest::feature;

namespace {

// With no option, the constraint asks just that the required feature is on. With one, that option
// must also hold the given value; a value passed without an option is dropped.
std::string requires_feature(const std::string &owner, const std::string &required, const std::string &option = "",
                             const std::string &value = "") {
    std::string c = "[[constraint]]\nfeature = \"" + owner + "\"\nkind = \"requires_feature\"\nrequires_feature = \"" +
                    required + "\"\n";
    if (!option.empty()) c += "requires_option = \"" + option + "\"\nrequires_value = \"" + value + "\"\n";
    return c;
}

ModPackage read_package(const modtest::ManifestKeys &keys, const std::string &tables) {
    modtest::ReadResult r = modtest::read_text(modtest::manifest_text(keys, tables));
    // ASSERT cannot be used in a function that returns a value, so a manifest that fails to read
    // is recorded here and the test goes on with whatever package came back.
    EXPECT_TRUE(r.ok) << r.error;
    return std::move(r.package);
}

// A and C need B with opposite modes; E needs D, which needs B; R keeps lo <= hi.
ModPackage edited_package() {
    // The defaults matter to the rows below. B's mode starts as slow, which suits C but not A, so
    // enabling A has to store a value. R starts at lo = 1, hi = 5 with a limit of 9, so lo = 9 is
    // a valid value that breaks the order, while lo = 10 is refused as a value. The labels Beta,
    // Mode, Low and High are what the refusal messages quote.
    const std::string tables =
        feature("a", "Alpha") + feature("b", "Beta") + feature("c", "Gamma") + feature("d", "Delta") + feature("e", "Eps") +
        feature("r", "Range") +
        "[[option]]\nfeature = \"b\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"slow\"\n"
        "choice = [{ value = \"fast\", label = \"F\" }, { value = \"slow\", label = \"S\" }]\n"
        "[[option]]\nfeature = \"r\"\nid = \"lo\"\nlabel = \"Low\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 1\n"
        "[[option]]\nfeature = \"r\"\nid = \"hi\"\nlabel = \"High\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 5\n"
        "[[resource]]\nfeature = \"a\"\nid = \"disc\"\nlabel = \"Disc\"\n"
        "[[resource]]\nfeature = \"a\"\nid = \"dir\"\nlabel = \"Dir\"\nformat = \"directory\"\n"
        "[[resource]]\nfeature = \"a\"\nid = \"src\"\nlabel = \"Src\"\ninput_only = true\nshared_source = \"pool\"\n" +
        requires_feature("a", "b", "mode", "fast") + requires_feature("c", "b", "mode", "slow") +
        requires_feature("d", "b") + requires_feature("e", "d") +
        "[[constraint]]\nfeature = \"r\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
        "options = [\"lo\", \"hi\"]\n";
    return read_package({{"id", "\"pkg\""}, {"prepare", "\"prep\""}}, tables);
}

using Selections = std::map<std::string, ModSelection>;
using Features = std::map<std::string, std::optional<bool>>;

// One edit on a fresh manager. The setup writes straight into the stored selections, past the
// checks of the editing calls, so it can also prepare states those calls would refuse. A null
// setup or check is skipped.
struct Row {
    const char *what;
    std::function<void(ModPackageManager &)> setup;
    std::function<bool(ModPackageManager &, std::string *)> edit;
    std::string refusal;                                     // empty: accepted
    std::function<void(const ModPackageManager &)> check;  // after an accepted edit
};

// The flag is optional in a selection: on(false) is a stored off, which differs from a feature
// that has no choice stored.
ModFeatureSelection on(bool enabled) {
    ModFeatureSelection f;
    f.enabled = enabled;
    return f;
}

// Lists the stored entries, not the effective state. Comparing the whole map therefore also proves
// that no other feature gained an entry; one holding just values would show up with an empty flag.
// The lookup throws if pkg has no selection.
Features enabled_of(const ModPackageManager &m) {
    Features out;
    for (const auto &[id, f] : m.selections.at("pkg").features) out[id] = f.enabled;
    return out;
}

TEST(SelectionEditing, Edits) {
    qmtest::TempDir dir;
    // Resource edits check what the path really is on disk, so the rows need a real file and a
    // real folder.
    fs::create_directories(dir.path() / "folder");
    std::ofstream(dir.path() / "file.bin") << "x";
    const fs::path file = dir.path() / "file.bin";
    const fs::path folder = dir.path() / "folder";

    const Row rows[] = {
        {"enabling A turns on B with mode = fast", nullptr,
         [](ModPackageManager &m, std::string *e) { return m.set_feature_enabled("pkg", "a", true, e); }, "",
         [](const ModPackageManager &m) {
             // C, D, E and R must have no entry: enabling A touches A and what A requires.
             EXPECT_EQ(enabled_of(m), (Features{{"a", true}, {"b", true}}));
             EXPECT_EQ(m.selections.at("pkg").features.at("b").values.at("mode"), "fast");
         }},
        {"A's requirement overrides the player's B off",
         [](ModPackageManager &m) { m.selections["pkg"].features["b"] = on(false); },
         [](ModPackageManager &m, std::string *e) { return m.set_feature_enabled("pkg", "a", true, e); }, "",
         [](const ModPackageManager &m) { EXPECT_EQ(enabled_of(m), (Features{{"a", true}, {"b", true}})); }},
        {"with C enabled (mode = slow), enabling A is refused",
         [](ModPackageManager &m) {
             // No mode is stored, so B runs on its default slow and C is satisfied. Enabling A
             // would need fast and so break C, and the refusal names C, the feature that would
             // lose its requirement, not the one being enabled.
             m.selections["pkg"].features["c"] = on(true);
             m.selections["pkg"].features["b"] = on(true);
         },
         [](ModPackageManager &m, std::string *e) { return m.set_feature_enabled("pkg", "a", true, e); },
         "pkg/c: requires Beta Mode = slow", nullptr},
        {"disabling B switches D and then E off",
         [](ModPackageManager &m) {
             // All four hold at the start, since C accepts the default mode. C requires B directly
             // and goes off with it too; E requires D alone, so it is reached just through D.
             for (const char *f : {"b", "d", "e", "c"}) m.selections["pkg"].features[f] = on(true);
         },
         [](ModPackageManager &m, std::string *e) { return m.set_feature_enabled("pkg", "b", false, e); }, "",
         [](const ModPackageManager &m) {
             // Features switched off keep their entries with a stored false; erasing them would
             // fail this comparison.
             EXPECT_EQ(enabled_of(m), (Features{{"b", false}, {"c", false}, {"d", false}, {"e", false}}));
         }},
        {"mode = slow switches A off",
         [](ModPackageManager &m) {
             // A starts satisfied, with B on and mode = fast. Changing the mode breaks A's
             // requirement, and the edit is accepted by switching A off. The next row differs:
             // breaking an ordered_integer constraint refuses the option change.
             m.selections["pkg"].features["a"] = on(true);
             m.selections["pkg"].features["b"] = on(true);
             m.selections["pkg"].features["b"].values["mode"] = "fast";
         },
         [](ModPackageManager &m, std::string *e) { return m.set_feature_option("pkg", "b", "mode", "slow", e); }, "",
         [](const ModPackageManager &m) { EXPECT_EQ(enabled_of(m), (Features{{"a", false}, {"b", true}})); }},
        {"an ordered_integer break is refused",
         [](ModPackageManager &m) { m.selections["pkg"].features["r"] = on(true); },
         [](ModPackageManager &m, std::string *e) { return m.set_feature_option("pkg", "r", "lo", "9", e); },
         "pkg/r: Low must be less than or equal to High", nullptr},
        {"a disabled feature's constraint binds nothing", nullptr,
         [](ModPackageManager &m, std::string *e) { return m.set_feature_option("pkg", "r", "lo", "9", e); }, "",
         [](const ModPackageManager &m) {
             // The stored 9 exceeds the default hi of 5, yet it is accepted while R is off.
             // Storing an option must also leave the enabled flag unset, neither on nor off. The
             // conflict surfaces when R is enabled, as the next row shows.
             EXPECT_EQ(m.selections.at("pkg").features.at("r").values.at("lo"), "9");
             EXPECT_FALSE(m.selections.at("pkg").features.at("r").enabled.has_value());
         }},
        {"enabling R with broken values names R",
         [](ModPackageManager &m) { m.selections["pkg"].features["r"].values["lo"] = "9"; },
         [](ModPackageManager &m, std::string *e) { return m.set_feature_enabled("pkg", "r", true, e); },
         "pkg/r: Low must be less than or equal to High", nullptr},
        {"invalid option value", nullptr,
         [](ModPackageManager &m, std::string *e) { return m.set_feature_option("pkg", "r", "lo", "10", e); },
         "invalid feature option value", nullptr},
        {"unknown option", nullptr,
         [](ModPackageManager &m, std::string *e) { return m.set_feature_option("pkg", "b", "lo", "1", e); },
         "unknown feature option", nullptr},
        {"set_enabled on a feature-style package", nullptr,
         [](ModPackageManager &m, std::string *e) { return m.set_enabled("pkg", true, e); },
         "feature-style packages must be enabled per feature", nullptr},
        {"set_feature_enabled on legacy", nullptr,
         [](ModPackageManager &m, std::string *e) { return m.set_feature_enabled("leg", "legacy", true, e); },
         "unknown package feature", nullptr},
        {"set_enabled on a legacy package", nullptr,
         [](ModPackageManager &m, std::string *e) { return m.set_enabled("leg", true, e); }, "",
         [](const ModPackageManager &m) { EXPECT_TRUE(m.selections.at("leg").enabled); }},
        {"set_enabled on a missing package", nullptr,
         [](ModPackageManager &m, std::string *e) { return m.set_enabled("ghost", true, e); }, "package is not installed",
         nullptr},
        {"set_enabled on a missing version", [](ModPackageManager &m) { m.selections["leg"].version = "2.0.0"; },
         [](ModPackageManager &m, std::string *e) { return m.set_enabled("leg", true, e); },
         "package/version is not installed", nullptr},
        {"set_option", nullptr,
         [](ModPackageManager &m, std::string *e) { return m.set_option("leg", "o", "true", e); }, "",
         [](const ModPackageManager &m) { EXPECT_EQ(m.selections.at("leg").values.at("o"), "true"); }},
        {"set_option with a bad value", nullptr,
         [](ModPackageManager &m, std::string *e) { return m.set_option("leg", "o", "yes", e); }, "invalid option value",
         nullptr},
        {"set_option on a feature-style package", nullptr,
         [](ModPackageManager &m, std::string *e) { return m.set_option("pkg", "mode", "fast", e); },
         "feature-style package options must name a feature", nullptr},
        {"select an installed version, feature entries kept",
         [](ModPackageManager &m) { m.selections["pkg"].features["gone"] = on(true); },
         [](ModPackageManager &m, std::string *e) { return m.select_version("pkg", "1.0.0", e); }, "",
         [](const ModPackageManager &m) {
             EXPECT_EQ(m.selections.at("pkg").version, "1.0.0");
             // The package declares no feature called gone. Selecting a version must not prune
             // entries that version does not know.
             EXPECT_EQ(m.selections.at("pkg").features.count("gone"), 1u);
         }},
        {"select a missing version", nullptr,
         [](ModPackageManager &m, std::string *e) { return m.select_version("pkg", "1.0.1", e); },
         "package version is not installed", nullptr},
        {"a file path for a file resource", nullptr,
         [&](ModPackageManager &m, std::string *e) { return m.set_feature_resource_path("pkg", "a", "disc", file, e); },
         "",
         [&](const ModPackageManager &m) {
             EXPECT_EQ(m.selections.at("pkg").features.at("a").resources.at("disc"), file.string());
             // Choosing a resource stores the path and makes no choice about the feature itself.
             EXPECT_FALSE(m.selections.at("pkg").features.at("a").enabled.has_value());
         }},
        {"a folder for a file resource", nullptr,
         [&](ModPackageManager &m, std::string *e) { return m.set_feature_resource_path("pkg", "a", "disc", folder, e); },
         "selected resource path is not a file", nullptr},
        {"a missing path for a directory resource", nullptr,
         [&](ModPackageManager &m, std::string *e) {
             // Nothing exists at this path, and it gets the same message as a path of the wrong
             // kind.
             return m.set_feature_resource_path("pkg", "a", "dir", folder / "none", e);
         },
         "selected resource path is not a directory", nullptr},
        {"a path that is not UTF-8", nullptr,
         [&](ModPackageManager &m, std::string *e) {
             // The byte FF cannot occur in UTF-8. No such file was created either, so the expected
             // message also shows that the encoding is checked before the kind of file. The dot
             // ends the hex escape; a letter from a to f there would be read as part of it.
             return m.set_feature_resource_path("pkg", "a", "disc", dir.path() / "bad\xFF.bin", e);
         },
         "selected resource path is not valid UTF-8", nullptr},
        {"an empty path", nullptr,
         [](ModPackageManager &m, std::string *e) { return m.set_feature_resource_path("pkg", "a", "disc", "", e); },
         "resource path is empty", nullptr},
        {"an unknown resource", nullptr,
         [&](ModPackageManager &m, std::string *e) { return m.set_feature_resource_path("pkg", "b", "disc", file, e); },
         "unknown feature resource", nullptr},
        {"a shared source changes only the bindings", nullptr,
         [&](ModPackageManager &m, std::string *e) { return m.set_feature_resource_path("pkg", "a", "src", file, e); },
         "",
         [&](const ModPackageManager &m) {
             // The resource src declares shared_source = pool, so the path is stored under pool
             // and not under feature a.
             EXPECT_EQ(m.source_bindings.at("pool"), file);
             // Feature a gets no entry at all, not even an empty one.
             EXPECT_TRUE(m.selections.at("pkg").features.empty());
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // A new manager per row keeps the rows independent of their order.
        ModPackageManager m;
        modtest::add(m, edited_package());
        // The option of leg names no feature, so the package-level calls work on it, while the
        // same calls are refused for pkg.
        modtest::add(m, modtest::package("leg", "1.0.0", "[[option]]\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n"));
        // Creates an empty selection, so that checks can look pkg up even when the edit stores
        // nothing in it.
        m.selections["pkg"];
        if (row.setup) row.setup(m);
        // Copies taken after the setup: a refused edit is measured against the prepared state, not
        // against an empty manager.
        const Selections before = m.selections;
        const auto bindings_before = m.source_bindings;
        // A marker text: an accepted edit must leave the caller's string alone, not clear it.
        std::string error = "untouched";
        const bool ok = row.edit(m, &error);
        EXPECT_EQ(ok, row.refusal.empty());
        if (row.refusal.empty()) {
            EXPECT_EQ(error, "untouched");
            if (row.check) row.check(m);
        } else {
            EXPECT_EQ(error, row.refusal);
            // An edit may have to change several features before it finds a conflict. In the row
            // with C enabled, neither A switched on nor mode = fast on B may remain.
            EXPECT_EQ(m.selections, before);
            EXPECT_EQ(m.source_bindings, bindings_before);
        }
    }
}

TEST(SelectionEditing, CyclesAndDiamondsOfRequirements) {
    ModPackageManager m;
    // Enabling a leads to b, and b leads back to a. The walk has to stop at a feature it has
    // already handled, or it would not end.
    modtest::add(m, read_package({{"id", "\"cyc\""}}, feature("a") + feature("b") + requires_feature("a", "b") +
                                                         requires_feature("b", "a")));
    ASSERT_TRUE(m.set_feature_enabled("cyc", "a", true));
    EXPECT_TRUE(m.feature_enabled("cyc", "a"));
    EXPECT_TRUE(m.feature_enabled("cyc", "b"));

    // f0 ... f60, each with two requires_feature constraints on the next: walked path by path
    // this is 2^60 visits; each feature is processed once per edit.
    std::string tables;
    for (int i = 0; i <= 60; ++i) tables += feature("f" + std::to_string(i));
    // Stops one short of the loop above: f60 has no next feature and ends the chain, which holds
    // 61 features.
    for (int i = 0; i < 60; ++i) {
        const std::string next = "f" + std::to_string(i + 1);
        // The same constraint twice gives two routes per step: 2 to f1, 4 to f2, 8 to f3, doubling
        // down to f60.
        tables += requires_feature("f" + std::to_string(i), next) + requires_feature("f" + std::to_string(i), next);
    }
    modtest::add(m, read_package({{"id", "\"deep\""}}, tables));
    std::string error;
    // Just f0 is switched on here; f1 to f60 must follow through the requirements.
    ASSERT_TRUE(m.set_feature_enabled("deep", "f0", true, &error)) << error;
    for (int i = 0; i <= 60; ++i) EXPECT_TRUE(m.feature_enabled("deep", "f" + std::to_string(i))) << i;

    // A requirement of another package onto the top of the diamond takes the same walk.
    modtest::add(m, read_package({{"id", "\"top\""}}, feature("t", "", true) +
                                                          "[[requirement]]\nfeature = \"t\"\npackage = \"deep\"\n"
                                                          "requires_feature = \"f0\"\n"));
    // The edit above stored choices for deep. Without dropping them, the count below could be met
    // from those entries and would prove nothing about the walk that starts at t, which is on by
    // default.
    m.selections.erase("deep");
    const auto effective = m.effective_selections();
    // f0 to f60 make 61 entries, all derived from t's requirement, as no selection of deep is
    // stored any more.
    EXPECT_EQ(effective.at("deep").features.size(), 61u);
}

}  // namespace
