// ModPackageManager::prepare_resources: every enabled feature of a selected package that
// targets the game and names a media preparer has its preparer run on the feature's inputs;
// the files it reports become the feature's selected resource paths, which resolution then
// verifies like any donor medium. All or nothing: the first failure ends the preparation and
// the stored selections stay as they were.
#include <algorithm>
#include <exception>

#include "config/launch_timing.h"
#include "config/toml_input.h"
#include "mods/package/mod_package_manager.h"
#include "mods/registry/media_preparer_registry.h"
#include "mods/selection/selection_rules.h"

namespace QuillmereV4 {
namespace {

namespace fs = std::filesystem;

bool fail(std::string *error, std::string message) {
    if (error != nullptr) *error = std::move(message);
    return false;
}

bool targets_game_id(const ModPackage &package, const std::string &game_id) {
    return std::any_of(package.targets.begin(), package.targets.end(),
                       [&](const ModTarget &t) { return t.game_id == "*" || t.game_id == game_id; });
}

// The folder holding the mods root.
fs::path base_folder_of(const fs::path &root) {
    const fs::path folder = root.has_filename() ? root : root.parent_path();
    return folder.parent_path();
}

}  // namespace

bool ModPackageManager::prepare_resources(const std::string &game_id, const fs::path &source_disc,
                                          const fs::path &imports_folder, std::string *error, bool alternative) {
    const std::map<std::string, ModSelection> effective = effective_selections();
    std::map<std::string, ModSelection> working = selections;
    for (const auto &[id, versions] : catalog) {
        const ModPackage *package = selected_package(id);
        if (package == nullptr || package->prepare.empty() || !targets_game_id(*package, game_id)) continue;
        const ModSelection &selection = selection_or_default(effective, id);
        for (const ModFeature &feature : package->features) {
            if (!feature_enabled_in(feature, selection)) continue;
            const auto preparer = media_preparers().find(package->prepare);
            if (preparer == media_preparers().end()) {
                return fail(error, package->name + ": media preparer is not installed");
            }
            ModPrepareContext context{*package, feature.id, source_disc, imports_folder, base_folder_of(root), {}};
            for (const ModResource &r : package->resources) {
                if (r.feature != feature.id || !r.input_only) continue;
                fs::path path = feature_resource_path(id, feature.id, r.id);
                if (path.empty() && r.required) return fail(error, package->name + ": select " + r.label);
                context.inputs[r.id] = std::move(path);
            }

            std::map<std::string, fs::path> outputs;
            std::string message;
            {
                HostLaunchTimingScope scope(k_launch_stage_media_provider, id.c_str(), feature.id.c_str());
                const ModMediaPreparerFn &call = alternative ? preparer->second.alternative : preparer->second.normal;
                bool made = false;
                try {
                    made = call && call(context, outputs, message);
                } catch (const std::exception &e) {
                    message = e.what();  // a preparer that throws fails like one that returns false
                }
                if (!made) return fail(error, package->name + ": " + message);
                scope.set_ok();
            }

            for (const auto &[resource_id, path] : outputs) {
                const ModResource *r = find_resource(*package, feature.id, resource_id);
                if (r == nullptr || r->input_only || r->sha256.empty()) {
                    return fail(error, "preparer returned an undeclared or unverified output");
                }
                std::string text;
                try {
                    const std::u8string utf8 = path.u8string();
                    text.assign(utf8.begin(), utf8.end());
                } catch (const std::exception &) {
                    return fail(error, "locale not supported");
                }
                // A POSIX name is bytes, handed on unconverted: one that is not UTF-8 could
                // not stand in state.toml, whose next load would then fail.
                if (!cfg::is_valid_utf8(text)) return fail(error, "locale not supported");
                working[id].features[feature.id].resources[resource_id] = std::move(text);
            }
            for (const ModResource &r : package->resources) {
                if (r.feature == feature.id && r.required && !r.input_only && outputs.count(r.id) == 0) {
                    return fail(error, package->name + ": preparer omitted " + r.label);
                }
            }
        }
    }
    selections = std::move(working);
    return true;
}

}  // namespace QuillmereV4
