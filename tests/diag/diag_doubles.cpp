// The overlay function in progress, the clock and the CD-ROM's ready words as the tests set
// them, and the event rings recorded as they are while the debug server (their reader) runs.
#include "diag_doubles.h"

#include "core/util/debug_rings.h"

namespace {
const bool kRingsRecorded = (psx_debug_rings_enable(1), true);
}

u32 g_test_overlay_inprogress = 0;
u64 g_test_clock_ns = 0;
int g_test_cd_words = -1;

extern "C" u64 __real_platform_mono_ns(void);
extern "C" u32 __wrap_overlay_loader_get_inprogress(void) { return g_test_overlay_inprogress; }
extern "C" u64 __wrap_platform_mono_ns(void) { return g_test_clock_ns ? g_test_clock_ns : __real_platform_mono_ns(); }

extern "C" int __real_cdrom_dma_ready(void);
extern "C" u32 __real_cdrom_dma_read(void);
extern "C" int __wrap_cdrom_dma_ready(void) { return g_test_cd_words < 0 ? __real_cdrom_dma_ready() : g_test_cd_words > 0; }
extern "C" u32 __wrap_cdrom_dma_read(void) {
    if (g_test_cd_words < 0) return __real_cdrom_dma_read();
    if (g_test_cd_words == 0) return 0;
    return 0xCD000000u | static_cast<u32>(--g_test_cd_words);
}
