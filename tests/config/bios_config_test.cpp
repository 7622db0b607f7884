/*
 * Writes small TOML profiles into a temporary folder, loads them with load_bios_config and
 * compares the resulting BiosConfig, or the exact error text, with what is expected. The fixture
 * owns the folder and reuses one profile path, so a test can load many texts in turn. Two string
 * constants form the smallest valid profile; the failure tests add to them or replace one, so that
 * a single defect is left to cause the error. Successful loads cover defaults, fallbacks and path
 * resolution, while failures separate the loader's own messages from those of the TOML library.
 */
#include <gtest/gtest.h>

#include "config/bios_config.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;

namespace {

class BiosProfile : public testing::Test {
protected:
    // Members are initialised before the constructor body runs, so root() already works here
    // although tmp_ is declared last. An empty file is enough.
    BiosProfile() { qmtest::write_file(root() / "licenses" / "quillmere-LICENSE", {}); }

    const fs::path &root() const { return tmp_.path(); }
    fs::path profile_path() const { return root() / "bios.toml"; }
    std::string where() const { return profile_path().string(); }

    // Each call replaces the previous bios.toml. The text is passed on as bytes, so what the
    // parser sees is exactly the string in the test.
    BiosConfig load(const std::string &text) {
        const std::vector<unsigned char> bytes(text.begin(), text.end());
        qmtest::write_file(profile_path(), bytes);
        return load_bios_config(profile_path());
    }
    std::string error_of(const std::string &text) {
        try {
            load(text);
        } catch (const std::exception &e) {
            return e.what();
        }
        // An accepted profile yields this text instead of an empty string, so the caller's
        // comparison fails with a readable reason.
        return "(no error)";
    }

    qmtest::TempDir tmp_;
};

// Numbers are hex strings without a prefix: '80000' is 0x80000, or 524288. The closing newline
// lets a test append further tables directly.
const std::string k_program = "[program]\nname = 'OpenBIOS'\nrom = 'bios/SCPH1001.BIN'\n"
                              "load_address = 'BFC00000'\ntext_size = '80000'\n";
// seeds is the one key this block must have. Text appended without a new table header still
// belongs to [recompiler].
const std::string k_recompiler = "[recompiler]\nseeds = 'seeds/bios.txt'\n";

}  // namespace

TEST_F(BiosProfile, MinimalProfileTakesDefaults) {
    const BiosConfig bc = load(k_program + k_recompiler);
    EXPECT_EQ(bc.config_path, profile_path());
    EXPECT_EQ(bc.project_root, root());
    EXPECT_EQ(bc.name, "OpenBIOS");
    EXPECT_EQ(bc.id, "");
    // The image does not exist and nothing matches its token: the resolved path is kept.
    EXPECT_EQ(bc.rom, root() / "bios" / "SCPH1001.BIN");
    EXPECT_EQ(bc.load_address, 0xBFC00000u);
    // The profile has no entry_pc, so it takes the value of load_address.
    EXPECT_EQ(bc.entry_pc, 0xBFC00000u);
    EXPECT_EQ(bc.text_size, 0x80000u);
    EXPECT_EQ(bc.image_sha256, "");
    EXPECT_FALSE(bc.image_redistributable);
    // Relative paths are joined to the project root, not to the process's current folder.
    EXPECT_EQ(bc.seeds, root() / "seeds" / "bios.txt");
    EXPECT_EQ(bc.out_dir, root() / "generated");
    EXPECT_TRUE(bc.strict);
    // Without an out_stem key the stem comes from the image's file name: 'bios/SCPH1001.BIN' gives
    // SCPH1001.
    EXPECT_EQ(bc.out_stem, "SCPH1001");
    EXPECT_TRUE(bc.bios_vectors.empty() && bc.bios_aliases.empty() && bc.address_copies.empty() &&
                bc.install_slots.empty());
    EXPECT_EQ(bc.shell_entry_phys, 0u);
    EXPECT_EQ(bc.deliver_event_ret, 0u);
}

