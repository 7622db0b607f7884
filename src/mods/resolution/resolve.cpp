// ModPackageManager::resolve: which packages take part, the checks every one of them must pass
// (all reported in one call, so a mod author sees every reason at once), their order, the
// per-package pass that builds the plan's contents, then the conflict passes and the
// fingerprint.
#include <algorithm>
#include <optional>
#include <set>

#include "mods/package/mod_package_manager.h"
#include "mods/registry/builtin_resolver_registry.h"
#include "mods/resolution/patch_writes.h"
#include "mods/resolution/plan_conflicts.h"
#include "mods/resolution/plan_contents.h"
#include "mods/resolution/plan_identity.h"
#include "mods/selection/selection_rules.h"

namespace QuillmereV4 {
namespace {

using Selections = std::map<std::string, ModSelection>;

constexpr std::string_view kBuiltinPrefix = "builtin:";

bool targets_game(const ModPackage &package, const std::string &game_id, const std::string &exe_sha256,
                  const std::string &disc_sha256) {
    return std::any_of(package.targets.begin(), package.targets.end(), [&](const ModTarget &t) {
        return (t.game_id == "*" || t.game_id == game_id) && (t.exe_sha256.empty() || t.exe_sha256 == exe_sha256) &&
               (t.disc_sha256.empty() || t.disc_sha256 == disc_sha256);
    });
}

// The registry id of a "builtin:<id>" resolver, or nothing for any other resolver text.
std::optional<std::string_view> builtin_resolver_id(const ModPackage &package) {
    const std::string_view text = package.resolver;
    if (text.substr(0, kBuiltinPrefix.size()) != kBuiltinPrefix) return std::nullopt;
    return text.substr(kBuiltinPrefix.size());
}

// The packages whose selected version has an enabled feature and targets the game.
ModActivePackages active_packages(const ModCatalog &catalog, const Selections &selections, const std::string &game_id,
                                  const std::string &exe_sha256, const std::string &disc_sha256,
                                  std::vector<std::string> &errors) {
    ModActivePackages active;
    for (const auto &[id, versions] : catalog) {
        const ModSelection &selection = selection_or_default(selections, id);
        const ModPackage *package = find_selected(catalog, id, selection);
        if (package == nullptr) {
            if (selections.count(id) != 0) errors.push_back("selected package/version is not installed: " + id);
            continue;
        }
        const bool enabled = std::any_of(package->features.begin(), package->features.end(),
                                         [&](const ModFeature &f) { return feature_enabled_in(f, selection); });
        if (!enabled) continue;
        if (targets_game(*package, game_id, exe_sha256, disc_sha256)) {
            active.emplace(id, package);
        } else {
            errors.push_back("package does not target this game/image: " + id);
        }
    }
    return active;
}

// The stored option values that the package's options reject, for features that are on.
void check_option_values(const ModPackage &package, const ModSelection &selection, std::vector<std::string> &errors) {
    for (const ModOption &option : package.options) {
        const ModFeature *feature = find_feature(package, option.feature);
        if (feature == nullptr || !feature_enabled_in(*feature, selection)) continue;
        const std::map<std::string, std::string> *values = &selection.values;
        if (!feature->legacy) {
            const auto entry = selection.features.find(feature->id);
            if (entry == selection.features.end()) continue;
            values = &entry->second.values;
        }
        const auto value = values->find(option.id);
        if (value != values->end() && !valid_option_value(option, value->second)) {
            errors.push_back(package.id + "/" + feature->id + ": invalid value for " + option.id);
        }
    }
}

// Every finding about one active package, in the order a mod author reads them.
void check_package(const ModPackage &package, const ModActivePackages &active, const Selections &selections,
                   std::vector<std::string> &errors) {
    const std::string &id = package.id;
    for (const ModRequirement &d : package.dependencies) {
        const auto dependency = active.find(d.id);
        if (dependency == active.end()) {
            errors.push_back(id + " requires enabled package " + d.id);
        } else if (!version_satisfies(dependency->second->version, d.version)) {
            errors.push_back(id + " requires " + d.id + " " + d.version);
        }
    }
    for (const std::string &other : package.conflicts) {
        if (active.count(other) != 0) errors.push_back(id + " conflicts with " + other);
    }
    const ModSelection &selection = selection_or_default(selections, id);
    std::string feature;
    std::string message;
    if (!package_constraints_satisfied(package, selection, feature, message)) {
        errors.push_back(id + "/" + feature + ": " + message);
    }
    if (selections.count(id) != 0) check_option_values(package, selection, errors);
    if (const auto resolver = builtin_resolver_id(package); resolver && find_builtin_resolver(*resolver) == nullptr) {
        errors.push_back(id + ": built-in resolver is unavailable: " + std::string(*resolver));
    }
}

enum class Visit { unvisited, visiting, done };

// Depth first from each id in id order: a package follows every active package it depends on.
class DependencyOrder {
  public:
    DependencyOrder(const ModActivePackages &active, ModResolution &plan) : active_(active), plan_(plan) {}

