// Until the cross-probe is built only the freeze flag of the instruction log exists.
#include "core/xprobe.h"

extern "C" {
s32 g_insn_log_frozen = 0;
}
