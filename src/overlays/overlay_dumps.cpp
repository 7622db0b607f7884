// Empty overlay loader reports (see overlay_dumps.h).
#include "overlays/overlay_dumps.h"

#include <cstdio>

#include "overlays/overlay_loader.h"

namespace {

int put(char *buf, size_t size, const char *text) {
    if (!buf || size == 0) return 0;
    const int n = std::snprintf(buf, size, "%s", text);
    return n < 0 ? 0 : static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1);
}

}  // namespace

extern "C" {

int overlay_loader_dump_candidates(char *buf, size_t size) { return put(buf, size, "[]"); }
int overlay_loader_dump_candidates_at(u32, char *buf, size_t size) { return put(buf, size, "[]"); }

int overlay_loader_dump_lazy_at(u32 pc, char *buf, size_t size) {
    char text[96];
    std::snprintf(text, sizeof text, "{\"pc\":\"0x%08X\",\"lazy_loaded\":0,\"candidates\":[]}", pc & 0x1FFFFFFFu);
    return put(buf, size, text);
}

int overlay_loader_dump_native_ring(char *buf, size_t size) { return put(buf, size, "{\"total\":0,\"entries\":[]}"); }

int overlay_loader_dump_shadow(char *buf, size_t size) {
    char text[96];
    std::snprintf(text, sizeof text, "{\"diff_active\":%d,\"compared\":0,\"mismatches\":0,\"entries\":[]}",
                  psx_overlay_shadow_diff_active());
    return put(buf, size, text);
}

int overlay_loader_dump_shadow_detail(char *buf, size_t size) { return put(buf, size, "{\"valid\":0}"); }

}  // extern "C"
