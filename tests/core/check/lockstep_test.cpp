// Lockstep checker: the access log and its replay (shadow check), overflow, the suppress
// count, and the function check around compiled game functions entered from the interpreter.
#include <gtest/gtest.h>

#include <string>

#include "core/check/lockstep.h"
#include "core/cpu/interp.h"
#include "core/dispatch/call_contract.h"
#include "core/dispatch/ram_dispatch.h"
#include "diag/debug_server.h"
#include "game_machine.h"

namespace {

using namespace check_test;
using namespace game_fixture;

constexpr u32 kData = 0x80040000u;
constexpr u32 kReturn = 0x80055550u;

struct ReplayOutcome {
    int ok;
    u32 position, kind, pc, addr, expected, actual;
};

ReplayOutcome replay_end() {
    ReplayOutcome o{};
    o.ok = ls_shadow_replay_end(&o.position, &o.kind, &o.pc, &o.addr, &o.expected, &o.actual);
    return o;
}

class LockstepTest : public GameMachineTest {
protected:
    void SetUp() override {
        GameMachineTest::SetUp();
        ls_shadow_abort();
        set_ram_word(kData, 0x1000);
        cpu.gpr[kA0] = kData;
        cpu.gpr[kRa] = kReturn;
    }
    void TearDown() override { ls_shadow_abort(); }

