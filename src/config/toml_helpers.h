// Typed look-ups shared by the configuration readers. Every value goes through the TOML
// library's find, so its own type and missing-key errors reach the caller unchanged.
#pragma once
#include <filesystem>
#include <string>

#include <toml.hpp>

#include "util/types.h"

namespace QuillmereV4::cfg {

inline bool has(const toml::value &table, const char *key) { return table.contains(key); }
// Integers are range-tested by the callers on this 64-bit value before narrowing.
inline s64 get_int(const toml::value &table, const char *key) { return toml::find(table, key).as_integer(); }
inline bool get_bool(const toml::value &table, const char *key) { return toml::find(table, key).as_boolean(); }
inline std::string get_string(const toml::value &table, const char *key) {
    return toml::find(table, key).as_string().str;
}
inline bool in_range(s64 v, s64 lo, s64 hi) { return v >= lo && v <= hi; }

}  // namespace QuillmereV4::cfg
