#include "dispatch_doubles.h"

#include "core/time/cycles.h"
#include "mods/mod_runtime_hooks.h"

namespace dispatch_doubles {

namespace {
Log s_log;
}

Log &log() { return s_log; }

std::function<int(CPUState *, u32, u32)> ram_dispatch;
std::function<int(CPUState *, u32)> mod_function;
std::function<int(CPUState *)> syscall;
int bless_answer = -1;
int dirty_answer = -1;
int game_text_answer = -1;

void reset() {
    s_log = Log{};
    ram_dispatch = nullptr;
    mod_function = nullptr;
    syscall = nullptr;
    bless_answer = -1;
    dirty_answer = -1;
    game_text_answer = -1;
    // The mod runtime arms its machine hooks as start-up does; the wrapped calls land here.
    mod_runtime_arm_machine_hooks();
}

}  // namespace dispatch_doubles

using namespace dispatch_doubles;

extern "C" {
void __real_fntrace_record(CPUState *cpu, u32 target);
int __real_dirty_ram_dispatch(CPUState *cpu, u32 target, u32 stop);
int __real_dirty_ram_is_dirty(u32 addr);
int __real_psx_game_address_in_text(u32 addr);
int __real_psx_kernel_bless_dispatchable(u32 phys);
void __real_psx_unknown_dispatch(CPUState *cpu, u32 target, u32 phys);
void __real_psx_check_interrupts(CPUState *cpu);
void __real_psx_check_interrupts_at(CPUState *cpu, u32 resume);
int __real_psx_syscall(CPUState *cpu, u32 code);
int __real_psx_mod_dispatch_guest_function(CPUState *cpu, u32 target);

void __wrap_fntrace_record(CPUState *cpu, u32 target) {
    s_log.traced.push_back(target);
    __real_fntrace_record(cpu, target);
}
int __wrap_dirty_ram_dispatch(CPUState *cpu, u32 target, u32 stop) {
    s_log.ram_offers.push_back({target, stop});
    // Declines unless a case installs an answer: these cases look at the dispatcher alone, not
    // at what RAM-code dispatch would interpret.
    return ram_dispatch ? ram_dispatch(cpu, target, stop) : 0;
}
int __wrap_dirty_ram_is_dirty(u32 addr) { return dirty_answer >= 0 ? dirty_answer : __real_dirty_ram_is_dirty(addr); }
int __wrap_psx_game_address_in_text(u32 addr) {
    return game_text_answer >= 0 ? game_text_answer : __real_psx_game_address_in_text(addr);
}
int __wrap_psx_kernel_bless_dispatchable(u32 phys) {
    s_log.bless_asked.push_back(phys);
    return bless_answer >= 0 ? bless_answer : __real_psx_kernel_bless_dispatchable(phys);
}
void __wrap_psx_segment_miss_record_kind(u32 target, u32 home, u32, u32, u32, u32 kind) {
    s_log.misses.push_back({target, home, kind});
}
void __wrap_psx_unknown_dispatch(CPUState *cpu, u32 target, u32 phys) {
    s_log.unknown.push_back({target, phys});
    // Absorbed as a call that returned at once: the real trap follows stubs or halts the run,
    // which is the traps' business, not the dispatcher's.
    (void)__real_psx_unknown_dispatch;
    cpu->pc = 0;
}
void __wrap_psx_check_interrupts(CPUState *cpu) {
    ++s_log.checks;
    __real_psx_check_interrupts(cpu);
}
void __wrap_psx_check_interrupts_at(CPUState *cpu, u32 resume) {
    s_log.checks_at.push_back({resume, g_psx_cyc_batch, g_psx_cyc_bb_defer});
    __real_psx_check_interrupts_at(cpu, resume);
}
// Fetches cost nothing here, so that the guest clock counts instruction steps only.
void __wrap_psx_icache_fetch_miss(CPUState *, u32 pc) { s_log.fetch_misses.push_back(pc); }
int __wrap_psx_syscall(CPUState *cpu, u32 code) {
    s_log.syscall_pcs.push_back(cpu->pc);
    if (dispatch_doubles::syscall) return dispatch_doubles::syscall(cpu);
    // Unanswered: the caller goes on after the SYSCALL (the real system calls are tested with
    // the traps).
    (void)__real_psx_syscall;
    (void)code;
    cpu->pc = 0;
    return 0;
}
int __wrap_psx_mod_dispatch_guest_function(CPUState *cpu, u32 target) {
    return mod_function ? mod_function(cpu, target) : __real_psx_mod_dispatch_guest_function(cpu, target);
}
}
