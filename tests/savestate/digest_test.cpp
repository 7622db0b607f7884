// State digests: every digest agrees with Python's zlib.crc32 over the blocks dumped here, the
// GPU digest ignores the block's 12 presentation bytes, the PC counts in the cpu part, the
// combined value leaves the mod digest out without one, the SPU switch takes only "1" and the
// SIO parts stay 0 when the spans do not add up.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "cdrom/cdrom.h"
#include "core/bus/mmio.h"
#include "core/dispatch/code_guard.h"
#include "core/time/cycles.h"
#include "core/time/pipeline.h"
#include "core/time/scheduled_events.h"
#include "devices/dma/dma.h"
#include "devices/mdec/mdec.h"
#include "devices/sio/sio.h"
#include "devices/timers/timers.h"
#include "gpu/gpu.h"
#include "gpu/gpu_snapshot.h"
#include "savestate/savestate_test_seams.h"
#include "savestate/state_digest.h"
#include "state_fixture.h"

namespace {

using namespace ss_test;

// Recomputes every digest from the dumped files with zlib.crc32 and prints "name value".
const char *kPython = R"PY(
import sys, zlib, struct
d = sys.argv[1]
def rd(n): return open(d + '/' + n, 'rb').read()
def crc(*parts):
    c = 0
    for p in parts: c = zlib.crc32(p, c)
    return c & 0xffffffff
def v(*xs): return b''.join(struct.pack('<I', x) for x in xs)
out = {}
out['cpu'] = crc(rd('cpu'))
out['clock'] = crc(rd('clock'))
out['timers'] = crc(rd('timers'))
out['ram'] = crc(rd('ram'))
out['dirty'] = crc(rd('dirty'))
out['combined'] = crc(v(out['cpu'], out['clock'], out['timers'], out['ram'], out['dirty']))
g = bytearray(rd('gpu')); g[-12:] = bytes(12)
out['av'] = crc(bytes(g), rd('vram'))
out['cd'] = crc(rd('cdrom'))
out['spu_regs'] = crc(rd('spu'))
out['spu'] = crc(v(out['spu_regs']), rd('spuram'))
out['mdec'] = crc(rd('mdec'))
out['aux'] = crc(v(out['spu'], out['mdec']))
out['spad'] = crc(rd('spad'))
out['dma'] = crc(rd('dma'))
sio = rd('sio'); ends = struct.unpack('<5I', rd('sio_ends'))
out['sio'] = crc(sio[:ends[3]])
at = 0
for i, e in enumerate(ends):
    out['sio%d' % i] = crc(sio[at:e]); at = e
out['baseline'] = crc(v(out['aux'], out['cd'], out['spad'], out['dma'], out['sio']))
out['master'] = crc(v(out['combined'], out['cd']))
for k, x in out.items(): print(k, x)
)PY";

void dump(const std::string &dir, const char *name, const void *p, size_t n) {
    std::ofstream f(dir + "/" + name, std::ios::binary);
    f.write(static_cast<const char *>(p), static_cast<std::streamsize>(n));
}

template <class W>
std::vector<u8> block(u32 bytes, W write) {
    // At least one byte is allocated so that write gets a real pointer even when the device
    // reports a size of 0; the resize below then brings the result back to exactly the reported
    // size.
    std::vector<u8> b(bytes ? bytes : 1u);
    write(b.data());
    b.resize(bytes);
    return b;
}

// Appends the low n bytes of v, least significant first, whatever the host's byte order: v =
// 0x1234 with n = 2 adds 34 12. The dumped fields have no padding between them, so their widths
// and order are part of what the CRC checks.
void put_le(std::vector<u8> &b, u64 v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<u8>(v >> (8 * i)));
}

