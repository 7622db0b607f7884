// The older single catalog, <root>/packages/<id>/<version>, moved into the installed root at
// every scan until nothing is left of it. A version already present in the bundled or the
// installed root wins and the legacy copy is dropped. When a version can be neither renamed
// nor copied, the legacy folder stays for the next scan and one text reports it.
#include <string>

#include "mods/catalog/folder_listing.h"
#include "mods/package/mod_package_manager.h"

namespace fs = std::filesystem;

namespace QuillmereV4 {
namespace {

bool present(const fs::path &path) {
    std::error_code ec;
    return path_kind(path, ec) != fs::file_type::not_found && !ec;  // unreadable counts as absent
}

void remove_quietly(const fs::path &path) {
    std::error_code ignored;
    remove_tree(path, ignored);
}

// Copies legacy to target through a temporary sibling renamed into place, so a copy that
// fails part-way never stands at target (where the next scan would take it as complete and
// drop the legacy copy on its account).
bool copy_into_place(const fs::path &legacy, const fs::path &target) {
    const fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".migrating");
    remove_quietly(temporary);  // left over from an interrupted run
    std::error_code ec;
    if (copy_tree(legacy, temporary, ec)) fs::rename(temporary, target, ec);
    if (ec) remove_quietly(temporary);
    return !ec;
}

}  // namespace

void ModPackageManager::migrate_legacy_root() {
    const fs::path legacy_root = root / "packages";
    if (!present(legacy_root)) return;
    const fs::path installed = installed_root();
    const fs::path bundled = bundled_root();
    int failures = 0;
    std::error_code listing_error;
    std::vector<fs::path> ids;
    std::vector<fs::path> versions;
    // An entry whose kind cannot be read is a failure, as the scan reports one: counted as
    // skipped, it would be deleted with the legacy folder unlooked at.
    const auto is_folder = [&](const fs::path &path) {
        std::error_code kind_error;
        const fs::file_type kind = path_kind(path, kind_error);
        if (kind_error) ++failures;
        return kind == fs::file_type::directory;
    };
    if (sorted_listing(legacy_root, ids, listing_error)) {
        for (const fs::path &id_folder : ids) {
            if (!is_folder(id_folder)) continue;
            if (!sorted_listing(id_folder, versions, listing_error)) break;
            const fs::path id = id_folder.filename();
            for (const fs::path &version_folder : versions) {
                if (!is_folder(version_folder)) continue;
                const fs::path version = version_folder.filename();
                const fs::path target = installed / id / version;
                if (present(bundled / id / version) || present(target)) {
                    remove_quietly(version_folder);
                    continue;
                }
                std::error_code ec;
                fs::create_directories(target.parent_path(), ec);
                if (ec) {
                    ++failures;
                    continue;
                }
                fs::rename(version_folder, target, ec);
                if (!ec) continue;
                if (!copy_into_place(version_folder, target)) {
                    ++failures;
                    continue;
                }
                remove_quietly(version_folder);
            }
        }
    }
    if (failures == 0 && !listing_error) {
        remove_quietly(legacy_root);
        return;
    }
    ignored_manifests.push_back(legacy_root.string() + ": could not migrate " + std::to_string(failures) +
                                " package version(s) to " + installed.string() + "; the old catalog was left in place");
}

}  // namespace QuillmereV4
