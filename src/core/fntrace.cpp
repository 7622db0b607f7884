// Until the function trace is built only the game-started flag exists; dispatches and
// segment misses are not recorded.
#include "core/fntrace.h"

namespace {
int s_game_started = 0;
}

extern "C" int fntrace_is_game_started(void) { return s_game_started; }
extern "C" int fntrace_restore_game_started(int flag) {
    s_game_started = flag != 0;
    return s_game_started;
}
extern "C" void fntrace_record(CPUState *, u32) {}
extern "C" void psx_segment_miss_record_kind(u32, u32, u32, u32, u32, u32) {}