// Dumps each block the digests cover into a temporary directory, runs the script over them and
// parses its "name value" lines. Apart from the CPU context everything is read from the live
// machine, so the caller must take its own digests before anything changes. When the script fails
// the map comes back short, which the caller has to check.
std::map<std::string, u32> python_digests(const CPUState &cpu) {
    qmtest::TempDir tmp;
    const std::string dir = tmp.path().string();
    const u8 *ctx = reinterpret_cast<const u8 *>(&cpu);
    // The cpu part is three slices of the context joined in this order, not the whole struct: its
    // first 140 bytes (35 words), 12 bytes of cop0 from byte 48 (words 12 to 14, in MIPS numbering
    // status, cause and EPC), and the 64 words that start at cop2_data. A field moved in CPUState
    // changes what these offsets select.
    std::vector<u8> c(ctx, ctx + 140);
    c.insert(c.end(), ctx + offsetof(CPUState, cop0) + 48, ctx + offsetof(CPUState, cop0) + 60);
    c.insert(c.end(), ctx + offsetof(CPUState, cop2_data), ctx + offsetof(CPUState, cop2_data) + 256);
    dump(dir, "cpu", c.data(), c.size());
    std::vector<u8> k;
    // The cycle count goes in as 8 bytes and the fields after it as 4 each. Another width or order
    // gives another CRC even when the values agree.
    put_le(k, psx_get_cycle_count(), 8);
    put_le(k, i_stat, 4);
    put_le(k, i_mask, 4);
    put_le(k, interrupts_get_cycles_since_vblank(), 4);
    for (u32 t : g_psx_icache_tv) put_le(k, t, 4);
    dump(dir, "clock", k.data(), k.size());
    u16 values[3], targets[3];
    u32 modes[3], toggles[3], rems[3];
    timers_get_snapshot(values, modes, targets, toggles, rems);
    // Three timers, stored array by array and not timer by timer: 6 + 12 + 6 + 12 + 12 = 48 bytes,
    // with the values and targets at 2 bytes each and the rest at 4.
    std::vector<u8> t;
    for (u16 x : values) put_le(t, x, 2);
    for (u32 x : modes) put_le(t, x, 4);
    for (u16 x : targets) put_le(t, x, 2);
    for (u32 x : toggles) put_le(t, x, 4);
    for (u32 x : rems) put_le(t, x, 4);
    dump(dir, "timers", t.data(), t.size());
    dump(dir, "ram", memory_get_ram_ptr(), memory_get_ram_bytes());
    std::vector<u8> dirty;
    for (u32 i = 0; i < dirty_ram_get_bitmap_word_count(); ++i) put_le(dirty, dirty_ram_get_bitmap_word(i), 4);
    dump(dir, "dirty", dirty.data(), dirty.size());
    // The whole block is dumped, presentation bytes included; the script overwrites the last 12
    // with zeros before its CRC, so the length still counts.
    const auto g = block(gpu_snapshot_bytes(), [](u8 *b) { gpu_snapshot_write(b); });
    dump(dir, "gpu", g.data(), g.size());
    dump(dir, "vram", gpu_get_vram(), 1024u * 512u * 2u);
    const auto cd = block(cdrom_snapshot_bytes(), [](u8 *b) { cdrom_snapshot_write(b); });
    dump(dir, "cdrom", cd.data(), cd.size());
    const auto spu = block(spu_snapshot_bytes(), [](u8 *b) { spu_snapshot_write(b); });
    dump(dir, "spu", spu.data(), spu.size());
    dump(dir, "spuram", spu_get_ram(), spu_get_ram_bytes());
    const auto mdec = block(mdec_snapshot_bytes(), [](u8 *b) { mdec_snapshot_write(b); });
    dump(dir, "mdec", mdec.data(), mdec.size());
    dump(dir, "spad", memory_get_scratchpad_ptr(), 1024);
    const auto dma = block(dma_snapshot_bytes(), [](u8 *b) { dma_snapshot_write(b); });
    dump(dir, "dma", dma.data(), dma.size());
    const auto sio = block(sio_snapshot_bytes(), [](u8 *b) { sio_snapshot_write(b); });
    dump(dir, "sio", sio.data(), sio.size());
    // The ends are running offsets into the sio block: part i runs from the previous end to
    // ends[i]. The script's sio value stops at ends[3], so the fifth span is seen only in sio4.
    // The array is written as it lies in memory and unpacked as little-endian, which suits a
    // little-endian host.
    u32 ends[5];
    sio_snapshot_section_ends(ends);
    dump(dir, "sio_ends", ends, sizeof ends);
    // strlen leaves out the terminating NUL, which Python would not accept in a source file.
    dump(dir, "check.py", kPython, std::strlen(kPython));
    const std::string cmd = "python3 " + dir + "/check.py " + dir + " > " + dir + "/out.txt";
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void. The
    // caller's size check stops the test instead.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::map<std::string, u32> out;
    std::ifstream in(dir + "/out.txt");
    std::string name;
    unsigned long value = 0;
    while (in >> name >> value) out[name] = static_cast<u32>(value);
    return out;
}

