// The package catalog: the manager's roots, and the scan that rebuilds the catalog from
// <root>/bundled and <root>/installed, two folder levels (<id>/<version>) below each. A
// version whose manifest is unreadable, invalid or stored under the wrong names costs only
// that version and leaves one text in ignored_manifests; the walk goes on.
#include <utility>

#include "mods/catalog/developer_features.h"
#include "mods/catalog/folder_listing.h"
#include "mods/package/mod_package_manager.h"

namespace fs = std::filesystem;

namespace QuillmereV4 {

ModPackageManager::ModPackageManager(fs::path root_folder) : root(std::move(root_folder)) {}

// Drops what was read or chosen under the previous root, so the catalog stays empty until the next
// scan. After the first line the new root is read from the member, since the parameter has been
// moved from.
void ModPackageManager::set_root(fs::path new_root, fs::path shipped) {
    root = std::move(new_root);
    // A shipped folder equal to the new root is stored as an empty path, so a non-empty one means
    // a second place.
    shipped_ = shipped == root ? fs::path() : std::move(shipped);
    catalog.clear();
    selections.clear();
    source_bindings.clear();
    unreadable_state_left_ = false;
    kept_newer_format_ = 0;
    stored_known_ = false;
}

fs::path ModPackageManager::installed_root() const { return root / "installed"; }

fs::path ModPackageManager::bundled_root() const { return shipped_root() / "bundled"; }

// Lies beside the installed root, outside both scanned folders, so a version parked here is not
// listed by a scan.
fs::path ModPackageManager::staging_root() const { return root / ".staging"; }

// The text list is cleared before the migration because the migration may add its own text, and
// the migration runs before the walks so that versions it moves are found in this same scan. The
// bundled root comes first so that an installed copy of the same id and version replaces the
// bundled one. A failure in the bundled root leaves the installed root unread.
bool ModPackageManager::scan(std::string *error) {
    catalog.clear();
    ignored_manifests.clear();
    migrate_legacy_root();
    if (!scan_root(bundled_root(), ModPackageOrigin::Bundled, error)) return false;
    return scan_root(installed_root(), ModPackageOrigin::Installed, error);
}

bool ModPackageManager::scan_root(const fs::path &folder, ModPackageOrigin origin, std::string *error) {
    std::error_code ec;
    if (path_kind(folder, ec) == fs::file_type::not_found || ec) return true;  // nothing to scan

    // A folder whose kind cannot be read (a link loop, say) is reported like a broken manifest.
    const auto is_folder = [&](const fs::path &path) {
        std::error_code kind_error;
        const fs::file_type kind = path_kind(path, kind_error);
        if (kind_error) ignored_manifests.push_back(path.string() + ": " + kind_error.message());
        // False for a plain file as well as for an unreadable entry, but only the unreadable one
        // leaves a text.
        return kind == fs::file_type::directory;
    };

    std::error_code listing_error;
    std::vector<fs::path> ids;
    std::vector<fs::path> versions;
    if (sorted_listing(folder, ids, listing_error)) {
        for (const fs::path &id_folder : ids) {
            if (!is_folder(id_folder)) continue;
            // Unlike a bad manifest, an id folder that cannot be listed ends the walk: the error
            // is shared with the outer listing and becomes the failure reported below, while
            // packages already read stay in the catalog.
            if (!sorted_listing(id_folder, versions, listing_error)) break;
            for (const fs::path &version_folder : versions) {
                if (!is_folder(version_folder)) continue;
                const fs::path manifest = version_folder / "manifest.toml";
                std::error_code manifest_error;
                // A version folder without a manifest is passed over with no text; only a manifest
                // whose kind cannot be read is reported.
                if (path_kind(manifest, manifest_error) == fs::file_type::not_found) continue;
                if (manifest_error) {
                    ignored_manifests.push_back(manifest.string() + ": " + manifest_error.message());
                    continue;
                }
                ModPackage package;
                std::string why;
                if (!read_manifest(manifest, package, &why)) {
                    // One a later release reads is named as such; it is never changed here.
                    if (package.format_version > kModManifestFormatNewest && why.ends_with(": unsupported format_version"))
                        why = manifest.string() + ": written for a newer release (format " +
                              std::to_string(package.format_version) + "; this release reads 1-" +
                              std::to_string(kModManifestFormatNewest) + "); it is kept as it is and not used this run";
                    ignored_manifests.push_back(std::move(why));
                    continue;
                }
                // The folder names must equal the manifest's own id and version: a manifest saying
                // 1.1 in a folder named 1.0 is ignored, so each catalog key also names the folder
                // the package was read from.
                if (id_folder.filename().native() != package.id || version_folder.filename().native() != package.version) {
                    ignored_manifests.push_back(manifest.string() + ": package path does not match manifest id/version");
                    continue;
                }
                // Left out without a text when no feature remains, which includes a package that
                // listed none.
                if (!allow_developer_features && !strip_developer_features(package)) continue;
                package.origin = origin;
                auto &versions_of_id = catalog[package.id];
                if (origin == ModPackageOrigin::Installed) {
                    for (const auto &[version, stored] : versions_of_id) {
                        package.overrides_in_build = package.overrides_in_build || stored.origin == ModPackageOrigin::Bundled;
                    }
                }
                // The key is copied out first because the package that holds it is moved in the
                // next call.
                const std::string version = package.version;
                versions_of_id.insert_or_assign(version, std::move(package));
            }
        }
    }
    if (listing_error) {
        if (error != nullptr) *error = "cannot scan packages: " + listing_error.message();
        return false;
    }
    return true;
}

}  // namespace QuillmereV4
