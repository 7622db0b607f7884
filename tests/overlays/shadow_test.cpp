// The shadow comparison (PSX_OVERLAY_DIFF): a selected call runs in the interpreter for real
// and natively on a copy, a difference is recorded and keeps the function interpreted from
// then on, a call that takes an exception is not compared, and the loader's reports are JSON.
#include <cstdlib>
#include <string>
#include <vector>

#include "core/bus/bus.h"
#include "core/bus/interrupts.h"
#include "core/bus/mmio.h"
#include "core/dispatch/ram_dispatch.h"
#include "devices/dma/dma.h"
#include "json_reader.h"
#include "overlay_fixture.h"
#include "overlays/overlay_dumps.h"

namespace overlay_test {
namespace {

constexpr u32 kRet = 0x80000100u;

struct Summary {
    u64 calls = 0, divergences = 0;
    u32 first = 0;
};
Summary summary() {
    Summary s;
    overlay_loader_get_shadow_summary(&s.calls, &s.divergences, &s.first);
    return s;
}
u64 native_count() {
    u64 n = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return n;
}

// A report parsed as JSON (the test fails when it is not).
qmtest::Json report(int (*dump)(char *, size_t), size_t size = 64 * 1024) {
    std::string buf(size, '\0');
    const int n = dump(buf.data(), buf.size());
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    qmtest::Json doc;
    std::string error;
    EXPECT_TRUE(qmtest::json_parse(buf, &doc, &error)) << error << "\n" << buf;
    return doc;
}
qmtest::Json report_at(int (*dump)(u32, char *, size_t), u32 pc, size_t size = 64 * 1024) {
    std::string buf(size, '\0');
    const int n = dump(pc, buf.data(), buf.size());
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    qmtest::Json doc;
    std::string error;
    EXPECT_TRUE(qmtest::json_parse(buf, &doc, &error)) << error << "\n" << buf;
    return doc;
}

class ShadowTest : public OverlayTest {
protected:
    void SetUp() override {
        OverlayTest::SetUp();
        load_guest_code();
        setenv("PSX_OVERLAY_DIFF", "1", 1);
        init_loader();
        unsetenv("PSX_OVERLAY_DIFF");
    }
    void args(u32 a0, u32 a1) {
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[2] = 0;
        cpu.gpr[31] = kRet;
        cpu.pc = 0;
    }
    // A shard whose sum function leaves a0 + a1 + 1 in v0.
    void load_wrong_sum() {
        const std::string so = place(QM_SHARD_WRONGSUM, tier_dir("gcc"), "00100000_00000001.so", manifest_text(fixture_functions()).c_str());
        ASSERT_EQ(load_one_dll(so.c_str(), nullptr), 4) << overlay_loader_last_msg();
    }
};

TEST_F(ShadowTest, AWrongV0IsOneGprDivergenceAndTheNextCallIsInterpreted) {
    load_wrong_sum();
    args(40, 2);
    ASSERT_EQ(overlay_loader_dispatch(&cpu, kSum), 1);
    EXPECT_EQ(cpu.gpr[2], 42u) << "the interpreter's result stands";
    EXPECT_EQ(cpu.pc, kRet);
    EXPECT_EQ(psx_overlay_shadow_diff_active(), 0);
    EXPECT_EQ(overlay_loader_get_native_exec(), 1) << "native execution is back on after the comparison";
    const Summary s = summary();
    EXPECT_EQ(s.calls, 1u);
    EXPECT_EQ(s.divergences, 1u);
    EXPECT_EQ(s.first, 0x00100000u);

    const qmtest::Json shadow = report(overlay_loader_dump_shadow);
    EXPECT_EQ(shadow["diff_mode"].num(), 1);
    ASSERT_EQ(shadow["records"].items.size(), 1u);
    const qmtest::Json &r = shadow["records"][0];
    EXPECT_EQ(r["addr"].text, "0x00100000");
    EXPECT_EQ(r["kind"].num(), 2);
    EXPECT_EQ(r["index"].num(), 2);
    EXPECT_EQ(r["reg_native"].text, "0x0000002B");
    EXPECT_EQ(r["reg_interp"].text, "0x0000002A");
    EXPECT_EQ(r["ram_off"].num(), -1);

    const qmtest::Json detail = report(overlay_loader_dump_shadow_detail);
    EXPECT_EQ(detail["captured"].num(), 1);
    ASSERT_GE(detail["regs"].items.size(), 1u);
    EXPECT_EQ(detail["regs"][0]["name"].text, "v0");

    const qmtest::Json cands = report_at(overlay_loader_dump_candidates_at, kSum);
    ASSERT_EQ(cands.items.size(), 1u);
    EXPECT_EQ(cands[0]["device_touch"].num(), 1);
    EXPECT_EQ(cands[0]["diff_passes"].num(), 0);
    EXPECT_EQ(cands[0]["match"].num(), 1);

    // From now on the function is interpreted, without another comparison.
    args(40, 2);
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kSum), 0);
    EXPECT_EQ(summary().calls, 1u);
    EXPECT_EQ(native_count(), 0u);
    args(40, 2);
    ASSERT_EQ(dirty_ram_dispatch(&cpu, kSum, 0), 1);
    EXPECT_EQ(cpu.gpr[2], 42u);
}

