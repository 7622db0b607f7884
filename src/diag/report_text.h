// A small text builder for the run report, the heartbeat and the freeze dumps. It formats
// decimals, hex and escaped strings itself, with no stdio, no allocation and no locale, so
// a fatal-signal handler may use it. Each piece is appended whole or not at all: a piece that
// does not fit in the room left is dropped and the builder stays terminated.
#pragma once
#include <cstddef>

#include "util/types.h"

struct ReportText {
    char *buf;
    size_t cap;  // bytes of buf, terminator included
    size_t pos;

    ReportText(char *b, size_t c) : buf(b), cap(c), pos(0) {
        if (cap) buf[0] = '\0';
    }
    size_t room() const { return cap > pos ? cap - pos : 0; }
    // Raw text.
    void put(const char *s);
    void put_n(const char *s, size_t n);
    // Decimal.
    void u(u64 v);
    void s(s64 v);
    // "0x%08X": eight upper-case digits with the prefix.
    void hex8(u32 v);
    // "0x%04X".
    void hex4(u16 v);
    // "0x%llX": upper-case digits without padding, with the prefix.
    void hexu(u64 v);
    // A pointer: "0x" and sixteen lower-case digits.
    void ptr(uintptr_t v);
    // Lower-case hex bytes, two digits each.
    void hex_bytes(const u8 *p, size_t n);
    // Copies s escaped for a JSON string: a double quote and a backslash get a backslash;
    // characters below `low` are dropped (drop) or written as a blank; the copy stops before
    // `limit` characters of output.
    void escaped(const char *s, size_t limit, unsigned low = 0x20, bool drop = true);
    // Cuts the text back to pos (for taking back a trailing piece).
    void truncate(size_t p);
};

// The UTC time t as "%Y-%m-%dT%H:%M:%SZ" into out (21 bytes at least), without the C library.
void report_format_utc(s64 t, char *out);
