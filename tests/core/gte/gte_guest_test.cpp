// The commands reached as game code reaches them: a guest program loads the registers with
// CTC2, LWC2 and MTC2, runs RTPT, NCLIP, AVSZ3, NCDS and MVMVA through the interpreter and
// stores every register with CFC2, SWC2 and MFC2. Its words must equal the rows of the
// command-vector table.
#include <set>

#include "core/bus/bus.h"
#include "core/dispatch/ram_dispatch.h"
#include "gte_test_util.h"
#include "gte_vectors.h"
#include "guest_harness/guest_harness.h"

namespace gtetest {
namespace {

// guest/tests/gte.S: input blocks of 32 data then 32 control words, result blocks of the
// same, the command word the program ran and FLAG as the instruction right after the command
// read it.
constexpr u32 kIn = 0x80040000u, kInStride = 0x100u;
constexpr u32 kOut = 0x80050000u, kOutStride = 0x200u, kOutCommand = 0x100u, kOutEarlyFlag = 0x104u;
constexpr u32 kDone = 0x600DC0DEu;
const std::set<u32> kGuestOpcodes = {0x30, 0x06, 0x2D, 0x13, 0x12};

class GteGuest : public GteTest {
protected:
    guest_harness::Machine m;
};

TEST_F(GteGuest, ProgramThroughTheInterpreterStoresTheTableResults) {
    const guest_harness::Exe exe = guest_harness::read_exe(guest_harness::exe_path("gte"));
    ASSERT_FALSE(exe.payload.empty());
    std::vector<Vector> rows;
    for (Vector &v : command_vectors())
        if (kGuestOpcodes.count(v.command & 0x3Fu)) rows.push_back(std::move(v));

    m.boot();
    m.load(exe);
    for (u32 k = 0; k < rows.size(); ++k) {
        u32 block[64] = {};
        for (const Reg &r : rows[k].in) {
            ASSERT_FALSE(!r.ctrl && (r.n == SXYP || r.n == IRGB || r.n == ORGB || r.n == LZCR))
                << rows[k].name << ": the program does not load data register " << r.n;
            block[(r.ctrl ? 32 : 0) + r.n] = r.v;
        }
        for (u32 i = 0; i < 64; ++i) psx_host_write_word(kIn + k * kInStride + 4 * i, block[i]);
    }
    const u64 aborts = g_dirty_ram_aborts;
    m.run();
    ASSERT_EQ(m.cpu.pc, 0u);
    ASSERT_EQ(m.mailbox(1), kDone);
    ASSERT_EQ(m.mailbox(0), rows.size()) << "the program runs one case per table row of its commands";
    EXPECT_EQ(g_dirty_ram_aborts, aborts) << "no unsupported instruction met";

    std::set<u32> opcodes;
    for (u32 k = 0; k < rows.size(); ++k) {
        const Vector &v = rows[k];
        const u32 out = kOut + k * kOutStride;
        ASSERT_EQ(m.word(out + kOutCommand), v.command)
            << v.name << ": the program runs the table's rows in the table's order (guest/tests/gte.S)";
        opcodes.insert(v.command & 0x3Fu);

        // What the registers hold before the command, as the register rules read them back.
        SetUp();
        for (const Reg &r : v.in) (r.ctrl ? c(r.n, r.v) : d(r.n, r.v));
        u32 expect[64];
        for (u32 n = 0; n < 32; ++n) {
            expect[n] = rd(n);
            expect[32 + n] = rc(n);
        }
        for (const Reg &r : v.out) expect[r.n] = r.v;
        expect[SXYP] = expect[SXY2];
        expect[32 + FLAG] = v.flag;

        for (u32 i = 0; i < 64; ++i) {
            if (i == IRGB || i == ORGB) continue;  // derived from IR1-IR3, checked below
            const u32 got = m.word(out + 4 * i);
            EXPECT_EQ(got, expect[i]) << v.name << ": " << (i < 32 ? "data" : "control") << " register " << i % 32
                                      << std::hex << " got 0x" << got << " want 0x" << expect[i];
        }
        EXPECT_EQ(m.word(out + 4 * IRGB), m.word(out + 4 * ORGB)) << v.name;
        EXPECT_EQ(m.word(out + kOutEarlyFlag), v.flag) << v.name << ": CFC2 directly after the command";
    }
    EXPECT_EQ(opcodes, kGuestOpcodes);
}

}  // namespace
}  // namespace gtetest
