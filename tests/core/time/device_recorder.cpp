/*
 * Calls that the linker's --wrap option redirects to the __wrap_ functions meet in note(), which
 * feeds one log and one counter shared by the whole process, so clear() must come before each
 * measured run.
 */
#include "device_recorder.h"

namespace {
std::string s_log;
u64 s_multi = 0;

void note(char device, u32 cycles) {
    s_log.push_back(device);
    // A step of 0 counts too; the two services without a cycle argument pass 1 and never do.
    if (cycles != 1) ++s_multi;
}
}  // namespace

namespace device_recorder {
void clear() {
    s_log.clear();
    s_multi = 0;
}
const std::string &log() { return s_log; }
u64 multi_cycle_advances() { return s_multi; }
}  // namespace device_recorder

extern "C" {
void __wrap_sio_advance(u32 n) { note('S', n); }
void __wrap_cdrom_advance(u32 n) { note('C', n); }
void __wrap_dma_advance(u32 n) { note('D', n); }
void __wrap_timers_advance(u32 n) { note('T', n); }
void __wrap_interrupts_advance_cycles(u32 n) { note('I', n); }
void __wrap_psx_spu_sample_event_service(void) { note('P', 1); }
void __wrap_interrupts_service_scheduled_events(void) { note('E', 1); }
}
