// The catalog scan over a mods root: which versions it keeps, the texts of those it rejects,
// the migration of the old packages/ folder, and the removal of developer features.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "alloc_failure.h"
#include "catalog_fixture.h"
#include "mods/catalog/folder_listing.h"
#include "mods/catalog/developer_features.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;
using modtest::package_text;
using modtest::write_version;

namespace {

void write_text(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(CatalogScan, KeepsUsableVersionsAndReportsTheRest) {
    qmtest::TempDir dir;
    const fs::path root = dir.path() / "mods";
    const fs::path installed = root / "installed";
    write_version(root / "bundled", "a", "1.0.0", package_text("a", "1.0.0"));
    write_version(installed, "a", "1.0.0", package_text("a", "1.0.0"));
    write_version(installed, "b", "1.9.0", package_text("b", "1.9.0"));
    write_version(installed, "b", "1.10.0", package_text("b", "1.10.0"));
    const fs::path wrong = write_version(installed, "foo", "1.0.0", package_text("foo", "1.0.1"));
    const fs::path broken = write_version(installed, "bad", "1.0.0", "id = = 1\n");
    fs::create_directories(installed / "empty" / "1.0.0");
    write_text(installed / "stray.txt", "not a package");
    fs::create_directories(installed / "loop" / "1.0.0");
    const fs::path loop = installed / "loop" / "1.0.0" / "manifest.toml";
    fs::create_symlink("manifest.toml", loop);
    write_version(root / "packages", "c", "2.0.0", package_text("c", "2.0.0"));

    ModPackageManager manager(root);
    std::string error = "untouched";
    ASSERT_TRUE(manager.scan(&error));
    EXPECT_EQ(error, "untouched");

    ASSERT_EQ(manager.catalog.size(), 3u);
    const ModPackage &a = manager.catalog.at("a").at("1.0.0");
    EXPECT_EQ(a.origin, ModPackageOrigin::Installed);
    EXPECT_TRUE(a.overrides_in_build);
    EXPECT_EQ(a.directory, installed / "a" / "1.0.0");
    ASSERT_EQ(manager.catalog.at("b").size(), 2u);
    EXPECT_EQ(manager.catalog.at("b").begin()->first, "1.10.0");  // byte order
    EXPECT_FALSE(manager.catalog.at("b").begin()->second.overrides_in_build);
    EXPECT_EQ(manager.selected_package("b")->version, "1.10.0");  // semantic order
    EXPECT_EQ(manager.catalog.at("c").at("2.0.0").origin, ModPackageOrigin::Installed);
    EXPECT_TRUE(fs::exists(installed / "c" / "2.0.0" / "manifest.toml"));
    EXPECT_FALSE(fs::exists(root / "packages"));

    ModPackage unused;
    std::string reader_text;
    ASSERT_FALSE(ModPackageManager::read_manifest(broken, unused, &reader_text));
    const std::vector<std::string> expected = {
        reader_text,
        wrong.string() + ": package path does not match manifest id/version",
        loop.string() + ": " + std::error_code(ELOOP, std::generic_category()).message(),
    };
    EXPECT_EQ(manager.ignored_manifests, expected);

    // A second scan starts over: same catalog, same texts, nothing left to migrate.
    ASSERT_TRUE(manager.scan());
    EXPECT_EQ(manager.catalog.size(), 3u);
    EXPECT_EQ(manager.ignored_manifests, expected);

    // set_root empties catalog and selections but keeps the last scan's texts.
    manager.selections["a"].enabled = true;
    manager.set_root(dir.path() / "elsewhere");
    EXPECT_TRUE(manager.catalog.empty());
    EXPECT_TRUE(manager.selections.empty());
    EXPECT_EQ(manager.ignored_manifests, expected);
    // No root at all is an empty catalog, not an error.
    EXPECT_TRUE(manager.scan());
    EXPECT_TRUE(manager.catalog.empty());
    EXPECT_TRUE(manager.ignored_manifests.empty());
}

TEST(CatalogScan, LegacyFolderMigration) {
    qmtest::TempDir dir;
    const fs::path root = dir.path();
    // A bundled copy wins: the legacy copy is dropped and packages/ removed.
    write_version(root / "bundled", "x", "1.0.0", package_text("x", "1.0.0"));
    write_version(root / "packages", "x", "1.0.0", package_text("x", "1.0.0"));
    ModPackageManager manager(root);
    ASSERT_TRUE(manager.scan());
    EXPECT_FALSE(fs::exists(root / "packages"));
    EXPECT_FALSE(fs::exists(root / "installed" / "x"));
    EXPECT_EQ(manager.catalog.at("x").at("1.0.0").origin, ModPackageOrigin::Bundled);

    // The installed id folder is a file: nothing can be moved, the legacy folder stays intact.
    write_version(root / "packages", "c", "2.0.0", package_text("c", "2.0.0"));
    write_text(root / "installed" / "c", "in the way");
    ASSERT_TRUE(manager.scan());
    EXPECT_EQ(manager.ignored_manifests,
              std::vector<std::string>{(root / "packages").string() + ": could not migrate 1 package version(s) to " +
                                       (root / "installed").string() + "; the old catalog was left in place"});
    EXPECT_TRUE(fs::exists(root / "packages" / "c" / "2.0.0" / "manifest.toml"));
    EXPECT_EQ(manager.catalog.count("c"), 0u);

    // Once the way is clear the next scan moves it.
    fs::remove(root / "installed" / "c");
    ASSERT_TRUE(manager.scan());
    EXPECT_TRUE(manager.ignored_manifests.empty());
    EXPECT_EQ(manager.catalog.count("c"), 1u);
    EXPECT_FALSE(fs::exists(root / "packages"));

    // An entry whose kind cannot be read (a link to itself) is not deleted with the folder:
    // the readable version moves, the rest stays and is reported.
    write_version(root / "packages", "d", "1.0.0", package_text("d", "1.0.0"));
    fs::create_symlink("loop", root / "packages" / "d" / "loop");
    ASSERT_TRUE(manager.scan());
    EXPECT_EQ(manager.ignored_manifests,
              std::vector<std::string>{(root / "packages").string() + ": could not migrate 1 package version(s) to " +
                                       (root / "installed").string() + "; the old catalog was left in place"});
    EXPECT_TRUE(fs::is_symlink(root / "packages" / "d" / "loop"));
    EXPECT_EQ(manager.catalog.count("d"), 1u);
}

// The migration copies a version it cannot rename (another file system) and removes trees.
TEST(CatalogScan, TreeCopiesFollowLinksAndTreeRemovalsDoNot) {
    qmtest::TempDir dir;
    const fs::path from = dir.path() / "from";
    const fs::path outside = dir.path() / "outside";
    write_text(from / "manifest.toml", "m");
    write_text(from / "data" / "deep" / "a.bin", "a");
    fs::create_directories(from / "empty");
    write_text(outside / "kept.bin", "kept");
    fs::create_directory_symlink(outside, from / "linked");

    std::error_code ec;
    ASSERT_TRUE(copy_tree(from, dir.path() / "to", ec)) << ec.message();
    std::ifstream copied(dir.path() / "to" / "data" / "deep" / "a.bin");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "a");
    EXPECT_TRUE(fs::is_directory(dir.path() / "to" / "empty"));
    EXPECT_FALSE(fs::is_symlink(dir.path() / "to" / "linked"));  // the folder it names, copied
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "to" / "linked" / "kept.bin"));
    EXPECT_FALSE(copy_tree(from, dir.path() / "to", ec));  // never into an existing folder
    EXPECT_EQ(ec, std::errc::file_exists);
    EXPECT_FALSE(copy_tree(dir.path() / "missing", dir.path() / "other", ec));

    ASSERT_TRUE(remove_tree(from, ec)) << ec.message();
    EXPECT_FALSE(fs::exists(from));
    EXPECT_TRUE(fs::is_regular_file(outside / "kept.bin"));  // the link went, not what it named
    EXPECT_TRUE(remove_tree(from, ec));                      // nothing there is no failure
}