// An interrupt is pending and enabled when the call starts: the interpreted half enters the
// handler (which acknowledges it and returns), so the call is not compared.
TEST_F(ShadowTest, ACallThatTakesAnExceptionIsSkippedAndKeepsTheInterpretersResult) {
    load_wrong_sum();
    const u32 vector[] = {0x3C1A8000u, 0x275A3000u, 0x03400008u, 0u};  // k0 = 0x80003000; jr k0
    // I_STAT = 0; return to EPC with RFE in the delay slot.
    const u32 handler[] = {0x3C1B1F80u, 0xAF601070u, 0x401A7000u, 0u, 0x03400008u, 0x42000010u};
    ASSERT_EQ(dma_host_cdrom_write(0x80u, vector, sizeof vector, 0), 1);
    ASSERT_EQ(dma_host_cdrom_write(0x3000u, handler, sizeof handler, 0), 1);
    i_mask = 1;
    i_stat = 1;
    psx_irq_refresh_cause_ip2();
    cpu.cop0[PSX_COP0_SR] = 0x401u;
    setenv("PSX_DIRTY_ENTRY_POLL", "1", 1);

    args(40, 2);
    ASSERT_EQ(overlay_loader_dispatch(&cpu, kSum), 1);
    EXPECT_EQ(i_stat, 0u) << "the handler ran";
    EXPECT_EQ(cpu.gpr[2], 42u) << "the interpreter's result, not the shard's 43";
    const qmtest::Json shadow = report(overlay_loader_dump_shadow);
    EXPECT_EQ(shadow["shadow_calls"].num(), 1);
    EXPECT_EQ(shadow["skipped_device"].num(), 1);
    EXPECT_EQ(shadow["divergences"].num(), 0);
    EXPECT_EQ(shadow["escapes"].num(), 0) << "the handler's own exit does not end the comparison";
    EXPECT_EQ(report_at(overlay_loader_dump_candidates_at, kSum)[0]["device_touch"].num(), 0);

    // Without the interrupt the next call is compared (and this shard differs).
    args(40, 2);
    ASSERT_EQ(overlay_loader_dispatch(&cpu, kSum), 1);
    EXPECT_EQ(summary().divergences, 1u);
    i_stat = i_mask = 0;
}

