// Linked into the launcher's test program with --wrap=gpu_set_vblank_callback: the host frame
// is wrapped by a counter that, after QM_TEST_FRAME_LIMIT vblanks, asks the scheduler to
// return, so a run of the real start-up ends on its own.
#include <cstdlib>

#include "core/cpu/scheduler.h"

extern "C" void __real_gpu_set_vblank_callback(void (*fn)(void));

namespace {

void (*s_inner)(void) = nullptr;
long s_limit = 0;
long s_count = 0;

void counted_vblank() {
    if (s_inner) s_inner();
    if (s_limit > 0 && ++s_count == s_limit) psx_request_return_to_lobby();
}

}  // namespace

extern "C" void __wrap_gpu_set_vblank_callback(void (*fn)(void)) {
    const char *v = std::getenv("QM_TEST_FRAME_LIMIT");
    s_limit = v ? std::atol(v) : 0;
    s_inner = fn;
    __real_gpu_set_vblank_callback(fn && s_limit > 0 ? counted_vblank : fn);
}
