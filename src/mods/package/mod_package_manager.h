// The mod package manager: the one owner of the package catalog and the player's selections.
// Reading a manifest needs no manager, so it is a static member.
#pragma once
#include <filesystem>
#include <string>

#include "mods/package/mod_package.h"

namespace QuillmereV4 {

class ModPackageManager {
  public:
    // Reads and validates one manifest.toml (the file's path, not its folder) against the
    // format version it declares. On failure *error (when given) is "<path>: <message>" and
    // out is either untouched (the file could not be read or parsed) or a fresh record with
    // whatever was stored before the failing rule; callers use out only after true.
    static bool read_manifest(const std::filesystem::path &path, ModPackage &out, std::string *error = nullptr);
};

}  // namespace QuillmereV4
