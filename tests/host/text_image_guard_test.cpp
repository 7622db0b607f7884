// The text image guard's reference bytes: the boot name SYSTEM.CNF gives, and where the guard
// takes the game's executable from (a local copy when it has more than its header, else the
// disc: the local file's name, else the boot EXE).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bus/bus.h"
#include "core/dispatch/code_guard.h"
#include "disc/disc_builder.h"
#include "host/text_image_guard.h"
#include "support.h"
#include "alloc_failure.h"

namespace {

namespace fs = std::filesystem;
using QuillmereV4::arm_text_image_guard;
using QuillmereV4::system_cnf_boot_name;

TEST(TextImageGuard, BootNameOfSystemCnf) {
    const struct {
        std::string text, name;
    } cases[] = {
        {"BOOT = cdrom:\\SLXQ_077.31;1\r\nTCB = 4\r\n", "SLXQ_077.31"},
        {"BOOT=CDROM:/DIR/NAME.EXE;1", "NAME.EXE"},
        {"boot = cdrom:\\\\GAME tcb=4", "GAME"},
        {"TCB = 4\r\n", ""},
        {"BOOT = cdrom:;1", ""},
        {"BOOT = cdrom:\\" + std::string(80, 'A'), std::string(65, 'A')},
    };
    for (const auto &c : cases) EXPECT_EQ(system_cnf_boot_name(c.text), c.name) << c.text;
}

TEST(TextImageGuard, TakesTheLocalExeElseTheDiscsFileOfItsNameElseTheBootExe) {
    qmtest::TempDir dir;
    const std::vector<unsigned char> exe(2048 + 4096, 0x11), header_only(2048, 0x22);
    const qmdisc::Bytes on_disc(2048 + 2048, 0x33);
    qmtest::write_file(dir.path() / "GAME.EXE", exe);
    qmtest::write_file(dir.path() / "SHORT.EXE", header_only);
    const std::string cnf = "BOOT = cdrom:\\BOOT.EXE;1\r\n";
    const fs::path with_cnf = dir.path() / "cnf.iso", without_cnf = dir.path() / "plain.iso";
    qmdisc::write_bytes(with_cnf, qmdisc::build_iso_files("T", {{"SYSTEM.CNF", qmdisc::Bytes(cnf.begin(), cnf.end())},
                                                               {"BOOT.EXE", on_disc}})
                                      .bytes);
    qmdisc::write_bytes(without_cnf, qmdisc::build_iso_files("T", {{"MISSING.EXE", on_disc}}).bytes);
    const struct {
        const char *what;
        fs::path local, disc;
        const char *said;
    } cases[] = {
        {"the local EXE", dir.path() / "GAME.EXE", with_cnf, "armed (0x80010000..0x80011000, local EXE)"},
        {"a local EXE of its header alone: the disc's boot EXE", dir.path() / "SHORT.EXE", with_cnf,
         "armed (0x80010000..0x80010800, disc BOOT.EXE)"},
        {"a local path that is not there, its name on the disc", dir.path() / "MISSING.EXE", without_cnf,
         "armed (0x80010000..0x80010800, disc MISSING.EXE)"},
        {"nothing to take", dir.path() / "SHORT.EXE", without_cnf, "text image guard NOT armed"},
    };
    psx_ram_apply_size_request();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        const bool armed = arm_text_image_guard(c.local.string(), 0x80010000u, c.disc.string());
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(armed, said.find("NOT") == std::string::npos);
        EXPECT_EQ(dirty_ram_text_image_registered(), 1) << "an earlier reference stays when none is found";
    }
}

// A load address outside guest RAM: the core keeps none of the bytes, so the guard is not armed
// and says so, from either source; the reference registered before stays registered.
TEST(TextImageGuard, ALoadAddressOutsideRamArmsNothing) {
    qmtest::TempDir dir;
    qmtest::write_file(dir.path() / "GAME.EXE", std::vector<unsigned char>(2048 + 4096, 0x11));
    const fs::path disc = dir.path() / "plain.iso";
    qmdisc::write_bytes(disc, qmdisc::build_iso_files("T", {{"GAME.EXE", qmdisc::Bytes(2048 + 2048, 0x33)}}).bytes);
    psx_ram_apply_size_request();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(arm_text_image_guard((dir.path() / "GAME.EXE").string(), 0x80010000u, ""));
    testing::internal::GetCapturedStdout();
    const struct {
        const char *what;
        std::string local, disc;
    } cases[] = {
        {"the local EXE", (dir.path() / "GAME.EXE").string(), ""},
        {"the disc's EXE", "/nowhere/GAME.EXE", disc.string()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        const bool armed = arm_text_image_guard(c.local, 0x9FC00000u, c.disc);
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(armed);
        EXPECT_NE(said.find("text image guard NOT armed (load address 0x9FC00000 lies outside guest RAM)"),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find("guard armed"), std::string::npos) << said;
        EXPECT_EQ(dirty_ram_text_image_registered(), 1);
    }
}

// A source whose bytes cannot be had for want of memory is skipped like one without them: the
// disc serves when the local executable's block cannot be had, and with no memory at all the
// guard is not armed and nothing is thrown at the start-up that asked.
TEST(TextImageGuard, ASourceWithoutMemoryForItsBytesIsSkipped) {
    qmtest::TempDir dir;
    const size_t text_bytes = 12345;
    qmtest::write_file(dir.path() / "GAME.EXE", std::vector<unsigned char>(2048 + text_bytes, 0x11));
    const std::string cnf = "BOOT = cdrom:\\BOOT.EXE;1\r\n";
    const fs::path disc = dir.path() / "cnf.iso";
    qmdisc::write_bytes(disc, qmdisc::build_iso_files("T", {{"SYSTEM.CNF", qmdisc::Bytes(cnf.begin(), cnf.end())},
                                                          {"BOOT.EXE", qmdisc::Bytes(2048 + 2048, 0x33)}})
                                  .bytes);
    const struct {
        const char *what;
        bool all;
        const char *said;
    } cases[] = {
        {"the local executable's block", false, "armed (0x80010000..0x80010800, disc BOOT.EXE)"},
        {"every allocation", true, "text image guard NOT armed"},
    };
    psx_ram_apply_size_request();
    const std::string exe = (dir.path() / "GAME.EXE").string(), image = disc.string();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        bool armed = false;
        bool threw = false;
        if (c.all) qmtest::alloc_fail_all(true);
        else qmtest::alloc_fail_size(text_bytes);
        try {
            armed = arm_text_image_guard(exe, 0x80010000u, image);
        } catch (...) {
            threw = true;
        }
        qmtest::alloc_fail_all(false);
        qmtest::alloc_fail_size(0);
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(threw);
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(armed, !c.all);
    }
}

}  // namespace
