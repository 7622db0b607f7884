/*
 * Puts a logging layer in front of a set of product functions. Linked with --wrap, a reference to
 * X from another object file lands in __wrap_X, which appends a Call to one shared vector and
 * then, unless a knob supplies the answer, goes on to __real_X. Each wrapper logs before it
 * forwards, so an outer call stands ahead of the calls made inside it. Log and knobs are
 * process-wide, so reset() has to run between cases.
 */
#include "guard_doubles.h"

#include <algorithm>

#include "core/check/parity_trace.h"
#include "mods/mod_runtime_hooks.h"

namespace guard_doubles {

namespace {
std::vector<Call> s_calls;
}

// Hands out the live log, not a copy: a reference to an entry dies when a later call makes the
// vector grow or reset() clears it. Copy the vector to compare two runs.
std::vector<Call> &calls() { return s_calls; }

std::vector<std::string> names(const std::vector<std::string> &filter) {
    std::vector<std::string> out;
    for (const Call &c : s_calls)
        if (filter.empty() || std::find(filter.begin(), filter.end(), c.name) != filter.end()) out.push_back(c.name);
    return out;
}

int count(const std::string &name) {
    return static_cast<int>(std::count_if(s_calls.begin(), s_calls.end(), [&](const Call &c) { return c.name == name; }));
}

// 0 is a real answer, so unset has to be negative; the wrappers test only the sign.
int parity_armed = -1;
int vsync_answer = -1;
int ram_dispatch = -1;

// Knobs are cleared along with the log, so a case sets its knob after calling this, not before.
void reset() {
    s_calls.clear();
    parity_armed = vsync_answer = ram_dispatch = -1;
    // The mod runtime arms its machine hooks as start-up does; the wrapped calls land here.
    mod_runtime_arm_machine_hooks();
}

}  // namespace guard_doubles

using namespace guard_doubles;

extern "C" {
// The linker binds each __real_ name to the product's own definition. C linkage carries no
// parameter types, so a signature that drifts from the product's still links.
void __real_mod_runtime_on_dispatch(u32 target);
void __real_text_xlate_on_dispatch(CPUState *cpu, u32 target);
int __real_parity_trace_is_armed(void);
void __real_parity_trace_record(int kind, u32 a, u32 ra, u32 sp, u32 b, ParityReadFn reader, CPUState *cpu);
void __real_boot_state_trigger_capture(CPUState *cpu);
void __real_cdrom_notify_game_started(void);
int __real_dirty_ram_clear_image_baseline(void);
void __real_memory_clear_low_boot_scratch(void);
void __real_overlay_loader_note_code_write(void);
int __real_overlay_loader_active_write_check(u32 phys, u32 width);
void __real_overlay_loader_resync_validation_after_restore(void);
void __real_psx_check_interrupts_dispatch_entry(CPUState *cpu, u32 pc);
int __real_psx_vsync_query_hle_try(CPUState *cpu, u32 pc);
int __real_dirty_ram_dispatch(CPUState *cpu, u32 target, u32 stop);
void __real_psx_bail_record(u32 site_ra, u32 site_sp, u32 wild_pc, u32 guest_sp);

void __wrap_mod_runtime_on_dispatch(u32 target) {
    s_calls.push_back({"mod_runtime_on_dispatch", target});
    __real_mod_runtime_on_dispatch(target);
}
void __wrap_text_xlate_on_dispatch(CPUState *cpu, u32 target) {
    s_calls.push_back({"text_xlate_on_dispatch", target});
    __real_text_xlate_on_dispatch(cpu, target);
}
int __wrap_parity_trace_is_armed(void) {
    s_calls.push_back({"parity_trace_is_armed"});
    return parity_armed >= 0 ? parity_armed : __real_parity_trace_is_armed();
}
void __wrap_parity_trace_record(int kind, u32 a, u32 ra, u32 sp, u32 b, ParityReadFn reader, CPUState *cpu) {
    // The reader must read guest words through the context.
    s_calls.push_back({"parity_trace_record", a, reader ? reader(cpu, 0x80000100u) : 0xDEADu});
    // A Call holds two words, so kind and b go into a second entry under another name, and
    // count("parity_trace_record") still rises by one per call.
    s_calls.push_back({"parity_trace_record_args", static_cast<u32>(kind), b});
    (void)ra;
    (void)sp;
    __real_parity_trace_record(kind, a, ra, sp, b, reader, cpu);
}
void __wrap_boot_state_trigger_capture(CPUState *cpu) {
    s_calls.push_back({"boot_state_trigger_capture"});
    __real_boot_state_trigger_capture(cpu);
}
void __wrap_cdrom_notify_game_started(void) {
    s_calls.push_back({"cdrom_notify_game_started"});
    __real_cdrom_notify_game_started();
}
int __wrap_dirty_ram_clear_image_baseline(void) {
    s_calls.push_back({"dirty_ram_clear_image_baseline"});
    return __real_dirty_ram_clear_image_baseline();
}
void __wrap_memory_clear_low_boot_scratch(void) {
    s_calls.push_back({"memory_clear_low_boot_scratch"});
    __real_memory_clear_low_boot_scratch();
}
void __wrap_overlay_loader_note_code_write(void) {
    s_calls.push_back({"overlay_loader_note_code_write"});
    __real_overlay_loader_note_code_write();
}
int __wrap_overlay_loader_active_write_check(u32 phys, u32 width) {
    s_calls.push_back({"overlay_loader_active_write_check", phys, width});
    return __real_overlay_loader_active_write_check(phys, width);
}
void __wrap_overlay_loader_resync_validation_after_restore(void) {
    s_calls.push_back({"overlay_loader_resync_validation_after_restore"});
    __real_overlay_loader_resync_validation_after_restore();
}
void __wrap_psx_check_interrupts_dispatch_entry(CPUState *cpu, u32 pc) {
    // pc is read before forwarding, so b holds its value on entry: kF dispatched with pc at 0x1234
    // logs {kF, 0x1234}.
    s_calls.push_back({"psx_check_interrupts_dispatch_entry", pc, cpu->pc});
    __real_psx_check_interrupts_dispatch_entry(cpu, pc);
}
int __wrap_psx_vsync_query_hle_try(CPUState *cpu, u32 pc) {
    s_calls.push_back({"psx_vsync_query_hle_try", pc, cpu->pc});
    return vsync_answer >= 0 ? vsync_answer : __real_psx_vsync_query_hle_try(cpu, pc);
}
int __wrap_dirty_ram_dispatch(CPUState *cpu, u32 target, u32 stop) {
    s_calls.push_back({"dirty_ram_dispatch", target, stop});
    if (ram_dispatch < 0) return __real_dirty_ram_dispatch(cpu, target, stop);
    // Only a nonzero answer clears pc; with the knob at 0 the caller sees a refusal and pc
    // untouched.
    if (ram_dispatch) cpu->pc = 0;
    return ram_dispatch;
}
void __wrap_psx_bail_record(u32 site_ra, u32 site_sp, u32 wild_pc, u32 guest_sp) {
    // Four arguments fill two entries: return address with wild pc, then the two stack pointers.
    s_calls.push_back({"psx_bail_record", site_ra, wild_pc});
    s_calls.push_back({"psx_bail_record_sp", site_sp, guest_sp});
    __real_psx_bail_record(site_ra, site_sp, wild_pc, guest_sp);
}
}
