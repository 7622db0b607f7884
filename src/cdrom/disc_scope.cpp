// The slot-name disc scope: the disc of a multi-disc roster that save-state slot files are
// named after (0 for a single disc).
#include "cdrom/disc_scope.h"

namespace {
int s_disc_scope = 0;
}

extern "C" {
void savestate_set_disc_scope(int disc) { s_disc_scope = disc > 0 ? disc : 0; }
int savestate_disc_scope(void) { return s_disc_scope; }
}
