// Guest cycle scale: scaled charging with its fraction, the configured range, the mod gate,
// the RAM gate and save-state restore.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "core/check/cycle_scale.h"
#include "core/guest_time_fixture.h"

namespace {

std::array<u8, 64> g_fake_ram{};

// Only the low six address bits are used, so 0x80000010 reads byte 0x10. Bytes beyond size stay
// zero, and an access must not run past the end of the array.
u32 read_fake_ram(u32 addr, u32 size) {
    u32 v = 0;
    std::memcpy(&v, g_fake_ram.data() + (addr & 63u), size);
    return v;
}

class CycleScaleTest : public guest_time::GuestTimeTest {
protected:
    void SetUp() override {
        guest_time::GuestTimeTest::SetUp();
        neutral();
        g_fake_ram.fill(0);
    }
    void TearDown() override {
        neutral();
        guest_time::GuestTimeTest::TearDown();
    }
    // The scale, its gates and the predicates are global, so this runs both before and after each
    // test; otherwise a gate left closed would hold the scale at 1 for whatever runs next.
    static void neutral() {
        psx_guest_cycle_scale_set_gated(0);
        psx_guest_cycle_scale_gate_open(0);
        psx_guest_cycle_scale_ram_gate_clear();
        psx_guest_cycle_scale_set_ram_reader(nullptr);
        psx_guest_cycle_scale_set(1);
    }
};

TEST_F(CycleScaleTest, ScaleThreeChargesEveryThirdCycleAndCarriesTheFraction) {
    psx_guest_cycle_scale_set(3);
    ASSERT_EQ(g_psx_gcs_recip_q16, 0x5555u);
    // Each charge adds 0x5555 to the fraction: 0x5555, 0xAAAA, 0xFFFF, then 0x15554. The fourth is
    // the first to carry a whole cycle and leaves 0x5554 behind.
    const u64 expected[] = {0, 0, 0, 1};
    for (u64 want : expected) EXPECT_EQ(guest_time::cost_of([] { psx_cpu_charge(1); }), want);
    EXPECT_EQ(g_psx_gcs_frac, 0x5554u);
}

TEST_F(CycleScaleTest, ConfiguredScaleIsClampedAndGivesRoundedReciprocals) {
    struct Case {
        u32 set, live, recip;
    };
    // The reciprocal is 0x10000 divided by the scale, as a whole number: 65536 / 5 = 13107.2 gives
    // 0x3333. Settings of 0 and 100 are pulled to the limits 1 and 64.
    const Case cases[] = {{0, 1, 0x10000}, {100, 64, 0x400}, {2, 2, 0x8000}, {3, 3, 0x5555},
                          {5, 5, 0x3333}, {8, 8, 0x2000}, {64, 64, 0x400}, {1, 1, 0x10000}};
    for (const Case &c : cases) {
        psx_guest_cycle_scale_set(c.set);
        EXPECT_EQ(psx_guest_cycle_scale(), c.live) << c.set;
        EXPECT_EQ(psx_guest_cycle_scale_config(), c.live) << c.set;
        EXPECT_EQ(g_psx_gcs_recip_q16, c.recip) << c.set;
    }
}

TEST_F(CycleScaleTest, ModGateHoldsScaleAtOneUntilOpenedThenFractionStartsAtZero) {
    psx_guest_cycle_scale_set_gated(1);
    psx_guest_cycle_scale_set(4);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    EXPECT_EQ(g_psx_gcs_recip_q16, 0x10000u);
    // A nonzero fraction is planted so that its reset on opening the gate can be seen.
    g_psx_gcs_frac = 0x1234;
    EXPECT_EQ(psx_mod_set_guest_cycle_scale_gate(1), 0);
    EXPECT_EQ(psx_mod_guest_cycle_scale(), 4u);
    EXPECT_EQ(g_psx_gcs_recip_q16, 0x4000u);
    EXPECT_EQ(g_psx_gcs_frac, 0u);
    psx_guest_cycle_scale_gate_open(0);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
}

TEST_F(CycleScaleTest, RamPredicatesAreValidated) {
    struct Case {
        u32 addr, size;
        int ok;
    };
    // The size must be 1, 2 or 4 and the address a multiple of it. With the segment bits dropped,
    // the address must lie below 0x00800000, so 0xA07FFFFC is the last word accepted.
    const Case cases[] = {
        {0x80001002, 4, 0}, {0x80001002, 2, 1}, {0x80001001, 2, 0}, {0x80001001, 1, 1},
        {0x00800000, 4, 0}, {0xA07FFFFC, 4, 1}, {0x80001000, 3, 0},  {0x80001000, 0, 0},
    };
    for (const Case &c : cases) {
        psx_guest_cycle_scale_ram_gate_clear();
        EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(c.addr, c.size, 0xFFFFFFFFu, 0), c.ok)
            << std::hex << c.addr << " size " << c.size;
    }
    psx_guest_cycle_scale_ram_gate_clear();
    // Eight predicates fill the table; the ninth is refused although it is valid in itself.
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(i * 4, 4, 1, 1), 1);
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x40, 4, 1, 1), 0);
}

