// Hooks of activated plugins on a guest program run through the interpreter: an entry hook
// finishing its function, a filter skipping one, a KSEG1 call meeting a KSEG0 hook, native
// guest functions, instruction hooks; then the game's netplay hooks and the own-view mode on
// direct calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "alloc_failure.h"
#include "core/bus/bus.h"
#include "elf_symbols.h"
#include "hooks_fixture.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/mod_runtime_vblank.h"
#include "mods/plugin_api/psx_mod_plugin.h"
#include "mods/registry/mod_plugin_registry.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/runtime_state.h"
#include "support.h"

using namespace QuillmereV4;

namespace {
int g_local_view_scope = 0;
}  // namespace
extern "C" int __wrap_psx_mod_local_view_scope(void) { return g_local_view_scope; }

namespace {

constexpr u32 kA0 = 4, kA1 = 5, kV0 = 2, kRa = 31;
int g_second = 0, g_kseg = 0, g_watched = 0, g_wrong = 0, g_plain = 0, g_host_output = 0;
u32 g_seen_word = 0;

void finish_with_40(CPUState *cpu, u32) {
    cpu->gpr[kV0] = 40;
    psx_mod_finish_function(cpu);
}
void second_hook(CPUState *, u32) { ++g_second; }
int skip_with_50(CPUState *cpu, u32) {
    cpu->gpr[kV0] = 50;
    return 1;
}
void kseg_hook(CPUState *, u32) { ++g_kseg; }
void add_args(CPUState *cpu, u32) { cpu->gpr[kV0] = cpu->gpr[kA0] + cpu->gpr[kA1]; }
void watched(CPUState *cpu, u32) {
    ++g_watched;
    cpu->gpr[0] = 7;
}
void wrong_word(CPUState *, u32) { ++g_wrong; }
void moves_pc(CPUState *cpu, u32) { cpu->pc += 4; }
void plain_hook(CPUState *, u32) { ++g_plain; }
void host_output_hook(CPUState *cpu, u32 pc) {
    ++g_host_output;
    cpu->write_word(0x80100000u, 0xDEADBEEFu);
    g_seen_word = cpu->read_word(0x80100000u);
    cpu->pc = pc + 0x40;  // the real context must not see this
}
int skip_always(CPUState *, u32) { return 1; }
// The saved context's finished flag before and after the hook finishes its function.
int g_finished_saved = -1;
void finish_and_save(CPUState *cpu, u32) {
    PSXModEntryContext c{};
    const int before = mod_runtime_function_entry_context_save(&c);
    psx_mod_finish_function(cpu);
    g_finished_saved = before * 2 + mod_runtime_function_entry_context_save(&c);
}

ModResolution::Plugin plugin(const std::string &id, bool host_output = false) {
    ModResolution::Plugin p{id, "p", id};
    p.host_output = host_output;
    return p;
}

class GuestHooks : public hooks_test::ActivatedRuntime {
  protected:
    void activate(std::vector<ModResolution::Plugin> plugins) {
        ModResolution plan;
        plan.plugins = std::move(plugins);
        ActivatedRuntime::activate(std::move(plan));
    }
};

TEST_F(GuestHooks, HooksTakeOverTheGuestProgramsCalls) {
    const guest_harness::Exe exe = guest_harness::read_exe(guest_harness::exe_path("mod_hooks"));
    ASSERT_FALSE(exe.payload.empty());
    std::filesystem::path elf = guest_harness::exe_path("mod_hooks");
    elf.replace_extension(".elf");
    const auto syms = test_support::read_elf_symbols(elf);
    ASSERT_TRUE(syms.count("finished_fn") && syms.count("filtered_fn") && syms.count("kseg1_fn") &&
                syms.count("watched_fn"));
    m.load(exe);
    const u32 watched_at = syms.at("watched_fn");
    const u32 watched_word = psx_read_word(watched_at);

    ASSERT_TRUE(mod_register_function_entry_plugin("hk.fin", syms.at("finished_fn"), finish_with_40));
    ASSERT_TRUE(mod_register_function_entry_plugin("hk.second", syms.at("finished_fn"), second_hook));
    ASSERT_TRUE(mod_register_function_filter_plugin("hk.filter", syms.at("filtered_fn"), skip_with_50));
    ASSERT_TRUE(mod_register_function_entry_plugin("hk.second", syms.at("filtered_fn"), second_hook));
    ASSERT_TRUE(mod_register_function_entry_plugin("hk.kseg", syms.at("kseg1_fn"), kseg_hook));
    ASSERT_TRUE(mod_register_guest_function_plugin("hk.guest", 0x8F000100u, add_args));
    ASSERT_TRUE(mod_register_instruction_plugin("hk.instr", watched_at, watched_word, watched));
    ASSERT_TRUE(mod_register_instruction_plugin("hk.wrong", watched_at, watched_word ^ 1u, wrong_word));
    activate({plugin("hk.fin"), plugin("hk.filter"), plugin("hk.second"), plugin("hk.kseg"), plugin("hk.guest"),
              plugin("hk.instr"), plugin("hk.wrong")});
    m.run();

    EXPECT_EQ(m.mailbox(15), 0x600DC0DEu);
    EXPECT_EQ(m.mailbox(0), 40u);  // finished: returned to ra with the hook's v0
    EXPECT_EQ(m.mailbox(8), 0u);
    EXPECT_EQ(m.mailbox(1), 50u);  // filtered
    EXPECT_EQ(m.mailbox(9), 0u);
    EXPECT_EQ(g_second, 0) << "later hooks at a finished or filtered address do not run";
    EXPECT_EQ(m.mailbox(2), 8u);
    EXPECT_EQ(g_kseg, 1);
    EXPECT_EQ(m.mailbox(3), 5u);
    EXPECT_EQ(m.mailbox(4), 9u);
    EXPECT_EQ(m.mailbox(5), 42u);
    EXPECT_EQ(g_watched, 1);
    EXPECT_EQ(g_wrong, 0);
    EXPECT_EQ(m.cpu.gpr[0], 0u);
}

TEST_F(GuestHooks, AnInstructionHookMovingTheNextPcAborts) {
    ASSERT_TRUE(mod_register_instruction_plugin("hk.moves", 0x80100000u, 0x24020001u, moves_pc));
    activate({plugin("hk.moves")});
    psx_write_word(0x80100000u, 0x24020001u);
    CPUState cpu = m.cpu;
    cpu.pc = 0x80100004u;
    EXPECT_DEATH(psx_mod_instruction(&cpu, 0x80100000u, 0x24020001u), "changed the next PC");
}

TEST_F(GuestHooks, GameNetplayHooksNeedNetplayOrTheProbeSwitch) {
    ASSERT_EQ(psx_game_register_netplay_function_filter(0x80100000u, nullptr), 0);
    ASSERT_EQ(psx_game_register_netplay_function_filter(0x80100000u, skip_always), 1);
    ASSERT_EQ(psx_game_register_netplay_function_filter(0xA0100000u, skip_always), 1);  // the same triple
    EXPECT_EQ(runtime::game_netplay_entry_hooks().size(), 1u);
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 1);
    // The switch is read once per process: each value gets a process of its own.
    for (const char *value : {"", "1x", "1"}) {
        const int expected = std::string(value) == "1" ? 1 : 0;
        EXPECT_EXIT(
            {
                if (*value) setenv("PSX_GAME_FILTER_OFFLINE_PROBE", value, 1);
                CPUState cpu = m.cpu;
                std::_Exit(psx_mod_function_entry(&cpu, 0x80100000u));
            },
            ::testing::ExitedWithCode(expected), "")
            << value;
    }
}