    void visit(const std::string &id) {
        Visit &mark = marks_[id];
        if (mark == Visit::done) return;
        if (mark == Visit::visiting) {
            plan_.errors.push_back("dependency cycle includes " + id);
            return;
        }
        mark = Visit::visiting;
        const ModPackage *package = active_.at(id);
        std::set<std::string> dependencies;  // ascending, byte-wise
        for (const ModRequirement &d : package->dependencies) {
            if (active_.count(d.id) != 0) dependencies.insert(d.id);
        }
        for (const std::string &d : dependencies) visit(d);
        mark = Visit::done;  // map entries stay where they are while the walk adds others
        plan_.packages.push_back(package);
    }

  private:
    const ModActivePackages &active_;
    ModResolution &plan_;
    std::map<std::string, Visit> marks_;
};

// A resolver that fails without a word gets a generic line, unless some error is there already.
void call_builtin_resolver(const ModPackage &package, const ModSelection &selection,
                           const ModBuiltinResolverContext &context, ModResolution &plan) {
    const std::optional<std::string_view> id = builtin_resolver_id(package);
    const ModBuiltinResolver *resolver = id ? find_builtin_resolver(*id) : nullptr;
    if (resolver == nullptr) return;  // already refused by the checks, before any contents
    if (!(*resolver)(package, selection, context, plan.writes, plan.errors) && plan.errors.empty()) {
        plan.errors.push_back(package.id + ": built-in resolver failed");
    }
}

}  // namespace

ModResolution ModPackageManager::resolve(const std::string &game_id, const std::string &exe_sha256,
                                         const std::string &disc_sha256, bool skip_prepared) const {
    ModResolution plan;
    const Selections selections = effective_selections(&plan.implicit_features, &plan.diagnostics, &plan.errors);
    const ModActivePackages active =
        active_packages(catalog, selections, game_id, exe_sha256, disc_sha256, plan.errors);
    for (const auto &[id, package] : active) check_package(*package, active, selections, plan.errors);

    DependencyOrder order(active, plan);
    for (const auto &[id, package] : active) order.visit(id);
    if (!plan.errors.empty()) {
        plan.packages.clear();
        return plan;
    }

    const ModPlanBuild build{active, selections, skip_prepared, plan};
    const ModBuiltinResolverContext context{&active, &selections};
    for (const ModPackage *package : plan.packages) {
        const ModSelection &selection = selection_or_default(selections, package->id);
        if (package->resolver == "declarative") {
            add_derived_discs(build, *package, selection);
            append_patch_writes(*package, selection, plan);
        } else {
            call_builtin_resolver(*package, selection, context, plan);
        }
        add_package_contents(build, *package, selection);
    }
    check_derived_disc_providers(plan);
    drop_plan_conflicts(plan);
    finish_plan(plan, disc_sha256, selections);
    return plan;
}

}  // namespace QuillmereV4
