// How the manifest reader reads keys and refuses a manifest. Every key is read in one of three
// ways:
//   required_key  - missing or of another TOML type: the TOML library's own error;
//   optional_key  - absent: the default; present with another TOML type: the library's error;
//   fallback_key  - missing or of another TOML type: the fallback, silently.
// A broken rule throws ManifestError with its one fixed message; the reader's frame turns any
// error into "<manifest path>: <message>".
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

#include <toml.hpp>

namespace QuillmereV4::manifest {

class ManifestError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void refuse(const char *message) { throw ManifestError(message); }

template <class T>
T required_key(const toml::value &table, const char *key) {
    return toml::find<T>(table, key);
}

template <class T>
T optional_key(const toml::value &table, const char *key, T absent) {
    return table.contains(key) ? toml::find<T>(table, key) : absent;
}

template <class T>
T fallback_key(const toml::value &table, const char *key, T fallback) {
    if (!table.is_table()) return fallback;
    const auto &entries = table.as_table();
    const auto it = entries.find(key);
    if (it == entries.end()) return fallback;
    const toml::value &v = it->second;
    if constexpr (std::is_same_v<T, bool>) {
        return v.is_boolean() ? v.as_boolean() : fallback;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return v.is_integer() ? v.as_integer() : fallback;
    } else {
        static_assert(std::is_same_v<T, std::string>, "fallback keys are booleans, integers or strings");
        return v.is_string() ? v.as_string().str : fallback;
    }
}

// A present-tested key that must hold an array (of tables or of values): null when absent,
// the library's type error when it holds anything else.
inline const toml::array *optional_array(const toml::value &table, const char *key) {
    return table.contains(key) ? &toml::find(table, key).as_array() : nullptr;
}

}  // namespace QuillmereV4::manifest
