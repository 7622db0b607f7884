// A strict JSON reader for tests that check the files and replies the program writes: objects
// keep their members in the order written, numbers keep their text; strings must be UTF-8 and
// their \u escapes whole (a surrogate pair joined, a lone half refused), as RFC 8259 has them.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qmtest {

struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool b = false;
    std::string text;  // the string's value, or a number as written
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    // Made where Json is complete (clang will not make a vector of pairs holding it before).
    Json();
    Json(const Json &);
    Json(Json &&) noexcept;
    Json &operator=(const Json &);
    Json &operator=(Json &&) noexcept;
    ~Json();

    // The member named key, or null when absent (or when this is no object).
    const Json *find(const std::string &key) const;
    const Json &operator[](const std::string &key) const;  // a Null value when absent
    const Json &operator[](size_t i) const { return items.at(i); }
    double num() const { return std::stod(text); }
    unsigned long long u64() const { return std::stoull(text, nullptr, 0); }
    std::vector<std::string> keys() const;
};

// Parses text; false with *error set (position and reason) when it is not one valid value.
bool json_parse(const std::string &text, Json *out, std::string *error = nullptr);
// Reads and parses a file; false when it cannot be read or parsed.
bool json_read_file(const std::string &path, Json *out, std::string *error = nullptr);

}  // namespace qmtest
