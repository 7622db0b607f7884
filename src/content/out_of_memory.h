// Content replacement when memory runs out. Its C entries run on the emulation and render
// threads and under the renderer, which handle every answer an entry can give but no
// exception, so each entry turns a failed allocation into the answer it already gives for a
// failure (0, -1, "nothing changed", a failure text) once, at its door (`answer_or`). The work behind the
// door changes shared state only in whole steps (a string, a label, a record), each after the
// allocations it needs, so the answer leaves nothing half-made.
#pragma once
#include <new>
#include <string>

namespace content {

// The text a failure for want of memory reports: std::bad_alloc's own, as the subsystem reports
// every standard exception by its text. It is a literal, so a pointer to it never goes stale.
inline constexpr const char *kOutOfMemoryText = "std::bad_alloc";

// Stores text in `to`; when memory for it runs out, the out-of-memory text instead. That text
// is shorter than any string's own inline storage, so storing it cannot fail again.
inline void store_text(std::string &to, const char *text) noexcept {
    try {
        to = text;
    } catch (const std::bad_alloc &) {
        to = kOutOfMemoryText;
    }
}

}  // namespace content
