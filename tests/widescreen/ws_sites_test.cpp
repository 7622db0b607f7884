// Site tables: the sorted store with its cap, address forms, record matching, the fatal
// masked-reject count, and automatic screen-cull detection through the interpreter.
#include <algorithm>
#include <string>
#include <vector>

#include "core/bus/bus.h"
#include "core/cpu/interp.h"
#include "core/dispatch/code_guard.h"
#include "widescreen/gpu_hooks.h"
#include "widescreen/ws_cull_hooks.h"
#include "ws_test_util.h"

namespace ws_test {
namespace {

// Builds small MIPS instruction sequences from the encoders below, writes them into guest RAM and
// runs single instructions through the interpreter to see whether a comparison is widened. Other
// tests fill the site tables and ask the lookups directly. A site is either listed by address, in
// some tables together with its instruction word, or detected from the instructions around it.
// Widened results need a margin, so tests call projection_16_9() before they expect one.
constexpr u32 kV0 = 2, kV1 = 3, kA0 = 4, kA1 = 5, kT0 = 8, kT1 = 9;
// Arguments follow assembler order, rt before rs, though rs sits higher in the word. The mask
// keeps a negative immediate out of the register fields. SLTI(kV0, kA0, 320) gives 0x28820140.
constexpr u32 I(u32 op, u32 rt, u32 rs, u32 imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFFu); }
constexpr u32 SLTI(u32 rt, u32 rs, u32 imm) { return I(0x0A, rt, rs, imm); }
constexpr u32 SLTIU(u32 rt, u32 rs, u32 imm) { return I(0x0B, rt, rs, imm); }
// Opcode 1 is shared by several branches, and 0 in the rt field selects BLTZ. The offset counts
// instructions from the delay slot.
constexpr u32 BLTZ(u32 rs, u32 off) { return I(0x01, 0, rs, off); }
// Register forms have opcode 0 and are told apart by the low bits, here 0x21.
constexpr u32 ADDU(u32 rd, u32 rs, u32 rt) { return rs << 21 | rt << 16 | rd << 11 | 0x21; }
constexpr u32 SUBU(u32 rd, u32 rs, u32 rt) { return rs << 21 | rt << 16 | rd << 11 | 0x23; }
constexpr u32 SLT(u32 rd, u32 rs, u32 rt) { return rs << 21 | rt << 16 | rd << 11 | 0x2A; }
// With register 0 as the source this loads a constant, which is how the bound and angle records
// below use it.
constexpr u32 ADDIU(u32 rt, u32 rs, u32 imm) { return I(0x09, rt, rs, imm); }
constexpr u32 kCode = 0x80100000u;

class WsSites : public WsTest {
protected:
    void put(u32 addr, std::initializer_list<u32> words) {
        for (u32 w : words) {
            psx_host_write_word(addr, w);
            addr += 4;
        }
    }
    // Runs the instruction at pc through the interpreter and answers the register it wrote.
    u32 exec(u32 pc, u32 reg) {
        // Just one instruction runs, and its successor address is dropped. If the instruction
        // leaves reg alone, the old value comes back, so some callers put 7 there first: a
        // comparison can write only 0 or 1.
        u32 next = 0;
        exec_one_fetched(&m.cpu, pc, psx_read_word(pc), &next);
        return m.cpu.gpr[reg];
    }
};

TEST_F(WsSites, SortedStoreCapsSortsAndCollapses) {
    std::vector<u32> sites;
    // Addresses descend, so input order and sorted order differ. The first 256 inputs are offsets
    // 299 * 4 down to 44 * 4; sorting before cutting would have kept 0 to 255 instead.
    for (u32 i = 0; i < 300; ++i) sites.push_back(0x80010000u + (299 - i) * 4);
    testing::internal::CaptureStderr();
    EXPECT_EQ(gpu_ws_set_explicit_cull_sites(nullptr, 0, sites.data(), 300, nullptr, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[widescreen] slti_sites: 300 sites exceed the interpreter cap of 256; sites past the cap stay vanilla "
              "in interpreted code\n");
    const WsSiteTable &t = ws_site_tables[WS_SITES_SLTI];
    ASSERT_EQ(t.n, 256);
    EXPECT_TRUE(std::is_sorted(t.addr, t.addr + t.n));
    // Entries are stored as physical addresses, here 0x000100B0.
    EXPECT_EQ(t.addr[0], (0x80010000u + 44 * 4) & 0x1FFFFFFFu) << "the first 256 input addresses are kept";
    EXPECT_EQ(psx_ws_is_cull_slti_site(0x80010000u + 299 * 4), 1);
    EXPECT_EQ(psx_ws_is_cull_slti_site(0x80010000u + 43 * 4), 0);

    // The first three are the cached, physical and uncached forms of 0x12340. They collapse to one
    // entry, so four inputs store two.
    const u32 forms[] = {0x80012340u, 0x00012340u, 0xA0012340u, 0x80012344u};
    EXPECT_EQ(gpu_ws_set_bias_lower_cull_sites(forms, 4), 2);
    for (u32 a : {0x80012340u, 0x00012340u, 0xA0012340u, 0x80012344u}) EXPECT_EQ(psx_ws_is_cull_bias_lower_site(a), 1);
    EXPECT_EQ(psx_ws_is_cull_bias_lower_site(0x80012348u), 0);
    EXPECT_NE(g_ws_interp_hooks_active, 0);
    EXPECT_EQ(gpu_ws_set_depth_cull_sites(nullptr, 5), 0) << "a null list stores an empty table";

    // The tables' ordering compares as unsigned: a word with bit 31 set sorts last.
    const struct {
        u32 a, b;
        int want;
    } order[] = {{1, 2, -1}, {2, 1, 1}, {7, 7, 0}, {0x80000000u, 1, 1}, {1, 0xFFFFFFFFu, -1}};
    for (const auto &c : order) EXPECT_EQ(ws_explicit_cmp_u32(&c.a, &c.b), c.want) << c.a << " " << c.b;
}

TEST_F(WsSites, RecordsMatchAddressAndWord) {
    // A record needs both the address and the instruction word, so other code loaded at the same
    // address is left alone.
    const u32 addr[] = {0x80013000u}, word[] = {ADDIU(kT0, 0, static_cast<u32>(-160))};
    gpu_ws_set_signed_x_bound_sites(addr, word, 1);
    EXPECT_EQ(psx_ws_is_signed_x_bound_site(0x00013000u, word[0]), 1);
    EXPECT_EQ(psx_ws_is_signed_x_bound_site(0x80013000u, ADDIU(kT0, 0, 160)), 0);
    EXPECT_EQ(psx_ws_is_signed_x_bound_site(0x80013004u, word[0]), 0);

    // Needed from here on: with a zero margin the hooks give the guest's own result.
    projection_16_9();
    const u32 keep_word[] = {SLT(kV0, kA0, kA1)}, forced[] = {0};
    gpu_ws_set_cull_keep_sites(addr, keep_word, forced, 1);
    // Starts at 7 so that a result that was never written shows up.
    u32 out = 7;
    EXPECT_EQ(psx_ws_cull_keep_site(0x80013000u, keep_word[0], 1, &out), 1);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(psx_ws_cull_keep_site(0x80013000u, SLT(kV1, kA0, kA1), 1, &out), 0);

    // Operand 1 is the right-hand side. The guest's 200 < 160 is false and 200 < 213 is true;
    // scaling the left side instead would have left it false.
    const u32 scale_word[] = {SLT(kV0, kA0, kA1)}, operand[] = {1}, half[] = {160};
    gpu_ws_set_cull_scale_sites(addr, scale_word, operand, half, 1);
    EXPECT_EQ(psx_ws_cull_scale_site(0x80013000u, scale_word[0], 200, 160, &out), 1);
    EXPECT_EQ(out, 1u) << "200 < 160 scaled to 213";

    const u32 masks[] = {0x4};
    const u32 bne[] = {I(0x05, 0, kT0, 8)};
    gpu_ws_set_masked_reject_sites(addr, bne, masks, 1);
    // The guest decided to reject, but flag 0x2 is not in the mask 0x4, so the rejection is
    // dropped.
    EXPECT_EQ(psx_ws_masked_reject_site(0x80013000u, bne[0], 0x2, 1), 0);
    EXPECT_EQ(psx_ws_masked_reject_site(0x80013004u, bne[0], 0x2, 1), 1) << "no site: the guest's decision";

    const u32 angle_word[] = {ADDIU(kT0, 0, 512)};
    gpu_ws_set_angle_sites(addr, angle_word, 1);
    EXPECT_EQ(psx_ws_angle_site(0x80013000u, angle_word[0], &out), 1);
    EXPECT_EQ(out, 604u);
}

// The GL tests before this one leave the worker threads of Mesa's software driver in the process
// (the EGL display is kept for the process). A child forked beside them inherits any lock one of
// them holds at that instant, and the halt's way out (the run report, exit()'s handlers) may wait
// on it for ever: the child starts the program afresh instead.
TEST_F(WsSites, TooManyMaskedRejectsEndThroughTheFatalHalt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // All 257 entries name one address and would collapse to a single one, so the limit applies to
    // the count passed in. Unlike the SLTI table, which cuts a long list, this one ends the
    // process.
    std::vector<u32> a(257, 0x80014000u), w(257, 0), k(257, 1);
    EXPECT_EXIT(gpu_ws_set_masked_reject_sites(a.data(), w.data(), k.data(), 257), testing::ExitedWithCode(1),
                "quillmere: invalid masked reject site count 257\n.*fatal halt: quillmere: invalid masked reject site "
                "count 257");
}

TEST_F(WsSites, ScreenCullRoutineIsDetectedAutomatically) {
    projection_16_9();
    gpu_ws_set_auto_hooks(1, 0);
    ASSERT_NE(g_ws_interp_hooks_active, 0);
    // The height test on 224 beside the width test on 320 is what marks the code as a screen cull.
    put(kCode, {SLTI(kV0, kA0, 320), SLTI(kV1, kA1, 224), 0});
    m.cpu.gpr[kA0] = 350;
    EXPECT_EQ(exec(kCode, kV0), 1u) << "350 < 320 + 53";
    // Widened by 53 the bound would be 277 and the result 1.
    m.cpu.gpr[kA1] = 250;
    EXPECT_EQ(exec(kCode + 4, kV1), 0u) << "a height immediate is not widened";

    // Rewritten: no height test left and another width immediate. The cached verdict for the
    // address is not used again.
    put(kCode, {SLTI(kV0, kA0, 321), SLTI(kV1, kA1, 100)});
    // A verdict kept from the old code would widen the bound to 374 and give 1.
    EXPECT_EQ(exec(kCode, kV0), 0u) << "350 < 321 as the guest computes it";

    gpu_ws_set_auto_hooks(0, 0);
    // The same code as at the start, so the changed result comes from the setting alone.
    put(kCode, {SLTI(kV0, kA0, 320), SLTI(kV1, kA1, 224)});
    EXPECT_EQ(exec(kCode, kV0), 0u) << "detection off";
}

TEST_F(WsSites, SltiSitesCompareWithTheSignExtendedBound) {
    // An upper-bound SLTI with a negative immediate, listed as a site and detected
    // automatically (its immediate among the width immediates).
    const u32 site[] = {kCode + 0x200};
    gpu_ws_set_explicit_cull_sites(nullptr, 0, site, 1, nullptr, 0);
    ASSERT_EQ(psx_ws_is_cull_slti_site(site[0]), 1);
    // 0xFF00 is the 16-bit form of -256, as it stands in the instruction.
    const u32 widths[] = {0xFF00u};
    gpu_ws_set_cull_imms(widths, 1, nullptr, 0);
    put(kCode + 0x200, {SLTI(kV0, kV1, static_cast<u32>(-256))});
    put(kCode + 0x300, {SLTI(kV0, kA0, static_cast<u32>(-256)), SLTI(kV1, kA1, 224), 0});
    struct Case {
        bool wide;
        s32 value;
        u32 want;
    };
    // Widescreen off: what the guest computes. At 16:9 the bound moves out by 53: -256 + 53.
    const Case cases[] = {{false, 0, 0}, {false, -257, 1}, {false, -256, 0}, {true, -204, 1}, {true, -203, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.wide ? "16:9 " : "off ") << c.value);
        // Detection is off for the listed site, so that its result comes from the table, and on
        // for the second one.
        gpu_ws_set_auto_hooks(0, 0);
        if (c.wide) projection_16_9();
        m.cpu.gpr[kV1] = static_cast<u32>(c.value);
        m.cpu.gpr[kV0] = 7;
        EXPECT_EQ(exec(kCode + 0x200, kV0), c.want) << "listed site";
        gpu_ws_set_auto_hooks(1, 0);
        ASSERT_EQ(ws_cull_site(kCode + 0x300), 1);
        m.cpu.gpr[kA0] = static_cast<u32>(c.value);
        m.cpu.gpr[kV0] = 7;
        EXPECT_EQ(exec(kCode + 0x300, kV0), c.want) << "detected site";
    }
}

TEST_F(WsSites, BltzCullTests) {
    struct Case {
        std::vector<u32> words;
        int index;
        int want;
        const char *what;
    };
    // The index points at the BLTZ to judge. It counts as a cull when its delay slot compares the
    // same register with a width, or when it tests a sum a + b and a - b is then compared with a
    // width. Swapped operands (b - a), or a sum written to another register, break the pattern.
    const Case cases[] = {
        {{BLTZ(kA0, 4), SLTI(kV0, kA0, 320)}, 0, 1, "delay slot tests the width"},
        {{BLTZ(kA0, 4), SLTI(kV0, kA0, 100)}, 0, 0, "delay slot tests something else"},
        {{ADDU(kT0, kA0, kA1), BLTZ(kT0, 4), 0, SUBU(kT1, kA0, kA1), 0, SLTIU(kV0, kT1, 321)}, 1, 1, "ADDU/SUBU pair"},
        {{ADDU(kT0, kA0, kA1), BLTZ(kT0, 4), 0, SUBU(kT1, kA1, kA0), 0, SLTIU(kV0, kT1, 321)}, 1, 0, "other operands"},
        {{ADDU(kT1, kA0, kA1), BLTZ(kT0, 4), 0, SUBU(kT1, kA0, kA1), SLTI(kV0, kT1, 320)}, 1, 0, "ADDU of another reg"},
        {{SLTI(kV0, kA0, 320), 0}, 0, 0, "no BLTZ"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(psx_ws_cull_bltz_at(c.words.data(), static_cast<int>(c.words.size()), c.index), c.want) << c.what;

    projection_16_9();
    gpu_ws_set_auto_hooks(1, 0);
    // The height test comes before the branch and the width test sits in its delay slot, so both
    // the BLTZ and the SLTI are sites.
    put(kCode + 0x100, {SLTI(kV1, kA1, 241), BLTZ(kA0, 4), SLTI(kV0, kA0, 320), 0, 0});
    EXPECT_EQ(ws_cull_bltz_site(kCode + 0x104), 1);
    EXPECT_EQ(ws_cull_site(kCode + 0x108), 1);
    m.cpu.gpr[kA0] = static_cast<u32>(-40);
    u32 next = 0;
    exec_one_fetched(&m.cpu, kCode + 0x104, psx_read_word(kCode + 0x104), &next);
    // Unwidened, -40 would take the branch, whose target is kCode + 0x118.
    EXPECT_EQ(next, kCode + 0x108) << "BLTZ with -40 falls through at m = 53";
}

TEST_F(WsSites, DetectionWindowAtTheEdgesOfRam) {
    put(0x80000000u, {SLTI(kV0, kA0, 320), SLTI(kV1, kA1, 224)});
    EXPECT_EQ(ws_cull_site(0x80000004u), 1) << "a window that starts at 0";
    EXPECT_EQ(ws_cull_site(0x80000000u + g_psx_ram_size), 0) << "beyond RAM is never a site";
    // Leaves room for just two instructions, so a window reaching past the second one must be cut
    // off there.
    const u32 top = 0x80000000u + g_psx_ram_size - 8;
    put(top, {SLTI(kV0, kA0, 320), SLTI(kV1, kA1, 224)});
    EXPECT_EQ(ws_cull_site(top + 4), 1) << "the window ends at the RAM size";
}

}  // namespace
}  // namespace ws_test
