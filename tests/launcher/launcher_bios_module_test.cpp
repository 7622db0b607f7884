// A player's own BIOS of a known model that the build has no backend for: the launcher tells
// the player, builds the BIOS module with the toolchain the build ships beside the program and
// boots it. The known-model table lists a QuillBIOS image with one padding byte changed, whose
// layout the QuillBIOS profile describes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "core/bios/bios_module.h"
#include "core/core_test_seams.h"
#include "util/hash.h"
#include "host/host_test_seams.h"
#include "launcher/launcher.h"
#include "headless_tool.h"
#include "launcher_runner.h"
#include "planted_files.h"

namespace fs = std::filesystem;

namespace {

fs::path s_exe;
PSXKnownBiosImage s_rows[1];

std::vector<char> read_all(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The toolchain folder the runtime probes beside the program: every entry of the one the build
// ships (scripts, recompiler wrappers, interpreter, compilers, headers), and a layout profile
// for the test model, as a player adds one for a model whose layout the build does not know.
void install_toolchain(const fs::path &tc, u32 crc) {
    fs::create_directories(tc / "bios_profiles");
    for (const auto &e : fs::directory_iterator(QM_OVERLAY_TOOLCHAIN))
        fs::create_symlink(e.path(), tc / e.path().filename());
    std::ifstream in(QM_QUILLBIOS_PROFILE);
    std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    json = std::regex_replace(json, std::regex("\"crc32\":\\s*[0-9]+"), "\"crc32\": " + std::to_string(crc));
    std::ofstream(tc / "bios_profiles" / "QBTEST.json") << json;
}

// A player's image of the test model beside the program, with the toolchain that knows its
// layout. The CRC of the image.
u32 install_test_model(const qmtest::LauncherInstall &inst) {
    std::vector<char> image = read_all(qmtest::build_dir() / "quillbios.bin");
    EXPECT_EQ(image.size(), 524288u);
    image.back() = 1;  // padding: the code and its layout stay the same
    const u32 crc = crc32_compute(image.data(), image.size());
    std::ofstream(inst.dir() / "mine.bin", std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    install_toolchain(inst.dir() / "overlay_toolchain", crc);
    s_rows[0] = {"QBTEST", "QBTEST-1", crc, 524288u};
    return crc;
}

// Starts the program on the player's image, as a player does, and waits for its end.
qmtest::ChildResult start(const qmtest::LauncherInstall &inst) {
    // Start-up waits for the builder, which runs at a low priority: among the busy processes of
    // a test run (one session) it would get almost no processor and the build could take many
    // minutes. In a session of its own, as a player's launch from the desktop is, the kernel's
    // group scheduling gives the run its own share of the machine.
    return qmtest::run_in_child({}, [&] {
        if (setsid() < 0) return 125;
        s_exe = inst.exe();
        QuillmereV4::launcher_set_self_exe_reader([] { return s_exe.string(); });
        psx_bios_module_set_known_images(s_rows, 1);
        if (chdir(inst.dir().c_str()) != 0) return 126;
        std::vector<std::string> words = {s_exe.string(), "--headless", "--bios", (inst.dir() / "mine.bin").string()};
        std::vector<char *> argv;
        for (std::string &w : words) argv.push_back(w.data());
        return launcher_main(static_cast<int>(argv.size()), argv.data());
    });
}

// The module a start built for the test model, in the install's cache; empty when there is none.
fs::path built_module(const qmtest::LauncherInstall &inst, u32 crc) {
    char name[32];
    std::snprintf(name, sizeof name, "QBTEST_%08X.so", crc);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(inst.dir() / "cache" / "bios", ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename() == name) return it->path();
    return {};
}

// The test model installed and its module built by a first start: the module, or empty.
fs::path build_on_first_start(const qmtest::LauncherInstall &inst) {
    const u32 crc = install_test_model(inst);
    const auto first = start(inst);
    EXPECT_EQ(first.exit_code, 0) << first.output;
    return built_module(inst, crc);
}

}  // namespace

TEST(LauncherBiosModule, KnownModelIsPreparedBuiltAndBooted) {
    qmtest::LauncherInstall inst;
    install_test_model(inst);
    const auto r = start(inst);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("Preparing your BIOS: QBTEST-1 is not part of this build, so it will be compiled from your "
                            "own image now."),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("emit: running " + (inst.dir() / "overlay_toolchain" / "quillmere-bios").string() + "\n"),
              std::string::npos)
        << "the translation ran through the shipped recompiler";
    EXPECT_NE(r.output.find("PSX_BIOS_MODULE_PUBLISHED"), std::string::npos);
    EXPECT_NE(r.output.find("psx_bios_module: loaded " + (inst.dir() / "cache").string()), std::string::npos);
    EXPECT_NE(r.output.find("QuillBIOS demo: done"), std::string::npos);
    EXPECT_EQ(r.output.find("BIOS Mismatch"), std::string::npos);
}

// The cached module damaged between two starts (cut to 20,000 bytes, which mapped ended the
// program with SIGBUS at every start; then one byte changed at the same size): the next start
// says the module was rejected as damaged, builds it again and boots on it.
TEST(LauncherBiosModule, ADamagedCachedModuleIsBuiltAgain) {
    qmtest::LauncherInstall inst;
    const fs::path module = build_on_first_start(inst);
    ASSERT_FALSE(module.empty());
    const std::vector<char> built = read_all(module);
    ASSERT_GT(built.size(), 20000u);
    const struct {
        const char *what;
        void (*harm)(std::vector<char> &);
    } damage[] = {
        {"cut to 20,000 bytes", [](std::vector<char> &b) { b.resize(20000); }},
        {"one byte changed", [](std::vector<char> &b) { b[b.size() / 2] ^= 0x5A; }},
    };
    for (const auto &d : damage) {
        SCOPED_TRACE(d.what);
        std::vector<char> bytes = read_all(module);
        d.harm(bytes);
        std::ofstream(module, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        const auto r = start(inst);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        const std::string rejected = "psx_bios_module: cached module " + module.string() + " rejected: damaged";
        const size_t at = r.output.find(rejected);
        ASSERT_NE(at, std::string::npos) << r.output;
        EXPECT_NE(r.output.find(" (rebuilding)\n", at), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("PSX_BIOS_MODULE_PUBLISHED", at), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("psx_bios_module: loaded " + module.string(), at), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("QuillBIOS demo: done", at), std::string::npos) << r.output;
        EXPECT_EQ(read_all(module).size(), built.size());
    }
}

// A player whose session has the umask 0: the module cache the start makes (its folders, the
// module the builder wrote, its record) is the player's alone. Another user of the machine plants
// the module (open to anyone's writes, or theirs): the next start says it rejected it as not
// trusted, builds it again as the player's and boots on it. A module folder an older version left
// open to anyone's writes is the player's again, named in one line, and its module booted; one
// another user owns is refused in words: nothing is loaded from it, built into it or removed from
// it, and the game plays on the bundled BIOS. Before, the cache was 0777 and a module planted
// there was loaded and run, and an older version's folder was refused at every start.
TEST(LauncherBiosModule, UnderUmask0TheCacheIsThePlayersAndAPlantedModuleIsRefused) {
    const qmtest::ScopedUmask umask0(0);
    qmtest::LauncherInstall inst;
    const fs::path module = build_on_first_start(inst);
    ASSERT_FALSE(module.empty());
    const auto mode = [](const fs::path &p) {
        struct stat st{};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode(inst.dir() / "cache"), 0700u);
    for (const auto &e : fs::recursive_directory_iterator(inst.dir() / "cache" / "bios")) {
        SCOPED_TRACE(e.path().string());
        if (e.is_directory()) {
            EXPECT_EQ(mode(e.path()), 0700u);
        } else {
            EXPECT_EQ(mode(e.path()) & 077, 0u);
        }
    }
    EXPECT_EQ(mode(module), 0600u);
    const fs::path record = fs::path(module).replace_extension(".sum");
    if (fs::exists(record)) {
        EXPECT_EQ(mode(record), 0600u);
    }

    for (const qmtest::PlantedFile &p : qmtest::kPlantedFiles) {
        SCOPED_TRACE(p.what);
        p.plant(module);
        const auto r = start(inst);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        const std::string rejected = "psx_bios_module: cached module " + module.string() +
                                     " rejected: not trusted: " + p.why + " (rebuilding)\n";
        const size_t at = r.output.find(rejected);
        ASSERT_NE(at, std::string::npos) << r.output;
        EXPECT_NE(r.output.find("PSX_BIOS_MODULE_PUBLISHED", at), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("psx_bios_module: loaded " + module.string(), at), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("QuillBIOS demo: done", at), std::string::npos) << r.output;
        struct stat st{};
        ASSERT_EQ(::stat(module.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, ::geteuid());
    }

    const fs::path folder = module.parent_path();
    for (const qmtest::PlantedFolder &p : qmtest::kPlantedFolders) {
        SCOPED_TRACE(p.what);
        p.plant(folder);
        const auto r = start(inst);
        EXPECT_EQ(r.output.find("PSX_BIOS_MODULE_PUBLISHED"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("QuillBIOS demo: done"), std::string::npos) << r.output;
        if (!p.why) {
            // An older version's folder: the player's again, and its module booted.
            EXPECT_NE(r.output.find(qmtest::tightened_line(folder)), std::string::npos) << r.output;
            EXPECT_NE(r.output.find("psx_bios_module: loaded " + module.string()), std::string::npos) << r.output;
            EXPECT_EQ(mode(folder), 0700u);
            continue;
        }
        EXPECT_NE(r.output.find("psx_bios_module: module folder " + folder.string() + " refused: " + p.why + "\n"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("psx_bios_module: loaded"), std::string::npos) << r.output;
        EXPECT_TRUE(fs::exists(module));
        qmtest::give_back_folder(folder, 0700);
    }
}
