// Removing package versions: refused while the version is in effect with a feature on,
// needed by an active package or bundled; otherwise its folder and catalog entry go, and the
// player's selection stays.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "catalog_fixture.h"
#include "platform/platform_test_seams.h"
#include "tree_snapshot.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;
using modtest::feature;
using modtest::package_text;
using modtest::write_version;

namespace {

std::string requirement(const std::string &owner, const std::string &package_id, const std::string &required) {
    return "[[requirement]]\nfeature = \"" + owner + "\"\npackage = \"" + package_id + "\"\nrequires_feature = \"" +
           required + "\"\n";
}

std::string dependency(const std::string &id, const std::string &version) {
    return "[[dependency]]\nid = \"" + id + "\"\nversion = \"" + version + "\"\n";
}

// A mods root on disk, scanned: lib 1.0.0, 2.0.0 and 3.0.0 installed (3.0.0 in effect), the
// legacy package old bundled, app whose feature "main" requires lib's feature "core", and
// user, active through a default-enabled feature, depending on lib below 2.0.0.
struct Mods {
    qmtest::TempDir dir;
    fs::path root = dir.path() / "mods";
    ModPackageManager manager{root};

    Mods() {
        const fs::path installed = root / "installed";
        const std::string lib_tables = feature("core") + feature("extra");
        write_version(installed, "lib", "1.0.0", package_text("lib", "1.0.0", lib_tables));
        write_version(installed, "lib", "2.0.0", package_text("lib", "2.0.0", lib_tables));
        write_version(installed, "lib", "3.0.0", package_text("lib", "3.0.0", lib_tables));
        write_version(root / "bundled", "old", "1.0.0", package_text("old", "1.0.0"));
        write_version(installed, "app", "1.0.0",
                      package_text("app", "1.0.0", feature("main") + requirement("main", "lib", "core")));
        write_version(installed, "user", "1.0.0",
                      package_text("user", "1.0.0", dependency("lib", "<2.0.0") + feature("u", "", true)));
        std::string error;
        EXPECT_TRUE(manager.scan(&error)) << error;
    }
    bool remove(const std::string &id, const std::string &version, std::string &error) {
        error.clear();
        return manager.remove_version(id, version, &error);
    }
};

TEST(VersionRemoval, RefusesVersionsInUseBeforeLookingThemUp) {
    Mods m;
    std::string error;

    // lib 3.0.0 is in effect; with a feature of its own on, it is active.
    m.manager.selections["lib"].features["extra"].enabled = true;
    EXPECT_FALSE(m.remove("lib", "3.0.0", error));
    EXPECT_EQ(error, "cannot remove an active package version");
    // Switched on by app's requirement instead, the requirement is named.
    m.manager.selections["lib"].features["extra"].enabled = false;
    m.manager.selections["app"].features["main"].enabled = true;
    EXPECT_FALSE(m.remove("lib", "3.0.0", error));
    EXPECT_EQ(error, "cannot remove a version required by app/main");

    // An active dependent's range covers 1.0.0, and also a version that is not installed.
    EXPECT_FALSE(m.remove("lib", "1.0.0", error));
    EXPECT_EQ(error, "cannot remove a version required by user");
    EXPECT_FALSE(m.remove("lib", "1.5.0", error));
    EXPECT_EQ(error, "cannot remove a version required by user");
    EXPECT_FALSE(m.remove("lib", "9.0.0", error));
    EXPECT_EQ(error, "package version is not installed");
    EXPECT_FALSE(m.remove("ghost", "1.0.0", error));
    EXPECT_EQ(error, "package version is not installed");

    // With user's feature off, nothing depends on 1.0.0 any more.
    m.manager.selections["user"].features["u"].enabled = false;
    EXPECT_TRUE(m.remove("lib", "1.0.0", error)) << error;

    // A bundled version is refused after the checks of use (a legacy package is active by its
    // own switch), and its folder stays.
    m.manager.selections["old"].enabled = true;
    EXPECT_FALSE(m.remove("old", "1.0.0", error));
    EXPECT_EQ(error, "cannot remove an active package version");
    m.manager.selections["old"].enabled = false;
    EXPECT_FALSE(m.remove("old", "1.0.0", error));
    EXPECT_EQ(error, "cannot remove a bundled package; it ships with the game");
    EXPECT_TRUE(fs::exists(m.root / "bundled" / "old" / "1.0.0" / "manifest.toml"));
    EXPECT_EQ(m.manager.catalog.at("old").size(), 1u);
}

TEST(VersionRemoval, DeletesAnInactiveVersionAndKeepsTheSelection) {
    Mods m;
    std::string error;
    // The player pinned app 1.0.0 with its feature off: an inactive, installed version.
    m.manager.selections["app"].version = "1.0.0";
    const modtest::TreeSnapshot before = modtest::snapshot_tree(m.root / "installed");

    ASSERT_TRUE(m.remove("app", "1.0.0", error)) << error;
    EXPECT_EQ(modtest::tree_diff(before, modtest::snapshot_tree(m.root / "installed")),
              "- app/1.0.0 folder\n- app/1.0.0/manifest.toml file\n");
    EXPECT_EQ(m.manager.catalog.count("app"), 0u);
    EXPECT_EQ(m.manager.selections.at("app").version, "1.0.0");
    EXPECT_EQ(m.manager.dormant_selections(), std::vector<std::string>{"app"});
    EXPECT_TRUE(fs::is_empty(m.manager.staging_root()));

    // A version that is not the one in effect goes even while the package is active.
    m.manager.selections["lib"].features["core"].enabled = true;
    ASSERT_TRUE(m.remove("lib", "2.0.0", error)) << error;
    EXPECT_FALSE(fs::exists(m.root / "installed" / "lib" / "2.0.0"));
    EXPECT_EQ(m.manager.catalog.at("lib").size(), 2u);
}

// The file system refuses to delete any file named "pinned" (as a read-only or busy file
// would be refused, also to root), while the lever is held.
struct PinnedFiles {
    PinnedFiles() {
        platform_remove_op_set([](const char *path) {
            const char *slash = std::strrchr(path, '/');
            if (std::strcmp(slash ? slash + 1 : path, "pinned") == 0) {
                errno = EACCES;
                return -1;
            }
            return std::remove(path);
        });
    }
    ~PinnedFiles() { platform_remove_op_set(nullptr); }
    PinnedFiles(const PinnedFiles &) = delete;
    PinnedFiles &operator=(const PinnedFiles &) = delete;
};

// A version whose folder cannot be moved aside is still removed: a staging root that is no
// folder leaves it to be deleted in place (that delete failing is reported as any failed delete
// is), and a folder already gone counts as deleted, so the catalog drops the version.
TEST(VersionRemoval, AVersionThatCannotBeMovedAsideIsDeletedInPlace) {
    struct Case {
        const char *name;
        bool staging_is_file;
        bool folder_gone;
        bool pinned;
        const char *error;  // empty when the removal succeeds
    };
    const std::string denied =
        "cannot remove package version: " + std::make_error_code(std::errc::permission_denied).message();
    const Case cases[] = {
        {"staging root is a file", true, false, false, ""},
        {"folder already gone", false, true, false, ""},
        {"staging root is a file, delete in place fails", true, false, true, denied.c_str()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Mods m;
        const fs::path folder = m.root / "installed" / "app" / "1.0.0";
        if (c.staging_is_file) std::ofstream(m.manager.staging_root()) << "in the way";
        if (c.folder_gone) fs::remove_all(folder);
        if (c.pinned) std::ofstream(folder / "pinned") << "held";
        std::string error;
        bool removed = false;
        {
            PinnedFiles pinned;
            removed = m.remove("app", "1.0.0", error);
        }
        if (*c.error == '\0') {
            EXPECT_TRUE(removed) << error;
            EXPECT_EQ(error, "");
            EXPECT_FALSE(fs::exists(folder));
            EXPECT_EQ(m.manager.catalog.count("app"), 0u);
        } else {
            EXPECT_FALSE(removed);
            EXPECT_EQ(error, c.error);
            EXPECT_TRUE(fs::exists(folder / "pinned"));
            EXPECT_EQ(m.manager.catalog.at("app").count("1.0.0"), 1u);
        }
        // The other versions are untouched, and so is what stood in the staging root's place.
        EXPECT_EQ(m.manager.catalog.at("lib").size(), 3u);
        EXPECT_TRUE(fs::exists(m.root / "installed" / "lib" / "1.0.0" / "manifest.toml"));
        if (c.staging_is_file) {
            EXPECT_TRUE(fs::is_regular_file(m.manager.staging_root()));
        }
    }
}

// A delete that fails part-way is reported with the system's text, not as success: the version
// stays listed, and what is left of its folder stays where the catalog names it (nothing in the
// staging root), so the same call succeeds once the file can go.
TEST(VersionRemoval, AFailedDeleteIsReportedAndLeavesTheRestInPlace) {
    Mods m;
    const fs::path folder = m.root / "installed" / "app" / "1.0.0";
    std::ofstream(folder / "pinned") << "held";
    std::string error;
    {
        PinnedFiles pinned;
        EXPECT_FALSE(m.remove("app", "1.0.0", error));
        EXPECT_EQ(error, "cannot remove package version: " + std::make_error_code(std::errc::permission_denied).message());
    }
    EXPECT_EQ(m.manager.catalog.at("app").count("1.0.0"), 1u);
    EXPECT_EQ(m.manager.catalog.at("app").at("1.0.0").directory, folder);
    EXPECT_TRUE(fs::exists(folder / "pinned"));
    EXPECT_TRUE(fs::is_empty(m.manager.staging_root()));

    ASSERT_TRUE(m.remove("app", "1.0.0", error)) << error;
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(m.manager.catalog.count("app"), 0u);
    EXPECT_TRUE(fs::is_empty(m.manager.staging_root()));
}

// Folders that earlier removals left in the staging root (an older build dropped a failed
// delete; a run ended between the move and the delete), more than a thousand of them: a later
// removal deletes them, and those it cannot delete never use up the names it moves a version
// to. An installation's staging folder stays.
TEST(VersionRemoval, LeftoversOfEarlierRemovalsNeitherStayNorBlock) {
    constexpr int kLeftovers = 1200;
    for (const bool deletable : {true, false}) {
        SCOPED_TRACE(deletable ? "leftovers that can be deleted" : "leftovers that cannot be deleted");
        Mods m;
        const fs::path staging = m.manager.staging_root();
        for (int n = 0; n < kLeftovers; ++n) {
            const fs::path left = staging / ("remove-" + std::to_string(n));
            fs::create_directories(left / "assets");
            std::ofstream(left / "assets" / "old.bin") << n;
            if (!deletable) std::ofstream(left / "pinned") << n;
        }
        fs::create_directories(staging / "install-12345");
        std::ofstream(staging / "install-12345" / "manifest.toml") << "kept";
        std::ofstream(staging / "remove-notes") << "not a moved version";

        std::string error;
        {
            PinnedFiles pinned;
            ASSERT_TRUE(m.remove("app", "1.0.0", error)) << error;
        }
        EXPECT_FALSE(fs::exists(m.root / "installed" / "app" / "1.0.0"));
        EXPECT_EQ(m.manager.catalog.count("app"), 0u);
        int left = 0;
        for (const fs::directory_entry &e : fs::directory_iterator(staging)) {
            left += e.path().filename().string().rfind("remove-", 0) == 0;
        }
        EXPECT_EQ(left, deletable ? 1 : kLeftovers + 1);  // the notes file, and the pinned ones
        EXPECT_TRUE(fs::exists(staging / "install-12345" / "manifest.toml"));
        EXPECT_TRUE(fs::exists(staging / "remove-notes"));
        if (!deletable) {
            EXPECT_TRUE(fs::exists(staging / "remove-0" / "pinned"));
            EXPECT_FALSE(fs::exists(staging / "remove-0" / "assets"));
        }
    }
}

}  // namespace
