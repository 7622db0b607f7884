// A mods root written at test time: tiny manifest.toml packages under
// bundled/<id>/<version>/ and a state.toml, read back by a manager exactly as start-up reads
// them (scan, then load_state). Plan tests build their catalogs this way.
#pragma once
#include <filesystem>
#include <string>

#include "manifest_fixture.h"
#include "mods/package/mod_package_manager.h"
#include "support.h"

namespace modtest {

// The game the packages target unless a test gives its own [[target]] tables.
inline constexpr const char *kGameId = "SLXQ-07731";

class ModsRoot {
  public:
    // Writes a package version: format 9, the id and version, the extra top-level keys, the
    // targets (a [[target]] for kGameId when empty), then the tables. Returns its folder.
    std::filesystem::path add(const std::string &id, const std::string &version, const std::string &tables = "",
                              const ManifestKeys &keys = {}, const std::string &targets = "");
    // Writes a file of a package folder (an overlay payload, a patch file).
    void add_file(const std::string &id, const std::string &version, const std::string &name,
                  const std::string &contents);
    // Replaces state.toml.
    void state(const std::string &text);
    // A manager over the root after scan and load_state; a rejected manifest or state fails
    // the calling test.
    QuillmereV4::ModPackageManager manager() const;

    const std::filesystem::path &path() const { return dir_.path(); }

  private:
    qmtest::TempDir dir_;
};

// The folder of checked-in test data (tests/mods/data).
std::filesystem::path data_dir();
// A whole file's bytes as text; empty when it cannot be read.
std::string file_text(const std::filesystem::path &path);

}  // namespace modtest
