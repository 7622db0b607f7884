/*
 * Builds one shared sentence about a kept file, either into a stack buffer for stderr or into a
 * returned string.
 */
#include "config/newer_format.h"

#include <cstdio>

#include "util/debug_text.h"
#include "util/echo_text.h"

namespace {

// What this build reads: the one format, or the range of them.
struct Reads {
    // Two ints of up to 11 characters, a dash and the terminator need 24 bytes.
    char text[32];
    Reads(int lo, int hi) {
        if (lo == hi) std::snprintf(text, sizeof text, "%d", lo);
        else std::snprintf(text, sizeof text, "%d-%d", lo, hi);
    }
};

// Both callers must pass path, long long format and range text in this order.
constexpr const char *kKept =
    "%s was written by a newer release (format %lld; this release reads %s); it is kept as it is and not changed this run";

}  // namespace

void config_say_newer_format_kept(std::string_view path, long long format, int reads_lo, int reads_hi) {
    const Reads reads(reads_lo, reads_hi);
    char line[kEchoPathMax + 256];
    std::snprintf(line, sizeof line, kKept, echo_path(path).c_str(), format, reads.text);
    std::fprintf(stderr, "quillmere: %s\n", line);
}

std::string config_newer_format_note(std::string_view path, long long format, int reads_lo, int reads_hi) {
    const Reads reads(reads_lo, reads_hi);
    std::string out;
    debug_text_appendf(out, kKept, std::string(path).c_str(), format, reads.text);
    return out;
}
