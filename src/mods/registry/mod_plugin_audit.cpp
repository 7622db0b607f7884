#include "mods/registry/mod_plugin_audit.h"

#include <set>
#include <system_error>

#include "mods/package/mod_package_manager.h"
#include "mods/registry/mod_plugin_registry.h"

namespace QuillmereV4 {

ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path> &roots) {
    namespace fs = std::filesystem;
    ModPluginAudit audit;
    std::set<std::string> declared;
    for (const fs::path &root : roots) {
        std::error_code ec;
        if (!fs::is_directory(root, ec)) {
            audit.errors.push_back(root.string() + ": not a directory");
            continue;
        }
        fs::recursive_directory_iterator it(root, ec);
        for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            if (it->path().filename().string() != "manifest.toml" || !it->is_regular_file(type_ec)) continue;
            ModPackage package;
            std::string error;
            if (!ModPackageManager::read_manifest(it->path(), package, &error)) {
                // The reader's message already leads with the file's path.
                audit.errors.push_back(error);
                continue;
            }
            ++audit.manifests;
            for (const ModPlugin &p : package.plugins) declared.insert(p.id);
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
