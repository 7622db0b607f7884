/*
 * Shared helpers of the section readers: one exit for config errors, and small readers that turn
 * hex strings of a table into guest words, passing parse_hex the dotted name of the field being
 * read.
 */
#include "config/game_sections.h"

#include <stdexcept>

#include "config/toml_helpers.h"
#include "config/value_readers.h"

namespace QuillmereV4::sections {

void fail(const std::string &message) { throw std::runtime_error(message); }

std::vector<u32> hex_list(const toml::value &table, const char *key, const std::string &field) {
    std::vector<u32> out;
    for (const toml::value &v : toml::find(table, key).as_array()) out.push_back(parse_hex(v.as_string().str, field));
    return out;
}

// Assigns rather than appends: a present key replaces the earlier contents.
void read_hex_list(const toml::value &table, const char *key, const std::string &field, std::vector<u32> &out) {
    if (cfg::has(table, key)) out = hex_list(table, key, field);
}

u32 hex_key(const toml::value &table, const char *key, const std::string &field) {
    return parse_hex(cfg::get_string(table, key), field);
}

}  // namespace QuillmereV4::sections