TEST_F(BiosProfile, FullProfile) {
    // [program] wins over [game], rom over exe; the image is found by model token.
    qmtest::write_file(root() / "bios" / "mine-scph7502.bin", {});
    const BiosConfig bc = load(
        "[game]\nname = 'ignored'\nrom = 'g.bin'\nload_address = '0'\ntext_size = '0'\n"
        "[program]\nname = 'P'\nid = 'pid'\nrom = 'bios/vendor-scph7502.bin'\nexe = 'other.exe'\n"
        "load_address = '0xBFC00000'\nentry_pc = 'bfc00180'\ntext_size = '0x80000'\n"
        "[program.image]\nsha256 = 'abc'\nredistributable = true\n"
        "[recompiler]\nseeds = '/abs/seeds.txt'\nout_dir = 'out'\nstrict = false\nout_stem = 'stem'\n"
        "[[recompiler.bios_vectors]]\nram_addr = 'A0'\nindex_reg = 9\ntable_rom_addr = 'BFC10000'\n"
        "table_count = 0x100000005\n"
        "[[recompiler.bios_vectors]]\nram_addr = 'B0'\nindex_reg = 9\ntable_rom_addr = 'BFC10400'\n"
        "table_count = 94\ntable_ram_addr = '874'\n"
        "[[recompiler.bios_aliases]]\nram_addr = '80001000'\ntarget_key = 'BFC02000'\n"
        "[recompiler.address_model]\nnormalize_mask = '1fffffff'\n"
        "[[recompiler.address_model.copy]]\nname = 'kernel'\nrom_lo = 'BFC10000'\nrom_hi = 'BFC18000'\n"
        "ram_lo = '500'\nruntime_base = '80000500'\ndispatch_key = 'ram'\nkernel_bless = true\n"
        "[[recompiler.address_model.copy]]\nname = 'shell'\nrom_lo = '1'\nrom_hi = '2'\nram_lo = '3'\n"
        "runtime_base = '4'\ndispatch_key = 'rom'\n"
        "[[recompiler.install_slots]]\nram_addr = '80000080'\n"
        "[[recompiler.install_slots]]\nram_addr = 'A0'\nlen = '20'\nresume = 'fallthrough'\n"
        "[[recompiler.install_slots]]\nram_addr = 'B0'\nresume = 'none'\n"
        "[recompiler.runtime_exports]\nshell_entry_phys = '30000'\ndeliver_event_ret = '80001234'\n");
    EXPECT_EQ(bc.name, "P");
    EXPECT_EQ(bc.id, "pid");
    EXPECT_EQ(bc.rom, root() / "bios" / "mine-scph7502.bin");
    // Hex strings are accepted with or without 0x and in either letter case: load_address is
    // written with the prefix, entry_pc without it and in small letters.
    EXPECT_EQ(bc.entry_pc, 0xBFC00180u);
    EXPECT_EQ(bc.image_sha256, "abc");
    EXPECT_TRUE(bc.image_redistributable);
    // An absolute path is kept as written, while the relative out_dir below is joined to the root.
    EXPECT_EQ(bc.seeds, fs::path("/abs/seeds.txt"));
    EXPECT_EQ(bc.out_dir, root() / "out");
    EXPECT_FALSE(bc.strict);
    EXPECT_EQ(bc.out_stem, "stem");

    ASSERT_EQ(bc.bios_vectors.size(), 2u);
    EXPECT_EQ(bc.bios_vectors[0].ram_addr, 0xA0u);
    EXPECT_EQ(bc.bios_vectors[0].table_count, 5u);  // low 32 bits of the integer
    // The first vector leaves out table_ram_addr, which then reads 0, so an omitted address and an
    // explicit '0' look the same afterwards.
    EXPECT_EQ(bc.bios_vectors[0].table_ram_addr, 0u);
    EXPECT_EQ(bc.bios_vectors[1].table_rom_addr, 0xBFC10400u);
    EXPECT_EQ(bc.bios_vectors[1].index_reg, 9u);
    EXPECT_EQ(bc.bios_vectors[1].table_count, 94u);
    EXPECT_EQ(bc.bios_vectors[1].table_ram_addr, 0x874u);
    ASSERT_EQ(bc.bios_aliases.size(), 1u);
    EXPECT_EQ(bc.bios_aliases[0].target_key, 0xBFC02000u);

    ASSERT_EQ(bc.address_copies.size(), 2u);
    const BiosAddrCopy &k = bc.address_copies[0];
    EXPECT_EQ(k.name, "kernel");
    EXPECT_EQ(k.rom_lo, 0xBFC10000u);
    EXPECT_EQ(k.rom_hi, 0xBFC18000u);
    EXPECT_EQ(k.ram_lo, 0x500u);
    EXPECT_EQ(k.runtime_base, 0x80000500u);
    // The profile spells dispatch_key as a word and the loader stores a bool: 'ram' becomes true
    // and 'rom' false.
    EXPECT_TRUE(k.dispatch_key);
    EXPECT_TRUE(k.kernel_bless);
    EXPECT_FALSE(bc.address_copies[1].dispatch_key);
    // kernel_bless is absent from the second copy and defaults to false.
    EXPECT_FALSE(bc.address_copies[1].kernel_bless);

    ASSERT_EQ(bc.install_slots.size(), 3u);
    EXPECT_EQ(bc.install_slots[0].ram_addr, 0x80000080u);
    // The first slot gives only its address, so it shows both defaults: a length of 0x10 and the
    // jalr resume mode. An explicit len is hex too, so '20' means 32.
    EXPECT_EQ(bc.install_slots[0].len, 0x10u);
    EXPECT_EQ(bc.install_slots[0].resume, k_bios_resume_jalr);
    EXPECT_EQ(bc.install_slots[1].len, 0x20u);
    EXPECT_EQ(bc.install_slots[1].resume, k_bios_resume_fallthrough);
    EXPECT_EQ(bc.install_slots[2].resume, k_bios_resume_none);

    EXPECT_EQ(bc.shell_entry_phys, 0x30000u);
    EXPECT_EQ(bc.deliver_event_ret, 0x80001234u);
}

