// The overlay compile script end to end on assembled guest code: the capture writer's JSON of
// an interpreted run is compiled into a shard with gcc and with tcc, the loader accepts and
// registers it, and the native run equals the interpreted one (registers, HI/LO, RAM, cycles).
// A build that is stopped midway leaves no build folder behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/bus/bus.h"
#include "core/check/device_trace.h"
#include "core/check/precise_slices.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/dispatch/dispatch.h"
#include "core/time/cycles.h"
#include "core/time/pipeline.h"
#include "devices/dma/dma.h"
#include "overlay_fixture.h"
#include "overlays/overlay_capture.h"
#include "overlays/autocompile.h"
#include "overlays/overlay_dumps.h"
#include "overlays/overlays_test_seams.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/process.h"
#include "support.h"

namespace overlay_test {
namespace {

namespace fs = std::filesystem;

constexpr u32 kEntry = 0x80180000u;

struct Outcome {
    std::vector<u8> ram;
    u32 gpr[32];
    u32 hi, lo;
    u64 cycles;
};

struct Script {
    int exit_code = -1;
    std::string out;
    std::vector<std::string> published;
    std::string lines(const char *prefix) const {
        std::string r;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);)
            if (l.rfind(prefix, 0) == 0) r += l + "\n";
        return r;
    }
};

// The paths of the builder's published records: "PSX_SHARD_PUBLISHED_LEN <n> " and n bytes.
std::vector<std::string> published_paths(const std::string &out) {
    static const std::string head = "PSX_SHARD_PUBLISHED_LEN ";
    std::vector<std::string> paths;
    for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at)) {
        at += head.size();
        const size_t blank = out.find(' ', at);
        const size_t n = std::stoul(out.substr(at, blank - at));
        paths.push_back(out.substr(blank + 1, n));
        at = blank + 1 + n;
    }
    return paths;
}

Script run_script(const std::vector<std::string> &args) {
    SpawnRequest req;
    req.argv = {"python3", QM_COMPILE_OVERLAYS};
    req.nice = 0;  // the test waits for it
    req.argv.insert(req.argv.end(), args.begin(), args.end());
    Script s;
    req.on_output = [&s](std::string_view c) { s.out.append(c); };
    s.exit_code = platform_spawn(req).exit_code;
    s.published = published_paths(s.out);
    return s;
}

