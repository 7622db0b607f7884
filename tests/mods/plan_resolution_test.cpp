// Resolving a mods root into a plan: which packages take part, every check they must pass
// with its exact line (all of them in one call), their dependency order, the built-in
// resolver contract, and what a failed plan keeps.
#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "mods/registry/builtin_resolver_registry.h"
#include "mods_root_fixture.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;
using modtest::feature;
using modtest::kGameId;

namespace {

const std::string kExe(64, 'e');
const std::string kDisc(64, 'd');

// With no hash_key the target names a game and no image hash, so it accepts any image of that
// game.
std::string target(const std::string &game, const std::string &hash_key = "", const std::string &hash = "") {
    return "[[target]]\ngame_id = \"" + game + "\"\n" + (hash_key.empty() ? "" : hash_key + " = \"" + hash + "\"\n");
}

std::string dependency(const std::string &id, const std::string &version = "*") {
    return "[[dependency]]\nid = \"" + id + "\"\nversion = \"" + version + "\"\n";
}

// The minimum is fixed at 0, and max comes before the default in the argument list.
std::string integer_option(const std::string &feature_id, const std::string &id, int max, int default_value = 0) {
    return "[[option]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
           "\"\ntype = \"integer\"\nmin = 0\nmax = " + std::to_string(max) +
           "\ndefault = " + std::to_string(default_value) + "\n";
}

// An empty version leaves the key out, so the state asks for no particular version.
std::string state_package(const std::string &id, bool enabled, const std::string &version = "") {
    return "[[package]]\nid = \"" + id + "\"\nenabled = " + (enabled ? "true" : "false") + "\n" +
           (version.empty() ? "" : "version = \"" + version + "\"\n");
}

// The values need a header of their own and come last, because in TOML the keys after
// [feature.values] belong to that table and no longer to the feature. Each value line has to bring
// its own newline.
std::string state_feature(const std::string &package_id, const std::string &id, bool enabled,
                          const std::string &values = "") {
    return "[[feature]]\npackage_id = \"" + package_id + "\"\nid = \"" + id +
           "\"\nenabled = " + (enabled ? "true" : "false") + "\n" +
           (values.empty() ? "" : "[feature.values]\n" + values);
}

// The feature is on by default, so a package with these tables takes part without any stored
// state.
const std::string kOn = feature("f", "", true);

// Filled by position with defaults for the rest: {"base"} means version 1.0.0 with f switched on,
// while {"leg", ""} has no feature at all and must be enabled as a package.
struct PackageSpec {
    std::string id;
    std::string tables = kOn;
    modtest::ManifestKeys keys = {};
    std::string targets = "";
    std::string version = "1.0.0";
};

// The state is given without its format_version line, which the loop adds. A row that expects
// errors leaves order empty, because a failed plan holds no packages.
struct Row {
    const char *name;
    std::vector<PackageSpec> packages;
    std::string state;
    std::vector<std::string> errors;
    std::vector<std::string> order;  // of a good plan
};

// The plan holds bare pointers to its packages, so the callers keep the manager alive while they
// read the ids.
std::vector<std::string> ids(const ModResolution &plan) {
    std::vector<std::string> out;
    for (const ModPackage *p : plan.packages) out.push_back(p->id);
    return out;
}

class PlanResolution : public ::testing::Test {
  protected:
    // Registered resolvers outlast the test that added them. One of them captures a local variable
    // by reference and must not be called once that test has returned.
    void TearDown() override { mod_clear_builtin_resolvers_for_tests(); }
};

TEST_F(PlanResolution, TakingPartChecksAndOrder) {
    const std::string on_state = "format_version = 2\n";
    // Some rows are built so that just one check can fail. In the broken constraint, 5 and 3 both
    // lie within 0 to 9, and only their order is wrong. In the option row, 11 exceeds the maximum
    // of 10, while zz is no integer either but belongs to a disabled feature and goes unreported.
    // In the last row app comes first by id, but it needs zlib and core, and zlib needs core, so
    // the order becomes core, zlib, app, with base after them.
    const std::vector<Row> rows = {
        {"all features off, other game: left out silently",
         {{"a", feature("f"), {}, target("OTHER-00000")}},
         "",
         {},
         {}},
        {"wildcard target without hashes", {{"a", kOn, {}, target("*")}}, "", {}, {"a"}},
        {"matching hashes; any one of several targets",
         {{"a", kOn, {}, target(kGameId, "disc_sha256", kDisc) + target(kGameId, "exe_sha256", kExe)},
          {"c", kOn, {}, target("OTHER-00000") + target(kGameId, "exe_sha256", kExe)}},
         "",
         {},
         {"a", "c"}},
        {"wrong exe hash: one line however many features are on",
         {{"b", kOn + feature("g", "", true), {}, target(kGameId, "exe_sha256", std::string(64, '0'))}},
         "",
         {"package does not target this game/image: b"},
         {}},
        {"legacy package switched on", {{"leg", ""}}, state_package("leg", true), {}, {"leg"}},
        {"stored version not installed, selection off",
         {{"a"}},
         state_package("a", false, "2.0.0"),
         {"selected package/version is not installed: a"},
         {}},
        {"stored version not installed, selection on",
         {{"a"}},
         state_package("a", true, "2.0.0"),
         {"selected package/version is not installed: a"},
         {}},
        {"dependency installed but with no enabled feature",
         {{"a", kOn + dependency("c")}, {"c", feature("g")}},
         "",
         {"a requires enabled package c"},
         {}},
        {"dependency too old, as written",
         {{"a", kOn + dependency("c", ">=2.0.0")}, {"c"}},
         "",
         {"a requires c >=2.0.0"},
         {}},
        {"conflict named both ways",
         {{"a", kOn, {{"conflicts", "[\"b\"]"}}}, {"b", kOn, {{"conflicts", "[\"a\"]"}}}},
         "",
         {"a conflicts with b", "b conflicts with a"},
         {}},
        {"dependency cycle",
         {{"a", kOn + dependency("b")}, {"b", kOn + dependency("a")}},
         "",
         {"dependency cycle includes a"},
         {}},
        {"broken constraint",
         {{"a", kOn + integer_option("f", "low", 9) + integer_option("f", "high", 9) +
                    "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
                    "options = [\"low\", \"high\"]\n"}},
         state_feature("a", "f", true, "low = \"5\"\nhigh = \"3\"\n"),
         {"a/f: low must be less than or equal to high"},
         {}},
        {"bad stored option of an enabled feature only",
         {{"a", kOn + feature("g") + integer_option("f", "o", 10) + integer_option("g", "p", 10)}},
         state_feature("a", "f", true, "o = \"11\"\n") + state_feature("a", "g", false, "p = \"zz\"\n"),
         {"a/f: invalid value for o"},
         {}},
        {"unregistered built-in resolver",
         {{"a", kOn, {{"resolver", "\"builtin:zz\""}}}},
         "",
         {"a: built-in resolver is unavailable: zz"},
         {}},
        {"every reason in one call, in check order",
         {{"a", kOn + dependency("ghost"), {{"conflicts", "[\"c\"]"}}},
          {"b", kOn, {}, target("OTHER-00000")},
          {"c", kOn + dependency("b")}},
         "",
         {"package does not target this game/image: b", "a requires enabled package ghost", "a conflicts with c",
          "c requires enabled package b"},
         {}},
        {"dependents after dependencies, the rest in id order",
         {{"app", kOn + dependency("zlib") + dependency("core")},
          {"base"},
          {"core"},
          {"zlib", kOn + dependency("core")}},
         "",
         {},
         {"core", "zlib", "app", "base"}},
    };
    // Every row has its own root, and the checks inside are EXPECTs, so one failing row does not
    // stop the others. In the row with every reason, the target lines come first and then each
    // package's own lines. Package b is enabled by default but fails its target, so c, which
    // depends on it, is told that it requires an enabled b.
    for (const Row &row : rows) {
        // Adds the row's name to any failure in this pass, as the line number is the same for all
        // rows.
        SCOPED_TRACE(row.name);
        modtest::ModsRoot root;
        for (const PackageSpec &p : row.packages) root.add(p.id, p.version, p.tables, p.keys, p.targets);
        root.state(on_state + row.state);
        const ModPackageManager m = root.manager();
        const ModResolution plan = m.resolve(kGameId, kExe, kDisc, false);
        EXPECT_EQ(plan.errors, row.errors);
        EXPECT_EQ(plan.ok, row.errors.empty());
        EXPECT_EQ(ids(plan), row.order);
        // A good plan has 64 hex digits here and a failed one has an empty string, never a partial
        // value.
        EXPECT_EQ(plan.fingerprint.size(), row.errors.empty() ? 64u : 0u);
        if (!row.errors.empty()) {
            EXPECT_TRUE(plan.selections.empty());
        }
    }
}

// A failed plan keeps what explains it: the requirement diagnostics and the features that
// were turned on for another's sake, but no contents or selections.
TEST_F(PlanResolution, FailedPlanKeepsDiagnosticsOnly) {
    modtest::ModsRoot root;
    // The feature core is off by default in lib, so only this requirement can turn it on.
    const std::string requirement =
        "[[requirement]]\nfeature = \"f\"\npackage = \"lib\"\nrequires_feature = \"core\"\n";
    root.add("app", "1.0.0",
             kOn + requirement +
                 "[[requirement]]\nfeature = \"f\"\npackage = \"ghost\"\n"
                 "requires_feature = \"g\"\n");
    root.add("lib", "1.0.0", feature("core"));
    // This package is fine by itself and would contribute one write. Without it, the check for
    // empty writes below would pass even if nothing were cleared.
    root.add("other", "1.0.0",
             kOn +
                 "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
                 "expected = \"00\"\nreplace = \"01\"\n");
    const ModPackageManager m = root.manager();
    const ModResolution plan = m.resolve(kGameId, kExe, kDisc, false);
    const std::string line = "app/f requires ghost/g, but package ghost is not in this build's mod catalog";
    EXPECT_FALSE(plan.ok);
    EXPECT_EQ(plan.errors, std::vector<std::string>{line});
    ASSERT_EQ(plan.diagnostics.size(), 1u);
    EXPECT_EQ(plan.diagnostics[0].message, line);
    // The diagnostic repeats the error line and adds a key of the form
    // requirement:package/feature, which names what was missing.
    EXPECT_EQ(plan.diagnostics[0].resource, "requirement:ghost/g");
    // The requirement on lib was met before the plan failed on ghost, and the record of it is kept
    // although the packages are gone.
    ASSERT_EQ(plan.implicit_features.size(), 1u);
    EXPECT_EQ(plan.implicit_features[0].package_id, "lib");
    EXPECT_TRUE(plan.packages.empty());
    EXPECT_TRUE(plan.writes.empty());
    EXPECT_TRUE(plan.selections.empty());
    EXPECT_TRUE(plan.fingerprint.empty());

    // A plan that was never resolved is not ok and yet has no errors, so code that reads a first
    // error must check for one.
    const ModResolution fresh;
    EXPECT_FALSE(fresh.ok);
    EXPECT_TRUE(fresh.fingerprint.empty());
    EXPECT_TRUE(fresh.errors.empty());
}

// The feature switched on by a requirement takes part, and a good plan stores the effective
// selections it was resolved from, not the stored ones.
TEST_F(PlanResolution, GoodPlanHoldsTheEffectiveSelections) {
    modtest::ModsRoot root;
    root.add("app", "1.0.0",
             kOn + "[[requirement]]\nfeature = \"f\"\npackage = \"lib\"\nrequires_feature = \"core\"\n");
    root.add("lib", "1.0.0", feature("core"));
    const ModPackageManager m = root.manager();
    const ModResolution plan = m.resolve(kGameId, kExe, kDisc, false);
    ASSERT_TRUE(plan.ok) << plan.errors.front();
    // A requirement turns a feature on but does not order the packages. With a dependency table
    // instead, lib would have to come before app; here plain id order holds.
    EXPECT_EQ(ids(plan), (std::vector<std::string>{"app", "lib"}));
    EXPECT_EQ(plan.selections, m.effective_selections());
    // Nothing was stored for lib, so this explicit true comes from the requirement.
    EXPECT_EQ(plan.selections.at("lib").features.at("core").enabled, std::optional<bool>(true));
}

// The resolver contract: it sees the active packages and the effective selections, its writes
// join the plan, and a failure it does not explain gets one generic line.
TEST_F(PlanResolution, BuiltinResolversAreCalledWithTheirContext) {
    int calls = 0;
    // The callback captures calls by reference, which holds only while this test runs; TearDown
    // removes the registration afterwards.
    ASSERT_TRUE(mod_register_builtin_resolver(
        "ok", [&](const ModPackage &p, const ModSelection &selection, const ModBuiltinResolverContext &context,
                  std::vector<ModResolution::Write> &writes, std::vector<std::string> &) {
            ++calls;
            EXPECT_EQ(p.id, "a");
            EXPECT_EQ(context.packages->size(), 2u);
            EXPECT_EQ(context.packages->at("b")->id, "b");
            // The addresses are compared, not the values: the selection passed in is the very
            // entry in the context, not a copy of it.
            EXPECT_EQ(&context.selections->at("a"), &selection);
            writes.push_back({ModPatchTarget::main_exe, 0x80010000, {0}, {1}, {}, p.id, "f"});
            return true;
        }));
    // The generic lambda takes whatever arguments the registry passes. It returns false without
    // adding an error, which is the case that gets the generic line.
    ASSERT_TRUE(mod_register_builtin_resolver("silent", [](auto &&...) { return false; }));
    ASSERT_TRUE(mod_register_builtin_resolver(
        "talks", [](const ModPackage &p, const ModSelection &, const ModBuiltinResolverContext &,
                    std::vector<ModResolution::Write> &, std::vector<std::string> &errors) {
            // Since the resolver explains its failure, this line stands alone in the plan and the
            // generic one is not added.
            errors.push_back(p.id + ": no table for this disc");
            return false;
        }));

    // The root and the temporary manager are gone when this returns. The checks below therefore
    // read only writes and errors, which the plan holds itself, and leave its package pointers
    // alone.
    const auto resolve_with = [](const std::string &resolver) {
        modtest::ModsRoot root;
        root.add("a", "1.0.0", kOn, {{"resolver", "\"builtin:" + resolver + "\""}});
        root.add("b", "1.0.0", kOn);
        root.state("format_version = 2\n" + state_feature("a", "f", true));
        return root.manager().resolve(kGameId, kExe, kDisc, false);
    };
    const ModResolution good = resolve_with("ok");
    // One resolve calls the resolver once; a second call would also add its write twice.
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(good.ok);
    ASSERT_EQ(good.writes.size(), 1u);
    EXPECT_EQ(good.writes[0].package_id, "a");
    EXPECT_EQ(resolve_with("silent").errors, std::vector<std::string>{"a: built-in resolver failed"});
    EXPECT_EQ(resolve_with("talks").errors, std::vector<std::string>{"a: no table for this disc"});
}

TEST_F(PlanResolution, CopiesShareVerifiedMedia) {
    ModResolution plan;
    plan.resources.push_back({"a", "f", "disc", "/media/disc.bin", "psx-disc", std::string(64, 'a'),
                              std::make_shared<const std::vector<std::uint8_t>>(16, 0x5A)});
    const ModResolution copy = plan;
    EXPECT_EQ(copy.resources[0].media.get(), plan.resources[0].media.get());
    ModResolution moved = std::move(plan);
    EXPECT_EQ(moved.resources[0].media.get(), copy.resources[0].media.get());
    // The references are those of moved and copy. A move that copied the resource would leave a
    // third one in plan, which is still in scope here.
    EXPECT_EQ(moved.resources[0].media.use_count(), 2);
}

}  // namespace