TEST_F(CycleScaleTest, RamGateOpensOnlyAtAVblankThatFindsEveryPredicateTrue) {
    psx_guest_cycle_scale_set_ram_reader(read_fake_ram);
    psx_guest_cycle_scale_set(4);
    ASSERT_EQ(psx_guest_cycle_scale(), 4u);
    // Byte predicate with a mask wider than a byte (limited to the byte), half predicate.
    ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000010, 1, 0xFFFF00F0u, 0xFFFFFF30u), 1);
    // Adding a predicate closes the gate at once, without waiting for a vblank to evaluate it.
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    EXPECT_EQ(g_psx_gcs_recip_q16, 0x10000u);
    ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000020, 2, 0xFFFFFFFFu, 0xBEEF), 1);

    // Limited to a byte, the mask is 0xF0 and the wanted value 0x30, and 0x3A & 0xF0 is 0x30.
    g_fake_ram[0x10] = 0x3A;  // the byte predicate holds, the half does not
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    g_fake_ram[0x20] = 0xEF;
    g_fake_ram[0x21] = 0xBE;
    g_fake_ram[0x22] = 0x55;  // beyond the half: ignored
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);
    EXPECT_EQ(g_psx_gcs_recip_q16, 0x4000u);

    // 0x00 & 0xF0 is no longer 0x30, so one failing predicate closes the gate again at the next
    // vblank.
    g_fake_ram[0x10] = 0x00;
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    psx_guest_cycle_scale_ram_gate_clear();
    // With no predicates left the configured scale returns immediately, with no vblank in between.
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);
}

TEST_F(CycleScaleTest, SnapshotRestoreRecomputesFromTheGatesAndKeepsTheFractionOnlyWhenScaling) {
    psx_guest_cycle_scale_set_gated(1);
    psx_guest_cycle_scale_set(4);
    psx_guest_cycle_scale_gate_open(1);
    g_psx_gcs_frac = 0x2222;
    PSXCycleScaleSnapshot snap{};
    psx_guest_cycle_scale_snapshot(&snap);
    EXPECT_EQ(snap.frac, 0x2222u);
    EXPECT_EQ(snap.gate_open, 1u);

    // The gate is closed in this snapshot, so the scale comes back as 1 and the fraction 0x1234 is
    // dropped, even though the gate was open just before.
    const PSXCycleScaleSnapshot closed{0x1234, 0, 1};
    EXPECT_EQ(psx_guest_cycle_scale_restore(&closed), 0x10000u);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    EXPECT_EQ(g_psx_gcs_frac, 0u);

    // The call returns the recomputed reciprocal, 0x10000 / 4 = 0x4000, which shows that the
    // configured 4 survived the closed restore.
    EXPECT_EQ(psx_guest_cycle_scale_restore(&snap), 0x4000u);
    EXPECT_EQ(g_psx_gcs_frac, 0x2222u);
}

}  // namespace
