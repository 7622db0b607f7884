// Levers for the tests and benchmarks of widescreen/: the configuration set back to start-up
// and the checkpoint undo log capped. The program never calls these; they are kept out of the
// subsystem's own headers, which declare only its interface.
#pragma once

#include "util/types.h"

extern "C" {

// Caps the checkpoint undo log at max_entries (0: no cap), so that it can be made full.
void pgxp_test_limit_undo_log(u64 max_entries);

// Back to the start-up state (all configuration, tables and stamps), for runs that configure
// several sessions in one process.
void gpu_ws_reset_config(void);

}  // extern "C"
