// The plugin audit: which registered plugins the manifests below some folders declare, so a
// build maker sees a plugin that no package can ever activate.
#pragma once
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace QuillmereV4 {

struct ModPluginAudit {
    size_t manifests = 0;                  // manifest.toml files read
    std::set<std::string> declared;        // distinct plugin ids they declare
    std::vector<std::string> errors;       // one text per manifest that could not be read
};

// Reads every manifest.toml below the folders (a missing folder adds nothing).
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path> &folders);

}  // namespace QuillmereV4
