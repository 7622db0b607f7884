// Text building shared by the debug command families: formatted appends to a reply held in a
// std::string, lowercase and uppercase hex dumps, and the count clamp the commands share.
#pragma once
#include <cstdarg>
#include <string>

#include "util/types.h"

void debug_text_appendf(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The same with the arguments of a caller's own variadic entry (ap is used up).
void debug_text_vappendf(std::string &out, const char *format, va_list ap) __attribute__((format(printf, 2, 0)));
// Appends n bytes as hexadecimal pairs (lowercase unless upper).
void debug_text_hex(std::string &out, const u8 *bytes, size_t n, bool upper = false);
// A count clamped to 1..hi: 1 for anything below 2.
long debug_clamp_count(long v, long hi);
// Appends text escaped for a JSON string (a double quote or backslash gets a backslash, a
// control character becomes \u00XX with uppercase digits), at most max characters of escaped
// text; an escape that would not fit ends the text.
void debug_text_json_escaped(std::string &out, const char *text, size_t max);
