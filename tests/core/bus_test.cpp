#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/bios/bios_backend.h"
#include "core/bios/mod_arenas.h"
#include "core/bus/bus.h"
#include "core/bus/dma_exec_state.h"
#include "core/cpu/cpu_state.h"
#include "odd_files.h"
#include "core/dispatch/dispatch.h"
#include "core/debug_hooks.h"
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

// The memory-card event filter. A word store of 0x2000 made from the relocated SCPH-1001
// kernel code at 0x1CE4 onto the status word of a delivered card event control block (class
// 0xF0000011, status 0x4000, spec one of 4, 0x100, 0x200, 0x2000, 0x8000, mode 0x2000) is
// dropped after the game has started while PSX_VARN_CARD_EVCB_PROTECT starts with "1".
constexpr u32 kEvcbStorePc = 0x1CE4u;
constexpr u32 kEvcbRomOffset = 0x117E4u;
constexpr u32 kWatchedWord = 0x79D44u;

u32 ram_at(u32 phys) {
    u32 v;
    std::memcpy(&v, memory_get_ram_ptr() + phys, 4);
    return v;
}
void put_ram(u32 phys, u32 v) { std::memcpy(memory_get_ram_ptr() + phys, &v, 4); }

struct EvcbStore {
    const char *what;
    bool started = true;
    u32 crc = PSX_BIOS_CRC_SCPH1001;
    u32 store_pc = kEvcbStorePc;
    bool kernel_intact = true;  // RAM 0x1CE4 still holds the ROM word it was copied from
    u32 cls = 0xF0000011u, status = 0x4000u, spec = 4u, mode = 0x2000u;
    u32 value = 0x2000u;
    u32 width = 4;
    u32 target = 0x40000u;  // physical address of the status word
};

// Makes the store on a freshly booted machine; true when it was dropped.
bool evcb_store_dropped(CPUState &cpu, const std::vector<unsigned char> &rom, const EvcbStore &c) {
    qmtest::boot_machine(cpu, rom);
    const PSXBiosImage saved = psx_bios_image;
    psx_bios_image.crc32 = c.crc;
    fntrace_restore_game_started(c.started ? 1 : 0);
    const u32 rom_word = 0xB0000000u + kEvcbRomOffset / 4;  // the numbered image's word there
    put_ram(kEvcbStorePc, c.kernel_intact ? rom_word : ~rom_word);
    if (c.target >= 4) put_ram(c.target - 4, c.cls);
    put_ram(c.target, c.status);
    put_ram(c.target + 4, c.spec);
    put_ram(c.target + 8, c.mode);
    g_debug_last_store_pc = c.store_pc;
    if (c.width == 4) psx_write_word(0x80000000u | c.target, c.value);
    else psx_write_half(0x80000000u | c.target, c.value);
    const bool dropped = ram_at(c.target) == c.status;
    psx_bios_image = saved;
    fntrace_restore_game_started(0);
    g_debug_last_store_pc = 0;
    return dropped;
}

// The switch is read once per process: the cases run in a child that sets it first and exits
// with 0 only when every case went as expected (the others are named on stderr).
[[noreturn]] void run_evcb_filter_cases(CPUState &cpu, const std::vector<unsigned char> &rom) {
    setenv("PSX_VARN_CARD_EVCB_PROTECT", "1", 1);
    const auto with = [](const char *what, auto change) {
        EvcbStore c{what};
        change(c);
        return c;
    };
    struct Expect {
        EvcbStore store;
        bool dropped;
    } cases[] = {
        {with("all hold, spec 4", [](EvcbStore &) {}), true},
        {with("spec 0x100", [](EvcbStore &c) { c.spec = 0x100u; }), true},
        {with("spec 0x200", [](EvcbStore &c) { c.spec = 0x200u; }), true},
        {with("spec 0x2000", [](EvcbStore &c) { c.spec = 0x2000u; }), true},
        {with("spec 0x8000", [](EvcbStore &c) { c.spec = 0x8000u; }), true},
        {with("the watched word as the status word", [](EvcbStore &c) { c.target = kWatchedWord; }), true},
        {with("spec 0x400", [](EvcbStore &c) { c.spec = 0x400u; }), false},
        {with("before the game started", [](EvcbStore &c) { c.started = false; }), false},
        {with("another BIOS image", [](EvcbStore &c) { c.crc = 0x12345678u; }), false},
        {with("another store PC", [](EvcbStore &c) { c.store_pc = 0x1CE8u; }), false},
        {with("kernel code at 0x1CE4 replaced", [](EvcbStore &c) { c.kernel_intact = false; }), false},
        {with("value 0x2001", [](EvcbStore &c) { c.value = 0x2001u; }), false},
        {with("status not delivered", [](EvcbStore &c) { c.status = 0x1000u; }), false},
        {with("class not a card event", [](EvcbStore &c) { c.cls = 0xF0000010u; }), false},
        {with("mode not 0x2000", [](EvcbStore &c) { c.mode = 0x1000u; }), false},
        {with("a halfword store", [](EvcbStore &c) { c.width = 2; }), false},
        {with("status word below physical 4", [](EvcbStore &c) { c.target = 0; }), false},
    };
    int wrong = 0;
    for (const Expect &e : cases) {
        const u64 seq = g_d44_seq;
        const bool dropped = evcb_store_dropped(cpu, rom, e.store);
        // Only a word store that lands on the watched word is noted.
        const bool noted = g_d44_seq != seq;
        const bool want_noted = e.store.target == kWatchedWord && !e.dropped;
        if (dropped != e.dropped || noted != want_noted) {
            std::fprintf(stderr, "%s: %s%s\n", e.store.what, dropped ? "dropped" : "landed",
                         noted ? ", noted on the watched word" : "");
            ++wrong;
        }
    }
    std::fflush(stderr);
    std::_Exit(wrong == 0 ? 0 : 1);
}