// Registers a game netplay hook while every allocation that throws fails, then again; exits 0
// when the first is refused with the table empty and the second is taken.
[[noreturn]] void register_while_allocations_fail() {
    qmtest::alloc_fail_all(true);
    int first = -1;
    try {
        first = psx_game_register_netplay_function_filter(0x80100000u, skip_always);
    } catch (...) {
        first = -2;
    }
    qmtest::alloc_fail_all(false);
    const bool refused = first == 0 && runtime::game_netplay_entry_hooks().empty() && g_psx_mod_function_entry_hooks == 0;
    const bool taken = psx_game_register_netplay_function_filter(0x80100000u, skip_always) == 1 &&
                       g_psx_mod_function_entry_hooks == 1;
    std::exit(refused && taken ? 0 : 3);
}

// A game netplay hook whose table entry cannot be had is refused, not thrown to the game's code.
// In a fresh process: the table lasts for the process.
TEST_F(GuestHooks, AGameNetplayHookWithoutMemoryIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(register_while_allocations_fail(), ::testing::ExitedWithCode(0), "");
}

TEST_F(GuestHooks, OwnViewRunsOnlyHostOutputHooksOnACopy) {
    ASSERT_TRUE(mod_register_function_entry_plugin("hk.plain", 0x80100100u, plain_hook));
    ASSERT_TRUE(mod_register_function_entry_plugin("hk.output", 0x80100100u, host_output_hook));
    activate({plugin("hk.plain"), plugin("hk.output", true)});
    psx_write_word(0x80100000u, 0x11223344u);
    runtime::state().own_view = true;
    CPUState cpu = m.cpu;
    cpu.pc = 0x80100100u;
    cpu.gpr[kRa] = 0x80100200u;
    EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80100100u), 0);
    EXPECT_EQ(g_plain, 0);
    EXPECT_EQ(g_host_output, 1);
    EXPECT_EQ(g_seen_word, 0x11223344u);  // reads see current RAM
    EXPECT_EQ(psx_read_word(0x80100000u), 0x11223344u);
    EXPECT_EQ(cpu.pc, 0x80100100u);
    EXPECT_EQ(psx_mod_host_output_scope(), 0);

    // Normal mode: both run, in plan order.
    runtime::state().own_view = false;
    EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80100100u), 0);
    EXPECT_EQ(g_plain, 1);
    EXPECT_EQ(g_host_output, 2);

    // A local-view render pass replays guest code for this player's view only: the hooks run
    // as in normal mode.
    runtime::state().own_view = true;
    g_local_view_scope = 1;
    EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80100100u), 0);
    g_local_view_scope = 0;
    EXPECT_EQ(g_plain, 2);
    EXPECT_EQ(g_host_output, 3);
}

TEST_F(GuestHooks, TheSavedEntryContextCarriesTheFinishedFlag) {
    ASSERT_TRUE(mod_register_function_entry_plugin("hk.save", 0x80100100u, finish_and_save));
    activate({plugin("hk.save")});
    CPUState cpu = m.cpu;
    cpu.gpr[kRa] = 0x80100200u;
    EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80100100u), 1);
    EXPECT_EQ(g_finished_saved, 1) << "0 before the hook finished its function, 1 after";
    EXPECT_EQ(cpu.pc, 0x80100200u);
}

}  // namespace
