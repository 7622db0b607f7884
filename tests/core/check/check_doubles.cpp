/*
 * Answers timer, CD-ROM and exception queries from values a test has set, and passes a call on to
 * the real function while nothing is set for it. The setters fill file-wide state that the __wrap_
 * functions read on each later call. Only the timer moves by itself: advanced cycles add up until
 * it raises its interrupt once. The state outlives a test, so reset must run before another test
 * relies on the real devices.
 */
#include "check_doubles.h"

#include "core/bus/interrupts.h"

extern "C" {
u32 __real_timers_cycles_to_irq(u32 i_mask);
void __real_timers_advance(u32 cycles);
int __real_cdrom_load_in_progress(void);
u32 __real_cdrom_cycles_to_irq(u32 i_mask);
int __real_psx_get_in_exception(void);
}

namespace {

struct Timer {
    bool on = false;
    bool fired = false;
    u64 elapsed = 0;
    u64 at = 0;
};
Timer s_timer;
bool s_cdrom_scripted = false;
bool s_cdrom_loading_scripted = false;
int s_cdrom_loading = 0;
u32 s_cdrom_irq = 0xFFFFFFFFu;
bool s_in_exception = false;

}  // namespace

namespace check_doubles {

void arm_timer_irq(u32 at) { s_timer = Timer{true, false, 0, at}; }
void script_cdrom(int loading, u32 cycles_to_irq) {
    s_cdrom_scripted = true;
    s_cdrom_loading_scripted = true;
    s_cdrom_loading = loading;
    s_cdrom_irq = cycles_to_irq;
}
void script_cdrom_loading(int loading) {
    s_cdrom_loading_scripted = true;
    s_cdrom_loading = loading;
}
void force_in_exception(int on) { s_in_exception = on != 0; }
void reset() {
    // The CD-ROM values keep their old contents, which are not read while both flags are false.
    s_timer = Timer{};
    s_cdrom_scripted = false;
    s_cdrom_loading_scripted = false;
    s_in_exception = false;
}

}  // namespace check_doubles

extern "C" {

u32 __wrap_timers_cycles_to_irq(u32 i_mask) {
    if (!s_timer.on) return __real_timers_cycles_to_irq(i_mask);
    if (s_timer.fired || (i_mask & 0x10u) == 0) return 0xFFFFFFFFu;
    // Cannot wrap: once elapsed reaches at, fired is set and the check above answers first. Armed
    // at 500 with 120 elapsed, this gives 380.
    return static_cast<u32>(s_timer.at - s_timer.elapsed);
}

void __wrap_timers_advance(u32 cycles) {
    if (!s_timer.on) return __real_timers_advance(cycles);
    s_timer.elapsed += cycles;
    if (!s_timer.fired && s_timer.elapsed >= s_timer.at) {
        s_timer.fired = true;
        psx_irq_raise(4, 0);
    }
}

int __wrap_cdrom_load_in_progress(void) {
    return s_cdrom_loading_scripted ? s_cdrom_loading : __real_cdrom_load_in_progress();
}

u32 __wrap_cdrom_cycles_to_irq(u32 i_mask) { return s_cdrom_scripted ? s_cdrom_irq : __real_cdrom_cycles_to_irq(i_mask); }

int __wrap_psx_get_in_exception(void) { return s_in_exception ? 1 : __real_psx_get_in_exception(); }
}
