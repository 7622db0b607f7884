// How a stored selection reads on a package version: which version it selects, whether a
// feature is on, the effective option values and conditions, resource paths with their
// package defaults, and the features an enabled feature requires within its package.
#include "mods/selection/selection_rules.h"

#include <system_error>

namespace fs = std::filesystem;

namespace QuillmereV4 {

// A named version that is missing gives null, with no fallback to the newest. The result points
// into the catalog and must not outlive it.
const ModPackage *find_selected(const ModCatalog &catalog, std::string_view package_id, const ModSelection &selection) {
    const auto entry = catalog.find(std::string(package_id));
    if (entry == catalog.end() || entry->second.empty()) return nullptr;
    const auto &versions = entry->second;
    if (!selection.version.empty()) {
        const auto it = versions.find(selection.version);
        return it != versions.end() ? &it->second : nullptr;
    }
    const ModPackage *newest = nullptr;
    for (const auto &[version, package] : versions) {
        // The strict comparison keeps the first of equals. With 1.10.0 listed before 1.9.0, the
        // first becomes newest and 1.9.0 then compares lower, so 1.10.0 stays.
        if (newest == nullptr || compare_semver(version, newest->version) > 0) newest = &package;
    }
    return newest;
}

// Returns a reference to the map's entry or to one static default, so do not pass a temporary map.
// A reference to the default does not follow an entry that is added later.
const ModSelection &selection_or_default(const std::map<std::string, ModSelection> &selections,
                                         const std::string &package_id) {
    static const ModSelection kDefault{};
    const auto it = selections.find(package_id);
    return it != selections.end() ? it->second : kDefault;
}

bool feature_enabled_in(const ModFeature &feature, const ModSelection &selection) {
    if (feature.legacy) return selection.enabled;
    const auto it = selection.features.find(feature.id);
    // An entry may exist with `enabled` unset, for instance when only an option value was stored,
    // so finding the entry is not enough.
    if (it != selection.features.end() && it->second.enabled.has_value()) return *it->second.enabled;
    return feature.default_enabled;
}

const ModFeatureSelection *find_feature_selection(const ModPackage &package, const ModSelection &selection,
                                                  const std::string &feature_id) {
    const ModFeature *feature = find_feature(package, feature_id);
    if (feature == nullptr || feature->legacy) return nullptr;
    const auto it = selection.features.find(feature_id);
    return it != selection.features.end() ? &it->second : nullptr;
}

std::string effective_option_value(const ModPackage &package, const ModSelection &selection,
                                   const std::string &feature_id, const std::string &option_id) {
    const ModFeature *feature = find_feature(package, feature_id);
    // The two kinds store values in different places. In both, a stored value is returned before
    // the option is looked up, so it applies even if this version does not declare the option.
    if (feature != nullptr && feature->legacy) {
        if (const auto it = selection.values.find(option_id); it != selection.values.end()) return it->second;
    } else if (const ModFeatureSelection *chosen = find_feature_selection(package, selection, feature_id)) {
        if (const auto it = chosen->values.find(option_id); it != chosen->values.end()) return it->second;
    }
    const ModOption *option = find_option(package, feature_id, option_id);
    return option != nullptr ? option->default_value : std::string();
}

bool conditions_match(const ModPackage &package, const ModSelection &selection, const std::string &feature_id,
                      const ModConditions &conditions) {
    for (const auto &[option_id, required] : conditions) {
        if (effective_option_value(package, selection, feature_id, option_id) != required) return false;
    }
    return true;
}

fs::path effective_resource_path(const ModPackage &package, const ModSelection &selection, const std::string &feature_id,
                                 const std::string &resource_id) {
    const ModFeature *feature = find_feature(package, feature_id);
    if (feature == nullptr || feature->legacy) return {};
    if (const ModFeatureSelection *chosen = find_feature_selection(package, selection, feature_id)) {
        const auto it = chosen->resources.find(resource_id);
        // The player's path is returned without looking at the disk; only the package default
        // below is tested.
        if (it != chosen->resources.end() && !it->second.empty()) return fs::path(it->second);
    }
    const ModResource *resource = find_resource(package, feature_id, resource_id);
    if (resource == nullptr || resource->default_path.empty() || package.directory.empty()) return {};
    const fs::path candidate = package.directory / resource->default_path;
    const bool folder = resource->format == "folder" || resource->format == "directory";
    std::error_code ec;
    const fs::file_status status = fs::status(candidate, ec);
    if (folder ? !fs::is_directory(status) : !fs::is_regular_file(status)) return {};
    // The default must stay inside the package once links are followed.
    const fs::path real_candidate = fs::canonical(candidate, ec);
    if (ec) return {};
    const fs::path real_directory = fs::canonical(package.directory, ec);
    if (ec) return {};
    const fs::path inside = real_candidate.lexically_relative(real_directory);
    // With the folder at /mods/p, a file resolving to /mods/p/data/f gives data/f and passes,
    // while /mods/q/f gives ../q/f and is refused. Comparing the whole first element lets a name
    // such as "..data" through.
    if (inside.empty() || inside.is_absolute() || *inside.begin() == "..") return {};
    return candidate;
}

bool apply_feature_requirements(const ModPackage &package, ModSelection &selection, const std::string &feature_id,
                                FeatureRequirementWalk &walk, std::string *error) {
    // Meeting a feature already on the chain counts as success. If A requires B and B requires A,
    // the walk from A turns on B, B's constraint turns on A, and the second visit to A returns
    // here instead of recursing forever.
    if (walk.done.count(feature_id) != 0 || !walk.in_progress.insert(feature_id).second) return true;
    for (const ModConstraint &c : package.constraints) {
        if (c.kind != ModConstraintKind::requires_feature || c.feature != feature_id) continue;
        const ModFeature *required = find_feature(package, c.requires_feature);
        if (required == nullptr || required->legacy) {
            if (error != nullptr) *error = feature_id + ": has an invalid feature requirement";
            walk.in_progress.erase(feature_id);
            return false;
        }
        // Map references survive later insertions, so entry stays valid whatever is added to the
        // features map.
        ModFeatureSelection &entry = selection.features[required->id];
        entry.enabled = true;
        // Replaces any value the player stored. When two constraints name different values for one
        // option, the later write stands, and an edit is then refused by the constraint check at
        // commit.
        if (!c.requires_option.empty()) entry.values[c.requires_option] = c.requires_value;
        if (!apply_feature_requirements(package, selection, required->id, walk, error)) {
            walk.in_progress.erase(feature_id);
            return false;
        }
    }
    walk.in_progress.erase(feature_id);
    // Reached only when every requirement below the feature succeeded, so a failed branch is never
    // marked as done.
    walk.done.insert(feature_id);
    return true;
}

}  // namespace QuillmereV4
