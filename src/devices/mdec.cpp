// Inert until the MDEC is built: it reads 0 and ignores commands.
#include "devices/mdec.h"

extern "C" {
u32 mdec_read(u32) { return 0; }
void mdec_write(u32, u32) {}
}
