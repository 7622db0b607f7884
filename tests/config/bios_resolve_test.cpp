#include <gtest/gtest.h>

#include "alloc_failure.h"
#include "config/bios_config.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;

TEST(BiosModelToken, TokensAndNameMatching) {
    struct Case {
        const char *name;
        const char *token;
    };
    const Case tokens[] = {
        {"scph1001.bin", "SCPH1001"},        {"dir/vendor-scph1001.bin", "SCPH1001"},
        {"scph-1001.bin", "1001"},           {"a-b-Scph7502.ROM", "SCPH7502"},
        {"scph1001.bin.txt", "SCPH1001.BIN"}, {"model-.bin", ""},
        {"noext", "NOEXT"},
    };
    for (const Case &c : tokens) EXPECT_EQ(bios_model_token(c.name), c.token) << c.name;

    struct Match {
        const char *name;
        const char *token;
        bool matches;
    };
    const Match matches[] = {
        {"X-SCPH1001.BIN", "SCPH1001", true},  {"scph1001.Rom", "SCPH1001", true},
        {"scph1001.bin.txt", "SCPH1001", false}, {"scph1001.img", "SCPH1001", false},
        {"scph1001", "SCPH1001", false},         {"scph1001.bin", "1001", false},
        {"foo-1001.ROM", "1001", true},          {"-.bin", "", false},
    };
    for (const Match &m : matches) EXPECT_EQ(bios_name_matches(m.name, m.token), m.matches) << m.name;
}

TEST(BiosResolve, ScenariosInTempFolders) {
    struct Case {
        const char *what;
        std::vector<const char *> files;  // dummy files; a trailing "/" makes a folder
        const char *requested;
        const char *expected;  // relative to the temp folder
    };
    const Case cases[] = {
        {"existing file kept whatever its extension", {"my.image.dat"}, "my.image.dat", "my.image.dat"},
        {"sibling with another prefix and case",
         {"X-SCPH1001.BIN", "bios/y-scph1001.rom"},
         "vendor-scph1001.bin",
         "X-SCPH1001.BIN"},
        {"bios folder when no sibling", {"bios/y-scph1001.rom"}, "vendor-scph1001.bin", "bios/y-scph1001.rom"},
        {"a further extension never matches", {"scph1001.bin.txt"}, "vendor-scph1001.bin", "vendor-scph1001.bin"},
        {"hyphenated token not matched by the joined name", {"scph1001.bin"}, "scph-1001.bin", "scph-1001.bin"},
        {"hyphenated token matched by the same suffix", {"scph1001.bin", "foo-1001.ROM"}, "scph-1001.bin",
         "foo-1001.ROM"},
        {"stem ending in a hyphen matches nothing", {"x-.bin", "-.bin", ".bin"}, "model-.bin", "model-.bin"},
        {"requested folder is treated as missing", {"scph1001.bin/", "a-SCPH1001.bin"}, "scph1001.bin",
         "a-SCPH1001.bin"},
        {"a matching folder is not a candidate", {"z-scph1001.bin/"}, "scph1001.bin", "scph1001.bin"},
        {"several matches: the first by name", {"c-scph1001.bin", "a-scph1001.rom", "b-scph1001.bin"},
         "scph1001.bin", "a-scph1001.rom"},
        {"nothing found", {"other.bin", "bios/scph5501.bin"}, "scph1001.bin", "scph1001.bin"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qmtest::TempDir tmp;
        for (const char *f : c.files) {
            const std::string name = f;
            if (name.back() == '/') {
                fs::create_directories(tmp.path() / name);
            } else {
                qmtest::write_file(tmp.path() / name, {});
            }
        }
        EXPECT_EQ(resolve_bios_rom(tmp.path() / c.requested), tmp.path() / c.expected);
    }
}

TEST(BiosResolve, EdgeInputs) {
    EXPECT_EQ(resolve_bios_rom(fs::path()), fs::path());
    // A parent folder that does not exist is not an error.
    EXPECT_EQ(resolve_bios_rom("/nonexistent-dir-q/scph1001.bin"), fs::path("/nonexistent-dir-q/scph1001.bin"));

    // A bare name is looked for beside it in the current folder, and the answer keeps the
    // caller's relative spelling.
    qmtest::TempDir cwd(/*enter=*/true);
    qmtest::write_file(cwd.path() / "bios" / "k-scph7502.bin", {});
    EXPECT_EQ(resolve_bios_rom("scph7502.bin"), fs::path("bios/k-scph7502.bin"));
    qmtest::write_file(cwd.path() / "SCPH7502.BIN", {});
    EXPECT_EQ(resolve_bios_rom("vendor-scph7502.bin"), fs::path("SCPH7502.BIN"));
}

// Every allocation of a search fails in turn. A folder whose listing runs out of memory holds
// no match, as one that cannot be read: the search goes on to the "bios" folder, and with
// nothing found there the requested path comes back. It never ends the process (the standard
// directory iterator does when an entry's path cannot be allocated); memory failing outside
// a listing may throw std::bad_alloc to the caller.
TEST(BiosResolve, AListingOutOfMemoryHoldsNoMatch) {
    for (const char *file : {"X-SCPH1001.BIN", "bios/y-scph1001.rom"}) {
        SCOPED_TRACE(file);
        qmtest::TempDir tmp;
        qmtest::write_file(tmp.path() / file, {});
        const fs::path requested = tmp.path() / "vendor-scph1001.bin", found = tmp.path() / file;
        qmtest::alloc_fail_answers([&] { return resolve_bios_rom(requested); }, found, requested);
    }
}
