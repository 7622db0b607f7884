#include "savestate/selfcheck_input.h"

extern "C" {
int psx_selfcheck_mash_override(u16 *) { return 0; }
int psx_selfcheck_replay_input(void) { return 0; }
int psx_selfcheck_input_locked(void) { return 0; }
void psx_selfcheck_note_pad(unsigned, u16, u8, u8, u8, u8, u8) {}
int psx_start_bisect_enabled(void) { return 0; }
void psx_start_bisect_log(const char *, int, int, int, int, int, int, int, int) {}
int psx_start_consumer_enabled(void) { return 0; }
void psx_start_consumer_note(unsigned, int, unsigned) {}
unsigned psx_start_consumer_offline_frame(void) { return 0; }
}
