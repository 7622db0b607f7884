#include "mods/registry/mod_plugin_audit.h"

#include <algorithm>
#include <system_error>

#include "mods/package/mod_package_manager.h"

namespace QuillmereV4 {

ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path> &folders) {
    namespace fs = std::filesystem;
    ModPluginAudit audit;
    for (const fs::path &folder : folders) {
        std::vector<fs::path> manifests;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            if (it->path().filename() == "manifest.toml" && it->is_regular_file(ec)) manifests.push_back(it->path());
        }
        std::sort(manifests.begin(), manifests.end());
        for (const fs::path &m : manifests) {
            ++audit.manifests;
            ModPackage package;
            std::string error;
            if (!ModPackageManager::read_manifest(m, package, &error)) {
                audit.errors.push_back(m.string() + ": " + error);
                continue;
            }
            for (const ModPlugin &p : package.plugins) audit.declared.insert(p.id);
        }
    }
    return audit;
}

}  // namespace QuillmereV4
