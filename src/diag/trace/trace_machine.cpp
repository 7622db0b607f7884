// The rings' machine readers.
#include "diag/trace/trace_machine.h"

extern "C" {

DiagTraceMachine g_diag_trace_machine = {};

// Replaces the whole table, so a member left null drops the reader set earlier.
void diag_trace_set_machine(const DiagTraceMachine *machine) {
    g_diag_trace_machine = machine ? *machine : DiagTraceMachine{};
}
}
