// Values from outside the program (the environment, the command line, files) as a log line
// echoes them: every control character escaped, "\n", "\t" and "\r" by name and the others as
// "\xNN" (lowercase hexadecimal), so that no value can end the line it is echoed in or start a
// line of its own (a forged machine-readable line among them); and a value longer than its
// limit cut there, at a whole character, and ended with "…". Nothing else is changed: other
// bytes, UTF-8 text included, pass as they are.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// The limit of a value: a setting, a name, a number as given.
inline constexpr size_t kEchoValueMax = 256;
// The limit of a path, which may be as long as the system allows one.
inline constexpr size_t kEchoPathMax = 4096;

// value as a log line shows it, at most max bytes before the "…".
std::string echo_value(std::string_view value, size_t max = kEchoValueMax);
// The same written into out (size bytes with the terminating NUL; a value is cut sooner where
// it would not fit), for a line that must be said without memory to spare: nothing is
// allocated. Answers out.
const char *echo_value_into(char *out, size_t size, std::string_view value, size_t max = kEchoValueMax);
// The same for a C string; null shows as "(null)".
std::string echo_value(const char *value, size_t max = kEchoValueMax);
// A path as a log line shows it (echo_value with the path limit).
inline std::string echo_path(std::string_view path) { return echo_value(path, kEchoPathMax); }