class CompileTest : public OverlayTest {
protected:
    // The assembled guest window placed at kEntry.
    virtual const char *guest_file() const { return QM_SHARD_GUEST; }
    void SetUp() override {
        OverlayTest::SetUp();
        std::ifstream in(guest_file(), std::ios::binary);
        guest.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_FALSE(guest.empty());
        ASSERT_EQ(dma_host_cdrom_write(kEntry & 0x1FFFFFFFu, guest.data(), static_cast<u32>(guest.size()), 0), 1);
        g_psx_cps_mode = 1;
        cpu.pc = kEntry;
        cpu.gpr[31] = 0;
        cpu.gpr[29] = 0x801FFF00u;
        baseline_cpu = cpu;
        baseline_ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + g_psx_ram_size);
        toml = root.path() / "game.toml";
        write_file(toml, std::string("[game]\nid = '") + kGame + "'\n");
    }
    Outcome run_once() {
        std::memcpy(memory_get_ram_ptr(), baseline_ram.data(), baseline_ram.size());
        cpu = baseline_cpu;
        psx_icache_reset();
        const u64 start = psx_get_cycle_count();
        m.run();
        Outcome o;
        o.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + g_psx_ram_size);
        std::memcpy(o.gpr, cpu.gpr, sizeof o.gpr);
        o.hi = cpu.hi;
        o.lo = cpu.lo;
        o.cycles = psx_get_cycle_count() - start;
        return o;
    }
    // The interpreted run and its capture.
    Outcome interpreted() {
        Outcome o = run_once();
        overlay_capture_set_path((root.path() / "caps.json").c_str());
        overlay_capture_set_enabled(1);
        overlay_capture_set_active(1);
        EXPECT_NE(overlay_capture_write_current("manual", 0, g_psx_ram_size, 0), 0u);
        return o;
    }
    u32 config_hash() {
        const Script s = run_script({"--game-toml", toml.string(), "--print-config-hash"});
        return static_cast<u32>(std::stoul(s.out, nullptr, 16));
    }
    Script compile(const char *compiler, std::vector<std::string> extra = {}) {
        std::vector<std::string> a = {"--captures", (root.path() / "caps.json").string(), "--game-toml", toml.string(),
                                      "--runtime-include", QM_OVERLAY_INCLUDE, "--out-dir", (root.path() / "cache").string(),
                                      "--cps", "--compiler", compiler};
        if (std::string(compiler) == "tcc") a.insert(a.end(), {"--tcc", QM_TCC});
        a.insert(a.end(), extra.begin(), extra.end());
        return run_script(a);
    }
    void pipeline(const char *compiler) {
        const Outcome interp = interpreted();
        const Script s = compile(compiler);
        ASSERT_EQ(s.exit_code, 0) << s.out;
        EXPECT_EQ(s.lines("PSX_SHARD_RESULT"), "PSX_SHARD_RESULT ok=1 failed=0 skipped=0\n") << s.out;
        ASSERT_EQ(s.published.size(), 1u) << s.out;
        const std::string so = s.published[0];
        EXPECT_NE(so.find(std::string("/") + compiler + "/linux-x64/cg22_0bea7895_gc"), std::string::npos) << so;
        std::ifstream man(so.substr(0, so.size() - 3) + ".ranges");
        int functions = 0;
        for (std::string l; std::getline(man, l);) functions += l.rfind("F ", 0) == 0;
        EXPECT_EQ(functions, 7) << "main and the six callees";

        overlay_loader_init((root.path() / "cache").c_str(), kGame, config_hash());
        EXPECT_EQ(load_one_dll(so.c_str(), nullptr), functions) << overlay_loader_last_msg();
        const Outcome native = run_once();
        s32 dlls = 0;
        u64 native_calls = 0;
        overlay_loader_get_counters(&dlls, nullptr, nullptr, &native_calls, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr);
        EXPECT_GE(native_calls, 7u);
        for (int r = 0; r < 32; ++r) EXPECT_EQ(native.gpr[r], interp.gpr[r]) << "r" << r;
        EXPECT_EQ(native.hi, interp.hi);
        EXPECT_EQ(native.lo, interp.lo);
        EXPECT_TRUE(native.ram == interp.ram) << "2 MiB of RAM";
        EXPECT_EQ(native.cycles, interp.cycles) << "guest cycles";
        EXPECT_EQ(interp.gpr[17], 1000u + 169u + 2u * (325u - 45u)) << "the loop's result: the run did happen";
    }

    void shadow_passes(const Outcome &interp, const std::string &so);

    std::vector<u8> guest, baseline_ram;
    CPUState baseline_cpu{};
    fs::path toml;
};

TEST_F(CompileTest, GccShardRunsLikeTheInterpreter) { pipeline("gcc"); }

