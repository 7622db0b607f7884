// Loading one shard: the ordered refusals with their messages, duplicate pairs, tier order of
// two shards for one entry, and a pair that does not fit the candidate table.
#include <atomic>
#include <string>

#include "overlay_fixture.h"

// The project's clock as the loader reads it here (the test program wraps it): while a step is
// set, every reading comes that much later than the one before, so a load that reads the clock
// twice takes at least one step, however fast it really was.
namespace {
std::atomic<u64> s_clock_step{0}, s_clock_skew{0};
}  // namespace
extern "C" u64 __real_platform_mono_ns(void);
extern "C" u64 __wrap_platform_mono_ns(void) {
    const u64 step = s_clock_step.load();
    return __real_platform_mono_ns() + (step != 0 ? s_clock_skew += step : s_clock_skew.load());
}

namespace overlay_test {
namespace {

s32 candidates() {
    s32 n = 0;
    overlay_loader_get_reload_debug(nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr);
    return n;
}

TEST_F(OverlayTest, RefusalsRegisterNothingAndSayWhy) {
    init_loader();
    const std::string plain = manifest_text(fixture_functions());
    const std::string paired = manifest_text(fixture_functions(), nullptr, "P 1234ABCD");
    struct Case {
        const char *built;
        const std::string *manifest;  // null = none
        std::string message;          // with %s for the shard path, %m for the manifest path
    };
    const Case cases[] = {
        {QM_SHARD_GOOD, nullptr, "no/empty manifest %m — DLL left to interpreter"},
        {QM_SHARD_BADABI, &plain, "ABI/flavor mismatch in %s: dll=0x2001D runtime=0x2001F — rejecting without pathname deletion"},
        {QM_SHARD_PAIRED, &plain, "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)"},
        {QM_SHARD_GOOD, &paired, "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)"},
        {QM_SHARD_NOINIT, &plain, "no overlay_init in %s"},
        {QM_SHARD_NOSUM, &plain, "manifest/export mismatch in %s: missing func_80100000 -- rejecting whole DLL"},
        {QM_SHARD_NOFLUSH, &plain, "no ABI-v11 cycle flush export in %s"},
    };
    int n = 0;
    for (const Case &c : cases) {
        char name[32];
        std::snprintf(name, sizeof name, "00100000_%08X.so", ++n);
        const std::string path = place(c.built, tier_dir("gcc"), name, c.manifest ? c.manifest->c_str() : nullptr);
        const std::string man = path.substr(0, path.size() - 3) + ".ranges";
        std::string want = c.message;
        if (const size_t at = want.find("%s"); at != std::string::npos) want.replace(at, 2, path);
        if (const size_t at = want.find("%m"); at != std::string::npos) want.replace(at, 2, man);
        EXPECT_EQ(load_one_dll(path.c_str(), nullptr), 0) << want;
        EXPECT_EQ(std::string(overlay_loader_last_msg()), want);
        EXPECT_EQ(candidates(), 0) << want;
    }
    // The good shard registers its four manifest functions; its unlisted export is counted.
    const std::string good = place(QM_SHARD_GOOD, tier_dir("gcc"), "00100000_000000FF.so", plain.c_str());
    EXPECT_EQ(load_one_dll(good.c_str(), nullptr), 4);
    EXPECT_EQ(std::string(overlay_loader_last_msg()), "loaded " + good + " -> 4 candidates (1 no-manifest)");
}

TEST_F(OverlayTest, TheSamePairUnderTwoNamesLoadsOnce) {
    init_loader();
    const std::string man = manifest_text(fixture_functions(), nullptr, "P 1234ABCD");
    const std::string a = place(QM_SHARD_PAIRED, tier_dir("gcc"), "00100000_00000001.so", man.c_str());
    const std::string b = place(QM_SHARD_PAIRED, tier_dir("gcc"), "00100000_00000002.so", man.c_str());
    EXPECT_EQ(load_one_dll(a.c_str(), nullptr), 4);
    EXPECT_EQ(load_one_dll(b.c_str(), nullptr), -1);
    EXPECT_EQ(overlay_loader_pair_aliases(), 1u);
    EXPECT_EQ(candidates(), 4);
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              "validated duplicate overlay pair in " + b + " -- reusing canonical candidate bundle");
    s32 dlls = 0;
    overlay_loader_get_counters(&dlls, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(dlls, 1);
}

// The load time counts every load that went as far as asking for its library: one that
// registers candidates, one refused after that, and a duplicate pair; not one refused before.
TEST_F(OverlayTest, EveryLoadThatAskedForItsLibraryCountsItsTime) {
    init_loader();
    const std::string plain = manifest_text(fixture_functions());
    const std::string paired = manifest_text(fixture_functions(), nullptr, "P 1234ABCD");
    const struct {
        const char *built;
        const std::string *manifest;  // null = none
        int result;
        bool timed;
    } cases[] = {
        {QM_SHARD_GOOD, nullptr, 0, false},  // no manifest: refused before the library is asked for
        {QM_SHARD_BADABI, &plain, 0, true},
        {QM_SHARD_NOINIT, &plain, 0, true},
        {QM_SHARD_PAIRED, &paired, 4, true},
        {QM_SHARD_PAIRED, &paired, -1, true},  // the same pair again
    };
    constexpr u64 kStepUs = 1000;
    int n = 0;
    for (const auto &c : cases) {
        char name[32];
        std::snprintf(name, sizeof name, "00100000_%08X.so", ++n);
        const std::string path = place(c.built, tier_dir("gcc"), name, c.manifest ? c.manifest->c_str() : nullptr);
        u64 total0 = 0, last0 = 0, total1 = 0, last1 = 0;
        overlay_loader_get_load_timing(&total0, nullptr, &last0);
        s_clock_step = kStepUs * 1000u;
        const int r = load_one_dll(path.c_str(), nullptr);
        s_clock_step = 0;
        overlay_loader_get_load_timing(&total1, nullptr, &last1);
        EXPECT_EQ(r, c.result) << path << ": " << overlay_loader_last_msg();
        if (c.timed) {
            EXPECT_GE(last1, kStepUs) << path;
            EXPECT_EQ(total1, total0 + last1) << path;
        } else {
            EXPECT_EQ(total1, total0) << path;
            EXPECT_EQ(last1, last0) << path;
        }
    }
}

// Loads the gcc and tcc builds of the fixture in the given order and reports whose sum ran.
u32 mark_after_loading(OverlayTest &t, bool tcc_first) {
    t.load_guest_code();
    t.init_loader();
    const std::string man = manifest_text(fixture_functions());
    const std::string gcc = t.place(QM_SHARD_GOOD, t.tier_dir("gcc"), "00100000_00000001.so", man.c_str());
    const std::string tcc = t.place(QM_SHARD_TCC, t.tier_dir("tcc"), "00100000_00000001.so", man.c_str());
    const std::string first = tcc_first ? tcc : gcc, second = tcc_first ? gcc : tcc;
    EXPECT_EQ(load_one_dll(first.c_str(), nullptr), 4);
    EXPECT_EQ(load_one_dll(second.c_str(), nullptr), 4);
    t.cpu.gpr[4] = 2;
    t.cpu.gpr[5] = 3;
    t.cpu.gpr[31] = 0x80000100u;
    EXPECT_EQ(overlay_loader_dispatch(&t.cpu, kSum), 1);
    EXPECT_EQ(t.cpu.gpr[2], 5u);
    return t.cpu.gpr[3];
}
TEST_F(OverlayTest, GccShardHeadsTheChainLoadedFirst) { EXPECT_EQ(mark_after_loading(*this, false), 0x6CCu); }
TEST_F(OverlayTest, GccShardHeadsTheChainLoadedSecond) { EXPECT_EQ(mark_after_loading(*this, true), 0x6CCu); }

TEST_F(OverlayTest, TierComponentsCompareByteForByte) {
    // "GCC" is another folder than "gcc" on this system: its shard has no tier, so the tcc
    // build of the same entry heads the chain.
    load_guest_code();
    init_loader();
    const std::string man = manifest_text(fixture_functions());
    const std::string upper = place(QM_SHARD_GOOD, root.path() / "GCC", "00100000_00000001.so", man.c_str());
    const std::string tcc = place(QM_SHARD_TCC, tier_dir("tcc"), "00100000_00000001.so", man.c_str());
    ASSERT_EQ(load_one_dll(upper.c_str(), nullptr), 4);
    ASSERT_EQ(load_one_dll(tcc.c_str(), nullptr), 4);
    cpu.gpr[31] = 0x80000100u;
    ASSERT_EQ(overlay_loader_dispatch(&cpu, kSum), 1);
    EXPECT_EQ(cpu.gpr[3], 0x7CCu);
}

TEST_F(OverlayTest, APairThatDoesNotFitIsRefusedWhole) {
    load_guest_code();
    init_loader();
    const OverlayManifestFunction filler = {kSum, words_crc(sum_words()), 1, {kSum}, {8}, 1};
    for (u32 i = 0; i < OVERLAY_CAND_CAP - 10; ++i) ASSERT_EQ(cand_register(kSum & 0x1FFFFFFFu, nullptr, &filler, 0, 0), 1);
    std::vector<ManFn> twenty;
    for (u32 i = 0; i < 20; ++i) twenty.push_back({0x80110000u + 8 * i, {{0x80110000u + 8 * i, 8}}, 0});
    const std::string path = place(QM_SHARD_TWENTY, tier_dir("gcc"), "00110000_00000001.so", manifest_text(twenty).c_str());
    const u64 before = overlay_loader_candidate_overflow();
    EXPECT_EQ(load_one_dll(path.c_str(), nullptr), 0);
    EXPECT_EQ(overlay_loader_candidate_overflow() - before, 20u);
    EXPECT_EQ(candidates(), static_cast<s32>(OVERLAY_CAND_CAP - 10));
    EXPECT_EQ(std::string(overlay_loader_last_msg()).rfind("*** CANDIDATE TABLE SHORTFALL (32768): rejecting complete " + path +
                                                               " pair (20 manifest candidates)",
                                                           0),
              0u);
}

}  // namespace
}  // namespace overlay_test
