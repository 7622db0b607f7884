// Linked into the launcher's test program with --wrap=gpu_set_vblank_callback: the host frame
// is wrapped by a counter that, after QM_TEST_FRAME_LIMIT vblanks, asks the scheduler to
// return, so a run of the real start-up ends on its own. With QM_TEST_HANG_AT_FRAME the
// emulation thread instead stays for ever in a host function at that vblank (a frozen guest).
#include <unistd.h>

#include <cstdlib>

#include "core/cpu/scheduler.h"

extern "C" void __real_gpu_set_vblank_callback(void (*fn)(void));

namespace {

void (*s_inner)(void) = nullptr;
long s_limit = 0;
long s_count = 0;
long s_hang_at = 0;

}  // namespace

// Named so that stack samples can be checked for it.
extern "C" __attribute__((noinline)) void qm_test_host_hang(void) {
    for (;;) pause();
}

namespace {

void counted_vblank() {
    if (s_inner) s_inner();
    ++s_count;
    if (s_hang_at > 0 && s_count == s_hang_at) qm_test_host_hang();
    if (s_limit > 0 && s_count == s_limit) psx_request_return_to_lobby();
}

}  // namespace

extern "C" void __wrap_gpu_set_vblank_callback(void (*fn)(void)) {
    const char *v = std::getenv("QM_TEST_FRAME_LIMIT");
    s_limit = v ? std::atol(v) : 0;
    const char *h = std::getenv("QM_TEST_HANG_AT_FRAME");
    s_hang_at = h ? std::atol(h) : 0;
    s_inner = fn;
    __real_gpu_set_vblank_callback(fn && (s_limit > 0 || s_hang_at > 0) ? counted_vblank : fn);
}
