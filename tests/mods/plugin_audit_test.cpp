// The plugin audit over a tree of manifests: what counts as a manifest, what each problem
// reports, and which registered plugins no manifest declares.
#include <gtest/gtest.h>

#include "manifest_fixture.h"
#include "mods/registry/mod_plugin_audit.h"
#include "mods/registry/mod_plugin_registry.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;

namespace {

// Gives the registrations a callback that is not null. The audit only looks at ids, so it is never
// called.
void noop() {}

// Builds a manifest for one game with the given plugin ids, dealt in turn to features f and g.
// Passing an id twice in a row therefore declares it under both features.
std::string declaring(const std::vector<std::string> &ids, const std::string &game = "SLXQ-07731") {
    std::string tables = "[[feature]]\nid = \"f\"\nname = \"F\"\n[[feature]]\nid = \"g\"\nname = \"G\"\n";
    for (size_t i = 0; i < ids.size(); ++i) {
        tables += "[[plugin]]\nfeature = \"" + std::string(i % 2 ? "g" : "f") + "\"\nid = \"" + ids[i] + "\"\n";
    }
    return modtest::manifest_text({{"target", ""}}, "[[target]]\ngame_id = \"" + game + "\"\n" + tables);
}

TEST(PluginAudit, TreeWithBrokenManifestsAndFileRoot) {
    mod_clear_plugins_for_tests();
    for (const char *id : {"p.zeta", "p.one", "p.alpha", "p.two"}) ASSERT_TRUE(mod_register_activation_plugin(id, noop));
    ASSERT_TRUE(mod_register_savestate_plugin("p.saves", noop));  // not counted as registered by the audit

    qmtest::TempDir dir;
    const fs::path tree = dir.path() / "tree";
    modtest::write_manifest(tree, declaring({"p.one", "p.one"}), "a");
    // Nested two folders down and written for another game, yet both of its ids are expected among
    // the declared ones.
    modtest::write_manifest(tree / "deep" / "er", declaring({"p.two", "p.three"}, "OTHER-00000"), "b");
    const fs::path broken = modtest::write_manifest(tree, "format_version = 9\nid = [\n", "broken");
    modtest::write_manifest(tree, "not toml at all [[[", "cased");
    // Its text is not valid TOML, so if the capitalised name counted as a manifest the audit would
    // report a third error.
    fs::rename(tree / "cased" / "manifest.toml", tree / "cased" / "Manifest.toml");
    // A folder reached only through a link is not walked (and a link loop cannot trap the walk).
    modtest::write_manifest(dir.path() / "outside", declaring({"p.zeta"}), "z");
    fs::create_directory_symlink(dir.path() / "outside", tree / "link");
    fs::create_directory_symlink(tree, tree / "a" / "loop");
    // A valid manifest, but passed as a root itself. It is reported as not being a directory and
    // does not raise the manifest count.
    const fs::path file_root = tree / "a" / "manifest.toml";

    const ModPluginAudit audit = mod_audit_registered_plugins({tree, file_root});
    ASSERT_EQ(audit.errors.size(), 2u);
    EXPECT_EQ(audit.errors[0].rfind(broken.string() + ": ", 0), 0u) << audit.errors[0];
    EXPECT_EQ(audit.errors[1], file_root.string() + ": not a directory");
    // Only a and b count; the broken manifest appears as an error instead.
    EXPECT_EQ(audit.manifests, 2u);
    // Sorted, with the doubled p.one listed once. p.three is declared without being registered,
    // and that is no error.
    EXPECT_EQ(audit.declared, (std::vector<std::string>{"p.one", "p.three", "p.two"}));
    // p.zeta is declared only behind the link, so its presence here shows that the link was not
    // followed.
    EXPECT_EQ(audit.undeclared, (std::vector<std::string>{"p.alpha", "p.zeta"}));

    const ModPluginAudit none = mod_audit_registered_plugins({});
    EXPECT_EQ(none.manifests, 0u);
    EXPECT_TRUE(none.errors.empty());
    EXPECT_EQ(none.undeclared, (std::vector<std::string>{"p.alpha", "p.one", "p.two", "p.zeta"}));
    mod_clear_plugins_for_tests();
}

}  // namespace
