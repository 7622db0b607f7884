// Values from outside the program (the environment, the command line, files) as a log line
// echoes them: every control character escaped, "\n", "\t" and "\r" by name and the others as
// "\xNN" (lowercase hexadecimal), so that no value can end the line it is echoed in or start a
// line of its own (a forged machine-readable line among them); and a value longer than its
// limit cut there, at a whole character, and ended with "…". Nothing else is changed: other
// bytes, UTF-8 text included, pass as they are. Nothing is allocated: the shown text lives in
// the object the echo answers (on the caller's stack), so a line can be said without memory to
// spare.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// The limit of a value: a setting, a name, a number as given.
inline constexpr size_t kEchoValueMax = 256;
// The limit of a path, which may be as long as the system allows one.
inline constexpr size_t kEchoPathMax = 4096;

// value as a log line shows it, written into out (size bytes with the terminating NUL): at most
// max bytes before the "…", fewer when out is smaller. Answers out.
const char *echo_value_into(char *out, size_t size, std::string_view value, size_t max = kEchoValueMax);

// The shown text of one value, at most Max bytes before the "…".
template <size_t Max>
class EchoShown {
public:
    explicit EchoShown(std::string_view value) { echo_value_into(text_, sizeof text_, value, Max); }
    const char *c_str() const { return text_; }
    std::string str() const { return text_; }

private:
    char text_[Max + 8];
};

inline EchoShown<kEchoValueMax> echo_value(std::string_view value) { return EchoShown<kEchoValueMax>(value); }
// A C string; null shows as "(null)".
inline EchoShown<kEchoValueMax> echo_value(const char *value) {
    return EchoShown<kEchoValueMax>(value ? std::string_view(value) : std::string_view("(null)"));
}
// A path, with the limit of a path.
inline EchoShown<kEchoPathMax> echo_path(std::string_view path) { return EchoShown<kEchoPathMax>(path); }
