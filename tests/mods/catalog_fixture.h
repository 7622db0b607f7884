// Packages for the catalog, state and selection tests: read from manifest text like the real
// ones, then placed in a manager's catalog directly or written under a mods root for a scan.
#pragma once
#include <filesystem>
#include <string>

#include "manifest_fixture.h"
#include "mods/package/mod_package_manager.h"

namespace modtest {

// The manifest text of package id at version: the base manifest of manifest_text with these
// identity keys, then the tables.
std::string package_text(const std::string &id, const std::string &version, const std::string &tables = "");

// Reads package_text(id, version, tables); fails the calling test (and returns a fresh record)
// when the text does not read.
QuillmereV4::ModPackage package(const std::string &id, const std::string &version, const std::string &tables = "");

// Stores the package in the manager's catalog under its id and version.
void add(QuillmereV4::ModPackageManager &manager, QuillmereV4::ModPackage package);

// Writes text as <root>/<id>/<version>/manifest.toml and returns the manifest's path.
std::filesystem::path write_version(const std::filesystem::path &root, const std::string &id, const std::string &version,
                                    const std::string &text);

// A feature table, with default_enabled when asked.
std::string feature(const std::string &id, const std::string &name = "", bool default_enabled = false);

}  // namespace modtest
