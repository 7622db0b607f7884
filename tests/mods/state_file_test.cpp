// state.toml: what is loaded and saved, byte for byte; how a save that cannot finish leaves
// the old file; and how a file that does not load is kept aside instead of being lost.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <system_error>

#include "catalog_fixture.h"
#include "mods/selection/state_toml.h"
#include "platform/platform_test_seams.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;

namespace {

void write_text(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_text_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A catalog with a legacy package (its enabled flag and values are saved) and a feature-style
// one whose feature "on" defaults to enabled.
void add_catalog(ModPackageManager &m) {
    modtest::add(m, modtest::package("leg", "1.0.0"));
    modtest::add(m, modtest::package("fs", "1.0.0", modtest::feature("f1") + modtest::feature("on", "", true)));
}

const char *kFixture = R"(format_version = 2

[sources]
pool = "/data/disc.bin"

[[package]]
id = "leg"
enabled = true
version = "1.0.0"
[package.values]
"opt.name" = "a\"b\\c\nd\u0001e"
flag = true
count = 42

[[package]]
id = "fs"

[[feature]]
package_id = "fs"
id = "f1"
enabled = false
[feature.values]
mode = "fast"
[feature.resources]
disc = "/x/y.bin"

[[feature]]
package_id = "orphan"
id = "g"
enabled = true
)";

const char *kSaved = R"(format_version = 2

[sources]
"pool" = "/data/disc.bin"

[[package]]
id = "fs"

[[package]]
id = "leg"
version = "1.0.0"
enabled = true
[package.values]
"count" = "42"
"flag" = "true"
"opt.name" = "a\"b\\c\nd\u0001e"

[[package]]
id = "orphan"

[[feature]]
package_id = "fs"
id = "f1"
enabled = false
[feature.values]
"mode" = "fast"
[feature.resources]
"disc" = "/x/y.bin"

[[feature]]
package_id = "orphan"
id = "g"
enabled = true
)";

TEST(StateFile, LoadsAndSavesByteExactly) {
    qmtest::TempDir dir;
    write_text(dir.path() / "state.toml", kFixture);
    ModPackageManager m(dir.path());
    add_catalog(m);
    std::string error = "untouched";
    ASSERT_TRUE(m.load_state(&error)) << error;
    EXPECT_EQ(error, "untouched");
    const ModSelection &leg = m.selections.at("leg");
    EXPECT_TRUE(leg.enabled);
    EXPECT_EQ(leg.values.at("opt.name"), std::string("a\"b\\c\nd\x01") + "e");
    EXPECT_EQ(leg.values.at("count"), "42");
    EXPECT_EQ(m.selections.at("orphan").features.at("g").enabled, std::optional<bool>(true));
    EXPECT_EQ(m.source_bindings.at("pool"), fs::path("/data/disc.bin"));

    // Saved by a manager that did not load the file (one that did has nothing to write).
    ModPackageManager saver(dir.path());
    add_catalog(saver);
    saver.selections = m.selections;
    saver.source_bindings = m.source_bindings;
    ASSERT_TRUE(saver.save_state(&error)) << error;
    EXPECT_EQ(read_text_file(dir.path() / "state.toml"), kSaved);
    EXPECT_EQ(qmtest::temporary_files_of(dir.path() / "state.toml"), std::vector<std::string>{});

    ModPackageManager again(dir.path());
    add_catalog(again);
    ASSERT_TRUE(again.load_state(&error)) << error;
    EXPECT_EQ(again.selections, m.selections);
    EXPECT_EQ(again.source_bindings, m.source_bindings);
}

TEST(StateFile, WhatIsWritten) {
    qmtest::TempDir dir;
    ModPackageManager m(dir.path() / "new" / "mods");
    ASSERT_TRUE(m.save_state());
    EXPECT_EQ(read_text_file(m.root / "state.toml"), "format_version = 2\n");

    // An unset enabled is written with the feature's default, or false when the feature is
    // unknown; a feature-style package gets no enabled line of its own.
    add_catalog(m);
    m.selections["fs"].features["on"];
    m.selections["fs"].features["gone"].values["x"] = "1";
    m.selections["leg"].enabled = false;
    ASSERT_TRUE(m.save_state());
    EXPECT_EQ(read_text_file(m.root / "state.toml"),
              "format_version = 2\n\n[[package]]\nid = \"fs\"\n\n[[package]]\nid = \"leg\"\nenabled = false\n"
              "\n[[feature]]\npackage_id = \"fs\"\nid = \"gone\"\nenabled = false\n[feature.values]\n\"x\" = \"1\"\n"
              "\n[[feature]]\npackage_id = \"fs\"\nid = \"on\"\nenabled = true\n");

    // Every control byte comes back as it went in.
    std::string all_bytes;
    for (int c = 1; c < 0x80; ++c) all_bytes += static_cast<char>(c);
    all_bytes += "\xC3\xA9";
    m.selections["leg"].values["v"] = all_bytes;
    m.selections["leg"].version = "1.0.0";
    ASSERT_TRUE(m.save_state());
    ModPackageManager back(m.root);
    add_catalog(back);
    std::string error;
    ASSERT_TRUE(back.load_state(&error)) << error;
    EXPECT_EQ(back.selections.at("leg").values.at("v"), all_bytes);
    EXPECT_EQ(quote_toml(std::string("\t\x7f\x1f", 3)), "\"\t\\u007F\\u001F\"");
}

