// Until the function trace is built only the game-started flag exists.
#include "core/fntrace.h"

namespace {
int s_game_started = 0;
}

extern "C" int fntrace_is_game_started(void) { return s_game_started; }
extern "C" int fntrace_restore_game_started(int flag) {
    s_game_started = flag != 0;
    return s_game_started;
}
