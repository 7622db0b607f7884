// Removal of one installed package version. It is refused while the version is in use (the
// version in effect with an enabled feature, or inside the dependency range of an active
// package), when it is not in the catalog, and when it ships with the build. The folder is
// renamed into the staging root first and deleted there, so a run that ends part-way leaves no
// half-deleted version among the installed ones for the next scan to list; a folder that cannot
// be renamed is deleted in place, and one already gone counts as deleted. A delete that fails
// is reported, and what is left of the folder goes back where the catalog lists it: the
// version stays listed with whatever remains, and the call can be made again. The selections
// stay as they are; a selection naming the removed version selects nothing until the player
// picks another.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "mods/catalog/folder_listing.h"
#include "mods/package/mod_package_manager.h"
#include "mods/selection/selection_rules.h"
#include "platform/file_sync.h"

namespace fs = std::filesystem;

namespace QuillmereV4 {
namespace {

bool any_feature_enabled(const ModPackage &package, const ModSelection &selection) {
    return std::any_of(package.features.begin(), package.features.end(),
                       [&](const ModFeature &f) { return feature_enabled_in(f, selection); });
}

constexpr std::string_view kMovedPrefix = "remove-";

// A folder moved aside by an earlier removal: "remove-" and a number.
bool moved_aside_name(const std::string &name) {
    return name.size() > kMovedPrefix.size() && name.compare(0, kMovedPrefix.size(), kMovedPrefix) == 0 &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kMovedPrefix.size()), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Deletes what earlier removals left in the staging root: a run that ended between the move
// and the delete, a folder that could not be moved back, or an older build that dropped a
// failed delete silently. Each was a version already on its way out; what cannot be deleted
// now stays for a later call. An install's staging folder is left alone.
void clear_moved_aside(const fs::path &staging_root) {
    std::vector<fs::path> entries;
    std::error_code ec;
    if (!sorted_listing(staging_root, entries, ec)) return;
    for (const fs::path &entry : entries) {
        if (moved_aside_name(entry.filename().native())) remove_tree(entry, ec);
    }
}

// Moves folder to the first free staging_root/remove-<n>; false with ec set when the rename
// fails for a reason other than a taken name. Leftovers that could not be deleted only push
// the number up: no count of them makes every name taken.
bool move_aside(const fs::path &folder, const fs::path &staging_root, fs::path &moved, std::error_code &ec) {
    fs::create_directories(staging_root, ec);
    if (ec) return false;
    for (std::uint64_t n = 0;; ++n) {
        moved = staging_root / (std::string(kMovedPrefix) + std::to_string(n));
        if (platform_rename_no_replace(folder, moved, ec)) return true;
        if (ec != std::errc::file_exists) return false;
    }
}

}  // namespace

bool ModPackageManager::remove_version(const std::string &package_id, const std::string &version, std::string *error) {
    auto fail = [&](std::string message) {
        if (error != nullptr) *error = std::move(message);
        return false;
    };

    // In use: checked before the version is looked up, so a version a dependent needs is
    // reported as such even when it is not installed.
    std::vector<ModResolution::ImplicitFeature> implicit;
    const std::map<std::string, ModSelection> effective = effective_selections(&implicit);
    const ModSelection &own = selection_or_default(effective, package_id);
    const ModPackage *in_effect = find_selected(catalog, package_id, own);
    if (in_effect != nullptr && in_effect->version == version && any_feature_enabled(*in_effect, own)) {
        for (const ModResolution::ImplicitFeature &record : implicit) {
            if (record.package_id == package_id) {
                return fail("cannot remove a version required by " + record.required_by_package_id + "/" +
                            record.required_by_feature_id);
            }
        }
        return fail("cannot remove an active package version");
    }
    for (const auto &[dependent_id, versions] : catalog) {
        if (dependent_id == package_id) continue;
        const ModSelection &selection = selection_or_default(effective, dependent_id);
        const ModPackage *dependent = find_selected(catalog, dependent_id, selection);
        if (dependent == nullptr || !any_feature_enabled(*dependent, selection)) continue;
        for (const ModRequirement &dependency : dependent->dependencies) {
            if (dependency.id == package_id && version_satisfies(version, dependency.version)) {
                return fail("cannot remove a version required by " + dependent_id);
            }
        }
    }

    const auto entry = catalog.find(package_id);
    if (entry == catalog.end()) return fail("package version is not installed");
    const auto found = entry->second.find(version);
    if (found == entry->second.end()) return fail("package version is not installed");
    if (found->second.origin == ModPackageOrigin::Bundled) {
        return fail("cannot remove a bundled package; it ships with the game");
    }

    const fs::path &folder = found->second.directory;
    clear_moved_aside(staging_root());
    fs::path moved;
    std::error_code ec;
    if (move_aside(folder, staging_root(), moved, ec)) {
        if (!remove_tree(moved, ec)) {
            // Nothing between the move and this rename may throw: the version stays listed, so
            // its bytes belong where the catalog says. Should the rename fail too, the next
            // removal deletes them from the staging root.
            std::error_code back;
            platform_rename_no_replace(moved, folder, back);
            return fail("cannot remove package version: " + ec.message());
        }
    } else if (!remove_tree(folder, ec)) {
        // Moving aside only guards against a half-deleted version, so a folder that cannot be
        // moved (a staging root that is no folder, a mount point, another file system) is
        // deleted where it is; one already gone counts as deleted.
        return fail("cannot remove package version: " + ec.message());
    }

    entry->second.erase(found);
    if (entry->second.empty()) catalog.erase(entry);
    return true;
}

}  // namespace QuillmereV4
