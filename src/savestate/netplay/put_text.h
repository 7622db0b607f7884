// Text answers of the inert netplay families.
#pragma once
#include <cstddef>
#include <cstdio>

namespace netplay_inert {
// Copies text into a caller's buffer, cut to fit; nothing without a buffer.
inline void put_text(char *buf, size_t size, const char *text) {
    if (!buf || size == 0) return;
    std::snprintf(buf, size, "%s", text);
}
}  // namespace netplay_inert
