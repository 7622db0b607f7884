// [[feature]] and [[option]] of a manifest. A package without a `feature` key is a legacy
// package: it gets the one implicit feature "legacy", and its options belong to it.
#include <set>
#include <utility>

#include "mods/manifest/manifest_keys.h"
#include "mods/manifest/manifest_sections.h"

namespace QuillmereV4::manifest {
namespace {

// Builds the implicit feature by copying the package's own texts and channel, so those must have
// been read into the package beforehand.
ModFeature legacy_feature(const ModPackage &package) {
    ModFeature f;
    f.id = "legacy";
    f.name = package.name;
    f.author = package.author;
    f.description = package.description;
    f.channel = package.channel;
    f.legacy = true;
    return f;
}

// Fills out.features, which most later sections use to check the features they name. An absent key
// gives the implicit feature; a present one must yield at least one entry.
void read_features(const toml::value &root, ModPackage &out) {
    if (!root.contains("feature")) {
        out.features.push_back(legacy_feature(out));
        return;
    }
    std::set<std::string> ids;
    for (const toml::value &entry : toml::find(root, "feature").as_array()) {
        ModFeature f;
        f.id = required_key<std::string>(entry, "id");
        f.name = required_key<std::string>(entry, "name");
        f.author = optional_key<std::string>(entry, "author", "");
        f.description = optional_key<std::string>(entry, "description", "");
        f.group = optional_key<std::string>(entry, "group", "General");
        f.default_enabled = fallback_key<bool>(entry, "default_enabled", false);
        f.hidden = fallback_key<bool>(entry, "hidden", false);
        // The package's channel is the starting value, and an entry that has its own channel key
        // overwrites it. This needs out.channel to be final before the features are read.
        f.channel = out.channel;
        if (entry.contains("channel")) {
            if (out.format_version < 6) refuse("per-feature channel requires format_version 6");
            if (!mod_channel_from_name(required_key<std::string>(entry, "channel"), f.channel)) {
                refuse("channel must be stable, experimental or developer");
            }
        }
        // The id enters the set only if its form is valid, since the || stops at the first
        // failure. A failed insert means an earlier entry already has the id.
        if (!valid_mod_id(f.id) || !ids.insert(f.id).second) refuse("invalid or duplicate feature id");
        if (f.name.empty()) refuse("feature name is empty");
        out.features.push_back(std::move(f));
    }
    // Catches feature = [], where the key exists, so no implicit feature was made, but the loop
    // had nothing to add.
    if (out.features.empty()) refuse("package has no [[feature]] entries");
}

// Reads the bounds, step and default as numbers and lets one grid check judge them together, so a
// bad bound, step or default gives the same message.
void read_integer_option(const toml::value &entry, ModOption &o) {
    o.min = required_key<std::int64_t>(entry, "min");
    o.max = required_key<std::int64_t>(entry, "max");
    o.step = fallback_key<std::int64_t>(entry, "step", 1);
    const std::int64_t value = required_key<std::int64_t>(entry, "default");
    if (!integer_on_grid(o.min, o.max, o.step, value)) refuse("invalid integer bounds/default");
    // Defaults of all option types are kept as text, so a default of 5 is stored as "5".
    o.default_value = std::to_string(value);
}

// Collects the choices and notes on the way whether one of them has the default as its value;
// matching a label is not enough. With an empty choice array the flag stays false and the option
// is refused.
void read_choice_option(const toml::value &entry, ModOption &o) {
    o.default_value = required_key<std::string>(entry, "default");
    bool declared = false;
    for (const toml::value &choice : toml::find(entry, "choice").as_array()) {
        ModChoice c;
        c.value = required_key<std::string>(choice, "value");
        c.label = required_key<std::string>(choice, "label");
        declared = declared || c.value == o.default_value;
        o.choices.push_back(std::move(c));
    }
    if (!declared) refuse("choice default is not declared");
}

// Fills out.options in two passes: the first reads and checks each entry, the second resolves
// references between options. Features must be in out already.
void read_options(const toml::value &root, ModPackage &out) {
    const toml::array *options = optional_array(root, "option");
    if (options == nullptr) return;
    // The same test that read_features uses, so both agree on whether the package is a legacy one.
    const bool feature_style = root.contains("feature");
    std::set<std::pair<std::string, std::string>> seen;
    for (const toml::value &entry : *options) {
        ModOption o;
        // In a legacy package the entry's own feature key is not consulted.
        o.feature = feature_style ? required_key<std::string>(entry, "feature") : "legacy";
        o.id = required_key<std::string>(entry, "id");
        o.label = required_key<std::string>(entry, "label");
        o.description = optional_key<std::string>(entry, "description", "");
        o.group = optional_key<std::string>(entry, "group", "General");
        o.disabled_by = optional_key<std::string>(entry, "disabled_by", "");
        const std::string type = required_key<std::string>(entry, "type");
        if (find_feature(out, o.feature) == nullptr) refuse("option references unknown feature");
        // Ids are unique per feature, not per package: the pairs (a, speed) and (b, speed) can
        // stand side by side, but a second (a, speed) is refused.
        if (!valid_mod_id(o.id) || !seen.emplace(o.feature, o.id).second) refuse("invalid or duplicate option id");
        if (type == "boolean") {
            o.type = ModOptionType::Boolean;
            o.default_value = fallback_key<std::string>(entry, "default", "false");
            if (o.default_value != "true" && o.default_value != "false") {
                refuse("boolean default must be true or false");
            }
        } else if (type == "integer") {
            o.type = ModOptionType::Integer;
            read_integer_option(entry, o);
        } else if (type == "choice") {
            o.type = ModOptionType::Choice;
            read_choice_option(entry, o);
        } else {
            refuse("unknown option type");
        }
        out.options.push_back(std::move(o));
    }
    // After every option is in: disabled_by may name an option declared further down.
    for (const ModOption &o : out.options) {
        if (o.disabled_by.empty()) continue;
        if (o.disabled_by == o.id) refuse("option disabled_by references itself");
        // The lookup is limited to the option's own feature, so a boolean of the same id in
        // another feature does not count.
        const ModOption *by = find_option(out, o.feature, o.disabled_by);
        if (by == nullptr || by->type != ModOptionType::Boolean) {
            refuse("option disabled_by must name a boolean option in the same feature");
        }
    }
}

}  // namespace

// The features have to come first, because each option is checked against them.
void read_features_and_options(const toml::value &root, ModPackage &out) {
    read_features(root, out);
    read_options(root, out);
}

}  // namespace QuillmereV4::manifest
