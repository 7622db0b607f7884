// Backdrop sites: the divide-by-80 idiom followed by two constant additions, the cached
// classification and its invalidation, clipped windows at the ends of RAM, and the effect at
// a site (result replaced by the widescreen layer's value and the execution reported).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/bus/bus.h"
#include "core/check/backdrop_sites.h"
#include "core/dispatch/code_guard.h"
#include "support.h"
#include "widescreen/ws_backdrop_sites.h"

namespace {

// The arguments of one call to the value double, kept in call order so that a test can check what
// the site code computed before its result was replaced.
struct ValueCall {
    u32 base;
    int kind_is_2;
    s32 value;
};
struct NoteCall {
    u32 pc;
    int kind;
    s32 value;
    u32 base, result;
    s32 ext, cam;
    u32 cnt, s4, s0;
};
// Both logs outlive a test, so the fixture empties them; size checks such as g_value_calls.size()
// == 2 count calls of the current test only.
std::vector<ValueCall> g_value_calls;
std::vector<NoteCall> g_note_calls;

}  // namespace

// The widescreen layer's double: a value that cannot be the guest's own result.
extern "C" u32 __wrap_psx_ws_backdrop_value(u32 base, int kind_is_2, s32 value) {
    g_value_calls.push_back({base, kind_is_2, value});
    g_ws_bd_from_interp = 0;
    // The sum depends on all three arguments, so a wrong base, kind or value shows up in the
    // target register. Base 116 of kind 1 with value 32 gives 348 + 32 = 380, while the plain
    // addition would leave 116.
    return base * 3u + (kind_is_2 ? 1000u : 0u) + static_cast<u32>(value);
}
extern "C" void __wrap_psx_ws_backdrop_ring_note(u32 pc, int kind, s32 value, u32 base, u32 result, s32 ext,
                                                 s32 cam, u32 cnt, u32 s4, u32 s0) {
    g_note_calls.push_back({pc, kind, value, base, result, ext, cam, cnt, s4, s0});
}