class Digests : public ::testing::Test {
protected:
    // The interrupt registers are set after the boot so that it cannot overwrite them. They are
    // nonzero and differ from each other, so a clock digest that dropped one or swapped the two
    // would disagree with the script.
    void SetUp() override {
        boot_seeded(cpu, 7);
        i_mask = 0x0Du;
        i_stat = 0x01u;
        state_digest_reset_switches();
    }
    // Runs after a failed assertion too, so the SPU switch set by one test does not carry over
    // into the next. The variable goes first, then the remembered switch.
    void TearDown() override {
        unsetenv("PSX_RB_SPU_DIG_REGS_ONLY");
        state_digest_reset_switches();
    }
    CPUState cpu{};
};

TEST_F(Digests, AgreeWithAnIndependentCrcOverTheDumpedBlocks) {
    const auto py = python_digests(cpu);
    // Fatal, since py.at below throws for a name the script did not print. The table has 23 rows
    // for these 22 names because combined is checked twice, from the parts and from the single
    // call.
    ASSERT_EQ(py.size(), 22u);
    StateDigestParts p;
    netplay_core_digest_parts(&cpu, &p);
    u32 sio[5];
    netplay_sio_digest_parts(sio);
    const std::pair<const char *, u32> ours[] = {
        {"cpu", p.cpu},
        {"clock", p.clock},
        {"timers", p.timers},
        {"ram", p.ram},
        {"dirty", p.dirty},
        {"combined", p.combined},
        {"combined", netplay_core_digest(&cpu)},
        {"av", netplay_av_digest()},
        {"cd", netplay_cdrom_digest()},
        {"spu_regs", netplay_spu_regs_digest()},
        {"spu", netplay_spu_digest()},
        {"mdec", netplay_mdec_digest()},
        {"aux", netplay_aux_digest()},
        {"spad", netplay_spad_digest()},
        {"dma", netplay_dma_digest()},
        {"sio", netplay_sio_digest()},
        {"sio0", sio[0]},
        {"sio1", sio[1]},
        {"sio2", sio[2]},
        {"sio3", sio[3]},
        {"sio4", sio[4]},
        {"baseline", netplay_baseline_ext_digest()},
        {"master", netplay_master_digest(&cpu)},
    };
    for (const auto &[name, value] : ours) EXPECT_EQ(value, py.at(name)) << name;
    EXPECT_EQ(p.mod, 0u) << "no mod state digest in this build";
    EXPECT_EQ(netplay_master_digest(nullptr), 0u);
    StateDigestParts none;
    // Starts at 1 so that an early return on the null context that left the struct untouched would
    // be noticed.
    none.cpu = 1;
    netplay_core_digest_parts(nullptr, &none);
    EXPECT_EQ(none.cpu, 0u) << "zeroed first";
}

TEST_F(Digests, GpuTailIgnoredAndPcCounts) {
    const u32 av = netplay_av_digest();
    auto g = block(gpu_snapshot_bytes(), [](u8 *b) { gpu_snapshot_write(b); });
    // A shorter block would make g.size() - 12 wrap round to a huge index.
    ASSERT_GT(g.size(), 12u);
    // The three 24-bit present words at the end of the block, set to other valid values.
    for (size_t i = g.size() - 12; i < g.size(); i += 4) g[i] = static_cast<u8>(g[i] + 1);
    // The read has to accept the block, or the unchanged digest below would prove nothing. Only
    // the low byte of each word was changed, and it wraps within itself, so the words stay within
    // 24 bits.
    ASSERT_EQ(gpu_snapshot_read(g.data(), static_cast<u32>(g.size())), 1);
    EXPECT_EQ(netplay_av_digest(), av);
    // The counterpart to the check above: flipping the lowest bit keeps the value within 0 to 15
    // (6 becomes 7) and must change the digest. The altered tail stays in the block.
    g[0] ^= 1;  // a register the picture depends on (the texture page's X, 0 to 15)
    ASSERT_EQ(gpu_snapshot_read(g.data(), static_cast<u32>(g.size())), 1);
    EXPECT_NE(netplay_av_digest(), av);

    StateDigestParts a, b;
    netplay_core_digest_parts(&cpu, &a);
    // Only the copy's pc moves and the machine itself is untouched, so a changed clock or ram part
    // would mean that the context leaks into it. The combined value has to follow the cpu part.
    CPUState moved = cpu;
    moved.pc += 4;
    netplay_core_digest_parts(&moved, &b);
    EXPECT_NE(a.cpu, b.cpu);
    EXPECT_EQ(a.clock, b.clock);
    EXPECT_EQ(a.ram, b.ram);
    EXPECT_NE(a.combined, b.combined);
}

