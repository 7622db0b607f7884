// Kernel bless against a synthetic ROM that holds a kernel copy, with a small backend of its
// own, and through the fixture BIOS unit's dispatcher.
#include "core/dispatch/kernel_bless.h"
#include "guard_fixture.h"

namespace {

using namespace guard_test;

constexpr u32 kLo = 0x500u, kHi = 0x900u, kRomOff = 0x1000u;

u32 rom_pattern(unsigned i) { return i * 0x9E3779B1u + 0x01234567u; }

const PSXBiosKernelBody kBodies[] = {
    {0x500u, 0x500u, 0x540u},  // A
    {0x540u, 0x540u, 0x600u},  // B, entered at its start ...
    {0x580u, 0x540u, 0x600u},  // ... and in its middle
};
const PSXBiosKernelPatchRange kPatch[] = {{0x5C0u, 0x5D0u}};

PSXBiosImage image_with(u32 lo, u32 hi, u32 rom_off) {
    PSXBiosImage img = FixtureBIOS_psx_bios_image;
    img.kbless_ram_lo = lo;
    img.kbless_ram_hi = hi;
    img.kbless_rom_off = rom_off;
    img.image_id = "KBLESS";
    return img;
}

const PSXBiosImage kImage = image_with(kLo, kHi, kRomOff);
const PSXBiosBackend kBackend = {&kImage, FixtureBIOS_psx_dispatch, FixtureBIOS_psx_dispatch_call, kBodies, 3, kPatch, 1};

PSXKernelBlessStats stats() {
    PSXKernelBlessStats s{};
    psx_kernel_bless_stats(&s);
    return s;
}

class KernelBlessTest : public GuardTest {
protected:
    std::vector<unsigned char> rom() override { return qmtest::make_rom(rom_pattern); }

    void SetUp() override {
        GuardTest::SetUp();
        ASSERT_EQ(psx_bios_activate(&kBackend), 1);
        psx_kernel_bless_reset_for_boot();
        copy_kernel();
    }

    // The BIOS copying its kernel into RAM (through the raw pointer, as a fresh boot has it).
    static void copy_kernel(u32 lo = kLo, u32 rom_off = kRomOff, u32 len = kHi - kLo) {
        std::memcpy(memory_get_ram_ptr() + lo, memory_get_bios_rom() + rom_off, len);
    }

    static void bless_all() {
        for (const auto &b : kBodies) ASSERT_EQ(psx_kernel_bless_dispatchable(b.dispatch_addr), 1);
    }
};

TEST_F(KernelBlessTest, FirstDispatchComparesTheBodyLaterOnesHitTheVerdict) {
    const PSXKernelBlessStats s0 = stats();
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540u), 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540u), 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540u), 1);
    const PSXKernelBlessStats s1 = stats();
    EXPECT_EQ(s1.verifies, s0.verifies + 1);
    EXPECT_EQ(s1.native_hits, s0.native_hits + 3);
    EXPECT_EQ(s1.blessed, 1u);
    EXPECT_EQ(s1.body_count, 3u);
    EXPECT_EQ(s1.patch_ranges, 1u);
    EXPECT_EQ(s1.patch_skips, s0.patch_skips + 1);  // B's body holds the patch range
    EXPECT_EQ(kbless_enabled, 1);
}

TEST_F(KernelBlessTest, AStoreClearsTheVerdictsOfTheBodiesHoldingIt) {
    bless_all();
    const u8 *ram = memory_get_ram_ptr();
    struct Case {
        u32 phys;
        u8 cleared[3];
    };
    const Case cases[] = {
        {0x510u, {1, 0, 0}},  // inside A only
        {0x5FFu, {0, 1, 1}},  // the last byte of B, both of its rows
        {0x53Fu, {1, 0, 0}},  // the last byte of A
        {0x600u, {0, 0, 0}},  // in the window, in no body
        {0x12000u, {0, 0, 0}},  // far outside
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.phys);
        bless_all();
        const u64 inv = kbless_invalidations;
        psx_write_byte(0x80000000u | c.phys, ram[c.phys]);  // the same byte: still a store
        int n = 0;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(kbless_state[i], c.cleared[i] ? PSX_KBLESS_UNVERIFIED : PSX_KBLESS_BLESSED) << i;
            n += c.cleared[i];
        }
        EXPECT_EQ(kbless_invalidations, inv + n);
    }
}

TEST_F(KernelBlessTest, AChangedByteRefusesUnlessItLiesInAPatchRange) {
    struct Case {
        u32 phys;
        int allowed;
    };
    for (const Case c : {Case{0x550u, 0}, Case{0x5C4u, 1}, Case{0x5CFu, 1}, Case{0x5D0u, 0}}) {
        SCOPED_TRACE(c.phys);
        copy_kernel();
        bless_all();
        const u8 old = memory_get_ram_ptr()[c.phys];
        psx_write_byte(c.phys, old ^ 0x5Au);
        EXPECT_EQ(psx_kernel_bless_dispatchable(0x540u), c.allowed);
        // The refusal is remembered: no new comparison until the body is written again.
        const u64 verifies = kbless_verifies;
        EXPECT_EQ(psx_kernel_bless_dispatchable(0x540u), c.allowed);
        EXPECT_EQ(kbless_verifies, verifies);
        // Writing the old byte back invalidates, and the next comparison passes.
        psx_write_byte(c.phys, old);
        EXPECT_EQ(psx_kernel_bless_dispatchable(0x540u), 1);
        EXPECT_EQ(kbless_verifies, verifies + 1);
    }
}

