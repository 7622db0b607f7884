// No translation tables are loaded yet, so no glyph patch is ever pending.
#include "content/text_xlate.h"

extern "C" void text_xlate_vram_upload(u32, u32, u32, u32) {}
extern "C" void text_xlate_on_dispatch(CPUState *, u32) {}  // translation is off
