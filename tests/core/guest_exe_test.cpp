// The guest programs the build cross-compiles are well-formed PS-X EXEs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/bios/psx_exe.h"

namespace {

std::filesystem::path guest_exe(const char *name) {
    const char *dir = std::getenv("QM_BUILD_DIR");
    return std::filesystem::path(dir ? dir : ".") / "guest" / (std::string(name) + ".exe");
}

TEST(GuestExe, CrcProgramHasAValidHeader) {
    std::string err;
    auto exe = Quillmere::PS1ExeParser::parse_file(guest_exe("crc"), err);
    ASSERT_TRUE(exe.has_value()) << err;
    EXPECT_EQ(exe->header.load_address, 0x80098000u);
    EXPECT_EQ(exe->header.initial_pc, 0x80098000u) << "the start-up code is linked first";
    EXPECT_EQ(exe->header.text_size % 2048, 0u);
    EXPECT_EQ(exe->payload.size(), exe->header.text_size);
    EXPECT_GE(exe->header.bss_address, exe->header.load_address);
    EXPECT_GE(exe->header.bss_size, 4096u) << "the 4 KiB buffer lives in the BSS";
    // The first instruction keeps the caller's return address: move s7, ra.
    EXPECT_EQ(exe->payload[0] | exe->payload[1] << 8 | exe->payload[2] << 16 | exe->payload[3] << 24, 0x03E0B825u);
}

}  // namespace