// Takes both fallbacks at once: [game] stands in for a missing [program], and exe for a missing
// rom. The file does not exist, so the path keeps its spelling, and the stem loses only the
// extension.
TEST_F(BiosProfile, ProgramFallsBackToGameAndExe) {
    const BiosConfig bc =
        load("[game]\nname = 'G'\nexe = 'dir/Kernel.EXE'\nload_address = '80000000'\ntext_size = '10'\n" +
             k_recompiler);
    EXPECT_EQ(bc.name, "G");
    EXPECT_EQ(bc.rom, root() / "dir" / "Kernel.EXE");
    EXPECT_EQ(bc.out_stem, "Kernel");
}

TEST_F(BiosProfile, FileFailures) {
    try {
        load_bios_config(profile_path());
        ADD_FAILURE() << "missing file accepted";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "config file not found: " + where());
    }
    // A folder is refused before the TOML library sees it.
    fs::create_directory(root() / "dir.toml");
    try {
        load_bios_config(root() / "dir.toml");
        ADD_FAILURE() << "folder accepted";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "config file not found: " + (root() / "dir.toml").string());
    }
    const std::string syntax = error_of("[program\n");
    // rfind with position 0 tests for a prefix. The text after it comes from the TOML library and
    // is left open, so only the loader's own part is fixed.
    EXPECT_EQ(syntax.rfind("TOML syntax error in " + where() + ": ", 0), 0u) << syntax;
}

