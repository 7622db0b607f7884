/*
 * Builds a small guest machine for exception tests and records the calls they need to observe.
 * SetUp boots a zero-filled ROM, resets the global CPU, scheduler and interrupt state, then writes
 * a RAM vector that jumps to the fixture BIOS's handler, whose behaviour is steered by three guest
 * words. The helpers write guest memory directly, so they must run after SetUp has booted the
 * machine. Linker-wrapped functions append to file-level lists that SetUp empties before each
 * case.
 */
#include "exc_fixture.h"

#include "core/time/pipeline.h"
#include "core/trace/crash_trace.h"
#include "diag/debug_server.h"
#include "platform/clock.h"

namespace exc_test {

namespace {
std::vector<UnknownRecord> s_unknown;
std::vector<u64> s_sleeps;
}  // namespace

bool g_dry_sleeps = false;
std::vector<UnknownRecord> &unknown_records() { return s_unknown; }
std::vector<u64> &platform_sleeps() { return s_sleeps; }

Crash run_expecting_crash(const std::function<void()> &body, const std::map<std::string, std::string> &env) {
    qmtest::TempDir dir(true);
    const qmtest::ChildResult r = qmtest::run_in_child(env, [&] {
        body();
        return 0;
    });
    Crash c{r.exit_code, "", "", r.output};
    std::ifstream in(dir.path() / "psx_crash.txt");
    std::getline(in, c.line);
    // Reading a one-line or absent file can leave eof or fail bits set, which would make the seek
    // fail; with no file both strings stay empty.
    in.clear();
    in.seekg(0);
    c.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return c;
}

void ExcTest::SetUp() {
    qmtest::boot_machine(cpu, qmtest::make_rom([](unsigned) { return 0u; }));
    psx_cycles_reset_for_boot();
    psx_next_service_cycle = 1000000000ull;  // no device service inside a case
    psx_icache_reset();
    interrupts_init();
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;
    g_sched_return_tcb = 0;
    g_sched_top_level_resume = 0;
    ASSERT_EQ(psx_bios_activate(&FixtureBIOS_psx_bios_backend), 1);
    cpu.gpr[kSp] = kStack;
    install_vector(bios_fixture::kHandler);
    handler_script(0);
    s_unknown.clear();
    s_sleeps.clear();
    g_dry_sleeps = false;
}

void ExcTest::TearDown() {
    // These registers are globals that outlive the fixture object, so a line left pending would
    // leak into the next test.
    i_stat = 0;
    i_mask = 0;
    interrupts_init();
}

void ExcTest::install_vector(u32 handler) {
    const u32 lo = handler & 0xFFFFu;
    // ADDIU sign-extends its immediate, so a low half of 0x8000 or more subtracts 0x10000 and the
    // high half is raised by one to compensate. For 0x80018000, hi is 0x8002 and 0x80020000 -
    // 0x8000 gives the address back.
    const u32 hi = (handler >> 16) + ((lo & 0x8000u) ? 1u : 0u);
    wr(0x80000080u, 0x3C1A0000u | (hi & 0xFFFFu));  // LUI k0, hi
    wr(0x80000084u, 0x275A0000u | lo);              // ADDIU k0, k0, lo
    wr(0x80000088u, 0x03400008u);                   // JR k0
    wr(0x8000008Cu, 0);                             // NOP
}

void ExcTest::handler_script(u32 ack, u32 new_tcb, u32 reenable) {
    wr(bios_fixture::kHandlerAck, ack);
    wr(bios_fixture::kHandlerNewTcb, new_tcb);
    wr(bios_fixture::kHandlerReenable, reenable);
}

void ExcTest::raise_lines(u32 lines, u32 mask) {
    i_mask = mask;
    i_stat = lines;
    // Comes last because the assignments above bypass the register write path, and Cause must
    // reflect both final values.
    psx_irq_refresh_cause_ip2();
}

void ExcTest::build_thread_tables(u32 current) {
    wr(PSX_KERNEL_THREAD_HEADER_PTR, kHeader);
    wr(kHeader, tcb(current));
    wr(PSX_KERNEL_TCB_ARRAY, kTcbBase);
    wr(PSX_KERNEL_TCB_ARRAY_BYTES, kTcbCount * PSX_TCB_BYTES);
    for (u32 i = 0; i < kTcbCount; ++i) {
        for (u32 off = 0; off < PSX_TCB_BYTES; off += 4) wr(tcb(i) + off, 0);
        wr(tcb(i), PSX_TCB_FREE);
    }
}

void ExcTest::write_tcb(u32 t, u32 status, u32 pc, const std::vector<std::pair<u32, u32>> &regs, u32 sr) {
    // Clearing first makes registers absent from regs read as zero, whatever the slot held before.
    for (u32 off = 0; off < PSX_TCB_BYTES; off += 4) wr(t + off, 0);
    wr(t, status);
    wr(t + PSX_TCB_PC, pc);
    wr(t + PSX_TCB_SR, sr);
    for (const auto &[n, v] : regs) wr(t + PSX_TCB_REGS + 4 * n, v);
}

std::vector<u32> ExcTest::dispatched_since(u32 mark) const {
    std::vector<u32> out;
    // The counter runs freely and only the masked index wraps. If more than PSX_RECENT_FN_SLOTS
    // dispatches followed mark, the oldest entries returned are overwritten ones holding newer
    // addresses.
    for (u32 i = mark; i != g_psx_recent_fn_i; ++i) out.push_back(g_psx_recent_fn[i & (PSX_RECENT_FN_SLOTS - 1)]);
    return out;
}

}  // namespace exc_test

using namespace exc_test;

extern "C" {
void __real_platform_sleep_micros(u64 us);
// Replaces the real recorder entirely: nothing is forwarded, unlike the sleep wrapper below, which
// calls through unless g_dry_sleeps is set.
void __wrap_psx_unknown_dispatch_record(u32 target, u32 phys, u32 ra, u32 a0, u32 a1) {
    unknown_records().push_back({target, phys, ra, a0, a1});
}
void __wrap_platform_sleep_micros(u64 us) {
    if (g_dry_sleeps) {
        platform_sleeps().push_back(us);  // single-threaded cases only
        return;
    }
    __real_platform_sleep_micros(us);
}
}
