// The screenshot mailbox (see present_shot_mailbox.h). The outcome is stored before the
// sequence advances, so a requester that sees the new sequence also sees the outcome.
#include "present/present_shot_mailbox.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {
std::mutex s_present_shot_mtx;
char s_present_shot_path[512];
bool s_present_shot_pending = false;
std::atomic<unsigned> s_present_shot_ok{0};
std::atomic<unsigned> s_present_shot_seq{0};
}  // namespace

extern "C" {

int present_shot_post(const char *path) {
    if (!path || !*path) return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    std::snprintf(s_present_shot_path, sizeof s_present_shot_path, "%s", path);
    s_present_shot_pending = true;
    return 1;
}

int present_shot_take(char *buf, int size) {
    if (!buf || size <= 0) return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    if (!s_present_shot_pending) return 0;
    std::snprintf(buf, static_cast<size_t>(size), "%s", s_present_shot_path);
    s_present_shot_pending = false;
    return 1;
}

void present_shot_done(int ok) {
    s_present_shot_ok.store(ok ? 1u : 0u, std::memory_order_relaxed);
    s_present_shot_seq.fetch_add(1, std::memory_order_release);
}

unsigned present_shot_seq(void) { return s_present_shot_seq.load(std::memory_order_acquire); }
unsigned present_shot_ok(void) { return s_present_shot_ok.load(std::memory_order_relaxed); }

}  // extern "C"
