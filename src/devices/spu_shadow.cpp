// Placeholder of the SPU shadow mix: always off.
#include "devices/spu_shadow.h"

extern "C" {
void spu_shadow_set_enabled(int) {}
int spu_shadow_enabled(void) { return 0; }
void spu_shadow_reset(void) {}
void spu_shadow_process(s16 *, int) {}
}
