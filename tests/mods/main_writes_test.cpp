// The plan's main-executable writes on a 2 MiB RAM bus: all or nothing at the first dispatch
// of the entry point (through any mirror), sparse writes by field, and the checks after a
// save-state load, including a load after the entry point rejected the writes.
#include <gtest/gtest.h>

#include "alloc_failure.h"
#include "core/bus/bus.h"
#include "core/cpu/cpu_state.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/fntrace.h"
#include "core/mod_hooks.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/registry/mod_plugin_registry.h"
#include "runtime_fixture.h"

using namespace QuillmereV4;
using Write = ModResolution::Write;

namespace {

constexpr u32 kEntry = 0x80010000;

class MainWrites : public ::testing::Test {
  protected:
    void SetUp() override {
        qmtest::boot_machine(cpu, std::vector<unsigned char>(512 * 1024, 0));
        for (u32 i = 0; i < 16; ++i) psx_host_write_byte(kEntry + i, 0x10 + i);
        modtest::init_runtime(root, {}, kEntry);
    }
    // Installs a plan of a whole write at the entry (4 bytes) and a sparse write of an 8-byte
    // guard at entry + 8 with fields at 0 and 4; bad_guard spoils the guard of entry + 4.
    void install(bool bad_guard = false, const std::vector<std::string> &plugins = {}) {
        ModResolution plan;
        plan.ok = true;
        for (const std::string &id : plugins) {
            ModResolution::Plugin p;
            p.id = id;
            plan.plugins.push_back(p);
        }
        plan.fingerprint = "fp";
        Write a;
        a.address = kEntry;
        a.expected = {0x10, 0x11, 0x12, 0x13};
        a.replacement = {0xA0, 0xA1, 0xA2, 0xA3};
        Write b;
        b.address = kEntry + 4;
        b.expected = {static_cast<u8>(bad_guard ? 0xEE : 0x14), 0x15, 0x16, 0x17};
        b.replacement = {0xB4, 0xB5, 0xB6, 0xB7};
        Write c;
        c.address = kEntry + 8;
        c.expected = {0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
        c.fields = {{0, {0xC8}}, {4, {0xCC, 0xCD}}};
        plan.writes = {a, b, c};
        std::string error;
        ASSERT_TRUE(install_plan(plan, false, false, &error)) << error;
    }
    std::vector<u8> ram(u32 n = 16) const {
        std::vector<u8> out;
        for (u32 i = 0; i < n; ++i) out.push_back(static_cast<u8>(psx_read_byte(kEntry + i)));
        return out;
    }
    CPUState cpu;
    modtest::ModsRoot root;
    const std::vector<u8> patched = {0xA0, 0xA1, 0xA2, 0xA3, 0xB4, 0xB5, 0xB6, 0xB7,
                                     0xC8, 0x19, 0x1A, 0x1B, 0xCC, 0xCD, 0x1E, 0x1F};
};

TEST_F(MainWrites, AppliedWholeAtTheEntryThroughAMirror) {
    install();
    const std::vector<u8> stock = ram();
    mod_runtime_on_dispatch(kEntry + 4);
    EXPECT_EQ(ram(), stock);
    const u32 gen = g_dirty_ram_code_gen;
    testing::internal::CaptureStdout();
    mod_runtime_on_dispatch(0xA0010000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "quillmere: applied mod plan fp\n");
    EXPECT_EQ(ram(), patched);
    EXPECT_EQ(g_dirty_ram_code_gen - gen, 4u);  // two whole writes and two fields
    for (u32 i = 0; i < 16; ++i) psx_host_write_byte(kEntry + i, 0x10 + i);
    mod_runtime_on_dispatch(kEntry);  // once per installed plan
    EXPECT_EQ(ram(), stock);
}

TEST_F(MainWrites, OneWrongGuardByteWritesNothing) {
    install(true);
    const std::vector<u8> stock = ram();
    testing::internal::CaptureStderr();
    mod_runtime_on_dispatch(kEntry);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quillmere: mod plan fp rejected at 0x80010004 (expected-byte guard failed; booting unmodified)\n");
    EXPECT_EQ(ram(), stock);

    // A state loaded afterwards that holds the same (unmatched) bytes stays as loaded.
    testing::internal::CaptureStderr();
    mod_runtime_on_savestate_loaded();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("rejected after savestate restore at 0x80010004"),
              std::string::npos);
    EXPECT_EQ(ram(), stock);
}

TEST_F(MainWrites, StateLoadsCheckExpectedOrPlannedBytes) {
    install();
    // A state holding the patched bytes, loaded before the entry point: applied again.
    for (u32 i = 0; i < 16; ++i) psx_host_write_byte(kEntry + i, patched[i]);
    psx_host_write_byte(kEntry + 2, 0x12);  // one byte still as the game has it
    testing::internal::CaptureStdout();
    mod_runtime_on_savestate_loaded();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "quillmere: reapplied mod plan fp after savestate restore\n");
    EXPECT_EQ(ram(), patched);