// Diff mode: each function is compared 32 times (the outer one first, its callees once it runs
// natively), the comparisons find nothing and cost the guest nothing, and then every function
// runs natively without further comparison.
void CompileTest::shadow_passes(const Outcome &interp, const std::string &so) {
    setenv("PSX_OVERLAY_DIFF", "1", 1);
    overlay_loader_init((root.path() / "cache").c_str(), kGame, config_hash());
    unsetenv("PSX_OVERLAY_DIFF");
    ASSERT_EQ(load_one_dll(so.c_str(), nullptr), 7) << overlay_loader_last_msg();
    auto same = [&](const Outcome &o, int run) {
        for (int r = 0; r < 32; ++r) EXPECT_EQ(o.gpr[r], interp.gpr[r]) << "r" << r << " run " << run;
        EXPECT_TRUE(o.ram == interp.ram) << "run " << run;
        EXPECT_EQ(o.cycles, interp.cycles) << "run " << run;
    };
    u64 calls = 0, divergences = 0;
    std::vector<char> dump(64 * 1024);
    for (int run = 0; run < 64; ++run) {
        same(run_once(), run);
        overlay_loader_get_shadow_summary(&calls, &divergences, nullptr);
        overlay_loader_dump_shadow(dump.data(), dump.size());
        ASSERT_EQ(divergences, 0u) << dump.data();
        if (run == 31) {
            EXPECT_EQ(calls, 32u) << "only the outer function while it is compared";
        }
    }
    EXPECT_EQ(calls, 7u * 32u);
    u64 native_before = 0, native_after = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &native_before, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    same(run_once(), 64);
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &native_after, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    EXPECT_GE(native_after - native_before, 7u);
    overlay_loader_get_shadow_summary(&calls, nullptr, nullptr);
    EXPECT_EQ(calls, 7u * 32u);
}

TEST_F(CompileTest, GccShardPassesItsShadowComparisonsAndThenRunsNatively) {
    const Outcome interp = interpreted();
    const Script s = compile("gcc");
    ASSERT_EQ(s.published.size(), 1u) << s.out;
    shadow_passes(interp, s.published[0]);
}

// The window's outer function called from guest code, as a game calls an overlay: it returns to
// its caller (a JR $zero that ends the run) rather than to 0. Its comparison follows each call it
// makes from inside its stack frame back into it, resumes it natively there and ends at the
// caller's return address, on the caller's stack; run on past it, the native half would read
// beyond what the interpreter recorded.
TEST_F(CompileTest, AShardFunctionCalledFromGuestCodePassesItsShadowComparisons) {
    interpreted();
    const Script s = compile("gcc");
    ASSERT_EQ(s.published.size(), 1u) << s.out;
    constexpr u32 kCaller = 0x80170000u;
    const u32 stub[2] = {0x00000008u, 0};  // jr $zero; nop
    ASSERT_EQ(dma_host_cdrom_write(kCaller & 0x1FFFFFFFu, stub, sizeof stub, 0), 1);
    baseline_cpu.gpr[31] = kCaller;
    baseline_ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + g_psx_ram_size);
    const Outcome interp = run_once();  // no shard loaded yet: the interpreter's run
    EXPECT_EQ(interp.gpr[31], kCaller);
    shadow_passes(interp, s.published[0]);
}
TEST_F(CompileTest, TccShardRunsLikeTheInterpreter) { pipeline("tcc"); }

// Root counter 2 raises its interrupt around a shard function that opens the line in I_MASK and
// then SR itself and spins: raised while it spins, and raised before SR opens (pending when the
// MTC0 lands). Each time the interrupt is raised at the same cycle, taken at the same
// instruction and acknowledged once, and the run takes as many cycles, as when the interpreter
// runs the function.
class TimerShardTest : public CompileTest {
protected:
    static constexpr u32 kHandler = kEntry + 0x60, kNotes = 0x80190000u;
    const char *guest_file() const override { return QM_TIMER_GUEST; }
    void SetUp() override {
        CompileTest::SetUp();
        ASSERT_EQ(m.word(kHandler), 0x3C1A1F80u) << "lui k0,0x1F80 opens the handler";
        // The RAM exception vector leads to the handler: lui k0,0x8018; ori k0,k0,0x60; jr k0; nop.
        const u32 stub[4] = {0x3C1A8018u, 0x375A0060u, 0x03400008u, 0};
        ASSERT_EQ(dma_host_cdrom_write(guest_harness::kRamVector & 0x1FFFFFFFu, stub, sizeof stub, 0), 1);
    }
    struct Timed {
        Outcome o;
        std::vector<u64> raised;  // guest cycles (from the run's start) of root counter 2's raises
        u32 loop_left, epc, deliveries;
    };
    Timed timed(u32 target, bool capture) {
        const u32 notes[4] = {0, 0, 0, target};
        EXPECT_EQ(dma_host_cdrom_write(kNotes & 0x1FFFFFFFu, notes, sizeof notes, 0), 1);
        baseline_ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + g_psx_ram_size);
        device_trace_reset();
        device_trace_arm(1);
        const u64 start = psx_get_cycle_count();
        Timed t;
        t.o = capture ? interpreted() : run_once();
        device_trace_arm(0);
        std::vector<DeviceRecord> recs(64);
        recs.resize(device_trace_get(recs.data(), 64));
        for (const DeviceRecord &r : recs)
            if (std::string(device_source_str(static_cast<int>(r.source))) == "timer2") t.raised.push_back(r.cycle - start);
        t.loop_left = m.word(kNotes);
        t.epc = m.word(kNotes + 4);
        t.deliveries = m.word(kNotes + 8);
        return t;
    }
};

