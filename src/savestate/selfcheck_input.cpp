/*
 * Stateless stubs with C linkage: queries return a constant and notes ignore their arguments, so
 * call order never matters.
 */
#include "savestate/selfcheck_input.h"

extern "C" {
int psx_start_bisect_enabled(void) { return 0; }
void psx_start_bisect_log(const char *, int, int, int, int, int, int, int, int) {}
int psx_start_consumer_enabled(void) { return 0; }
void psx_start_consumer_note(unsigned, int, unsigned) {}
unsigned psx_start_consumer_offline_frame(void) { return 0; }
}
