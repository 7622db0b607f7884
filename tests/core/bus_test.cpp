#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/bios/mod_arenas.h"
#include "core/bus/bus.h"
#include "core/cpu/cpu_state.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/fntrace.h"
#include "support.h"

namespace {

std::vector<unsigned char> numbered_rom() {
    return qmtest::make_rom([](unsigned i) { return 0xB0000000u + i; });
}

class BusTest : public ::testing::Test {
protected:
    void boot(bool ram_8mb = false) {
        psx_mod_set_main_ram_8mb(ram_8mb ? 1 : 0);
        qmtest::boot_machine(cpu_, numbered_rom());
        fntrace_restore_game_started(0);
        g_debug_last_store_pc = 0;
    }
    void TearDown() override {
        psx_ram_reset_size_request();
        mod_memory_used = 0;
    }
    CPUState cpu_;
};

TEST_F(BusTest, RamMirrorsOnlyWithTwoMegabytes) {
    for (bool big : {false, true}) {
        boot(big);
        psx_write_word(0x80200004u, 0x11111111u);
        psx_write_word(0x00000004u, 0x22222222u);
        psx_write_word(0xA0600004u, 0x33333333u);
        if (!big) {
            EXPECT_EQ(psx_read_word(0x80200004u), 0x33333333u);
            EXPECT_EQ(psx_read_word(0x00000004u), 0x33333333u);
            EXPECT_EQ(memory_get_ram_bytes(), 0x200000u);
        } else {
            EXPECT_EQ(psx_read_word(0x80200004u), 0x11111111u);
            EXPECT_EQ(psx_read_word(0x00000004u), 0x22222222u);
            EXPECT_EQ(psx_read_word(0xA0600004u), 0x33333333u);
            EXPECT_EQ(memory_get_ram_bytes(), 0x800000u);
            EXPECT_TRUE(psx_ram_8mb_active());
        }
    }
}

TEST_F(BusTest, DecodesEveryRegionByWidth) {
    boot();
    struct Row {
        u32 addr;
        u32 word, half, byte;
    } rows[] = {
        {0x1F000010u, 0xFFFFFFFFu, 0xFFFFu, 0xFFu},  // expansion region 1, empty arena: open bus
        {0x00900000u, 0, 0, 0},                      // GPU-DMA arena with nothing allocated
        {0x1F900000u, 0, 0, 0},                      // unmapped
        {0xBFC00008u, 0xB0000002u, 0x0002u, 0x02u},  // ROM
        {0x9FC7FFFCu, 0xB001FFFFu, 0xFFFFu, 0xFFu},  // last ROM word through KSEG0
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.addr);
        EXPECT_EQ(psx_read_word(r.addr), r.word);
        EXPECT_EQ(psx_read_half(r.addr), r.half);
        EXPECT_EQ(psx_read_byte(r.addr), r.byte);
    }
    psx_write_word(0xBFC00000u, 0);  // ROM writes are dropped
    EXPECT_EQ(psx_read_word(0xBFC00000u), 0xB0000000u);
}

TEST_F(BusTest, Kseg2IsIgnoredButCacheControlIsStorage) {
    boot();
    const u64 reads = g_kseg2_ignored_reads;
    const u64 writes = g_kseg2_ignored_writes;
    EXPECT_EQ(psx_read_word(0xE0000000u), 0u);
    EXPECT_EQ(g_kseg2_ignored_reads, reads + 1);
    psx_write_word(0xFFFE0130u, 0x1E988u);
    EXPECT_EQ(psx_read_word(0xFFFE0130u), 0x1E988u);
    EXPECT_EQ(g_kseg2_ignored_writes, writes);
    // Only word accesses reach the cache-control register.
    EXPECT_EQ(psx_read_half(0xFFFE0130u), 0u);
    EXPECT_EQ(g_kseg2_ignored_reads, reads + 2);
}

TEST_F(BusTest, ModArenaDecodesOnlyItsUsedPart) {
    boot();
    mod_memory_used = 32;
    psx_write_word(0x9F000010u, 0xCAFEF00Du);
    EXPECT_EQ(psx_read_word(0x9F000010u), 0xCAFEF00Du);
    EXPECT_EQ(psx_read_half(0x1F000012u), 0xCAFEu);
    // The word straddling the end of the used part is open bus again.
    EXPECT_EQ(psx_read_word(0x1F00001Eu), 0xFFFFFFFFu);
    EXPECT_EQ(psx_read_word(0x1F000020u), 0xFFFFFFFFu);
}

TEST_F(BusTest, PeekReadsOnlyPlainMemory) {
    boot();
    psx_write_word(0x80000100u, 0x12345678u);
    u32 v = 0xDEADu;
    EXPECT_EQ(psx_peek_word(0xBFC00000u, &v), 1);
    EXPECT_EQ(v, 0xB0000000u);
    EXPECT_EQ(psx_peek_word(0x00200100u, &v), 1);  // RAM mirror
    EXPECT_EQ(v, 0x12345678u);
    EXPECT_EQ(psx_peek_word(0x1F800000u, nullptr), 1);  // mapping test only
    v = 0xDEADu;
    for (u32 addr : {0x1F801070u, 0x80000102u, 0xE0000000u, 0x1F000000u, 0x1F8003FEu}) {
        EXPECT_EQ(psx_peek_word(addr, &v), 0) << std::hex << addr;
        EXPECT_EQ(v, 0xDEADu);
    }
}

