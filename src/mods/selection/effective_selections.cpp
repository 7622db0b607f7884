// The effective selections (the stored ones with every cross-package [[requirement]] of an
// enabled feature applied until nothing changes) and the manager's read-only queries on the
// stored selections.
#include <set>
#include <tuple>

#include "mods/package/mod_package_manager.h"
#include "mods/selection/selection_rules.h"

namespace fs = std::filesystem;

namespace QuillmereV4 {
namespace {

// Where effective_selections reports what it could not satisfy.
struct RequirementReport {
    std::vector<ModResolution::Diagnostic> *diagnostics;
    std::vector<std::string> *messages;

    // Sends one failure to whichever lists are given, with the same text, such as "a/x requires
    // b/y, but ...". The diagnostic's second field is built from the required side alone, so two
    // owners that miss the same b/y share "requirement:b/y" there.
    void operator()(const std::string &package_id, const ModFeatureRequirement &r, const std::string &reason) const {
        const std::string message = package_id + "/" + r.feature + " requires " + r.package + "/" + r.requires_feature +
                                    ", but " + reason;
        if (messages != nullptr) messages->push_back(message);
        if (diagnostics != nullptr) {
            diagnostics->push_back({message, "requirement:" + r.package + "/" + r.requires_feature, package_id, r.feature,
                                    r.package, r.requires_feature});
        }
    }
};

}  // namespace

// Repeats whole passes because a feature enabled late in a pass can activate requirements of a
// package visited earlier. Say only c/z is on, c/z requires b/x and b/x requires a/y: pass 1
// reaches c last and turns on b/x, pass 2 turns on a/y, pass 3 changes nothing and ends the loop.
// The three output lists are optional and only appended to.
std::map<std::string, ModSelection> ModPackageManager::effective_selections(
    std::vector<ModResolution::ImplicitFeature> *implicit_features, std::vector<ModResolution::Diagnostic> *diagnostics,
    std::vector<std::string> *messages) const {
    std::map<std::string, ModSelection> result = selections;
    if (catalog.empty()) return result;
    const RequirementReport report{diagnostics, messages};
    // (owner package, owner feature, required package, required feature): each is decided
    // once per call, so each problem is reported once however many passes run. The passes end
    // because only a tuple's first decision can change the result.
    std::set<std::tuple<std::string, std::string, std::string, std::string>> handled;
    bool changed = true;
    while (changed) {
        changed = false;
        for (const auto &[package_id, versions] : catalog) {
            // Read from result, yet the chosen version cannot shift between passes: the edits
            // below touch only feature entries and copy the version along.
            const ModPackage *package = find_selected(catalog, package_id, selection_or_default(result, package_id));
            if (package == nullptr) continue;
            for (const ModFeatureRequirement &r : package->requirements) {
                // Looked up again for each requirement, since an earlier one may have changed this
                // same package, and a reference to the shared default would not show an entry
                // added since.
                const ModSelection &owner = selection_or_default(result, package_id);
                const ModFeature *feature = find_feature(*package, r.feature);
                if (feature == nullptr || !feature_enabled_in(*feature, owner)) continue;
                if (!conditions_match(*package, owner, r.feature, r.conditions)) continue;
                // Marked only once the feature is on and its conditions match, so a requirement
                // that is inactive now can still be decided in a later pass.
                if (!handled.emplace(package_id, r.feature, r.package, r.requires_feature).second) continue;

                const auto required_versions = catalog.find(r.package);
                if (required_versions == catalog.end() || required_versions->second.empty()) {
                    report(package_id, r, "package " + r.package + " is not in this build's mod catalog");
                    continue;
                }
                const ModPackage *required = find_selected(catalog, r.package, selection_or_default(result, r.package));
                // The package has versions at this point, so null means its selection names a
                // version the catalog lacks; no other version is tried instead.
                if (required == nullptr) {
                    report(package_id, r, "the selected version of " + r.package + " is not installed");
                    continue;
                }
                if (!version_satisfies(required->version, r.version)) {
                    report(package_id, r, r.package + " " + required->version + " does not satisfy " + r.version);
                    continue;
                }
                const ModFeature *target = find_feature(*required, r.requires_feature);
                if (target == nullptr || target->legacy) {
                    report(package_id, r, r.package + " " + required->version + " has no feature " + r.requires_feature);
                    continue;
                }
                const ModSelection &current = selection_or_default(result, r.package);
                // Already on by choice, by default or through an earlier requirement: nothing
                // changes, and it is not listed as implicit for this owner.
                if (feature_enabled_in(*target, current)) continue;
                // Work on a copy, because a failed walk can leave some features switched on;
                // dropping the copy keeps result as it was.
                ModSelection candidate = current;
                candidate.features[target->id].enabled = true;  // overrides the player's "off"
                FeatureRequirementWalk walk;
                std::string why;
                // The walk covers requirements inside this package only. Those that the newly
                // enabled features place on other packages are picked up as the passes go on.
                if (!apply_feature_requirements(*required, candidate, target->id, walk, &why)) {
                    report(package_id, r, why);
                    continue;
                }
                result[r.package] = std::move(candidate);
                changed = true;
                // Only the named target is recorded; features the walk turned on along with it are
                // in result but not in this list.
                if (implicit_features != nullptr) {
                    implicit_features->push_back({r.package, target->id, package_id, r.feature});
                }
            }
        }
    }
    return result;
}

// The pointer refers into the catalog and is valid only while that entry exists. Null when the
// package is absent or its stored version is not in the catalog.
const ModPackage *ModPackageManager::selected_package(const std::string &package_id) const {
    return find_selected(catalog, package_id, selection_or_default(selections, package_id));
}

const ModFeature *ModPackageManager::selected_feature(const std::string &package_id, const std::string &feature_id) const {
    const ModPackage *package = selected_package(package_id);
    return package != nullptr ? find_feature(*package, feature_id) : nullptr;
}

// Judged on the stored selections alone: a feature that only another package's requirement turns
// on reads as off here.
bool ModPackageManager::feature_enabled(const std::string &package_id, const std::string &feature_id) const {
    const ModFeature *feature = selected_feature(package_id, feature_id);
    return feature != nullptr && feature_enabled_in(*feature, selection_or_default(selections, package_id));
}

// True only for a feature that is off in the stored selections and was turned on as the direct
// target of another feature's requirement. Each call that gets past the first test recomputes all
// effective selections, so avoid it in tight loops.
bool ModPackageManager::feature_implicitly_enabled(const std::string &package_id, const std::string &feature_id) const {
    if (feature_enabled(package_id, feature_id)) return false;
    std::vector<ModResolution::ImplicitFeature> implicit;
    effective_selections(&implicit);
    for (const ModResolution::ImplicitFeature &f : implicit) {
        if (f.package_id == package_id && f.feature_id == feature_id) return true;
    }
    return false;
}

std::string ModPackageManager::feature_option_value(const std::string &package_id, const std::string &feature_id,
                                                    const std::string &option_id) const {
    const ModPackage *package = selected_package(package_id);
    if (package == nullptr) return {};
    return effective_option_value(*package, selection_or_default(selections, package_id), feature_id, option_id);
}

std::string ModPackageManager::feature_option_value(const ModResolution &plan, const std::string &package_id,
                                                    const std::string &feature_id, const std::string &option_id) const {
    // The stored selections decide the package version, while the option values come from the
    // plan.
    const ModPackage *package = selected_package(package_id);
    if (package == nullptr) return {};
    return effective_option_value(*package, selection_or_default(plan.selections, package_id), feature_id, option_id);
}

fs::path ModPackageManager::feature_resource_path(const std::string &package_id, const std::string &feature_id,
                                                  const std::string &resource_id) const {
    const ModPackage *package = selected_package(package_id);
    if (package == nullptr) return {};
    const ModResource *resource = find_resource(*package, feature_id, resource_id);
    // A resource without a shared source is resolved from this package alone: the stored path
    // first, then the package default.
    if (resource == nullptr || resource->shared_source.empty()) {
        return effective_resource_path(*package, selection_or_default(selections, package_id), feature_id, resource_id);
    }
    // A binding wins over any path held by a package and is returned without checking that it
    // still exists.
    if (const auto bound = source_bindings.find(resource->shared_source); bound != source_bindings.end()) {
        return bound->second;
    }
    // Unbound: the first path that any package sharing the source holds, in package id order.
    for (const auto &[other_id, versions] : catalog) {
        const ModPackage *other = selected_package(other_id);
        const auto stored = selections.find(other_id);
        // Packages without a stored entry are passed over, so their default paths are not
        // considered in this search.
        if (other == nullptr || stored == selections.end()) continue;
        for (const ModResource &shared : other->resources) {
            if (shared.shared_source != resource->shared_source) continue;
            fs::path path = effective_resource_path(*other, stored->second, shared.feature, shared.id);
            if (!path.empty()) return path;
        }
    }
    return {};
}

// Lists stored packages of which the catalog holds no version at all. One whose chosen version is
// gone while others remain is not listed.
std::vector<std::string> ModPackageManager::dormant_selections() const {
    std::vector<std::string> dormant;
    for (const auto &[package_id, selection] : selections) {
        const auto it = catalog.find(package_id);
        if (it == catalog.end() || it->second.empty()) dormant.push_back(package_id);
    }
    return dormant;
}

}  // namespace QuillmereV4
