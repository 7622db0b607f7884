// Mod packages out of memory. Every allocation of a catalog scan (its legacy migration
// included), a version removal, an archive installation, a whole-file read and a state load
// fails in turn; each failure must be an answer of the operation (its refusal, or
// std::bad_alloc leaving one that names no answer for it), never the end of the program and
// never a change to the player's files. operator new is replaced in this program
// (alloc_failure.h).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <optional>

#include "alloc_failure.h"
#include "catalog_fixture.h"
#include "mods/package/value_rules.h"
#include "zip_writer.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;

namespace {

// Longer than a short-string buffer, so every entry's path is an allocation of its own.
const std::string kId = "package-with-a-long-folder-name";

void write(const fs::path &file, const std::string &text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string read(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A few folders and files below folder, all with long names.
void nested_files(const fs::path &folder) {
    write(folder / "assets-with-long-names" / "first-texture-file.bin", "one");
    write(folder / "assets-with-long-names" / "second-texture-file.bin", "two");
    write(folder / "sounds-with-long-names" / "deeper-folder-name" / "a-sound-file-name.bin", "three");
}

// One operation on a fresh mods root: build writes the root, run acts on it (the manager
// made over it) with allocations failing, and its answer goes to error.
struct Walk {
    const char *name;
    std::function<void(const fs::path &root, ModPackageManager &manager)> build;
    std::function<bool(ModPackageManager &manager, std::string *error)> run;
    // Its answer when no allocation fails.
    bool answer;
    // The refusal a failed allocation of a folder listing gives, when the operation names one.
    std::string listing_refusal;
};

TEST(PackagesOutOfMemory, EveryFailedAllocationOfAFolderWalkIsAnAnswer) {
    const std::string out_of_memory = std::make_error_code(std::errc::not_enough_memory).message();
    const Walk walks[] = {
        {"scan with a legacy migration",
         [](const fs::path &root, ModPackageManager &) {
             // Version folders without a manifest are walked and skipped; packages/ moves.
             fs::create_directories(root / "bundled" / kId / "1.0.0-bundled-build");
             fs::create_directories(root / "installed" / kId / "2.0.0-installed-build");
             nested_files(root / "packages" / kId / "3.0.0-legacy-layout-version");
         },
         [](ModPackageManager &m, std::string *error) { return m.scan(error); }, true,
         "cannot scan packages: " + out_of_memory},
        {"removal of an installed version",
         [](const fs::path &root, ModPackageManager &m) {
             const fs::path manifest = modtest::write_version(root / "installed", kId, "1.0.0",
                                                              modtest::package_text(kId, "1.0.0"));
             nested_files(manifest.parent_path());
             std::string error;
             ASSERT_TRUE(m.scan(&error)) << error;
         },
         [](ModPackageManager &m, std::string *error) { return m.remove_version(kId, "1.0.0", error); }, true, ""},
        {"installation refused after unpacking",
         [](const fs::path &root, ModPackageManager &) {
             // The last entry's checksum is wrong: the unpacked staging folder is removed again.
             qmtest::ZipWriter w;
             w.add("manifest.toml", modtest::package_text(kId, "1.0.0"));
             w.add("assets-with-long-names/first-texture-file.bin", "one");
             w.add("sounds-with-long-names/deeper-folder-name/a-sound-file-name.bin", "three", true);
             w.add("sounds-with-long-names/last-entry-checked.bin", "four");
             qmtest::ZipImage image = w.finish();
             image.put32(image.central.back() + 16, 0x12345678u);
             std::ofstream(root.parent_path() / "package.zip", std::ios::binary)
                 .write(reinterpret_cast<const char *>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
         },
         [](ModPackageManager &m, std::string *error) {
             return m.install_archive(m.root.parent_path() / "package.zip", nullptr, nullptr, error);
         },
         false, ""},
    };
    for (const Walk &walk : walks) {
        SCOPED_TRACE(walk.name);
        bool listing_refused = false;
        bool spared = false;
        for (long n = 0; !spared; ++n) {
            qmtest::TempDir dir;
            ModPackageManager manager(dir.path() / "mods");
            walk.build(manager.root, manager);
            if (testing::Test::HasFatalFailure()) return;
            std::string error;
            std::optional<bool> answer;
            {
                qmtest::AllocFailAfter armed(n);
                try {
                    answer = walk.run(manager, &error);
                } catch (const std::bad_alloc &) {
                    // Out of memory outside a walk that names its own answer leaves as itself.
                }
                spared = qmtest::alloc_fail_pending();
            }
            if (spared) {
                EXPECT_EQ(answer, walk.answer) << error;
            }
            if (answer == false && !walk.listing_refusal.empty() && error.rfind("cannot scan packages: ", 0) == 0) {
                EXPECT_EQ(error, walk.listing_refusal) << "allocation " << n;
                listing_refused = true;
            }
        }
        if (!walk.listing_refusal.empty()) {
            EXPECT_TRUE(listing_refused);
        }
    }
}

// Whole-file reads (archives, overlay payloads) answer through their result only.
TEST(PackagesOutOfMemory, AFileReadOutOfMemoryIsACannotRead) {
    qmtest::TempDir dir;
    const fs::path file = dir.path() / "payload-with-a-long-file-name.bin";
    write(file, std::string(5000, 'p'));
    bool refused = false;
    bool spared = false;
    for (long n = 0; !spared; ++n) {
        std::vector<std::uint8_t> bytes;
        std::string error;
        bool answer = false;
        {
            qmtest::AllocFailAfter armed(n);
            EXPECT_NO_THROW(answer = read_file(file, bytes, &error)) << "allocation " << n;
            spared = qmtest::alloc_fail_pending();
        }
        if (answer) {
            EXPECT_EQ(bytes, std::vector<std::uint8_t>(5000, 'p'));
        } else {
            refused = true;
            EXPECT_EQ(error, "cannot read " + file.string());
        }
        if (spared) {
            EXPECT_TRUE(answer);
        }
    }
    EXPECT_TRUE(refused);
}

TEST(PackagesOutOfMemory, AStateLoadOutOfMemoryLeavesTheFileWhereItIs) {
    const std::string text = "format_version = 2\n\n[[package]]\nid = \"demo\"\nenabled = true\n";
    bool refused = false;
    bool spared = false;
    for (long n = 0; !spared; ++n) {
        qmtest::TempDir dir;
        ModPackageManager manager(dir.path());
        write(dir.path() / "state.toml", text);
        std::string error;
        std::optional<bool> answer;
        {
            qmtest::AllocFailAfter armed(n);
            try {
                answer = manager.load_state(&error);
            } catch (const std::bad_alloc &) {
            }
            spared = qmtest::alloc_fail_pending();
        }
        // Whatever the answer, the player's file is where it was, as it was.
        EXPECT_EQ(read(dir.path() / "state.toml"), text) << "allocation " << n;
        EXPECT_FALSE(fs::exists(dir.path() / "state.toml.corrupt")) << "allocation " << n << ": " << error;
        if (answer == false) {
            refused = true;
            EXPECT_EQ(error, (dir.path() / "state.toml").string() + ": std::bad_alloc; left in place");
            // What was loaded is a part of the file: it must not be saved over it.
            EXPECT_FALSE(manager.save_state(&error));
            EXPECT_EQ(read(dir.path() / "state.toml"), text);
        }
        if (spared) {
            EXPECT_EQ(answer, true) << error;
        }
    }
    EXPECT_TRUE(refused);
}

}  // namespace
