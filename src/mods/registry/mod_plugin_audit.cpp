#include "mods/registry/mod_plugin_audit.h"

#include <new>
#include <set>
#include <system_error>

#include "mods/catalog/folder_listing.h"
#include "mods/package/mod_package_manager.h"
#include "mods/registry/mod_plugin_registry.h"

namespace QuillmereV4 {

namespace {

namespace fs = std::filesystem;

// Reads every regular file named exactly "manifest.toml" below folder, depth first in name
// order; directory links are not followed. False with ec at the first folder that cannot be
// listed, which ends the root's walk.
bool walk(const fs::path &folder, ModPluginAudit &audit, std::set<std::string> &declared, std::error_code &ec) {
    std::vector<fs::path> entries;
    if (!sorted_listing(folder, entries, ec)) return false;
    for (const fs::path &entry : entries) {
        std::error_code kind_ec;
        if (fs::symlink_status(entry, kind_ec).type() == fs::file_type::directory) {
            if (!walk(entry, audit, declared, ec)) return false;
            continue;
        }
        if (entry.filename() != "manifest.toml" || !fs::is_regular_file(entry, kind_ec)) continue;
        ModPackage package;
        std::string error;
        if (!ModPackageManager::read_manifest(entry, package, &error)) {
            // The reader's message already leads with the file's path.
            audit.errors.push_back(error);
            continue;
        }
        ++audit.manifests;
        for (const ModPlugin &p : package.plugins) declared.insert(p.id);
    }
    return true;
}

}  // namespace

ModPluginAudit mod_audit_registered_plugins(const std::vector<fs::path> &roots) {
    ModPluginAudit audit;
    std::set<std::string> declared;
    for (const fs::path &root : roots) {
        std::error_code ec;
        if (!fs::is_directory(root, ec)) {
            audit.errors.push_back(root.string() + ": not a directory");
            continue;
        }
        try {
            walk(root, audit, declared, ec);
        } catch (const std::bad_alloc &) {
            ec = std::make_error_code(std::errc::not_enough_memory);  // the walk stops like a folder that cannot be read
        }
        if (ec) audit.errors.push_back(root.string() + ": " + ec.message());
    }
    audit.declared.assign(declared.begin(), declared.end());
    for (const std::string &id : mod_registered_plugin_ids()) {
        if (declared.count(id) == 0) audit.undeclared.push_back(id);
    }
    return audit;
}

}  // namespace QuillmereV4
