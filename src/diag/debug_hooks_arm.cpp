// Arming the machine's debugging hooks and the fatal halt's post-mortem service with the debug
// server's entry points. A file of its own, so that the references to the entry points stay
// calls into another object (a test may wrap one of them at link time).
#include "core/debug_hooks.h"
#include "core/trace/fatal.h"
#include "diag/debug_server.h"

namespace {

// Whether the server listens, for the fatal halt's post-mortem service.
int server_listening(int *port) {
    int listening = 0, error = 0;
    debug_server_get_status(&listening, port, &error);
    return listening;
}

}  // namespace

extern "C" {

void debug_server_arm_hooks(void) {
    PsxDebugHooks h{};
    h.poll = debug_server_poll;
    h.wait_if_paused = debug_server_wait_if_paused;
    h.trace_mmio_read = debug_server_trace_mmio_read;
    h.trace_mmio_write = debug_server_trace_mmio_write;
    h.trace_dispatch = debug_server_trace_dispatch;
    h.log_probe = debug_server_log_probe;
    h.log_sio_write = debug_server_log_sio_write;
    h.log_thread_event = debug_server_log_thread_event;
    h.log_restore_event = debug_server_log_restore_event;
    h.ram_read_watch = debug_server_trace_ram_read_watch;
    psx_debug_set_hooks(&h);
    psx_fatal_set_server_hooks(server_listening, debug_server_postmortem_poll);
}
}