TEST(CatalogScan, ARootThatCannotBeListedFailsTheScan) {
    qmtest::TempDir dir;
    write_text(dir.path() / "bundled", "a file where a folder belongs");
    write_version(dir.path() / "installed", "a", "1.0.0", package_text("a", "1.0.0"));
    ModPackageManager manager(dir.path());
    std::string error;
    EXPECT_FALSE(manager.scan(&error));
    EXPECT_EQ(error, "cannot scan packages: " + std::error_code(ENOTDIR, std::generic_category()).message());
    EXPECT_TRUE(manager.catalog.empty());  // the installed root is not scanned after a failure
}

// Every allocation of a listing fails in turn: the listing fails with not_enough_memory and
// an empty result, or gives every entry in name order; it never throws, and never ends the
// process (the library's directory iterator does when an entry's path cannot be allocated).
TEST(CatalogScan, AListingThatRunsOutOfMemoryFailsWithoutEndingTheProcess) {
    qmtest::TempDir dir;
    for (const char *name : {"b", "a", "c"}) write_text(dir.path() / name / "manifest.toml", "");
    const std::vector<fs::path> whole = {dir.path() / "a", dir.path() / "b", dir.path() / "c"};
    std::vector<fs::path> listing;
    std::error_code ec;
    bool listed = false;
    qmtest::alloc_fail_in_turn(
        [&] {
            std::vector<fs::path>().swap(listing);  // no storage kept from the run before
            listed = sorted_listing(dir.path(), listing, ec);
        },
        [&](bool failed, bool threw) {
            ASSERT_FALSE(threw);
            EXPECT_EQ(listed, !failed);
            if (!failed) {
                EXPECT_EQ(listing, whole);
                return;
            }
            EXPECT_EQ(ec, std::make_error_code(std::errc::not_enough_memory));
            EXPECT_TRUE(listing.empty());
        });
}

