/*
 * Turns SDL's performance counter into nanoseconds.
 */
#include "host/host_clock.h"

#include <SDL2/SDL.h>

extern "C" u64 host_now_ns_rthf(void) {
    const u64 c = SDL_GetPerformanceCounter();
    const u64 f = SDL_GetPerformanceFrequency();
    if (!f) return 0;
    // Whole seconds and remainder scale separately; c * 1e9 could overflow 64 bits.
    return c / f * 1000000000ull + c % f * 1000000000ull / f;
}
