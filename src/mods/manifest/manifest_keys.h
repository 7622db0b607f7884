// How the manifest reader reads keys and refuses a manifest. Every key is read in one of three
// ways:
//   required_key  - missing or of another TOML type: the TOML library's own error;
//   optional_key  - absent: the default; present with another TOML type: the library's error;
//   fallback_key  - missing or of another TOML type: the fallback, silently.
// A broken rule throws ManifestError with its one fixed message; the reader's frame turns any
// error into "<manifest path>: <message>".
#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <toml.hpp>

namespace QuillmereV4::manifest {

class ManifestError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void refuse(const char *message) { throw ManifestError(message); }
[[noreturn]] inline void refuse(const std::string &message) { throw ManifestError(message); }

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

// A closed table (one that refuses keys it does not know): the value must be a table (else the
// library's type error); the result is its smallest key in byte order that is not allowed, so
// the key named in "... has unknown field: <key>" is the same on every run whatever order the
// library keeps its tables in.
inline std::optional<std::string> first_unknown_key(const toml::value &table,
                                                    std::initializer_list<std::string_view> allowed) {
    std::optional<std::string> first;
    for (const auto &[key, value] : table.as_table()) {
        bool known = false;
        for (const std::string_view a : allowed) known = known || key == a;
        if (!known && (!first || key < *first)) first = key;
    }
    return first;
}

// Refuses a closed table's first unknown key with prefix + the key.
inline void refuse_unknown_keys(const toml::value &table, std::initializer_list<std::string_view> allowed,
                                const char *prefix) {
    if (const std::optional<std::string> key = first_unknown_key(table, allowed)) refuse(prefix + *key);
}

}  // namespace QuillmereV4::manifest
