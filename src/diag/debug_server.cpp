#include "diag/debug_server.h"

extern "C" {
u64 s_frame_count = 0;
u32 g_debug_current_func_addr = 0;
CPUState *debug_cpu_ptr = nullptr;
s32 g_ram_read_watch_active = 0;
void debug_server_set_cpu(CPUState *cpu) { debug_cpu_ptr = cpu; }
void debug_server_trace_ram_read_watch(u32, u32) {}
void debug_server_trace_mmio_read(u32, u32, u32) {}
void debug_server_trace_mmio_write(u32, u32, u32) {}
void debug_server_trace_dispatch(u32) {}
void debug_server_log_probe(void) {}
void debug_server_poll(void) {}
void debug_server_wait_if_paused(void) {}
void debug_server_log_sio_write(u32, u32, u32) {}
void debug_server_log_thread_event(int, CPUState *, u32, u32, u32) {}
void debug_server_log_restore_event(int, u32, int) {}
}
