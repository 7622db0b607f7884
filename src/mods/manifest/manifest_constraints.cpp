// [[constraint]] and [[requirement]] of a manifest: rules among a package's own features and
// options, and features of other packages that an enabled feature needs.
#include <set>
#include <utility>

#include "mods/manifest/manifest_keys.h"
#include "mods/manifest/manifest_sections.h"

namespace QuillmereV4::manifest {
namespace {

// Fills c for a rule that needs another feature of this package, or one exact value of one of that
// feature's options. It looks both up in out, so the features and options must already be stored
// there.
void read_requires_feature(const toml::value &entry, const ModPackage &out, ModConstraint &c) {
    if (out.format_version <= 3) refuse("requires_feature constraints require format_version 4");
    c.kind = ModConstraintKind::requires_feature;
    c.requires_feature = required_key<std::string>(entry, "requires_feature");
    if (find_feature(out, c.requires_feature) == nullptr) refuse("requires_feature references unknown feature");
    // The fallback reader turns a missing key and a non-string value alike into an empty text. A
    // string requires_option beside requires_value = 3 is therefore refused as half a pair, not as
    // a type error.
    c.requires_option = fallback_key<std::string>(entry, "requires_option", "");
    c.requires_value = fallback_key<std::string>(entry, "requires_value", "");
    if (c.requires_option.empty() != c.requires_value.empty()) {
        refuse("requires_feature option constraint requires both requires_option and requires_value");
    }
    // Both texts are equally empty or filled by now, so testing one of them settles that the rule
    // concerns the feature alone.
    if (c.requires_option.empty()) return;
    // The option is looked up under the required feature, not under c.feature, which is the side
    // that states the rule.
    const ModOption *option = find_option(out, c.requires_feature, c.requires_option);
    if (option == nullptr) refuse("requires_feature references unknown option");
    if (!valid_option_value(*option, c.requires_value)) refuse("requires_feature references invalid option value");
}

void read_ordered_integer(const toml::value &entry, const ModPackage &out, ModConstraint &c) {
    // Both keys are read before either is checked.
    const std::string direction = required_key<std::string>(entry, "direction");
    c.options = required_key<std::vector<std::string>>(entry, "options");
    if (direction == "nondecreasing") {
        c.direction = ModConstraintDirection::nondecreasing;
    } else if (direction == "nonincreasing") {
        c.direction = ModConstraintDirection::nonincreasing;
    } else {
        refuse("ordered_integer direction must be nondecreasing or nonincreasing");
    }
    // A single option has no neighbour to be ordered against.
    if (c.options.size() < 2) refuse("ordered_integer requires at least two options");
    std::set<std::string> seen;
    for (const std::string &id : c.options) {
        const ModOption *option = find_option(out, c.feature, id);
        if (option == nullptr || option->type != ModOptionType::Integer) {
            refuse("ordered_integer must reference same-feature integer options");
        }
        if (!seen.insert(id).second) refuse("ordered_integer contains a duplicate option");
    }
    // Feeds the checker each option's default as if it were the chosen value. The loop above has
    // found all ids in c.options, which is why the pointer is dereferenced without a null test;
    // moving this ahead of the loop would break that.
    const auto defaults = [&](const std::string &id) { return find_option(out, c.feature, id)->default_value; };
    std::string why;
    // A package whose own defaults break its rule is refused here, at reading time, with the
    // checker's reason appended.
    if (!constraint_satisfied(out, c, defaults, &why)) refuse("constraint defaults are invalid: " + why);
}

}  // namespace

// Appends the package's constraints to out. A manifest without the key passes at any format
// version, while a present key needs version 3 even if its array is empty. Version 3 admits
// ordered_integer, but requires_feature has a stricter check of its own.
void read_constraints(const toml::value &root, ModPackage &out) {
    if (!root.contains("constraint")) return;
    if (out.format_version <= 2) refuse("constraints require format_version 3");
    for (const toml::value &entry : toml::find(root, "constraint").as_array()) {
        ModConstraint c;
        c.feature = required_key<std::string>(entry, "feature");
        const std::string kind = required_key<std::string>(entry, "kind");
        if (find_feature(out, c.feature) == nullptr) refuse("constraint references unknown feature");
        if (kind == "requires_feature") {
            read_requires_feature(entry, out, c);
        } else if (kind == "ordered_integer") {
            read_ordered_integer(entry, out, c);
        } else {
            refuse("unknown constraint kind");
        }
        // Reached after all checks of the entry, so a refused constraint is not added to the list.
        out.constraints.push_back(std::move(c));
    }
}

// Appends the needs that this package's features have towards other packages. Those packages are
// not consulted here: their ids are checked for form, while r.feature must exist in this package.
void read_requirements(const toml::value &root, ModPackage &out) {
    if (!root.contains("requirement")) return;
    if (!root.contains("feature")) refuse("requirements require explicit [[feature]] ownership");
    if (out.format_version <= 6) refuse("requirements require format_version 7");
    for (const toml::value &entry : toml::find(root, "requirement").as_array()) {
        // Runs before the keys are read, so a misspelled key is named as unknown instead of being
        // reported as a missing one.
        refuse_unknown_keys(entry,
                            {"feature", "package", "version", "requires_feature", "when", "when_option", "when_value"},
                            "requirement has unknown field: ");
        ModFeatureRequirement r;
        r.feature = required_key<std::string>(entry, "feature");
        if (find_feature(out, r.feature) == nullptr) refuse("requirement references unknown feature");
        r.package = required_key<std::string>(entry, "package");
        r.requires_feature = required_key<std::string>(entry, "requires_feature");
        // The default covers a missing or non-string version. An explicit empty string is kept as
        // it is and refused further down.
        r.version = fallback_key<std::string>(entry, "version", "*");
        if (!valid_mod_id(r.package) || !valid_mod_id(r.requires_feature)) refuse("requirement references an invalid id");
        if (r.package == out.id) refuse("requirement names its own package; use a requires_feature [[constraint]] instead");
        if (r.version.empty()) refuse("requirement version is empty");
        // The conditions refer to options of r.feature in this package, not to options of the
        // required one.
        read_conditions(entry, out.options, r.feature, r.conditions, "requirement");
        out.requirements.push_back(std::move(r));
    }
}

}  // namespace QuillmereV4::manifest