    // Records a native run of the compiled function at entry, then replays the same code in
    // the interpreter from the saved context up to where the native run ended.
    ReplayOutcome record_and_replay(u32 entry, u32 *count) {
        const CPUState saved = cpu;
        EXPECT_EQ(ls_shadow_record_begin(), 1);
        EXPECT_EQ(psx_dispatch_game_compiled(&cpu, entry), 1);
        const u32 end = cpu.pc;
        int saw_exception = -1;
        EXPECT_EQ(ls_shadow_record_end(count, &saw_exception), 1);
        EXPECT_EQ(saw_exception, 0);
        const CPUState native = cpu;
        cpu = saved;
        EXPECT_EQ(ls_shadow_replay_begin(), 1);
        u32 pc = entry;
        for (int steps = 0; steps < 64 && pc != end; ++steps) {
            s_ls_cur_pc = pc;
            u32 next = pc + 4;
            pc = exec_one_fetched(&cpu, pc, fetch_word(pc), &next) ? cpu.pc : next;
        }
        EXPECT_EQ(pc, end);
        EXPECT_EQ(cpu.gpr[kV0], native.gpr[kV0]);
        return replay_end();
    }
};

TEST_F(LockstepTest, ARecordedNativeRunReplaysWithoutDivergence) {
    u32 count = 0;
    const ReplayOutcome o = record_and_replay(kK, &count);
    EXPECT_EQ(count, 2u);  // the load and the store
    EXPECT_EQ(o.ok, 1);
    EXPECT_EQ(o.position, 2u);
    EXPECT_EQ(o.kind, 0u);
}

TEST_F(LockstepTest, AStoredValueChangedOnTheNativeSideIsAWriteValueMismatch) {
    u32 count = 0;
    const ReplayOutcome o = record_and_replay(kM, &count);
    EXPECT_EQ(o.ok, 0);
    EXPECT_EQ(o.kind, 3u);
    EXPECT_EQ(o.addr, kData + 4);
    EXPECT_EQ(o.expected, 0x1005u);  // what the interpreter stores
    EXPECT_EQ(o.actual, 0x1006u);    // what the native run stored
    EXPECT_EQ(o.pc, kM + 8);
    EXPECT_EQ(o.position, 2u);  // a value mismatch still consumes the entry
}

TEST_F(LockstepTest, ReplayedAccessesAreComparedByKindSizeAddressAndValue) {
    struct Case {
        const char *name;
        void (*replay)(CPUState &);
        int ok;
        u32 kind, addr, expected, actual;
    };
    // Recorded: a word read at kData, then a word write of 7 at kData + 4.
    const Case cases[] = {
        {"same", [](CPUState &c) { c.read_word(kData); c.write_word(kData + 4, 7); }, 1, 0, 0, 0, 0},
        {"read size", [](CPUState &c) { c.read_half(kData); }, 0, 1, kData, kData, kData},
        {"read address", [](CPUState &c) { c.read_word(kData + 8); }, 0, 1, kData + 8, kData + 8, kData},
        {"write address", [](CPUState &c) { c.read_word(kData); c.write_word(kData + 8, 7); }, 0, 2, kData + 8,
         kData + 8, kData + 4},
        {"write value", [](CPUState &c) { c.read_word(kData); c.write_word(kData + 4, 9); }, 0, 3, kData + 4, 9, 7},
        {"read for a write", [](CPUState &c) { c.read_word(kData); c.read_word(kData + 4); }, 0, 1, kData + 4,
         kData + 4, kData + 4},
        {"beyond the log", [](CPUState &c) { c.read_word(kData); c.write_word(kData + 4, 7); c.read_word(kData); }, 0,
         0, 0, 0, 0},
        {"log left over", [](CPUState &c) { c.read_word(kData); }, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ls_shadow_record_begin(), 1);
        cpu.read_word(kData);
        cpu.write_word(kData + 4, 7);
        u32 count = 0;
        ASSERT_EQ(ls_shadow_record_end(&count, nullptr), 1);
        ASSERT_EQ(count, 2u);
        ASSERT_EQ(ls_shadow_replay_begin(), 1);
        c.replay(cpu);
        const ReplayOutcome o = replay_end();
        EXPECT_EQ(o.ok, c.ok);
        EXPECT_EQ(o.kind, c.kind);
        if (c.kind != 0) {
            EXPECT_EQ(o.addr, c.addr);
            EXPECT_EQ(o.expected, c.expected);
            EXPECT_EQ(o.actual, c.actual);
        }
    }
}

TEST_F(LockstepTest, TheLogHoldsExactly65536Accesses) {
    for (u32 extra : {0u, 1u}) {
        ASSERT_EQ(ls_shadow_record_begin(), 1);
        for (u32 i = 0; i < 65536u + extra; ++i) cpu.read_word(kData + 4 * (i & 255));
        u32 count = 0;
        EXPECT_EQ(ls_shadow_record_end(&count, nullptr), extra == 0 ? 1 : 0) << extra;
        EXPECT_EQ(count, 65536u);
        EXPECT_EQ(ls_shadow_replay_begin(), extra == 0 ? 1 : 0) << extra;
        ls_shadow_abort();
    }
}

TEST_F(LockstepTest, RecordingsArePairedAndTheSuppressCountStopsAtZero) {
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    EXPECT_EQ(ls_shadow_record_begin(), 0);
    EXPECT_EQ(ls_shadow_replay_begin(), 0);
    EXPECT_EQ(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ls_suppress_begin();
    cpu.read_word(kData);  // not logged
    ls_suppress_end();
    cpu.read_word(kData);
    ls_shadow_record_unreplayable();
    u32 count = 0;
    EXPECT_EQ(ls_shadow_record_end(&count, nullptr), 0);  // unreplayable
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(ls_shadow_replay_begin(), 0);
    EXPECT_EQ(ls_shadow_record_end(nullptr, nullptr), 0);  // not recording any more

    ASSERT_EQ(g_ls_suppress_record, 0);
    ls_suppress_end();
    EXPECT_EQ(g_ls_suppress_record, 0);
    ls_suppress_begin();
    ls_suppress_begin();
    ls_suppress_end();
    EXPECT_EQ(g_ls_suppress_record, 1);
    ls_suppress_end();
}

TEST_F(LockstepTest, FunctionCheckComparesACompiledFunctionWithItsInterpretation) {
    // The checker's state lives for the process: this case owns it (the first divergence
    // stays recorded).
    char json[4096];
    s_frame_count = 5;
    ls_func_set_window(1, 100);

    ls_get_func_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"found\":0,\"kind\":\"none\""), std::string::npos) << json;

    // Outside the window: skipped as disabled.
    s_frame_count = 200;
    ASSERT_EQ(interp_enter_compiled(&cpu, kK), 1);
    s_frame_count = 5;