TEST_F(TimerShardTest, TheShardTakesTheTimerInterruptWhereTheInterpreterDoes) {
    const u32 targets[] = {300, 2};
    std::vector<Timed> interp;
    for (const u32 target : targets) {
        interp.push_back(timed(target, target == targets[0]));
        const Timed &t = interp.back();
        SCOPED_TRACE("target " + std::to_string(target));
        ASSERT_EQ(t.deliveries, 1u) << "the interpreted run took the interrupt";
        ASSERT_EQ(t.raised.size(), 1u);
        // The counter runs at the system clock from the mode write and raises on its target.
        if (interp.size() == 2) {
            EXPECT_EQ(interp[0].raised[0] - t.raised[0], targets[0] - target);
        }
        if (target > 100) {
            EXPECT_GT(t.loop_left, 0u) << "taken inside the loop";
            EXPECT_LT(t.loop_left, 200u);
        }
    }

    const Script s = compile("gcc");
    ASSERT_EQ(s.exit_code, 0) << s.out;
    ASSERT_FALSE(s.published.empty()) << s.out;
    overlay_loader_init((root.path() / "cache").c_str(), kGame, config_hash());
    for (const std::string &so : s.published) EXPECT_GT(load_one_dll(so.c_str(), nullptr), 0) << overlay_loader_last_msg();
    for (size_t k = 0; k < std::size(targets); ++k) {
        SCOPED_TRACE("target " + std::to_string(targets[k]));
        u64 native_before = 0, native_after = 0;
        overlay_loader_get_counters(nullptr, nullptr, nullptr, &native_before, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
        const Timed native = timed(targets[k], false);
        overlay_loader_get_counters(nullptr, nullptr, nullptr, &native_after, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
        EXPECT_GT(native_after, native_before) << "the function ran as a shard";
        EXPECT_EQ(native.deliveries, 1u);
        EXPECT_EQ(native.raised, interp[k].raised) << "raise cycles";
        EXPECT_EQ(native.loop_left, interp[k].loop_left) << "the loop iteration the interrupt was taken in";
        EXPECT_EQ(native.epc, interp[k].epc);
        EXPECT_EQ(native.o.cycles, interp[k].o.cycles) << "guest cycles";
        for (int r = 0; r < 32; ++r) EXPECT_EQ(native.o.gpr[r], interp[k].o.gpr[r]) << "r" << r;
    }
}

// PSX_PRECISE_SLICE=1 reaches shard code too: the shard offers its blocks to the slicer through
// its callback table, and the block the timer's raise falls in runs instruction by instruction,
// the interrupt taken inside it by the slice, at the loop iteration and EPC where the
// interpreter takes it.
TEST_F(TimerShardTest, PreciseSlicingSlicesTheShardsBlocks) {
    const u32 target = 300;
    const Timed interp = timed(target, true);
    ASSERT_EQ(interp.deliveries, 1u);
    const Script s = compile("gcc");
    ASSERT_EQ(s.exit_code, 0) << s.out;
    ASSERT_FALSE(s.published.empty()) << s.out;
    overlay_loader_init((root.path() / "cache").c_str(), kGame, config_hash());
    for (const std::string &so : s.published) EXPECT_GT(load_one_dll(so.c_str(), nullptr), 0) << overlay_loader_last_msg();

    setenv("PSX_PRECISE_SLICE", "1", 1);
    psx_precise_slice_init_from_env();
    unsetenv("PSX_PRECISE_SLICE");
    const u64 fired = g_slice_fired, taken = g_slice_irq_taken;
    u64 native_before = 0, native_after = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &native_before, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    const Timed native = timed(target, false);
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &native_after, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    const u32 last_block = g_slice_last_block, committed = g_slice_last_committed;
    psx_precise_slice_init_from_env();  // the switch off again

    EXPECT_GT(native_after, native_before) << "the function ran as a shard";
    EXPECT_GT(g_slice_fired, fired) << "a shard block was sliced";
    EXPECT_GE(last_block, kEntry);
    EXPECT_LT(last_block, kHandler) << "the sliced block is the shard's loop";
    EXPECT_EQ(g_slice_irq_taken, taken + 1) << "the slice took the timer's interrupt";
    EXPECT_GE(committed, kEntry);
    EXPECT_LT(committed, kHandler);
    EXPECT_EQ(native.deliveries, 1u);
    EXPECT_EQ(native.raised, interp.raised) << "raise cycles";
    EXPECT_EQ(native.loop_left, interp.loop_left) << "the loop iteration the interrupt was taken in";
    EXPECT_EQ(native.epc, interp.epc);
    EXPECT_EQ(native.o.gpr[10], 0u) << "the loop ran to its end after the handler";
}

}  // namespace
}  // namespace overlay_test