    // After the entry point applied them, a load re-applies without a check.
    install();
    for (u32 i = 0; i < 16; ++i) psx_host_write_byte(kEntry + i, 0x10 + i);
    testing::internal::CaptureStdout();
    mod_runtime_on_dispatch(kEntry);
    testing::internal::GetCapturedStdout();
    for (u32 i = 0; i < 16; ++i) psx_host_write_byte(kEntry + i, 0);
    testing::internal::CaptureStdout();
    mod_runtime_on_savestate_loaded();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ram()[0], 0xA0);
    EXPECT_EQ(ram()[9], 0x00);

    // Before the entry point, a byte that is neither: nothing written.
    install();
    for (u32 i = 0; i < 16; ++i) psx_host_write_byte(kEntry + i, 0x10 + i);
    psx_host_write_byte(kEntry + 9, 0x55);
    testing::internal::CaptureStderr();
    mod_runtime_on_savestate_loaded();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quillmere: mod plan fp rejected after savestate restore at 0x80010009 (expected-byte guard failed)\n");
    EXPECT_EQ(ram()[0], 0x10);
}

TEST_F(MainWrites, AfterARejectionAStateThatPassesIsPatched) {
    install(true);
    testing::internal::CaptureStderr();
    mod_runtime_on_dispatch(kEntry);
    testing::internal::GetCapturedStderr();
    // The loaded state holds what the guards expect: the writes go in now.
    psx_host_write_byte(kEntry + 4, 0xEE);
    testing::internal::CaptureStdout();
    mod_runtime_on_savestate_loaded();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "quillmere: reapplied mod plan fp after savestate restore\n");
    EXPECT_EQ(ram()[4], 0xB4);
}

// A state load whose check cannot get memory for the plan's bytes is answered as a failed
// check: nothing thrown into the save-state machinery, the state stays as loaded, and the next
// load tries again.
TEST_F(MainWrites, StateLoadThatRunsOutOfMemoryStaysAsLoaded) {
    install();
    std::vector<u8> loaded = patched;
    loaded[2] = 0x12;  // one byte still as the game has it
    auto load_state = [&] {
        for (u32 i = 0; i < 16; ++i) psx_host_write_byte(kEntry + i, loaded[i]);
    };
    load_state();
    int refused = 0;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    qmtest::alloc_fail_in_turn([] { mod_runtime_on_savestate_loaded(); }, [&](bool failed, bool threw) {
        ASSERT_FALSE(threw);
        if (ram() == loaded) {
            EXPECT_TRUE(failed);
            ++refused;
            return;
        }
        EXPECT_EQ(ram(), patched);
    });
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GT(refused, 0);
    EXPECT_EQ(ram(), patched);
    EXPECT_NE(err.find("quillmere: mod plan fp not reapplied after savestate restore (out of memory)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(out.find("quillmere: reapplied mod plan fp after savestate restore\n"), std::string::npos) << out;
}

// The plugins whose save-state callbacks ran, each as the current plugin had it during the call.
std::vector<std::string> g_saved_as;
void note_savestate() {
    const ModResolution::Plugin *p = runtime::state().current_plugin;
    g_saved_as.push_back(p ? p->id : "(none)");
}

// A state load runs the plan's save-state callbacks in plan order, each with its plugin as the
// current one and none afterwards; a plugin without a callback is passed over. A load that the
// guards refuse runs none, and with an own-view plan installed a load changes nothing at all.
TEST_F(MainWrites, StateLoadsRunThePluginsCallbacksAsTheCurrentPlugin) {
    mod_register_savestate_plugin("t.zeta", note_savestate);
    mod_register_savestate_plugin("t.alpha", note_savestate);
    install(false, {"t.zeta", "t.plain", "t.alpha"});
    const std::vector<u8> stock = ram();
    g_saved_as.clear();

    runtime::state().own_view = true;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    mod_runtime_on_savestate_loaded();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ram(), stock);
    EXPECT_TRUE(g_saved_as.empty());
    runtime::state().own_view = false;

    psx_host_write_byte(kEntry + 9, 0x55);
    testing::internal::CaptureStderr();
    mod_runtime_on_savestate_loaded();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("rejected after savestate restore at 0x80010009"),
              std::string::npos);
    EXPECT_TRUE(g_saved_as.empty());

    psx_host_write_byte(kEntry + 9, 0x19);
    testing::internal::CaptureStdout();
    mod_runtime_on_savestate_loaded();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "quillmere: reapplied mod plan fp after savestate restore\n");
    EXPECT_EQ(ram(), patched);
    EXPECT_EQ(g_saved_as, (std::vector<std::string>{"t.zeta", "t.alpha"}));
    EXPECT_EQ(runtime::state().current_plugin, nullptr);
}

// The debug server's dispatch watches see the entry point's dispatch after the plan's writes
// went in: a watch armed there reads the patched code, as every later step of the trace does.
u8 g_watch_saw = 0;
void watch_entry(CPUState *, u32) { g_watch_saw = static_cast<u8>(psx_read_byte(kEntry)); }

TEST_F(MainWrites, ADispatchWatchSeesTheEntryAfterThePlansWrites) {
    install();
    const PsxModHooks saved = g_psx_mod_hooks;
    PsxModHooks hooks{};
    hooks.on_dispatch = mod_runtime_on_dispatch;
    psx_mod_set_machine_hooks(&hooks);
    g_dispatch_probe_hook = watch_entry;
    g_watch_saw = 0;
    testing::internal::CaptureStdout();
    fntrace_record(&cpu, kEntry);
    const std::string out = testing::internal::GetCapturedStdout();
    g_dispatch_probe_hook = nullptr;
    psx_mod_set_machine_hooks(&saved);
    EXPECT_EQ(out, "quillmere: applied mod plan fp\n");
    EXPECT_EQ(g_watch_saw, 0xA0);
    EXPECT_EQ(ram(), patched);
}

}  // namespace