TEST(StateFile, FormatsAndRefusals) {
    qmtest::TempDir dir;
    const fs::path state = dir.path() / "state.toml";
    ModPackageManager m(dir.path());
    EXPECT_TRUE(m.load_state());  // no file: no stored state

    // Format 1 ignores [[feature]].
    write_text(state, "format_version = 1\n[[package]]\nid = \"p\"\nversion = \"2.0.0\"\n"
                      "[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\n");
    ASSERT_TRUE(m.load_state());
    EXPECT_TRUE(m.selections.at("p").features.empty());
    EXPECT_EQ(m.selections.at("p").version, "2.0.0");

    struct Row {
        const char *what;
        std::string text;
        std::string message;
    };
    const Row rows[] = {
        {"format 0", "format_version = 0\n", "unsupported state format_version"},
        {"a float value", "format_version = 2\n[[package]]\nid = \"p\"\nvalues = { x = 1.5 }\n",
         "state option values must be scalar"},
        {"a feature's array value", "format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\n"
                                    "values = { x = [] }\n",
         "state feature option values must be scalar"},
        {"source id", "format_version = 2\n[sources]\nPool = \"x\"\n", "invalid shared source binding"},
        {"source path", "format_version = 2\n[sources]\npool = 1\n", "invalid shared source binding"},
        {"package id", "format_version = 2\n[[package]]\nid = \"P\"\n", "invalid state package id"},
        {"feature identity", "format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \".f\"\nenabled = true\n",
         "invalid state feature identity"},
        {"resource id", "format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\n"
                        "resources = { \"R\" = \"x\" }\n",
         "invalid state feature resource id"},
        {"resource path", "format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\n"
                          "resources = { r = 1 }\n",
         "state feature resource paths must be strings"},
    };
    for (const Row &row : rows) {
        write_text(state, row.text);
        std::string error;
        EXPECT_FALSE(m.load_state(&error)) << row.what;
        EXPECT_EQ(error, state.string() + ": " + row.message + "; kept as " + state.string() + ".corrupt") << row.what;
        EXPECT_EQ(read_text_file(dir.path() / "state.toml.corrupt"), row.text) << row.what;
        fs::remove(dir.path() / "state.toml.corrupt");
    }
    // A [[feature]] without enabled, or a file without format_version: the library's text.
    for (const std::string text : {"[[package]]\nid = \"p\"\n",
                                   "format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\n"}) {
        write_text(state, text);
        std::string error;
        EXPECT_FALSE(m.load_state(&error));
        EXPECT_EQ(error.rfind(state.string() + ": ", 0), 0u) << error;
        EXPECT_NE(error.find("not found"), std::string::npos) << error;
        fs::remove(dir.path() / "state.toml.corrupt");
    }
    // A [[package]] without enabled loads as disabled.
    write_text(state, "format_version = 2\n[[package]]\nid = \"p\"\n");
    ASSERT_TRUE(m.load_state());
    EXPECT_FALSE(m.selections.at("p").enabled);
}