TEST_F(KernelBlessTest, OnlyRowsInsideTheWindowCanBeBlessed) {
    const u64 verifies = kbless_verifies;
    for (u32 phys : {0x504u, 0x544u, 0x4FCu, 0x900u, 0x12000u}) {
        SCOPED_TRACE(phys);
        EXPECT_EQ(psx_kernel_bless_dispatchable(phys), 0);
    }
    EXPECT_EQ(kbless_verifies, verifies);
}

TEST_F(KernelBlessTest, RangesAndRestoresDropTheVerdicts) {
    struct Case {
        u32 phys, len;
        bool clears;
    };
    const Case cases[] = {
        {0x8FFu, 1, true}, {0x400u, 0x101u, true}, {0x400u, 0x100u, false}, {0x900u, 0x100u, false},
        {0x100u, 0xFFFFFFFFu, true},  // the end saturates
        {0x540u, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.phys << "+" << c.len);
        bless_all();
        const u64 inv = kbless_invalidations;
        psx_kernel_bless_note_range(c.phys, c.len);
        EXPECT_EQ(stats().blessed, c.clears ? 0u : 3u);
        EXPECT_EQ(kbless_invalidations, inv + (c.clears ? 3 : 0));
    }
    // DMA into the window clears them too; a restore clears them without counting.
    bless_all();
    dirty_ram_mark_executable_range(0x600u, 4);
    EXPECT_EQ(stats().blessed, 0u);
    bless_all();
    const u64 inv = kbless_invalidations;
    overlay_watch_invalidate_after_ram_restore();
    EXPECT_EQ(stats().blessed, 0u);
    EXPECT_EQ(kbless_invalidations, inv);
}

TEST_F(KernelBlessTest, BrokenRowsAreNeverRunNorCompared) {
    // Rows whose body leaves the window (before it, past the ROM copy, far past RAM) or does
    // not hold its own dispatch address: comparing them would read outside the ROM and RAM.
    static const PSXBiosKernelBody bodies[] = {
        {0x504u, 0x100u, 0x540u},
        {0x540u, 0x540u, 0x600u},
        {0x8F0u, 0x8F0u, 0x7FFF00u},
        {0x8F4u, 0x8F4u, 0x10000000u},
        {0x8F8u, 0x8FCu, 0x900u},
    };
    static const PSXBiosBackend broken = {&kImage, FixtureBIOS_psx_dispatch, FixtureBIOS_psx_dispatch_call, bodies, 5, kPatch, 1};
    ASSERT_EQ(psx_bios_activate(&broken), 1);
    psx_kernel_bless_reset_for_boot();
    const u64 verifies = kbless_verifies;
    for (u64 round = 0; round < 2; ++round) {
        EXPECT_EQ(psx_kernel_bless_dispatchable(0x540u), 1);
        for (u32 phys : {0x504u, 0x8F0u, 0x8F4u, 0x8F8u}) EXPECT_EQ(psx_kernel_bless_dispatchable(phys), 0) << phys;
        EXPECT_EQ(stats().mismatched, 4u);
        EXPECT_EQ(kbless_verifies, verifies + round + 1);  // the good row only
        // Invalidation leaves them refused.
        psx_write_byte(0x8F8u, 0);
        psx_write_byte(0x510u, 0);
        psx_kernel_bless_note_range(0x500u, 0x400u);
    }
}