namespace {

// These helpers encode single MIPS instructions. Immediates and offsets are not masked here, so
// they must fit in 16 bits or they would overwrite the register fields.
u32 lui(u32 rt, u32 imm) { return (0x0Fu << 26) | (rt << 16) | imm; }
u32 ori(u32 rt, u32 rs, u32 imm) { return (0x0Du << 26) | (rs << 21) | (rt << 16) | imm; }
u32 lh(u32 rt, u32 base, u32 off) { return (0x21u << 26) | (base << 21) | (rt << 16) | off; }
u32 mult(u32 rs, u32 rt) { return (rs << 21) | (rt << 16) | 0x18u; }
u32 mfhi(u32 rd) { return (rd << 11) | 0x10u; }
u32 sra(u32 rd, u32 rt, u32 sa) { return (rt << 16) | (rd << 11) | (sa << 6) | 0x03u; }
// The mask keeps the sign extension of a negative immediate out of the opcode and register fields:
// -8 becomes 0xFFF8.
u32 addiu(u32 rt, u32 rs, s32 imm) { return (0x09u << 26) | (rs << 21) | (rt << 16) | (static_cast<u32>(imm) & 0xFFFFu); }
u32 addu(u32 rd, u32 rs, u32 rt) { return (rs << 21) | (rt << 16) | (rd << 11) | 0x21u; }
constexpr u32 kNop = 0;

// Takes an offset into RAM, not a guest address, and has no bounds check; phys + 4 must not pass
// the end of RAM.
void put(u32 phys, u32 word) { std::memcpy(memory_get_ram_ptr() + phys, &word, 4); }
u32 get(u32 phys) {
    u32 v;
    std::memcpy(&v, memory_get_ram_ptr() + phys, 4);
    return v;
}

// The camera half at 0x1F800176 / 80 into r10, then the two additions at phys + 28 and phys + 32.
void write_idiom(u32 phys, s32 imm_a, s32 imm_b, bool move_form = false) {
    const u32 code[] = {
        lui(5, 0x1F80), lh(4, 5, 0x176), lui(8, 0x6666), ori(8, 8, 0x6667), mult(8, 4), mfhi(9), sra(10, 9, 5),
        move_form ? addu(11, 10, 0) : addiu(11, 10, imm_a), addiu(12, 10, imm_b), kNop,
    };
    for (u32 i = 0; i < std::size(code); ++i) put(phys + 4 * i, code[i]);
}

class BackdropTest : public ::testing::Test {
protected:
    void SetUp() override {
        qmtest::boot_machine(cpu, qmtest::make_rom([](unsigned) { return 0u; }));
        // With RAM zeroed, the only idiom a test can find is the one it writes itself.
        std::memset(memory_get_ram_ptr(), 0, g_psx_ram_size);
        ++g_dirty_ram_code_gen;  // nothing cached by an earlier case survives
        g_value_calls.clear();
        g_note_calls.clear();
    }
    CPUState cpu{};
};

// The smaller constant makes kind 1 and the larger kind 2, and both sites report the same
// distance, here 48 - 16 = 32. The other offsets probed are the lui, the mult, the final shift and
// the nop, which show that only the additions count. The value pointer may be null.
TEST_F(BackdropTest, TwoAdditionsAfterTheDivideBy80IdiomAreSitesOfBothKinds) {
    write_idiom(0x20000, 16, 48);
    s32 v = 0;
    EXPECT_EQ(psx_ws_backdrop_site_kind(0x80020000 + 28, &v), 1);
    EXPECT_EQ(v, 32);
    EXPECT_EQ(psx_ws_backdrop_site_kind(0x80020000 + 32, &v), 2);
    EXPECT_EQ(v, 32);
    for (u32 off : {0u, 16u, 24u, 36u}) EXPECT_EQ(psx_ws_backdrop_site_kind(0x80020000 + off, nullptr), 0) << off;
    // Swapped constants swap the kinds; a negative constant counts by its signed value.
    write_idiom(0x30000, -8, -40);
    // -8 is the larger of the two, so the first addition is now kind 2, and the distance is -8 -
    // -40 = 32.
    EXPECT_EQ(psx_ws_backdrop_site_kind(0x80030000 + 28, &v), 2);
    EXPECT_EQ(v, 32);
    EXPECT_EQ(psx_ws_backdrop_site_kind(0x80030000 + 32, nullptr), 1);
}

TEST_F(BackdropTest, EqualConstantsOrABrokenIdiomRecordNothing) {
    struct Case {
        const char *name;
        void (*patch)(u32 phys);
    };
    // Each patch spoils one word of an otherwise complete idiom, so a case fails only if that
    // particular condition goes unchecked.
    const Case cases[] = {
        {"equal immediates", [](u32 p) { put(p + 32, addiu(12, 10, 16)); }},
        {"shift by 4", [](u32 p) { put(p + 24, sra(10, 9, 4)); }},
        {"other magic", [](u32 p) { put(p + 12, ori(8, 8, 0x6668)); }},
        {"camera not from 0x1F800176", [](u32 p) { put(p + 4, lh(4, 5, 0x174)); }},
        {"second addition to the first's target", [](u32 p) { put(p + 32, addiu(11, 10, 48)); }},
    };
    for (const Case &c : cases) {
        write_idiom(0x20000, 16, 48);
        c.patch(0x20000);
        // The word at + 28 is the same in every case. Without a new generation the 0 cached by the
        // first case would answer for the later ones, and their patches would never be looked at.
        ++g_dirty_ram_code_gen;
        EXPECT_EQ(psx_ws_backdrop_site_kind(0x80020000 + 28, nullptr), 0) << c.name;
        EXPECT_EQ(psx_ws_backdrop_site_kind(0x80020000 + 32, nullptr), 0) << c.name;
    }
}

TEST_F(BackdropTest, ClassificationIsCachedUntilTheSiteWordOrTheCodeGenerationChanges) {
    write_idiom(0x20000, 16, 48);
    s32 v = 0;
    ASSERT_EQ(psx_ws_backdrop_site_kind(0x80020000 + 28, &v), 1);
    // The partner changes but the site's own word does not: the cached answer stands ...
    put(0x20000 + 32, addiu(12, 10, 16));
    EXPECT_EQ(psx_ws_backdrop_site_kind(0x80020000 + 28, &v), 1);
    // ... until a new code generation.
    ++g_dirty_ram_code_gen;
    EXPECT_EQ(psx_ws_backdrop_site_kind(0x80020000 + 28, &v), 0);
    // A rewritten site word is classified again at once.
    put(0x20000 + 28, addiu(11, 10, 20));
    // The rewritten word adds 20 while its partner still adds 16 from the step above, so the site
    // is now the larger one and the distance is 4.
    EXPECT_EQ(psx_ws_backdrop_site_kind(0x80020000 + 28, &v), 2);
    EXPECT_EQ(v, 4);
}

TEST_F(BackdropTest, SitesNearTheEndsOfRamUseAClippedWindow) {
    struct Case {
        u32 phys;
    };
    // At offset 0 nothing precedes the idiom, and at g_psx_ram_size - 40 its closing nop is the
    // last word of RAM. In both places a search around the site has to stop at the edge and still
    // find the whole idiom.
    const Case cases[] = {{0x0}, {0x40}, {0x1F0}, {g_psx_ram_size - 40}, {g_psx_ram_size - 0x100}};
    for (const Case &c : cases) {
        std::memset(memory_get_ram_ptr(), 0, g_psx_ram_size);
        ++g_dirty_ram_code_gen;
        write_idiom(c.phys, 100, 60);
        s32 v = 0;
        EXPECT_EQ(psx_ws_backdrop_site_kind(0x80000000 + c.phys + 28, &v), 2) << std::hex << c.phys;
        EXPECT_EQ(v, 40) << std::hex << c.phys;
        EXPECT_EQ(psx_ws_backdrop_site_kind(0x80000000 + c.phys + 32, nullptr), 1) << std::hex << c.phys;
    }
}

// Follows one execution from the registers to the reported values. The base is the quotient plus
// the site's own constant, 100 + 16 = 116, and the other reported fields come from s0, s4, s7 and
// the scratchpad.
TEST_F(BackdropTest, ASiteResultIsTheWidescreenValueAndTheExecutionIsReported) {
    write_idiom(0x20000, 16, 48);
    put(0x1000, 0xABCD1234);              // s0 + 3 holds 0xAB
    put(0x3000 + 4 * 5, 0x200);           // the word at s4 + 4 * s7
    // Every register gets a different value, so reading the wrong one changes a reported field.
    for (u32 i = 0; i < 32; ++i) cpu.gpr[i] = 0x1000u * i;
    cpu.gpr[10] = 100;                    // the quotient
    cpu.gpr[16] = 0x80001000;             // s0
    cpu.gpr[20] = 0x80003000;             // s4
    cpu.gpr[23] = 0xFFFF0005;             // s7: 5 as a signed half
    // The upper half of this little-endian word lands at 0x1F800176, where the idiom loads its
    // camera value; 0xFFF6 is -10.
    cpu.write_word(0x1F800174, 0xFFF60000);  // camera half -10

    ASSERT_EQ(psx_ws_backdrop_site_exec(&cpu, 0x80020000 + 28, get(0x20000 + 28)), 1);
    ASSERT_EQ(g_value_calls.size(), 1u);
    EXPECT_EQ(g_value_calls[0].base, 116u);
    EXPECT_EQ(g_value_calls[0].kind_is_2, 0);
    EXPECT_EQ(g_value_calls[0].value, 32);
    EXPECT_EQ(cpu.gpr[11], 116u * 3 + 32);
    ASSERT_EQ(g_note_calls.size(), 1u);
    const NoteCall &n = g_note_calls[0];
    EXPECT_EQ(n.pc, 0x80020000u + 28);
    EXPECT_EQ(n.kind, 1);
    EXPECT_EQ(n.result, 116u * 3 + 32);
    EXPECT_EQ(n.ext, 5);
    EXPECT_EQ(n.cam, -10);
    EXPECT_EQ(n.cnt, 0xABu);
    EXPECT_EQ(n.s4, 0x80003000u);
    EXPECT_EQ(g_ws_backdrop_lo, 0x80003000u);
    // The upper bound is s4 plus the word found through s7, plus 0x400: 0x80003000 + 0x200 + 0x400
    // = 0x80003600.
    EXPECT_EQ(g_ws_backdrop_hi, 0x80003000u + 0x200 + 0x400);

    // The first site wrote only r11, so the quotient in r10 is still 100 and this base is 100 + 48
    // = 148. The result is 444 + 1000 + 32 = 1476.
    ASSERT_EQ(psx_ws_backdrop_site_exec(&cpu, 0x80020000 + 32, get(0x20000 + 32)), 1);
    EXPECT_EQ(g_value_calls[1].kind_is_2, 1);
    EXPECT_EQ(cpu.gpr[12], 148u * 3 + 1000 + 32);
    // Not a site: nothing replaced.
    const u32 r9 = cpu.gpr[9];
    // The word at + 20 is the mfhi. A return of 0 means the instruction was not handled, so its
    // target register must be left as it was.
    EXPECT_EQ(psx_ws_backdrop_site_exec(&cpu, 0x80020000 + 20, get(0x20000 + 20)), 0);
    EXPECT_EQ(cpu.gpr[9], r9);
    EXPECT_EQ(g_value_calls.size(), 2u);
}

// A move counts as an addition of 0, which makes it the smaller of 0 and 24: kind 1 with distance
// 24. The base is then the quotient itself, 7, and the result 21 + 24 = 45.
TEST_F(BackdropTest, AMoveOfTheQuotientIsASiteWithItsRegisterAsBase) {
    write_idiom(0x20000, 0, 24, true);
    s32 v = 0;
    EXPECT_EQ(psx_ws_backdrop_site_kind(0x80020000 + 28, &v), 1);
    EXPECT_EQ(v, 24);
    cpu.gpr[10] = 7;
    ASSERT_EQ(psx_ws_backdrop_site_exec(&cpu, 0x80020000 + 28, get(0x20000 + 28)), 1);
    EXPECT_EQ(g_value_calls.back().base, 7u);
    EXPECT_EQ(cpu.gpr[11], 7u * 3 + 24);
}

}  // namespace
