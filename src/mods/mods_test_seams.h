// Levers for the tests of mods/: resets of the process-wide registries and tables, and a count
// the tests read. The program never calls these; they are kept out of the subsystem's own
// headers, which declare only its interface.
#pragma once

#include "util/types.h"

extern "C" {

// Empties the mod counter table (the program never resets it).
void psx_mod_counters_reset_for_tests(void);

}  // extern "C"

namespace QuillmereV4 {

// Empties the media preparer registry.
void mod_clear_media_preparers_for_tests();

// How many calls of mod_runtime_read_disc_file_sectors there have been (tests count the file
// reads a step makes).
u64 mod_runtime_disc_file_reads();

}  // namespace QuillmereV4