// Seventeen shards for one entry, each valid only while its own marker word is set, so that
// each diverges once.
TEST_F(ShadowTest, TheSeventeenthDivergenceOfAnEntryIsCountedButNotRecorded) {
    constexpr u32 kMarks = 0x80100800u;
    for (u32 k = 0; k < 17; ++k) {
        std::vector<u32> code = sum_words();
        code.push_back(1);  // the marker word's value that makes this shard valid
        char name[32];
        std::snprintf(name, sizeof name, "00100000_%08X.so", k + 1);
        const std::string so = place(QM_SHARD_WRONGSUM, tier_dir("gcc"), name,
                                     manifest_text({{kSum, {{kSum, 8}, {kMarks + 4 * k, 4}}, words_crc(code)}}).c_str());
        ASSERT_EQ(load_one_dll(so.c_str(), nullptr), 1) << overlay_loader_last_msg();
    }
    for (u32 k = 0; k < 17; ++k) {
        std::vector<u32> marks(17, 0);
        marks[k] = 1;
        ASSERT_EQ(dma_host_cdrom_write(kMarks & 0x1FFFFFFFu, marks.data(), 17 * 4, 0), 1);
        args(1, 2);
        ASSERT_EQ(overlay_loader_dispatch(&cpu, kSum), 1);
        EXPECT_EQ(cpu.gpr[2], 3u);
    }
    EXPECT_EQ(summary().calls, 17u);
    EXPECT_EQ(summary().divergences, 17u);
    const qmtest::Json shadow = report(overlay_loader_dump_shadow);
    ASSERT_EQ(shadow["records"].items.size(), 16u);
    EXPECT_EQ(shadow["records"][15]["seq"].num(), 16);

    // Every report stays valid JSON, cut at a record boundary in a small buffer.
    const qmtest::Json all = report(overlay_loader_dump_candidates);
    EXPECT_EQ(all.items.size(), 17u);
    const size_t cut_candidates = report(overlay_loader_dump_candidates, 700).items.size();
    EXPECT_GT(cut_candidates, 0u);
    EXPECT_LT(cut_candidates, 17u);
    const size_t cut_records = report(overlay_loader_dump_shadow, 1000)["records"].items.size();
    EXPECT_GT(cut_records, 0u);
    EXPECT_LT(cut_records, 16u);
    const qmtest::Json ring = report(overlay_loader_dump_native_ring);
    EXPECT_EQ(ring["calls_total"].num(), 0) << "nothing ran natively";
    EXPECT_EQ(ring["recent"].items.size(), 0u);
}

TEST_F(ShadowTest, LoaderReportsDescribeLazyEntriesAndTheNativeRing) {
    // Indexed by a scan (lazy), not loaded.
    place(QM_SHARD_GOOD, tier_dir("gcc"), "00100000_00000001.so", manifest_text(fixture_functions()).c_str());
    ASSERT_EQ(overlay_loader_rescan(), 1);
    qmtest::Json lazy = report_at(overlay_loader_dump_lazy_at, kInterior + 4);
    EXPECT_EQ(lazy["entries"].items.size(), 0u) << "an interior pc is no entry";
    lazy = report_at(overlay_loader_dump_lazy_at, kInterior);
    EXPECT_EQ(lazy["recovered_region"].text, "0x00100000");
    ASSERT_EQ(lazy["entries"].items.size(), 1u);
    const qmtest::Json &e = lazy["entries"][0];
    EXPECT_EQ(e["file"].text, "00100000_00000001.so");
    EXPECT_EQ(e["entry"].text, "0x80100020");
    EXPECT_EQ(e["funcs"].num(), 4);
    EXPECT_EQ(e["indexed"].num(), 4);
    EXPECT_EQ(e["loaded"].num(), 0);
    EXPECT_EQ(e["match"].num(), 1);
    EXPECT_EQ(e["contains"].num(), 1);

    // Diff mode off: the call loads the shard lazily and runs natively into the ring.
    overlay_loader_set_diff_mode(0);
    args(1, 2);
    ASSERT_EQ(overlay_loader_dispatch(&cpu, kSum), 1);
    args(0x80100900u, 7);
    ASSERT_EQ(overlay_loader_dispatch(&cpu, kStore), 1);
    EXPECT_EQ(psx_read_word(0x80100900u), 7u);
    const qmtest::Json ring = report(overlay_loader_dump_native_ring);
    EXPECT_EQ(ring["calls_total"].num(), 2);
    ASSERT_EQ(ring["recent"].items.size(), 2u);
    EXPECT_EQ(ring["recent"][0]["addr"].text, "0x00100010") << "newest first";
    EXPECT_EQ(ring["recent"][0]["seq"].num(), 2);
    EXPECT_EQ(ring["recent"][1]["returned"].num(), 1);
    EXPECT_EQ(report_at(overlay_loader_dump_lazy_at, kInterior)["entries"][0]["loaded"].num(), 1);
    EXPECT_EQ(summary().calls, 0u);
}

}  // namespace
}  // namespace overlay_test
