// Dynamic resolution is not offered yet.
#include "gl/dynres/dynres.h"

extern "C" {
s32 s_dyn_on = 0;
int dyn_resources(void) { return 0; }
void dyn_forget_resources(void) {}
}