TEST_F(BusTest, CardEventFilterDropsOnlyTheReEnablingStore) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_evcb_filter_cases(cpu_, numbered_rom()), ::testing::ExitedWithCode(0), "");
}

TEST_F(BusTest, CardEventFilterIsOffWithoutItsSwitch) {
    const char *v = std::getenv("PSX_VARN_CARD_EVCB_PROTECT");
    if (v && v[0] == '1') GTEST_SKIP() << "the switch is set for this process";
    EXPECT_FALSE(evcb_store_dropped(cpu_, numbered_rom(), EvcbStore{"all hold"}));
}

// Every word store that lands on physical 0x79D44 fills record n mod 32 of the ring: sequence,
// new and old value, store PC, the DMA transfer in progress and the host frame's low 32 bits.
TEST_F(BusTest, WatchedWordStoresFillTheRingOldestFirstOut) {
    boot();
    const s32 saved_ch = g_dma_cur_ch;
    const u32 saved_madr = g_dma_cur_madr, saved_bcr = g_dma_cur_bcr;
    const u64 saved_frame = s_frame_count;
    g_dma_cur_ch = 4;
    g_dma_cur_madr = 0x00012340u;
    g_dma_cur_bcr = 0x00100010u;
    s_frame_count = 0x100000007ull;
    const u64 first = g_d44_seq;
    for (u32 i = 0; i < 33; ++i) {
        g_debug_last_store_pc = 0x80040000u + 4 * i;
        psx_write_word(0x80079D44u, 0x1000u + i);
    }
    // Other widths and other words leave the ring alone.
    psx_write_half(0x80079D44u, 0xBEEFu);
    psx_write_byte(0x80079D44u, 0xEEu);
    psx_write_word(0x80079D48u, 1u);
    EXPECT_EQ(g_d44_seq, first + 33);

    const PsxD44Record &last = g_d44_ring[(first + 32) % 32];  // took the first record's slot
    EXPECT_EQ(last.seq, first + 32);
    EXPECT_EQ(last.new_value, 0x1020u);
    EXPECT_EQ(last.old_value, 0x101Fu);
    EXPECT_EQ(last.store_pc, 0x80040080u);
    EXPECT_EQ(last.dma_depth, 0u);
    EXPECT_EQ(last.dma_channel, 4u);
    EXPECT_EQ(last.dma_madr, 0x00012340u);
    EXPECT_EQ(last.dma_bcr, 0x00100010u);
    EXPECT_EQ(last.frame, 7u);
    const PsxD44Record &second = g_d44_ring[(first + 1) % 32];
    EXPECT_EQ(second.seq, first + 1);
    EXPECT_EQ(second.new_value, 0x1001u);
    EXPECT_EQ(second.old_value, 0x1000u);

    g_dma_cur_ch = saved_ch;
    g_dma_cur_madr = saved_madr;
    g_dma_cur_bcr = saved_bcr;
    s_frame_count = saved_frame;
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

// What stands at the BIOS path and is not a file cannot be opened: never waited on (a FIFO),
// never taken for a BIOS of zeros (a link to /dev/zero) or of no bytes (a folder).
TEST_F(BusInitDeath, WhatIsNotAFileCannotBeOpened) {
    for (const qmtest::OddFile &odd : qmtest::kOddFiles) {
        SCOPED_TRACE(odd.name);
        qmtest::TempDir dir;
        const std::string bios = (dir.path() / "bios.bin").string();
        odd.make(bios);
        const qmtest::ChildResult r = qmtest::run_in_child(
            {},
            [&] {
                memory_init(bios.c_str());
                return 0;
            },
            std::chrono::seconds(20));
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.output, "FATAL: cannot open BIOS file: " + bios + "\n");
    }
}

}  // namespace