    cpu.gpr[kRa] = kReturn;
    ASSERT_EQ(interp_enter_compiled(&cpu, kK), 1);
    EXPECT_EQ(cpu.pc, kReturn);
    EXPECT_EQ(cpu.gpr[kV1], 9u);
    ls_get_func_json(json, sizeof json);
    std::string s(json);
    EXPECT_NE(s.find("\"found\":0,\"kind\":\"none\""), std::string::npos) << s;
    EXPECT_NE(s.find("\"segments_checked\":1,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"skipped_disabled\":1,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"window\":[1,100]"), std::string::npos) << s;

    cpu.gpr[kA0] = kData;
    cpu.gpr[kRa] = kReturn;
    ASSERT_EQ(interp_enter_compiled(&cpu, kL), 1);
    EXPECT_EQ(cpu.gpr[kV1], 10u);
    const int n = ls_get_func_json(json, sizeof json);
    s = json;
    EXPECT_EQ(n, static_cast<int>(s.size()));
    EXPECT_NE(s.find("\"found\":1,\"kind\":\"gpr\""), std::string::npos) << s;
    EXPECT_NE(s.find("\"reg\":3,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"interp_expected\":\"0x00000009\",\"compiled_actual\":\"0x0000000A\""), std::string::npos) << s;
    EXPECT_NE(s.find("\"segments_checked\":2,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"trace_ops\":2,\"replay_ops\":2,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"trace\":[\"R4:80040000=00001000\",\"W4:80040004=00001005\"]}"), std::string::npos) << s;
    EXPECT_EQ(g_ls_mode, 0);
    EXPECT_EQ(g_ls_replay_active, 0);

    // A small buffer gets whole trace entries and the closing brackets.
    // A buffer with room for one trace entry beyond the 48-byte reserve gets that entry whole
    // and the closing brackets.
    char small[420];
    const int m = ls_get_func_json(small, sizeof small);
    const std::string cut(small);
    EXPECT_EQ(m, static_cast<int>(cut.size()));
    EXPECT_EQ(cut.substr(cut.size() - 25), "[\"R4:80040000=00001000\"]}") << cut;
    ls_func_set_window(0, 0);
}

TEST_F(LockstepTest, BlockCheckReplaysEachRecordedBlockAtTheNextLeader) {
    // The checker's state lives for the process: this case owns it.
    char json[1024];
    int n = ls_get_diverge_json(json, sizeof json);
    std::string s(json);
    EXPECT_EQ(n, static_cast<int>(s.size()));
    EXPECT_EQ(s.rfind("{\"found\":0,\"kind\":\"none\",", 0), 0u) << s;
    EXPECT_EQ(s.substr(s.size() - 11), "\"trace\":[]}") << s;

    s_frame_count = 7;
    ls_set_window(5, 10);
    func_80012120(&cpu);  // K records from its leader ...
    EXPECT_EQ(g_ls_mode, 1);
    EXPECT_EQ(ls_shadow_record_begin(), 0);  // a block recording is pending
    cpu.gpr[kA0] = kData;
    cpu.gpr[kRa] = kReturn;
    func_80012160(&cpu);  // ... replayed at M's leader; M records in turn
    ls_get_diverge_json(json, sizeof json);
    s = json;
    EXPECT_NE(s.find("\"found\":0,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"blocks_checked\":1,\"window\":[5,10]"), std::string::npos) << s;

    s_frame_count = 8;
    ls_at_leader(kReturn, &cpu);  // M's block stored v0 + 1
    n = ls_get_diverge_json(json, sizeof json);
    s = json;
    EXPECT_EQ(n, static_cast<int>(s.size()));
    EXPECT_NE(s.find("\"found\":1,\"kind\":\"write-val\",\"frame\":8,\"block\":\"0x80012160\",\"pc\":\"0x80012168\","
                     "\"addr\":\"0x80040004\",\"interp_expected\":\"0x00001005\",\"compiled_actual\":\"0x00001006\""),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("\"trace\":[\"R4:80040000=00001000\",\"W4:80040004=00001006\"]}"), std::string::npos) << s;

    // Leaving the window drops the recording in progress.
    s_frame_count = 11;
    ls_at_leader(kK, &cpu);
    EXPECT_EQ(g_ls_mode, 0);
    EXPECT_EQ(ls_shadow_record_begin(), 1);
    ls_shadow_abort();
    ls_set_window(0, 0);
}

}  // namespace