TEST_F(Digests, SpuRegsOnlyTakesExactlyOne) {
    const u32 with_ram = netplay_spu_digest();
    // Shows first that sound RAM counts by default; without this the regs-only check further down
    // could pass for the wrong reason.
    spu_get_ram()[0x2000] ^= 0x5A;
    const u32 changed = netplay_spu_digest();
    EXPECT_NE(changed, with_ram);

    // "10" starts with 1 and is a nonzero number, so a test of the first character or of the
    // numeric value would wrongly take it.
    setenv("PSX_RB_SPU_DIG_REGS_ONLY", "10", 1);
    state_digest_reset_switches();
    testing::internal::CaptureStderr();
    EXPECT_EQ(netplay_spu_digest(), changed) << "\"10\" keeps sound RAM";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    setenv("PSX_RB_SPU_DIG_REGS_ONLY", "1", 1);
    state_digest_reset_switches();
    testing::internal::CaptureStderr();
    const u32 regs_only = netplay_spu_digest();
    // Flips the same bits again, which puts the byte back to its first value. The RAM still
    // differs from what it was one digest earlier, and the result must not.
    spu_get_ram()[0x2000] ^= 0x5A;
    EXPECT_EQ(netplay_spu_digest(), regs_only) << "sound RAM left out";
    // A third digest with the switch on, so that a notice printed per call would appear more than
    // once in the log.
    netplay_aux_digest();
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string line =
        "quillmere: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 — skip SPU RAM in spu/aux)\n";
    EXPECT_EQ(log, line) << "printed once";
    // The regs-only value is not the register CRC itself but a CRC over its four little-endian
    // bytes, the script's spu formula with the sound RAM left off.
    u8 v[4];
    const u32 regs = netplay_spu_regs_digest();
    for (int i = 0; i < 4; ++i) v[i] = static_cast<u8>(regs >> (8 * i));
    EXPECT_EQ(regs_only, crc32_compute(v, 4));
}

TEST_F(Digests, SioSpansThatDoNotAddUpLeaveThePartsZero) {
    std::vector<u8> blk(64);
    // Since 7 is odd, the 64 bytes all differ even after wrapping at 256, so a span taken from the
    // wrong offset gives other data.
    for (size_t i = 0; i < blk.size(); ++i) blk[i] = static_cast<u8>(i * 7);
    struct Case {
        u32 bytes;
        u32 ends[5];
        bool filled;
    } cases[] = {
        {64, {10, 20, 30, 40, 64}, true},
        {64, {10, 20, 30, 40, 63}, false},  // short of the block
        {64, {10, 20, 30, 40, 65}, false},  // beyond it
        {64, {10, 30, 20, 40, 64}, false},  // out of order
    };
    for (const Case &c : cases) {
        // Filled with ones so that the zeros expected for a rejected case must have been written
        // by the call.
        u32 out[5] = {1, 1, 1, 1, 1};
        state_digest_sio_parts(blk.data(), c.bytes, c.ends, out);
        if (c.filled) {
            // The first and last spans: bytes 0 to 9, then 40 to 63, which is 64 - 40 = 24 bytes.
            EXPECT_EQ(out[0], crc32_compute(blk.data(), 10));
            EXPECT_EQ(out[4], crc32_compute(blk.data() + 40, 24));
        } else {
            for (u32 x : out) EXPECT_EQ(x, 0u) << c.ends[4];
        }
    }
}

}  // namespace