namespace overlay_test {
namespace {

void mark(u32 *bm, u32 phys) { bm[phys >> 7] |= 1u << ((phys >> 2) & 31u); }

// A window of hand-written functions at 0x801A0000 (page-aligned) with dispatch entries and
// executed marks, written by the capture writer.
class RefusalTest : public CompileTest {
protected:
    static constexpr u32 kBase = 0x801A0000u;
    void put(u32 addr, std::vector<u32> words, bool entry = true) {
        ASSERT_EQ(dma_host_cdrom_write(addr & 0x1FFFFFFFu, words.data(), static_cast<u32>(words.size() * 4), 0), 1);
        for (size_t i = 0; i < words.size(); ++i) mark(g_dirty_ram_exec_pc_bitmap, (addr & 0x1FFFFFFFu) + 4u * static_cast<u32>(i));
        if (entry) {
            mark(g_dirty_ram_dispatch_pc_bitmap, addr & 0x1FFFFFFFu);
            mark(g_dirty_ram_dispatch_seg_bitmap[1], addr & 0x1FFFFFFFu);
        }
    }
    void capture() {
        overlay_capture_set_path((root.path() / "caps.json").c_str());
        overlay_capture_set_enabled(1);
        overlay_capture_set_active(1);
        ASSERT_NE(overlay_capture_write_current("manual", 0x1A0000, 0x1A2000, 0), 0u);
    }
    void functions(u32 a_immediate) {
        overlay_capture_set_enabled(0);  // a DMA over executed code would preserve and clear it
        std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
        std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
        put(kBase, {0x24020000u | a_immediate, 0x03E00008u, 0x00000000u});       // addiu v0,zero,n; jr ra; nop
        put(kBase + 0x20, {0x50800002u, 0x00000000u, 0x03E00008u, 0x00000000u});  // beql a0,zero; nop; jr ra; nop
        put(kBase + 0x40, {0xFC000000u, 0x03E00008u, 0x00000000u});               // an unknown opcode
        put(kBase + 0xFF8, {0x00000000u, 0x03E00008u});                            // jr ra with its slot past the window
    }
    std::string manifest_of(const std::string &so) {
        std::ifstream in(so.substr(0, so.size() - 3) + ".ranges");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST_F(RefusalTest, UntranslatableFunctionsAreSkippedAndGetNoEntry) {
    functions(1);
    capture();
    const Script s = compile("gcc");
    ASSERT_EQ(s.exit_code, 0) << s.out;
    EXPECT_EQ(s.lines("PSX_SHARD_RESULT"), "PSX_SHARD_RESULT ok=1 failed=0 skipped=3\n") << s.out;
    ASSERT_EQ(s.published.size(), 1u);
    const std::string man = manifest_of(s.published[0]);
    EXPECT_NE(man.find("F 801A0000 "), std::string::npos) << man;
    EXPECT_EQ(man.find("F 801A0020"), std::string::npos) << "branch-likely";
    EXPECT_EQ(man.find("F 801A0040"), std::string::npos) << "unknown word";
    EXPECT_EQ(man.find("F 801A0FF8"), std::string::npos) << "delay slot outside the window";
    EXPECT_NE(s.published[0].find("/001A0000_"), std::string::npos) << "named for the window's physical page";

    // One changed instruction: another name (a loaded library keeps its path's old image).
    functions(2);
    capture();
    const Script t = compile("gcc");
    ASSERT_EQ(t.published.size(), 1u) << t.out;
    EXPECT_NE(t.published[0], s.published[0]);
}

TEST_F(RefusalTest, AShardBuiltUnderAnotherHashIsLeftToTheInterpreter) {
    functions(1);
    capture();
    ASSERT_EQ(compile("gcc").published.size(), 1u);
    overlay_loader_init((root.path() / "cache").c_str(), kGame, config_hash() ^ 1u);
    EXPECT_EQ(std::string(overlay_loader_last_msg()).rfind("*** OVERLAY CACHE HASH MISMATCH: this build reads gcc/", 0), 0u)
        << overlay_loader_last_msg();
    EXPECT_EQ(try_load_region(0x80000000u, kBase & 0x1FFFFFFFu), 0);
    EXPECT_EQ(overlay_loader_registered_count(), 0);
}

TEST_F(RefusalTest, AFailingCompilerFailsTheRunAndPublishesNothing) {
    functions(1);
    capture();
    const Script s = compile("gcc", {"--gcc", "/bin/false"});
    EXPECT_NE(s.exit_code, 0);
    EXPECT_EQ(s.lines("PSX_SHARD_RESULT"), "PSX_SHARD_RESULT ok=0 failed=1 skipped=3\n") << s.out;
    EXPECT_TRUE(s.published.empty());
    bool any_so = false;
    for (const auto &e : fs::recursive_directory_iterator(root.path() / "cache"))
        any_so = any_so || e.path().extension() == ".so" || e.path().extension() == ".ranges";
    EXPECT_FALSE(any_so);
}

}  // namespace
}  // namespace overlay_test

namespace overlay_test {
namespace {

// The builder's build folder at the end of a run that did not let it finish: the builder asked
// to end removes it itself; a builder killed outright leaves it, locked while it lived, and the
// runtime's end removes it once the lock is free. A compiler that never returns holds the
// builder in its folder.
class BuildFolderTest : public RefusalTest {
protected:
    void SetUp() override {
        RefusalTest::SetUp();
        functions(1);
        capture();
        stall = root.path() / "stall-cc";
        write_file(stall, "#!/bin/sh\nexec sleep 300\n");
        fs::permissions(stall, fs::perms::owner_all);
    }
    void TearDown() override { autocompile_reset_for_tests(); }
    std::vector<std::string> argv() const {
        return {"python3",     QM_COMPILE_OVERLAYS, "--captures", (root.path() / "caps.json").string(),
                "--game-toml", toml.string(),       "--runtime-include", QM_OVERLAY_INCLUDE,
                "--out-dir",   (root.path() / "cache").string(), "--compiler", "gcc", "--gcc", stall.string()};
    }
    // Everything named ".build-…" in the cache: folders and lock files.
    std::vector<std::string> build_entries() const {
        std::vector<std::string> out;
        if (!fs::exists(root.path() / "cache")) return out;
        for (const auto &e : fs::recursive_directory_iterator(root.path() / "cache"))
            if (e.path().filename().string().rfind(".build-", 0) == 0) out.push_back(e.path().filename().string());
        return out;
    }
    // Waits until the builder works in its folder (it has written the shard's source there);
    // false when it ended first. On a busy machine the builder may take minutes to get there:
    // only its end, or the test's own time limit, ends the wait.
    bool builder_in_folder(const std::function<bool()> &builder_lives) const {
        for (;;) {
            if (fs::exists(root.path() / "cache"))
                for (const auto &e : fs::recursive_directory_iterator(root.path() / "cache"))
                    if (e.path().extension() == ".c" &&
                        e.path().parent_path().filename().string().rfind(".build-", 0) == 0)
                        return true;
            if (!builder_lives()) return false;
            platform_sleep_ms(10);
        }
    }
    fs::path stall;
};

TEST_F(BuildFolderTest, ABuilderAskedToEndRemovesItsFolder) {
    const std::vector<std::string> env = platform_env_snapshot();
    int err = 0;
    const ChildStart child = platform_spawn_child(platform_find_program("python3"), argv(), env, "", 0, &err);
    ASSERT_GT(child.pid, 0) << err;
    ASSERT_TRUE(builder_in_folder([&child] {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }));
    EXPECT_EQ(build_entries().size(), 2u) << "the folder and its lock file";
    // SIGTERM to the builder alone, as the runtime's console-signal handler sends it.
    kill(child.pid, SIGTERM);
    EXPECT_EQ(platform_child_wait_group(child.pid), 128 + SIGTERM);
    close(child.out_fd);
    EXPECT_EQ(build_entries(), std::vector<std::string>{});
}

TEST_F(BuildFolderTest, TheRunsEndRemovesTheFolderOfTheBuilderItKilled) {
    std::string cmd;
    for (const std::string &a : argv()) cmd += "\"" + a + "\" ";
    // The runtime starts its builder at a low priority: among the busy processes of a test run
    // (one session) it could wait many minutes for a processor. The run goes on in a child in a
    // session of its own, as a player's run is, where the kernel's group scheduling gives it its
    // own share of the machine; the child's checks print into its output.
    const qmtest::ChildResult r = qmtest::run_in_child({}, [&] {
        if (setsid() < 0) return 125;
        testing::internal::CaptureStdout();
        autocompile_configure(cmd.c_str(), root.path().c_str());
        testing::internal::GetCapturedStdout();
        overlay_loader_init((root.path() / "cache").c_str(), kGame, config_hash());
        if (autocompile_request() != 1) return 2;
        if (!builder_in_folder([] {
                int last_exit = 0;
                autocompile_get_counters(nullptr, nullptr, nullptr, nullptr, &last_exit);
                return last_exit == -1;  // not yet reaped
            }))
            return 3;
        // While the builder lives, its lock keeps its folder from any sweep.
        EXPECT_EQ(overlay_cache_sweep_build_folders(), 0);
        EXPECT_EQ(build_entries().size(), 2u);
        autocompile_shutdown();
        EXPECT_EQ(build_entries(), std::vector<std::string>{});
        return testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(r.exit_code, 0) << "2: the builder did not start, 3: it ended before it worked in its folder\n"
                              << r.output;
}

}  // namespace
}  // namespace overlay_test
