// Memory-access timing: the cost of a timed load by region, the LWC2 read, scaled access
// costs and the switches that turn parts of the model off (each in its own process, since a
// switch is read once).
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/bus/bus.h"
#include "core/time/access_timing.h"
#include "guest_time_fixture.h"
#include "support.h"

namespace {

using guest_time::cost_of;
using guest_time::GuestTimeTest;

using AccessTiming = GuestTimeTest;

TEST_F(AccessTiming, TimedLoadCostsByRegion) {
    const struct {
        const char *name;
        u32 addr;
        u32 width;
        bool after_load;  // issued right after another load (no pipeline refill penalty)
        u64 cycles;       // instruction cycle included
        u32 latency;
    } rows[] = {
        {"RAM word", 0x80000010u, 4, false, 1 + 2 + 3 + 2, 5},
        {"RAM word after a load", 0x80000010u, 4, true, 1 + 2 + 3, 5},
        {"scratchpad", 0x1F800010u, 4, false, 1, 0},
        {"SPU word", 0x1F801C00u, 4, false, 1 + 2 + 36 + 2, 38},
        {"SPU half", 0x1F801C00u, 2, false, 1 + 2 + 16 + 2, 18},
        {"SPU word after a load", 0x1F801DFCu, 4, true, 1 + 2 + 36, 38},
        {"SPU half after a load", 0x1F801C02u, 2, true, 1 + 2 + 16, 18},
        {"CD-ROM byte", 0x1F801801u, 1, false, 1 + 2 + 6 + 2, 8},
        {"CD-ROM word", 0x1F801800u, 4, false, 1 + 2 + 24 + 2, 26},
        {"interrupt controller", 0x1F801070u, 4, false, 1 + 2 + 1 + 2, 3},
        {"root counter", 0x1F801120u, 2, false, 1 + 2 + 1 + 2, 3},
        {"unlisted I/O", 0x1F802000u, 4, false, 1 + 2 + 2, 2},
        {"past the I/O window", 0x1F803000u, 4, false, 1 + 2 + 2, 2},
        {"BIOS ROM", 0xBFC00000u, 4, false, 1 + 2 + 2, 2},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        guest_time::reset_clock();
        guest_time::fresh_cpu(cpu);
        if (r.after_load) psx_cyc_load_timing(&cpu, 0x80000000u, 4, 7, 0);
        EXPECT_EQ(cost_of([&] { psx_cyc_load_timing(&cpu, r.addr, r.width, 4, 0); }), r.cycles);
        EXPECT_EQ(cpu.load_latency, r.latency);
        EXPECT_EQ(cpu.load_pending, 4);
    }
}

TEST_F(AccessTiming, ScaledAccessCostCarriesTheFraction) {
    g_psx_gcs_recip_q16 = 0x8000u;
    cpu.load_prev = PSX_LOAD_NONE;
    EXPECT_EQ(cost_of([&] { psx_cyc_readmem(&cpu, 0x1000u, 4, 2, 5); }), 3u);  // 7 cycles halved
    EXPECT_EQ(g_psx_gcs_frac, 0x8000u);
    EXPECT_EQ(cpu.load_latency, 5u);
    EXPECT_EQ(cost_of([] { psx_cpu_charge(1); }), 1u);  // the carried half completes a cycle
    EXPECT_EQ(g_psx_gcs_frac, 0u);
}

TEST_F(AccessTiming, Lwc2AndByteLoadsReturnTheirData) {
    const u32 word = 0x11223344u;
    std::memcpy(g_psx_ram + 0x2000, &word, 4);
    cpu.load_slot = 6;
    cpu.load_countdown[6] = 3;
    u32 got = 0;
    // No instruction cycle and no step: base 1 + RAM wait 3, +2 without a pending load.
    cpu.load_prev = PSX_LOAD_NONE;
    EXPECT_EQ(cost_of([&] { got = psx_cyc_lwc2_read(&cpu, 0x80002000u); }), 6u);
    EXPECT_EQ(got, word);
    EXPECT_EQ(cpu.load_pending, PSX_LOAD_NONE);
    EXPECT_EQ(cpu.load_countdown[6], 0);
    EXPECT_EQ(psx_cyc_load_byte(&cpu, 0x80002001u, 3, 0), 0x33u);
    EXPECT_EQ(psx_cyc_load_half_slow(&cpu, 0x80002002u, 3, 0), 0x1122u);
    EXPECT_EQ(psx_cyc_load_word_slow(&cpu, 0x80002000u, 3, 0), word);
    std::memset(g_psx_ram + 0x2000, 0, 4);
}

// One child per switch value. Each measures the same loads and fetch in a process where the
// switch is read for the first time.
struct SwitchCosts {
    u64 ram_word;
    u64 scratchpad;
    u64 spu_word;
    u64 rom_word;
    u64 lwc2_ram;
    u64 fetch_word2;
    bool fields_unchanged;  // the RAM word load left every interlock field as it was
    bool operator==(const SwitchCosts &) const = default;
};

std::string describe(const SwitchCosts &c) {
    std::ostringstream o;
    o << "ram " << c.ram_word << " scratch " << c.scratchpad << " spu " << c.spu_word << " rom " << c.rom_word
      << " lwc2 " << c.lwc2_ram << " fetch " << c.fetch_word2 << " unchanged " << c.fields_unchanged;
    return o.str();
}

SwitchCosts measure_in_this_process() {
    guest_time::reset_clock();  // reads PSX_ICACHE through the cache reset
    auto load = [](auto &&f) {
        CPUState cpu;
        guest_time::fresh_cpu(cpu);
        cpu.load_prev = PSX_LOAD_NONE;
        return cost_of([&] { f(cpu); });
    };
    SwitchCosts c{};
    CPUState probe;
    guest_time::fresh_cpu(probe);
    probe.load_countdown[5] = 2;
    probe.load_latency = 9;
    const CPUState before = probe;
    c.ram_word = cost_of([&] { psx_cyc_load_word_slow(&probe, 0x80000040u, 2, 1u << 3); });
    c.fields_unchanged = std::memcmp(&before, &probe, sizeof probe) == 0;
    c.scratchpad = load([](CPUState &cpu) { psx_cyc_load_word_slow(&cpu, 0x1F800040u, 2, 0); });
    c.spu_word = load([](CPUState &cpu) { psx_cyc_load_word_slow(&cpu, 0x1F801C00u, 2, 0); });
    c.rom_word = load([](CPUState &cpu) { psx_cyc_load_word_slow(&cpu, 0xBFC00000u, 2, 0); });
    c.lwc2_ram = load([](CPUState &cpu) { psx_cyc_lwc2_read(&cpu, 0x80000040u); });
    c.fetch_word2 = load([](CPUState &cpu) { psx_icache_fetch(&cpu, 0x80010008u); });
    guest_time::reset_clock();
    return c;
}

TEST(AccessTimingSwitches, EachSwitchValueChangesOnlyItsPart) {
    const char *const kSwitches[] = {"PSX_LOAD_DELAY", "PSX_MMIO_WAIT", "PSX_POLL_PROOF", "PSX_ICACHE"};
    const struct {
        const char *var;
        const char *value;
        SwitchCosts expect;
    } rows[] = {
        {"", "", {8, 1, 41, 5, 6, 5, false}},
        {"PSX_LOAD_DELAY", "0", {0, 0, 0, 0, 6, 5, true}},
        {"PSX_LOAD_DELAY", "1", {8, 1, 41, 5, 6, 5, false}},
        {"PSX_MMIO_WAIT", "0", {8, 1, 5, 5, 6, 5, false}},
        {"PSX_MMIO_WAIT", "", {8, 1, 41, 5, 6, 5, false}},
        {"PSX_POLL_PROOF", "8", {16, 1, 41, 5, 14, 5, false}},
        {"PSX_POLL_PROOF", "-3", {8, 1, 41, 5, 6, 5, false}},
        // Past 64 bits still a number, held at the largest charge (it was once read as off).
        {"PSX_POLL_PROOF", "99999999999999999999", {8 + 0x7FFFFFFFull, 1, 41, 5, 6 + 0x7FFFFFFFull, 5, false}},
        {"PSX_ICACHE", "0", {8, 1, 41, 5, 6, 0, false}},
        {"PSX_ICACHE", "yes", {8, 1, 41, 5, 6, 5, false}},
    };
    for (const auto &r : rows) {
        const std::string label = std::string(r.var) + "=" + r.value;
        SCOPED_TRACE(label);
        std::map<std::string, std::string> env;
        if (*r.var) env[r.var] = r.value;
        const SwitchCosts expect = r.expect;
        const std::string wanted = describe(expect);
        const auto result = qmtest::run_in_child(env, [&] {
            for (const char *name : kSwitches)
                if (env.find(name) == env.end()) unsetenv(name);
            // The switches are cached per process; forget anything the parent had read.
            g_psx_load_delay = -1;
            g_psx_mmio_wait = -1;
            g_psx_poll_proof = -1;
            g_psx_icache_switch = -1;
            const SwitchCosts got = measure_in_this_process();
            std::printf("%s\n", describe(got).c_str());
            return got == expect ? 0 : 1;
        });
        EXPECT_EQ(result.exit_code, 0) << "wanted " << wanted << "\ngot     " << result.output;
    }
}

// PSX_POLL_PROOF adds its cycles to every timed RAM load, whatever the width and whichever path
// the load takes: the inline word and halfword loads of generated code and the interpreter,
// the byte loads and the slow paths. An isolated RAM load costs 1 + 7 cycles, with 8 more when
// the switch is 8. Each child reads the switch for the first time.
TEST(AccessTimingSwitches, PollProofChargesEveryTimedRamLoad) {
    using Load = u32 (*)(CPUState *, u32, u32, u32);
    const struct {
        const char *name;
        Load load;
        bool generated;  // inside a generated function, where charges go to the batch
    } loads[] = {
        {"word", [](CPUState *c, u32 a, u32 rt, u32 m) { return psx_cyc_load_word(c, a, rt, m); }, false},
        {"half", [](CPUState *c, u32 a, u32 rt, u32 m) { return u32{psx_cyc_load_half(c, a, rt, m)}; }, false},
        {"byte", [](CPUState *c, u32 a, u32 rt, u32 m) { return u32{psx_cyc_load_byte_fast(c, a, rt, m)}; }, false},
        {"word slow", psx_cyc_load_word_slow, false},
        {"half slow", [](CPUState *c, u32 a, u32 rt, u32 m) { return u32{psx_cyc_load_half_slow(c, a, rt, m)}; }, false},
        {"byte slow", [](CPUState *c, u32 a, u32 rt, u32 m) { return u32{psx_cyc_load_byte(c, a, rt, m)}; }, false},
        {"generated word", [](CPUState *c, u32 a, u32 rt, u32 m) { return psx_gen_load_word(c, a, rt, m); }, true},
        {"generated half", [](CPUState *c, u32 a, u32 rt, u32 m) { return u32{psx_gen_load_half(c, a, rt, m)}; }, true},
        {"generated byte", [](CPUState *c, u32 a, u32 rt, u32 m) { return u32{psx_gen_load_byte(c, a, rt, m)}; }, true},
    };
    for (const char *proof : {"8", ""}) {
        const u64 want = *proof ? 1 + 7 + 8 : 1 + 7;
        std::map<std::string, std::string> env;
        if (*proof) env["PSX_POLL_PROOF"] = proof;
        const auto result = qmtest::run_in_child(env, [&] {
            if (!*proof) unsetenv("PSX_POLL_PROOF");
            unsetenv("PSX_LOAD_DELAY");
            g_psx_load_delay = -1;
            g_psx_poll_proof = -1;
            int failed = 0;
            for (const auto &l : loads) {
                guest_time::reset_clock();
                CPUState cpu;
                guest_time::fresh_cpu(cpu);
                cpu.load_prev = PSX_LOAD_NONE;
                g_psx_cyc_bb_defer = l.generated ? 1 : 0;
                const u64 got = cost_of([&] { l.load(&cpu, 0x80000040u, 2, 0); });
                g_psx_cyc_bb_defer = 0;
                if (got != want) {
                    std::printf("%s load: %llu cycles\n", l.name, static_cast<unsigned long long>(got));
                    failed = 1;
                }
            }
            return failed;
        });
        EXPECT_EQ(result.exit_code, 0) << "PSX_POLL_PROOF=" << proof << ", each load should cost " << want << "\n"
                                       << result.output;
    }
}

}  // namespace
