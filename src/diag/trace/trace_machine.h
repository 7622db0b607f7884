// The machine state the rings stamp on their records: the guest cycle, the host frame, the
// function and store being run, the overlay function in progress, the interrupt lines and the
// execution mode. The rings sit below the machine and cannot read it themselves, so the machine
// fills this table of readers (core/debug_hooks.cpp does, as the core loads); the rings read
// through it only while recording. A reader left empty answers 0.
#pragma once
#include "core/util/types.h"

extern "C" {
struct DiagTraceMachine {
    u64 (*cycles)(void);            // the guest cycle count now, batched cycles included
    u64 (*committed_cycles)(void);  // the committed count alone
    u64 (*frame)(void);             // host frames presented
    u32 (*current_func)(void);      // the guest function being dispatched
    u32 (*store_pc)(void);          // the PC of the guest store being performed
    u32 (*overlay_in_progress)(void);  // the native overlay function running (0: none)
    int (*interp_active)(void);        // non-zero while the dirty-RAM interpreter runs
    u32 (*irq_stat)(void);
    u32 (*irq_mask)(void);
    int (*in_exception)(void);
    // Arms or disarms the bus's store observer that feeds card_data_writes_check.
    void (*card_watch_armed)(int armed);
};

// The armed readers; every member null until the machine arms them.
extern DiagTraceMachine g_diag_trace_machine;
// Copies the table in (null empties it).
void diag_trace_set_machine(const DiagTraceMachine *machine);
}

inline u64 diag_trace_cycles() { return g_diag_trace_machine.cycles ? g_diag_trace_machine.cycles() : 0; }
inline u64 diag_trace_committed_cycles() {
    return g_diag_trace_machine.committed_cycles ? g_diag_trace_machine.committed_cycles() : 0;
}
inline u64 diag_trace_frame() { return g_diag_trace_machine.frame ? g_diag_trace_machine.frame() : 0; }
inline u32 diag_trace_current_func() {
    return g_diag_trace_machine.current_func ? g_diag_trace_machine.current_func() : 0;
}
inline u32 diag_trace_store_pc() { return g_diag_trace_machine.store_pc ? g_diag_trace_machine.store_pc() : 0; }
inline u32 diag_trace_overlay_in_progress() {
    return g_diag_trace_machine.overlay_in_progress ? g_diag_trace_machine.overlay_in_progress() : 0;
}
inline int diag_trace_interp_active() {
    return g_diag_trace_machine.interp_active ? g_diag_trace_machine.interp_active() : 0;
}
inline u32 diag_trace_irq_stat() { return g_diag_trace_machine.irq_stat ? g_diag_trace_machine.irq_stat() : 0; }
inline u32 diag_trace_irq_mask() { return g_diag_trace_machine.irq_mask ? g_diag_trace_machine.irq_mask() : 0; }
inline int diag_trace_in_exception() {
    return g_diag_trace_machine.in_exception ? g_diag_trace_machine.in_exception() : 0;
}
inline void diag_trace_card_watch_armed(int armed) {
    if (g_diag_trace_machine.card_watch_armed) g_diag_trace_machine.card_watch_armed(armed);
}