TEST_F(BiosProfile, RefusedProfiles) {
    const std::string runtime_message =
        ": a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. Runtime "
        "options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
        "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
        "kernel-call HLE tier.)";
    // Stops just before dispatch_key, so that the case can append a bad value as the only defect
    // of an otherwise complete entry.
    const std::string copy = "[[recompiler.address_model.copy]]\nname = 'kernel'\nrom_lo = '0'\nrom_hi = '0'\n"
                             "ram_lo = '0'\nruntime_base = '0'\n";
    struct Case {
        std::string text;
        std::string message;  // exact, after the profile path
    };
    // Keywords are case-sensitive: 'RAM' and 'JALR' are refused although 'ram' and 'jalr' are
    // valid. An install slot has no name, so its message identifies it by address, padded to eight
    // digits: 'a0' is shown as 0x000000A0.
    const Case cases[] = {
        {"[runtime]\n" + k_program + k_recompiler, runtime_message},
        {"[other]\n" + k_recompiler, ": missing [program] (or [game]) block"},
        {"[program]\nname = 'n'\nload_address = '0'\ntext_size = '0'\n" + k_recompiler,
         ": [program] missing 'rom' or 'exe' field"},
        {k_program, ": missing [recompiler] block"},
        {k_program + "[recompiler]\nout_dir = 'x'\n", ": [recompiler] missing 'seeds' field"},
        {k_program + k_recompiler + "[recompiler.address_model]\nnormalize_mask = '0x0FFFFFFF'\n",
         ": address_model.normalize_mask must be 0x1FFFFFFF"},
        {k_program + k_recompiler + copy + "dispatch_key = 'RAM'\n",
         ": address_model.copy 'kernel': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"},
        {k_program + k_recompiler + "[[recompiler.install_slots]]\nram_addr = 'a0'\nresume = 'JALR'\n",
         ": install_slots 0x000000A0: resume must be \"jalr\", \"fallthrough\" or \"none\", got 'JALR'"},
    };
    for (const Case &c : cases) EXPECT_EQ(error_of(c.text), where() + c.message) << c.text;

    // The hex reader's own message, with the field's label.
    EXPECT_EQ(error_of(k_program + k_recompiler + "[[recompiler.bios_aliases]]\nram_addr = 'zz'\ntarget_key = '0'\n"),
              "config field 'bios_aliases.ram_addr': expected hex string, got 'zz' (stoul: no conversion)");
    // '100000000' is 2^32, one more than a u32 can hold. Where unsigned long has 64 bits stoul
    // accepts it, so the reader must apply the 32-bit limit itself. Messages about hex fields name
    // the field but not the profile path.
    EXPECT_EQ(error_of("[program]\nname = 'n'\nrom = 'r.bin'\nload_address = '0'\ntext_size = '100000000'\n" +
                       k_recompiler),
              "config field 'program.text_size': expected hex string, got '100000000' (stoul: out of range)");
}

TEST_F(BiosProfile, LibraryErrorsPassThrough) {
    struct Case {
        std::string text;
        const char *fragment;  // part of the TOML library's message
    };
    // A missing rom or seeds gets a message from the loader, but a missing name, index_reg or
    // ram_addr, or a value of the wrong type such as load_address = 0, surfaces as the library's
    // error. Only the key or accessor name is matched, since the rest of the wording belongs to
    // the library.
    const Case cases[] = {
        {k_program + "[recompiler]\nseeds = 's'\nbios_vectors = 'x'\n", "as_array"},
        {k_program + "[recompiler]\nseeds = 's'\nbios_vectors = [1]\n", "as_table"},
        {k_program + k_recompiler + "[[recompiler.bios_vectors]]\nram_addr = '0'\ntable_rom_addr = '0'\n"
                                    "table_count = 1\n",
         "index_reg"},
        {"[program]\nrom = 'r.bin'\nload_address = '0'\ntext_size = '0'\n" + k_recompiler, "name"},
        {"[program]\nname = 'n'\nrom = 'r.bin'\nload_address = 0\ntext_size = '0'\n" + k_recompiler, "as_string"},
        {k_program + k_recompiler + "[[recompiler.install_slots]]\nresume = 'none'\n", "ram_addr"},
    };
    for (const Case &c : cases) {
        const std::string error = error_of(c.text);
        EXPECT_NE(error.find(c.fragment), std::string::npos) << c.text << "\n--> " << error;
        // The text must begin with the library's own "[error]", which fails as soon as the loader
        // puts a path or field label in front of it.
        EXPECT_EQ(error.rfind("[error]", 0), 0u) << "the library's message is passed through unchanged: " << error;
    }
}
