// A player's own BIOS of a known model that the build has no backend for: the launcher tells
// the player, builds the BIOS module with the toolchain the build ships beside the program and
// boots it. The known-model table lists a QuillBIOS image with one padding byte changed, whose
// layout the QuillBIOS profile describes.
#include <gtest/gtest.h>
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

}  // namespace

TEST(LauncherBiosModule, KnownModelIsPreparedBuiltAndBooted) {
    qmtest::LauncherInstall inst;
    std::vector<char> image = read_all(qmtest::build_dir() / "quillbios.bin");
    ASSERT_EQ(image.size(), 524288u);
    image.back() = 1;  // padding: the code and its layout stay the same
    const u32 crc = crc32_compute(image.data(), image.size());
    std::ofstream(inst.dir() / "mine.bin", std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    install_toolchain(inst.dir() / "overlay_toolchain", crc);
    s_rows[0] = {"QBTEST", "QBTEST-1", crc, 524288u};

    // Start-up waits for the builder, which runs at a low priority: among the busy processes of
    // a test run (one session) it would get almost no processor and the build could take many
    // minutes. In a session of its own, as a player's launch from the desktop is, the kernel's
    // group scheduling gives the run its own share of the machine.
    const auto r = qmtest::run_in_child({}, [&] {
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
