// Editing the stored selections. The two feature edits that can break a [[constraint]] work
// on a candidate copy of the package's selection: enabling a feature first enables what it
// requires, disabling one or changing an option switches off the features whose requirements
// no longer hold, and the candidate replaces the stored selection only when every constraint
// of the package holds on it.
#include <string_view>
#include <system_error>

#include "config/toml_input.h"
#include "mods/package/mod_package_manager.h"
#include "mods/selection/selection_rules.h"

namespace fs = std::filesystem;

namespace QuillmereV4 {
namespace {

// Returns false so that a refusal can be written as a single return statement. The error text is
// written only on failure, and a null pointer drops it.
bool fail(std::string *error, std::string message) {
    if (error != nullptr) *error = std::move(message);
    return false;
}

// Both tests matter: the package-wide switch and values apply only where the single feature is the
// legacy one.
bool is_legacy_package(const ModPackage &package) {
    return package.features.size() == 1 && package.features[0].legacy;
}

std::string display_name(const ModFeature &feature) { return feature.name.empty() ? feature.id : feature.name; }

}  // namespace

// Repeats because switching one feature off can break a constraint already passed. With
// constraints listed as c requires b, then b requires a, and a off: pass 1 finds b still on for c,
// then switches b off; pass 2 switches c off; pass 3 changes nothing. It must end, since each
// change turns an enabled feature off and none is turned on.
void cascade_unsatisfied_feature_requirements(const ModPackage &package, ModSelection &selection) {
    bool changed = true;
    while (changed) {
        changed = false;
        for (const ModConstraint &c : package.constraints) {
            if (c.kind != ModConstraintKind::requires_feature) continue;
            const ModFeature *owner = find_feature(package, c.feature);
            if (owner == nullptr || owner->legacy || !feature_enabled_in(*owner, selection)) continue;
            if (!runtime_constraint_satisfied(package, selection, c)) {
                // An explicit false is stored rather than clearing the choice, because an unset
                // one falls back to default_enabled and could read as on again.
                selection.features[owner->id].enabled = false;
                changed = true;
            }
        }
    }
}

bool package_constraints_satisfied(const ModPackage &package, const ModSelection &selection,
                                   std::string &failing_feature, std::string &message) {
    for (const ModConstraint &c : package.constraints) {
        if (!runtime_constraint_satisfied(package, selection, c, &message)) {
            failing_feature = c.feature;
            return false;
        }
    }
    return true;
}

// A constraint whose feature is off or not declared counts as met, so a disabled feature never
// blocks an edit. The message is written only on failure and leaves out the package and owning
// feature; commit_if_constraints_hold puts those in front.
bool runtime_constraint_satisfied(const ModPackage &package, const ModSelection &selection,
                                  const ModConstraint &constraint, std::string *message) {
    const ModFeature *owner = find_feature(package, constraint.feature);
    if (owner == nullptr || !feature_enabled_in(*owner, selection)) return true;
    switch (constraint.kind) {
    case ModConstraintKind::requires_feature: {
        const ModFeature *required = find_feature(package, constraint.requires_feature);
        const std::string shown = required != nullptr ? display_name(*required) : constraint.requires_feature;
        if (required == nullptr || !feature_enabled_in(*required, selection)) {
            return fail(message, "requires " + shown + " to be enabled");
        }
        // Without a named option, the required feature being on is enough.
        if (constraint.requires_option.empty()) return true;
        // Compared as text, so "1" and "01" count as different values.
        if (prospective_option_value(package, selection, constraint.requires_feature, constraint.requires_option) ==
            constraint.requires_value) {
            return true;
        }
        const ModOption *option = find_option(package, constraint.requires_feature, constraint.requires_option);
        const std::string option_text =
            option != nullptr && !option->label.empty() ? option->label : constraint.requires_option;
        return fail(message, "requires " + shown + " " + option_text + " = " + constraint.requires_value);
    }
    case ModConstraintKind::ordered_integer: {
        // Gives the integer check its option values by id, read from the constraint's own feature
        // within the selection under test. That way an edit is judged on the candidate's values
        // and not on the stored ones.
        const auto values = [&](const std::string &option_id) {
            return prospective_option_value(package, selection, constraint.feature, option_id);
        };
        return constraint_satisfied(package, constraint, values, message);
    }
    }
    // Reached only by a kind that the switch does not handle; it is refused rather than taken as
    // met.
    return fail(message, "unsupported constraint kind");
}

std::string prospective_option_value(const ModPackage &package, const ModSelection &selection,
                                     const std::string &feature_id, const std::string &option_id,
                                     const std::string *prospective_feature, const std::string *prospective_option,
                                     const std::string *prospective_value) {
    if (prospective_feature != nullptr && prospective_option != nullptr && prospective_value != nullptr &&
        *prospective_feature == feature_id && *prospective_option == option_id) {
        return *prospective_value;
    }
    return effective_option_value(package, selection, feature_id, option_id);
}

// Writes only the version. The feature choices and values stay as stored and are read against the
// new version from then on.
bool ModPackageManager::select_version(const std::string &package_id, const std::string &version, std::string *error) {
    const auto entry = catalog.find(package_id);
    if (entry == catalog.end() || entry->second.count(version) == 0) return fail(error, "package version is not installed");
    selections[package_id].version = version;
    return true;
}

bool ModPackageManager::set_enabled(const std::string &package_id, bool enabled, std::string *error) {
    // Asked separately from the next test to tell an absent package from one whose stored version
    // is absent.
    if (catalog.count(package_id) == 0) return fail(error, "package is not installed");
    const ModPackage *package = selected_package(package_id);
    if (package == nullptr) return fail(error, "package/version is not installed");
    // The package-level flag is read only for a legacy feature, so setting it on a feature-style
    // package would have no effect on its features.
    if (!is_legacy_package(*package)) return fail(error, "feature-style packages must be enabled per feature");
    selections[package_id].enabled = enabled;
    return true;
}

bool ModPackageManager::set_option(const std::string &package_id, const std::string &option_id,
                                   const std::string &value, std::string *error) {
    const ModPackage *package = selected_package(package_id);
    if (package == nullptr) return fail(error, "package/version is not installed");
    if (!is_legacy_package(*package)) return fail(error, "feature-style package options must name a feature");
    // The options of a legacy package are looked up under the feature id "legacy", but their
    // values are stored at package level, where effective_option_value reads them for a legacy
    // feature.
    const ModOption *option = find_option(*package, "legacy", option_id);
    if (option == nullptr) return fail(error, "unknown package option");
    if (!valid_option_value(*option, value)) return fail(error, "invalid option value");
    selections[package_id].values[option_id] = value;
    return true;
}

namespace {

// Commits the candidate when every constraint of the package holds on it; otherwise the
// refusal names the failing constraint's feature (or the edited one when it has none).
bool commit_if_constraints_hold(const ModPackage &package, const std::string &package_id, const std::string &feature_id,
                                ModSelection &stored, ModSelection &candidate, std::string *error) {
    std::string failing;
    std::string message;
    // On refusal the stored selection is left alone, so the features switched by the walk or the
    // cascade are dropped with the candidate.
    if (!package_constraints_satisfied(package, candidate, failing, message)) {
        return fail(error, package_id + "/" + (failing.empty() ? feature_id : failing) + ": " + message);
    }
    stored = std::move(candidate);
    return true;
}

}  // namespace

// Enabling and disabling treat conflicts differently. Suppose x requires y with mode = hq, and an
// enabled z requires y with mode = lq. Enabling x sets mode to hq, which breaks z, and the edit is
// refused in the name of z. Disabling y instead switches off both features that depend on it.
bool ModPackageManager::set_feature_enabled(const std::string &package_id, const std::string &feature_id, bool enabled,
                                            std::string *error) {
    const ModPackage *package = selected_package(package_id);
    const ModFeature *feature = package != nullptr ? find_feature(*package, feature_id) : nullptr;
    if (feature == nullptr || feature->legacy) return fail(error, "unknown package feature");
    ModSelection &stored = selections[package_id];
    ModSelection candidate = stored;
    if (enabled) {
        FeatureRequirementWalk walk;
        // Runs before the feature's own switch is set, because the walk handles what the feature
        // requires and leaves the feature itself to the line after this block.
        if (!apply_feature_requirements(*package, candidate, feature_id, walk, error)) return false;
    }
    candidate.features[feature_id].enabled = enabled;
    // Must follow the assignment above: the cascade reads the candidate and would otherwise still
    // see the feature as on.
    if (!enabled) cascade_unsatisfied_feature_requirements(*package, candidate);
    return commit_if_constraints_hold(*package, package_id, feature_id, stored, candidate, error);
}

bool ModPackageManager::set_feature_option(const std::string &package_id, const std::string &feature_id,
                                           const std::string &option_id, const std::string &value, std::string *error) {
    const ModPackage *package = selected_package(package_id);
    const ModFeature *feature = package != nullptr ? find_feature(*package, feature_id) : nullptr;
    const ModOption *option = feature != nullptr ? find_option(*package, feature_id, option_id) : nullptr;
    // A non-null option implies a non-null feature, so reading feature->legacy after the first
    // test cannot dereference null.
    if (option == nullptr || feature->legacy) return fail(error, "unknown feature option");
    if (!valid_option_value(*option, value)) return fail(error, "invalid feature option value");
    ModSelection &stored = selections[package_id];
    ModSelection candidate = stored;
    candidate.features[feature_id].values[option_id] = value;
    // A new value can break what another feature requires of this option; that feature is switched
    // off. A broken ordered_integer constraint is not repaired this way and makes the commit
    // refuse the edit.
    cascade_unsatisfied_feature_requirements(*package, candidate);
    return commit_if_constraints_hold(*package, package_id, feature_id, stored, candidate, error);
}

// Writes directly, without a candidate copy, since the constraint kinds handled here look at
// features and option values, not at resource paths.
bool ModPackageManager::set_feature_resource_path(const std::string &package_id, const std::string &feature_id,
                                                  const std::string &resource_id, const fs::path &path,
                                                  std::string *error) {
    const ModPackage *package = selected_package(package_id);
    const ModFeature *feature = package != nullptr ? find_feature(*package, feature_id) : nullptr;
    const ModResource *resource = feature != nullptr ? find_resource(*package, feature_id, resource_id) : nullptr;
    if (resource == nullptr || feature->legacy) return fail(error, "unknown feature resource");
    if (path.empty()) return fail(error, "resource path is empty");
    // Stored as a TOML string in state.toml, which only UTF-8 can be.
    if (!cfg::is_valid_utf8(path.native())) return fail(error, "selected resource path is not valid UTF-8");
    // Any format other than these two is expected to be a regular file.
    const bool folder = resource->format == "folder" || resource->format == "directory";
    std::error_code ec;
    // The error_code overload does not throw. A missing or unreadable path yields a status that is
    // neither a directory nor a regular file, so the two tests below refuse it and ec need not be
    // read.
    const fs::file_status status = fs::status(path, ec);
    if (folder && !fs::is_directory(status)) return fail(error, "selected resource path is not a directory");
    if (!folder && !fs::is_regular_file(status)) return fail(error, "selected resource path is not a file");
    if (resource->shared_source.empty()) {
        selections[package_id].features[feature_id].resources[resource_id] = path.native();
    } else {
        // Kept per shared source and not in this package's selection, so one choice serves every
        // resource that names the source; feature_resource_path looks here first.
        source_bindings[resource->shared_source] = path;
    }
    return true;
}

}  // namespace QuillmereV4