// A state.toml of a format a newer release writes is left exactly as it is: the load gives no
// stored state and names the file, its format and this build's; no save writes over it, whatever
// the selection becomes; the next load of a file this build reads starts over.
TEST(StateFile, ANewerReleasesFileIsKeptAsItIs) {
    qmtest::TempDir dir;
    const fs::path state = dir.path() / "state.toml";
    for (const std::string text : {"format_version = 3\n[[package]]\nid = \"p\"\nenabled = true\n",
                                   "format_version = 40\nwhatever = { a = 1 }\n"}) {
        SCOPED_TRACE(text);
        write_text(state, text);
        ModPackageManager m(dir.path());
        std::string error = "untouched";
        ASSERT_TRUE(m.load_state(&error));
        EXPECT_EQ(error, "untouched");
        EXPECT_TRUE(m.selections.empty());
        const std::string format = text.substr(17, text.find('\n') - 17);
        EXPECT_EQ(m.state_kept_note(), state.string() + " was written by a newer release (format " + format +
                                           "; this release reads 1-2); it is kept as it is and not changed this run");
        m.selections["q"].enabled = true;
        m.source_bindings["pool"] = "/x";
        ASSERT_TRUE(m.save_state(&error)) << error;
        EXPECT_EQ(read_text_file(state), text);
        EXPECT_FALSE(fs::exists(dir.path() / "state.toml.corrupt"));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
    write_text(state, "format_version = 2\n");
    ModPackageManager m(dir.path());
    ASSERT_TRUE(m.load_state());
    EXPECT_EQ(m.state_kept_note(), "");
    m.selections["q"].enabled = true;
    ASSERT_TRUE(m.save_state());
    EXPECT_EQ(read_text_file(state), "format_version = 2\n\n[[package]]\nid = \"q\"\nenabled = true\n");
}

// A selection that did not change since it was loaded (or last saved) is not written: the file
// stays the same file, even one of an older format; a change is written, once.
TEST(StateFile, AnUnchangedSelectionIsNotWritten) {
    qmtest::TempDir dir;
    const fs::path state = dir.path() / "state.toml";
    const auto inode = [&] {
        struct stat st {};
        return ::stat(state.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    const std::string old_format = "format_version = 1\n[[package]]\nid = \"p\"\nversion = \"1.0.0\"\n";
    write_text(state, old_format);
    ModPackageManager m(dir.path());
    add_catalog(m);
    ASSERT_TRUE(m.load_state());
    const ino_t first = inode();
    ASSERT_TRUE(m.save_state());
    EXPECT_EQ(inode(), first);
    EXPECT_EQ(read_text_file(state), old_format);

    m.selections["p"].version = "2.0.0";
    ASSERT_TRUE(m.save_state());
    const ino_t second = inode();
    EXPECT_NE(second, first);
    EXPECT_EQ(read_text_file(state), "format_version = 2\n\n[[package]]\nid = \"p\"\nversion = \"2.0.0\"\n");
    ASSERT_TRUE(m.save_state());
    EXPECT_EQ(inode(), second);

    // No file and nothing selected: nothing to write, and no file made.
    fs::remove(state);
    ModPackageManager none(dir.path());
    ASSERT_TRUE(none.load_state());
    ASSERT_TRUE(none.save_state());
    EXPECT_FALSE(fs::exists(state));
}

// A package this build's catalog does not hold (removed, or of a newer manifest format) keeps
// its switch and values through a save of another change.
TEST(StateFile, APackageOutsideTheCatalogKeepsItsChoices) {
    qmtest::TempDir dir;
    const fs::path state = dir.path() / "state.toml";
    write_text(state, "format_version = 2\n[[package]]\nid = \"later\"\nenabled = true\nversion = \"3.0.0\"\n"
                      "[package.values]\nmode = \"fast\"\n[[package]]\nid = \"off\"\nenabled = false\n");
    ModPackageManager m(dir.path());
    add_catalog(m);
    ASSERT_TRUE(m.load_state());
    m.selections["leg"].enabled = true;
    ASSERT_TRUE(m.save_state());
    EXPECT_EQ(read_text_file(state),
              "format_version = 2\n\n[[package]]\nid = \"later\"\nversion = \"3.0.0\"\nenabled = true\n"
              "[package.values]\n\"mode\" = \"fast\"\n\n[[package]]\nid = \"leg\"\nenabled = true\n"
              "\n[[package]]\nid = \"off\"\n");
    ModPackageManager back(dir.path());
    ASSERT_TRUE(back.load_state());
    EXPECT_TRUE(back.selections.at("later").enabled);
    EXPECT_EQ(back.selections.at("later").values.at("mode"), "fast");
}

TEST(StateFile, ACorruptFileIsKeptAside) {
    qmtest::TempDir dir;
    const fs::path state = dir.path() / "state.toml";
    ModPackageManager m(dir.path());
    m.selections["p"].enabled = true;
    write_text(state, "format_version = = 2\n");
    std::string error;
    EXPECT_FALSE(m.load_state(&error));
    EXPECT_TRUE(error.ends_with("; kept as " + state.string() + ".corrupt")) << error;
    EXPECT_TRUE(m.selections.empty());
    write_text(state, std::string("format_version = 2\n# \xFF\n"));  // not UTF-8
    EXPECT_FALSE(m.load_state(&error));
    EXPECT_TRUE(error.ends_with("; kept as " + state.string() + ".corrupt.2")) << error;
    EXPECT_EQ(read_text_file(dir.path() / "state.toml.corrupt"), "format_version = = 2\n");

    // A later save writes a fresh state beside the kept ones.
    m.selections["p"].enabled = true;
    ASSERT_TRUE(m.save_state(&error)) << error;
    EXPECT_TRUE(m.load_state());
    EXPECT_EQ(m.selections.count("p"), 1u);
    EXPECT_TRUE(fs::exists(dir.path() / "state.toml.corrupt.2"));

    // A state.toml that cannot be moved aside (every name taken) is left in place, and the
    // manager then refuses to save over it.
    write_text(state, "broken = \n");
    for (int n = 3; n <= 1000; ++n) write_text(dir.path() / ("state.toml.corrupt." + std::to_string(n)), "");
    EXPECT_FALSE(m.load_state(&error));
    EXPECT_TRUE(error.ends_with("; left in place")) << error;
    EXPECT_FALSE(m.save_state(&error));
    EXPECT_EQ(error, "cannot publish state: unreadable state.toml kept");
    EXPECT_EQ(read_text_file(state), "broken = \n");

    // A state.toml link that loops is a system error; nothing is moved.
    fs::remove(state);
    fs::create_symlink("state.toml", state);
    EXPECT_FALSE(m.load_state(&error));
    EXPECT_EQ(error, state.string() + ": " + std::error_code(ELOOP, std::generic_category()).message());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(state)));
}

TEST(StateFile, AFailedSaveLeavesTheOldFile) {
    qmtest::TempDir dir;
    const fs::path root = dir.path() / "mods";
    const fs::path state = root / "state.toml";
    const fs::path temporary = root / "state.toml.tmp";
    const std::string old_text = "format_version = 2\n\n[[package]]\nid = \"old\"\n";
    write_text(state, old_text);
    ModPackageManager m(root);
    m.selections["new"].enabled = true;
    std::string error;

    // What stands under the name earlier versions wrote through (a folder, a link to a full
    // device, a FIFO with no reader, a link to another file) is in no one's way and is neither
    // followed nor opened: the save is published under a temporary name of its own.
    const fs::path victim = dir.path() / "victim";
    write_text(victim, "keep");
    const struct {
        const char *what;
        std::function<void()> plant;
    } planted[] = {
        {"folder", [&] { fs::create_directories(temporary); }},
        {"link to /dev/full", [&] { fs::create_symlink("/dev/full", temporary); }},
        {"FIFO", [&] { ASSERT_EQ(mkfifo(temporary.c_str(), 0600), 0); }},
        {"link to a file", [&] { fs::create_symlink(victim, temporary); }},
    };
    for (const auto &p : planted) {
        SCOPED_TRACE(p.what);
        write_text(state, old_text);
        p.plant();
        const fs::file_type type = fs::symlink_status(temporary).type();
        const auto r = qmtest::run_in_child({}, [&] { return m.save_state(&error) ? 0 : 1; },
                                            std::chrono::seconds(20));
        ASSERT_FALSE(r.overran);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        // "new" is in no catalog here: its switch is kept as it stands.
        EXPECT_EQ(read_text_file(state), "format_version = 2\n\n[[package]]\nid = \"new\"\nenabled = true\n");
        EXPECT_EQ(fs::symlink_status(temporary).type(), type);
        EXPECT_EQ(read_text_file(victim), "keep");
        fs::remove(temporary);
    }
    write_text(state, old_text);

    // The temporary file cannot be created, or its bytes cannot be written: the message names
    // the temporary file and the system's reason, the old state.toml stays and no temporary file
    // is left.
    const std::string temp_prefix = temporary.string() + "." + std::to_string(getpid()) + ".";
    const struct {
        PlatformFileOps ops;
        const char *said;
        const char *reason;
    } failing[] = {
        {{[](const char *, int, int) {
              errno = EACCES;
              return -1;
          },
          ::write, ::fsync, ::close, ::rename},
         "cannot write ", ": Permission denied"},
        {{[](const char *p, int f, int md) { return ::open(p, f, md); },
          [](int, const void *, size_t) -> ssize_t {
              errno = ENOSPC;
              return -1;
          },
          ::fsync, ::close, ::rename},
         "cannot finish ", ": No space left on device"},
    };
    for (const auto &f : failing) {
        SCOPED_TRACE(f.said);
        platform_file_ops_set(&f.ops);
        EXPECT_FALSE(m.save_state(&error));
        platform_file_ops_set(nullptr);
        EXPECT_EQ(error.rfind(f.said + temp_prefix, 0), 0u) << error;
        EXPECT_TRUE(error.size() > std::strlen(f.reason) &&
                    error.compare(error.size() - std::strlen(f.reason), std::string::npos, f.reason) == 0)
            << error;
        EXPECT_EQ(read_text_file(state), old_text);
        EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
    }

    // state.toml is a folder with contents: the rename cannot replace it, and nothing is removed.
    fs::remove(state);
    write_text(state / "keep.txt", "mine");
    EXPECT_FALSE(m.save_state(&error));
    EXPECT_EQ(error.rfind("cannot publish state: ", 0), 0u) << error;
    EXPECT_EQ(read_text_file(state / "keep.txt"), "mine");

    // The root is a file: no folder can be made.
    ModPackageManager blocked(state / "keep.txt" / "mods");
    EXPECT_FALSE(blocked.save_state(&error));
    EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;
}

}  // namespace
