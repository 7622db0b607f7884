// Linked into the launcher's test program with --wrap=gpu_set_vblank_callback: the host frame
// is wrapped by a counter that, after QM_TEST_FRAME_LIMIT vblanks, asks the scheduler to
// return, so a run of the real start-up ends on its own. At the limit it reports on stderr
// what a test compares between runs: the overlay loader's native and interpreted dispatches and
// the autocompile runs and a CRC of VRAM. With QM_TEST_AUTOCOMPILE_SYNC set, a vblank that finds
// the overlay compile child running waits (guest time stands still) until its run is judged,
// so when shards arrive no longer depends on how busy the machine is (the freeze watchdog is
// paused meanwhile). With
// QM_TEST_HANG_AT_FRAME the emulation thread instead stays for ever in a host function at that
// vblank (a frozen guest). QM_TEST_KEY_AT_FRAME ("N:KEY", an SDL key name such as F8) presses
// that key at vblank N, as a player would, for the next host frame's event pump.
// QM_TEST_SHOT_AT_FRAME ("N:PATH") asks at vblank N for the window as the next present shows it,
// written to PATH as a PNG (a windowed run; the frame limit must leave that present room).
// QM_TEST_LOG_LINES_PER_FRAME=N writes N numbered lines of about 100 bytes to stdout at every
// vblank, from the emulation thread, as a chatty guest would.
#include <SDL2/SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/cpu/scheduler.h"
#include "core/trace/run_notes.h"
#include "util/hash.h"
#include "gpu/gpu.h"
#include "host/present_shot.h"
#include "overlays/autocompile.h"
#include "overlays/overlay_loader.h"
#include "overlays/overlays_test_seams.h"
#include "platform/clock.h"

extern "C" void __real_gpu_set_vblank_callback(void (*fn)(void));

namespace {

void (*s_inner)(void) = nullptr;
long s_limit = 0;
long s_count = 0;
long s_hang_at = 0;
long s_key_at = 0;
SDL_Keycode s_key = SDLK_UNKNOWN;
long s_shot_at = 0;
const char *s_shot_path = nullptr;
bool s_sync = false;
long s_log_lines = 0;
long s_log_seq = 0;

}  // namespace

// Named so that stack samples can be checked for it.
extern "C" __attribute__((noinline)) void qm_test_host_hang(void) {
    for (;;) pause();
}

namespace {

void wait_for_autocompile() {
    // Guest time stands still on purpose: the watchdog is told, as the menus' pause loops tell it.
    freeze_heartbeat_set_paused(1);
    const u64 until = platform_mono_ms() + 120000;
    while (autocompile_busy() && platform_mono_ms() < until) {
        autocompile_poll_main();
        platform_sleep_ms(5);
    }
    freeze_heartbeat_set_paused(0);
}

void counted_vblank() {
    if (s_inner) s_inner();
    if (s_sync && autocompile_busy()) wait_for_autocompile();
    ++s_count;
    for (long i = 0; i < s_log_lines; ++i)
        std::fprintf(stdout, "qm-test: log line %010ld, one of the test's own written at every vblank to fill stdout\n",
                     s_log_seq++);
    if (s_hang_at > 0 && s_count == s_hang_at) qm_test_host_hang();
    if (s_key_at > 0 && s_count == s_key_at) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.keysym.sym = s_key;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(s_key);
        SDL_PushEvent(&e);
    }
    if (s_shot_at > 0 && s_count == s_shot_at && !present_shot_request(s_shot_path)) {
        std::fprintf(stderr, "qm-test: no window to take a shot of at frame %ld\n", s_count);
    }
    if (s_limit > 0 && s_count == s_limit) {
        u64 native = 0, interpreted = 0;
        overlay_loader_get_counters(nullptr, nullptr, nullptr, &native, &interpreted, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr);
        u32 runs = 0;
        autocompile_get_counters(&runs, nullptr, nullptr, nullptr, nullptr);
        std::fprintf(stderr, "qm-test: frame %ld overlay native=%llu interpreted=%llu autocompile runs=%u vram=%08X\n",
                     s_count, static_cast<unsigned long long>(native), static_cast<unsigned long long>(interpreted), runs,
                     crc32_compute(vram, sizeof vram));
        std::fflush(stderr);
        psx_request_return_to_lobby();
    }
}

}  // namespace

extern "C" void __wrap_gpu_set_vblank_callback(void (*fn)(void)) {
    const char *v = std::getenv("QM_TEST_FRAME_LIMIT");
    s_limit = v ? std::atol(v) : 0;
    const char *h = std::getenv("QM_TEST_HANG_AT_FRAME");
    s_hang_at = h ? std::atol(h) : 0;
    s_sync = std::getenv("QM_TEST_AUTOCOMPILE_SYNC") != nullptr;
    const char *lines = std::getenv("QM_TEST_LOG_LINES_PER_FRAME");
    s_log_lines = lines ? std::atol(lines) : 0;
    if (const char *k = std::getenv("QM_TEST_KEY_AT_FRAME")) {
        char *colon = nullptr;
        s_key_at = std::strtol(k, &colon, 10);
        s_key = colon && *colon == ':' ? SDL_GetKeyFromName(colon + 1) : SDLK_UNKNOWN;
        if (s_key == SDLK_UNKNOWN) s_key_at = 0;
    }
    if (const char *k = std::getenv("QM_TEST_SHOT_AT_FRAME")) {
        char *colon = nullptr;
        s_shot_at = std::strtol(k, &colon, 10);
        s_shot_path = colon && *colon == ':' && colon[1] ? colon + 1 : nullptr;
        if (!s_shot_path) s_shot_at = 0;
    }
    s_inner = fn;
    const bool counted = s_limit > 0 || s_hang_at > 0 || s_key_at > 0 || s_shot_at > 0 || s_log_lines > 0;
    __real_gpu_set_vblank_callback(fn && counted ? counted_vblank : fn);
}
