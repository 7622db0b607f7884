// The plugin audit: which registered plugins the manifests below some folders declare, so a
// build's maker sees a plugin that no shipped package can ever activate, and every manifest
// that does not read.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace QuillmereV4 {

struct ModPluginAudit {
    std::vector<std::string> undeclared;  // registered ids no readable manifest declares, in id order
    std::vector<std::string> declared;    // distinct plugin ids of the readable manifests, in id order
    std::vector<std::string> errors;      // "<path>: <message>", one per problem, in the order met
    std::size_t manifests = 0;            // manifests read successfully
};

// Walks each root (directory links not followed) and reads every regular file named exactly
// "manifest.toml"; a root that is not a directory, an unreadable manifest and a walk that
// stops each add one error, and the audit goes on.
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path> &roots);

}  // namespace QuillmereV4
