// The section readers of ModPackageManager::read_manifest, called by its frame in manifest
// order on the parsed root table. Each appends to its lists of the package and throws on the
// first broken rule (see manifest_keys.h).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <toml.hpp>

#include "mods/package/mod_package.h"

namespace QuillmereV4 {

// Reads an entry's option conditions: `when_option` with `when_value`, then the `when` table
// in ascending key order, into conditions (passed empty). Every key must name an option of
// `feature` in options and every value be valid for it. Refusals begin with element
// ("requirement", "patch", "overlay", "plugin", "derived_disc") and are raised as the
// reader's failure.
void read_conditions(const toml::value &entry, const std::vector<ModOption> &options, const std::string &feature,
                     ModConditions &conditions, const char *element);

}  // namespace QuillmereV4

namespace QuillmereV4::manifest {

// [[feature]] (or the implicit "legacy" feature), then [[option]] with the disabled_by pass.
void read_features_and_options(const toml::value &root, ModPackage &out);
// [[resource]].
void read_resources(const toml::value &root, ModPackage &out);
// [[constraint]], each ordered_integer constraint checked against the options' defaults.
void read_constraints(const toml::value &root, ModPackage &out);
// [[requirement]] on features of other packages.
void read_requirements(const toml::value &root, ModPackage &out);
// [[patch]].
void read_patches(const toml::value &root, ModPackage &out);
// [[overlay]] with their payloads checked, then the targets' disc-hash rule.
void read_overlays(const toml::value &root, ModPackage &out);
// [[plugin]].
void read_plugins(const toml::value &root, ModPackage &out);
// [[derived_disc]] of a legacy package.
void read_derived_discs(const toml::value &root, ModPackage &out);

// Hexadecimal bytes with '_' and white space dropped anywhere; false for an odd digit count
// (out untouched) or a non-digit (out holds what was converted before it). Empty is true.
bool parse_hex_bytes(std::string_view text, std::vector<std::uint8_t> &out);
// "u8", "u16le", "u32le" or "mips_lui_ori_u32"; anything else leaves out untouched.
bool parse_value_encoding(std::string_view text, ModValueEncoding &out);
// "eq", "ne", "lt", "le", "gt" or "ge"; anything else leaves out untouched.
bool parse_integer_predicate_op(std::string_view text, ModIntegerPredicateOp &out);

}  // namespace QuillmereV4::manifest