TEST_F(KernelBlessTest, SwitchesAndWindowChecksAreReadAtSetUp) {
    // Kernel bless off: every kernel dispatch refused, nothing compared.
    auto r = qmtest::run_in_child({{"PSX_KERNEL_BLESS", "0"}}, [] {
        psx_kernel_bless_reset_for_boot();
        const u64 verifies = kbless_verifies;
        const bool ok = psx_kernel_bless_dispatchable(0x540u) == 0 && kbless_verifies == verifies && kbless_enabled == 0;
        return ok ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // Without patch ranges a change inside one refuses.
    r = qmtest::run_in_child({{"PSX_KERNEL_PATCH_RANGES", "0"}}, [] {
        psx_kernel_bless_reset_for_boot();
        memory_get_ram_ptr()[0x5C4] ^= 1;
        return psx_kernel_bless_dispatchable(0x540u) == 0 && stats().patch_ranges == 0 ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // An empty window switches kernel bless off.
    r = qmtest::run_in_child({}, [] {
        static const PSXBiosImage empty = image_with(0x500u, 0x500u, 0x7FFFFu);
        static const PSXBiosBackend b = {&empty, nullptr, nullptr, kBodies, 3, kPatch, 1};
        psx_bios_activate(&b);
        psx_kernel_bless_reset_for_boot();
        return psx_kernel_bless_dispatchable(0x540u) == 0 && kbless_enabled == 0 ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // A window that does not fit the ROM ends the process, even with kernel bless off.
    for (const char *bless : {"1", "0"}) {
        r = qmtest::run_in_child({{"PSX_KERNEL_BLESS", bless}}, [] {
            static const PSXBiosImage past = image_with(0x500u, 0x900u, 0x7FF00u);
            static const PSXBiosBackend b = {&past, nullptr, nullptr, kBodies, 3, kPatch, 1};
            psx_bios_activate(&b);
            psx_kernel_bless_reset_for_boot();
            psx_kernel_bless_dispatchable(0x540u);
            return 0;
        });
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.output.find("FATAL: psx_bios_image kbless window [0x7FF00,+0x400) exceeds the 524288-byte ROM\n"),
                  std::string::npos)
            << r.output;
    }
}

TEST(KernelPatchCompare, StepsOverPatchRangesAndCountsThem) {
    // RAM 0x100-0x17F against ROM offsets 0-0x7F; patch ranges 0x110-0x120 and 0x130-0x140.
    u8 ram[0x180] = {}, rom[0x80] = {};
    const PSXBiosKernelPatchRange ranges[] = {{0x110u, 0x120u}, {0x130u, 0x140u}};
    struct Case {
        u32 diff;  // RAM address made different (0: none)
        u32 start, end;
        int result;
        u64 skips;
    };
    const Case cases[] = {
        {0, 0x100, 0x180, 0, 2},     {0x10F, 0x100, 0x180, 1, 0}, {0x110, 0x100, 0x180, 0, 2},
        {0x11F, 0x100, 0x180, 0, 2}, {0x120, 0x100, 0x180, 1, 1}, {0x13F, 0x100, 0x180, 0, 2},
        {0x140, 0x100, 0x180, 1, 2}, {0x17F, 0x100, 0x180, 1, 2},
        {0x118, 0x114, 0x11C, 0, 1},  // wholly inside a range
        {0x128, 0x118, 0x134, 1, 1},  // starts inside one, the gap differs
        {0x17F, 0x140, 0x17F, 0, 0},  // the difference is past the end
        {0x150, 0x150, 0x150, 0, 0},  // empty
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.diff << " [" << c.start << "," << c.end << ")");
        std::memset(ram, 0, sizeof ram);
        if (c.diff) ram[c.diff] = 1;
        u64 skips = 0;
        EXPECT_EQ(psx_kernel_patch_cmp(ranges, 2, ram, rom, 0x100, 0, c.start, c.end, &skips), c.result);
        if (c.result == 0) {
            EXPECT_EQ(skips, c.skips);
        }
        EXPECT_EQ(psx_kernel_patch_cmp(nullptr, 0, ram, rom, 0x100, 0, c.start, c.end, nullptr),
                  c.diff >= c.start && c.diff < c.end && c.diff ? 1 : 0);
    }
    EXPECT_EQ(psx_kernel_patch_ends_at(ranges, 2, 0x140u), 1);
    EXPECT_EQ(psx_kernel_patch_ends_at(ranges, 2, 0x130u), 0);
    EXPECT_EQ(psx_kernel_patch_ends_at(nullptr, 2, 0x140u), 0);
}

// The fixture BIOS unit runs its kernel from RAM 0x500, copied from ROM 0x1FC1E4D4.
class FixtureKernelTest : public GuardTest {
protected:
    std::vector<unsigned char> rom() override { return qmtest::make_rom(rom_pattern); }
    void SetUp() override {
        GuardTest::SetUp();
        std::memcpy(memory_get_ram_ptr() + 0x500, memory_get_bios_rom() + 0x1E4D4, 0x46A0);
    }
};

TEST_F(FixtureKernelTest, BlessedKernelRowsAreReachedFromEveryForm) {
    for (u32 target : {0x00000540u, 0x80000540u, 0xBFC1E514u}) {
        SCOPED_TRACE(target);
        cpu.gpr[kRa] = 0;
        cpu.gpr[3] = 0;
        const u64 hits = kbless_native_hits;
        psx_dispatch(&cpu, target);
        EXPECT_EQ(cpu.gpr[3], 0x41u);                 // K ran and came back from B
        EXPECT_EQ(kbless_native_hits, hits + 2);      // rows 0x540 and 0x54C
        EXPECT_EQ(gd::count("dirty_ram_dispatch"), 0);
    }
    // A changed kernel byte outside the patch range: the row counts as not found.
    gd::ram_dispatch = 1;
    psx_write_byte(0x80000541u, memory_get_ram_ptr()[0x541] ^ 1);
    cpu.gpr[kRa] = 0;
    cpu.gpr[3] = 0;
    psx_dispatch(&cpu, 0x80000540u);
    EXPECT_EQ(gd::calls().back(), (gd::Call{"dirty_ram_dispatch", 0x80000540u, 0}));
    EXPECT_EQ(cpu.gpr[3], 0u);
}

}  // namespace
