// The rules by which a selection takes effect on one package version: a feature's enable
// state, effective option values and conditions, resource paths, the requirements a feature
// brings with it, and the constraints an edited selection must keep. Shared by the manager's
// queries and edits and by plan resolution. None of them raises for missing data: a missing
// feature, option or resource gives none, false, the empty text or the empty path.
#pragma once
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "mods/selection/mod_selection.h"

namespace QuillmereV4 {

// The package's entry of a selection map, or the default selection when it has none.
const ModSelection &selection_or_default(const std::map<std::string, ModSelection> &selections,
                                         const std::string &package_id);

// The enable state of a feature within a selection: for the legacy feature the selection's
// `enabled`; otherwise the feature entry's `enabled` when set, else the feature's default.
bool feature_enabled_in(const ModFeature &feature, const ModSelection &selection);

// The stored value (the package-level values for the legacy feature), else the option's
// default, else the empty text. Stored values are returned as stored, unchecked.
std::string effective_option_value(const ModPackage &package, const ModSelection &selection,
                                   const std::string &feature_id, const std::string &option_id);
// Every condition's value equals the effective value of its option; true for none.
bool conditions_match(const ModPackage &package, const ModSelection &selection, const std::string &feature_id,
                      const ModConditions &conditions);
// The selection's entry for a declared, non-legacy feature; null otherwise.
const ModFeatureSelection *find_feature_selection(const ModPackage &package, const ModSelection &selection,
                                                  const std::string &feature_id);
// The player's non-empty path for the resource, else the package default when it exists with
// the resource's kind and stays inside the package's folder once links are resolved (returned
// as joined, not resolved); else empty. Empty for the legacy feature.
std::filesystem::path effective_resource_path(const ModPackage &package, const ModSelection &selection,
                                              const std::string &feature_id, const std::string &resource_id);

// The features of one top-level requirement walk: the chain being processed, which ends a
// cycle, and those already fully processed, which are not processed again (a diamond of
// requirements would otherwise be walked once per path through it).
struct FeatureRequirementWalk {
    std::set<std::string> in_progress;
    std::set<std::string> done;
};

// Turns on within the package what feature F, being enabled, requires through its
// requires_feature constraints (and sets the option values they name), recursively. F itself
// is not enabled here. False with "<F>: has an invalid feature requirement" when a constraint
// names no feature or the legacy one; changes made before that stay in the selection, so
// callers pass a candidate copy.
bool apply_feature_requirements(const ModPackage &package, ModSelection &selection, const std::string &feature_id,
                                FeatureRequirementWalk &walk, std::string *error = nullptr);

// Switches off, pass after pass, every enabled feature whose requires_feature constraint no
// longer holds. Never switches a feature on.
void cascade_unsatisfied_feature_requirements(const ModPackage &package, ModSelection &selection);
// False at the first constraint (manifest order) that the selection breaks, with that
// constraint's feature and message; the outputs are untouched when all hold.
bool package_constraints_satisfied(const ModPackage &package, const ModSelection &selection,
                                   std::string &failing_feature, std::string &message);
// One constraint against a selection; it binds only while its own feature is enabled.
bool runtime_constraint_satisfied(const ModPackage &package, const ModSelection &selection,
                                  const ModConstraint &constraint, std::string *message = nullptr);
// effective_option_value, or the prospective value when all three prospective texts are given
// and name this feature and option.
std::string prospective_option_value(const ModPackage &package, const ModSelection &selection,
                                     const std::string &feature_id, const std::string &option_id,
                                     const std::string *prospective_feature = nullptr,
                                     const std::string *prospective_option = nullptr,
                                     const std::string *prospective_value = nullptr);

}  // namespace QuillmereV4