TEST_F(BusTest, UnalignedAccessAtWindowEndsStaysInsideHostMemory) {
    boot(true);
    // Outside what guest code may do, but it must not read or write past the host arrays.
    for (u32 addr : {0x1F8003FEu, 0x1F8003FFu, 0x807FFFFEu, 0xBFC7FFFEu}) {
        psx_write_word(addr, 0xA5A5A5A5u);
        (void)psx_read_word(addr);
        (void)psx_read_half(addr | 1u);
    }
    EXPECT_EQ(psx_read_word(0xBFC7FFFCu), 0xB001FFFFu);
}

TEST_F(BusTest, IsolatedCacheSwallowsGuestStoresButNotHostStores) {
    boot();
    std::memset(memory_get_scratchpad_ptr(), 0, PSX_SCRATCHPAD_BYTES);
    psx_write_word(0xFFFE0130u, 0u);
    cpu_.cop0[PSX_COP0_SR] |= 0x10000u;
    psx_write_word(0xFFFE0130u, 0x80u);
    EXPECT_EQ(psx_read_word(0xFFFE0130u), 0u) << "ccr store itself is swallowed while isolated";

    cpu_.cop0[PSX_COP0_SR] &= ~0x10000u;
    psx_write_word(0xFFFE0130u, 0x80u);  // ccr 0x80: isolated stores land in the scratchpad
    cpu_.cop0[PSX_COP0_SR] |= 0x10000u;

    psx_write_word(0x80000404u, 0x11223344u);
    EXPECT_EQ(psx_peek_word(0x80000404u, nullptr), 1);
    u32 v = 1;
    psx_peek_word(0x80000404u, &v);
    EXPECT_EQ(v, 0u);
    psx_peek_word(0x1F800004u, &v);
    EXPECT_EQ(v, 0x11223344u);

    cpu_.cop0[PSX_COP0_SR] &= ~0x10000u;
    psx_write_word(0xFFFE0130u, 0x81u);
    cpu_.cop0[PSX_COP0_SR] |= 0x10000u;
    psx_write_word(0x80000408u, 0x55667788u);
    psx_peek_word(0x1F800008u, &v);
    EXPECT_EQ(v, 0u);
    psx_peek_word(0x80000408u, &v);
    EXPECT_EQ(v, 0u);

    psx_host_write_word(0x80000408u, 0x99AABBCCu);
    psx_peek_word(0x80000408u, &v);
    EXPECT_EQ(v, 0x99AABBCCu);
    EXPECT_EQ(g_host_store_depth, 0);
}

TEST_F(BusTest, LowBootWordFilterAfterGameStart) {
    struct Row {
        bool started;
        u32 pc;
        bool dropped;
    } rows[] = {
        {true, 0x80012434u, true},
        {true, 0xBFC0D634u, true},
        {false, 0x80012434u, false},
        {true, 0x80012438u, false},
        {true, 0x80056EB4u, false},  // relocated-code filters need the SCPH-1001 image
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.pc);
        boot();
        fntrace_restore_game_started(r.started);
        g_debug_last_store_pc = r.pc;
        psx_write_word(0x80000000u, 0x12345678u);
        EXPECT_EQ(psx_read_word(0), r.dropped ? 0u : 0x12345678u);
    }
}

TEST_F(BusTest, TtyPrintsFullLinesOf256) {
    boot();
    psx_guest_tty_reset();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 256; ++i) psx_guest_tty_putchar('a' + i % 26);
    const std::string before = testing::internal::GetCapturedStderr();
    EXPECT_EQ(before, "");
    testing::internal::CaptureStderr();
    for (int i = 256; i < 300; ++i) psx_guest_tty_putchar('a' + i % 26);
    const std::string after = testing::internal::GetCapturedStderr();
    std::string expected = "tty: ";
    for (int i = 0; i < 256; ++i) expected += static_cast<char>('a' + i % 26);
    EXPECT_EQ(after, expected + "\n");

    char buf[8];
    u64 total = 0;
    EXPECT_EQ(psx_guest_tty_snapshot(buf, sizeof buf, &total), 8u);
    EXPECT_EQ(total, 300u);
    EXPECT_EQ(std::string(buf, 8), "ghijklmn");  // the newest eight, oldest first (292..299)
}

TEST(BusInit, LongerImageLoadsItsFirstHalfAndSumsWords) {
    auto rom = qmtest::make_rom([](unsigned i) { return i * 2654435761u; }, 1u << 20);
    u32 sum = 0;
    for (unsigned i = 0; i < 131072; ++i) sum += i * 2654435761u;
    CPUState cpu;
    qmtest::boot_machine(cpu, rom);
    EXPECT_EQ(memory_get_bios_checksum(), sum);
    EXPECT_EQ(psx_read_word(0xBFC7FFFCu), 131071u * 2654435761u);
}

class BusInitDeath : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(BusInitDeath, MissingOrShortImageEndsTheProcess) {
    qmtest::TempDir dir;
    const auto missing = (dir.path() / "none.bin").string();
    // The death test re-runs this body in a child with its own temporary folder, so the
    // messages are matched by file name.
    EXPECT_EXIT(memory_init(missing.c_str()), ::testing::ExitedWithCode(1),
                "FATAL: cannot open BIOS file: /.*/none\\.bin");
    const auto shortfile = dir.path() / "short.bin";
    qmtest::write_file(shortfile, std::vector<unsigned char>(524287));
    EXPECT_EXIT(memory_init(shortfile.c_str()), ::testing::ExitedWithCode(1),
                "FATAL: BIOS file /.*/short\\.bin is 524287 bytes \\(expected 524288\\)");
}

}  // namespace
