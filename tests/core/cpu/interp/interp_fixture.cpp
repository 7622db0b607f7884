#include "interp_fixture.h"

#include "core/bus/interrupts.h"
#include "core/dispatch/code_guard.h"
#include "widescreen/ws_sites.h"

extern "C" int __real_psx_dispatch_game_compiled(CPUState *cpu, u32 addr);
extern "C" int __wrap_psx_dispatch_game_compiled(CPUState *cpu, u32 addr) {
    ++interp_test::g_compiled_calls;
    if (interp_test::g_compiled_standin) return interp_test::g_compiled_standin(cpu, addr);
    return __real_psx_dispatch_game_compiled(cpu, addr);
}

namespace interp_test {

std::function<int(CPUState *, u32)> g_compiled_standin;
int g_compiled_calls = 0;

void InterpTest::SetUp() {
    m.boot();
    psx_next_service_cycle = 1000000000ull;  // no device service unless a case wants one
    guest_harness::Machine::set_native_rows(nullptr, 0);
    guest_harness::Machine::set_dispatch_call(nullptr);
    g_compiled_standin = nullptr;
    g_compiled_calls = 0;
    dirty_ram_ld_delay_discard();
    dirty_ram_span_set(0, 0);
    g_unsupported_seen = 0;
    cpu.gpr[kSp] = kStack;
    cpu.cop0[PSX_COP0_SR] = PSX_RESET_SR;
    dirty_ram_mark_executable_range(kKernel & 0x1FFFFFFFu, 0x1000);
}

void InterpTest::TearDown() {
    i_stat = 0;
    i_mask = 0;
    g_compiled_standin = nullptr;
    guest_harness::Machine::set_native_rows(nullptr, 0);
    guest_harness::Machine::set_dispatch_call(nullptr);
    g_psx_call_bail = 0;
    g_psx_dispatch_depth = 0;
    g_ws_interp_hooks_active = 0;
}

void InterpTest::put(u32 addr, std::initializer_list<u32> words) {
    for (u32 w : words) {
        psx_host_write_word(addr, w);
        addr += 4;
    }
}

void InterpTest::install_handler(std::initializer_list<u32> words) {
    // ADDIU sign-extends its immediate, so this pair reaches kHandler only while its low half is
    // below 0x8000; here it is 0.
    put(0x80000080u, {LUI(kK0, kHandler >> 16), ADDIU(kK0, kK0, kHandler & 0xFFFFu), JR(kK0), kNop});
    put(kHandler, words);
}

// Returns 0 when execution goes on at *next, and 1 when the instruction ended the straight run,
// with a taken or untaken branch's destination left in cpu.pc.
int InterpTest::step(u32 pc, u32 word, u32 *next) {
    u32 n = 0;
    const int r = exec_one_fetched(&cpu, pc, word, &n);
    if (next) *next = n;
    return r;
}

}  // namespace interp_test
