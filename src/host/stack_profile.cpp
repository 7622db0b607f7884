// The emulation thread's stack profile as JSON: the current and deepest use and the last 512
// samples (one every 128 host frames, taken by the host frame), oldest first. The samples stop
// 48 characters before the end of the buffer so that the array can always be closed.
#include "host/stack_profile.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "host/host_frame_telemetry.h"

namespace {

constexpr u32 kSamples = 512;

// Appends a formatted piece into the space left; the text is cut at the buffer's end.
void append(char *buf, int size, int &len, const char *format, ...) {
    if (len >= size - 1) return;
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf + len, static_cast<size_t>(size - len), format, ap);
    va_end(ap);
    if (n > 0) len = std::min(len + n, size - 1);
}

}  // namespace

extern "C" int stack_profile_json(char *buf, int size) {
    if (buf == nullptr || size <= 0) return 0;
    buf[0] = '\0';
    const u32 count = std::min(g_stack_prof_seq, kSamples);
    int len = 0;
    append(buf, size, len, "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[",
           g_stack_frame_now, g_stack_used_now_kb, g_stack_used_max_kb, 128u, count);
    for (u32 i = 0; i < count && len < size - 48; ++i) {
        const u32 *s = g_stack_prof[(g_stack_prof_seq - count + i) % kSamples];
        append(buf, size, len, "%s{\"f\":%u,\"kb\":%u}", i == 0 ? "" : ",", s[0], s[1]);
    }
    append(buf, size, len, "]}");
    return len;
}