TEST(CatalogScan, DeveloperFeaturesGoWithAllTheyOwn) {
    const std::string options = "[[option]]\nfeature = \"dev\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n"
                                "[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n";
    const std::string owned =
        "[[patch]]\nfeature = \"dev\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
        "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 4\nexpected = \"00\"\nreplace = \"01\"\n"
        "[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = \"dev\"\n"
        "[[constraint]]\nfeature = \"dev\"\nkind = \"requires_feature\"\nrequires_feature = \"main\"\n"
        "[[requirement]]\nfeature = \"dev\"\npackage = \"other\"\nrequires_feature = \"x\"\n"
        "[[plugin]]\nfeature = \"dev\"\nid = \"p\"\n[[plugin]]\nfeature = \"main\"\nid = \"q\"\n"
        "[[resource]]\nfeature = \"dev\"\nid = \"r\"\nlabel = \"R\"\n";
    const std::string mixed = modtest::feature("main") + "[[feature]]\nid = \"dev\"\nname = \"Dev\"\nchannel = \"developer\"\n" +
                              options + owned;
    qmtest::TempDir dir;
    const fs::path installed = dir.path() / "installed";
    write_version(installed, "mixed", "1.0.0", package_text("mixed", "1.0.0", mixed));
    write_version(installed, "alldev", "1.0.0",
                  package_text("alldev", "1.0.0", "[[feature]]\nid = \"dev\"\nname = \"Dev\"\nchannel = \"developer\"\n"));
    write_version(installed, "olddev", "1.0.0",
                  modtest::manifest_text({{"id", "\"olddev\""}, {"channel", "\"developer\""}}));

    ModPackageManager manager(dir.path());
    manager.allow_developer_features = false;
    ASSERT_TRUE(manager.scan());
    EXPECT_TRUE(manager.ignored_manifests.empty());  // dropped silently
    ASSERT_EQ(manager.catalog.size(), 1u);
    const ModPackage &p = manager.catalog.at("mixed").at("1.0.0");
    ASSERT_EQ(p.features.size(), 1u);
    EXPECT_EQ(p.features[0].id, "main");
    for (const auto &o : p.options) EXPECT_EQ(o.feature, "main");
    ASSERT_EQ(p.patches.size(), 1u);
    EXPECT_EQ(p.patches[0].address, 4u);
    ASSERT_EQ(p.constraints.size(), 1u);  // the kept feature's constraint still names "dev"
    EXPECT_EQ(p.constraints[0].requires_feature, "dev");
    EXPECT_TRUE(p.requirements.empty());
    ASSERT_EQ(p.plugins.size(), 1u);
    EXPECT_EQ(p.plugins[0].id, "q");
    EXPECT_TRUE(p.resources.empty());

    // With developer features allowed everything is kept.
    manager.allow_developer_features = true;
    ASSERT_TRUE(manager.scan());
    EXPECT_EQ(manager.catalog.size(), 3u);
    EXPECT_EQ(manager.catalog.at("mixed").at("1.0.0").features.size(), 2u);
}

}  // namespace
