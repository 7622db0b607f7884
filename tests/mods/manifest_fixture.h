// Manifests for the reader's tests: one valid base text that rows extend, written into a
// temporary folder as <folder>/pkg/manifest.toml.
#pragma once
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "mods/package/mod_package.h"
#include "support.h"

namespace modtest {

// Top-level keys that replace the base's keys of the same name (an empty value drops the key)
// or are added after them. Overriding "target" drops the base [[target]] table.
using ManifestKeys = std::vector<std::pair<std::string, std::string>>;

// format_version = 9, id "demo", version "1.0.0", name "Demo", one [[target]], then tables.
std::string manifest_text(const ManifestKeys &keys = {}, const std::string &tables = "");

// Writes text as manifest.toml in a package folder under dir and returns the file's path.
std::filesystem::path write_manifest(const std::filesystem::path &dir, const std::string &text,
                                     const std::string &package_folder = "pkg");

struct ReadResult {
    bool ok = false;
    std::string error;  // the refusal without its "<path>: " prefix (the prefix is checked)
    QuillmereV4::ModPackage package;
};

// Files written beside the manifest: package-relative name and contents.
using PackageFiles = std::vector<std::pair<std::string, std::string>>;

// Writes text (and files) into a fresh temporary folder and reads it back with read_manifest.
ReadResult read_text(const std::string &text, const PackageFiles &files = {});

}  // namespace modtest
