// The mod package manager: the one owner of the package catalog of a mods root and of the
// player's selections among those packages. It is a plain value (the mod runtime copies it to
// try a netplay package set), takes no locks and keeps no caches: every query reads the
// catalog, the stored selections and the shared source bindings as they stand.
//
// Layout under the root: bundled/<id>/<version>/manifest.toml (shipped with the build),
// installed/<id>/<version>/manifest.toml (installed by the player), the older packages/ folder
// (moved into installed/ by every scan), state.toml, and .staging/ where archives are unpacked
// before they are published and removed versions are deleted. Where the program's folder cannot
// be written, the root is the player's copy of the mods folder and bundled/ is read from the
// mods folder beside the program (the shipped root).
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/package/mod_package.h"
#include "mods/resolution/mod_resolution.h"
#include "mods/selection/mod_selection.h"

namespace QuillmereV4 {

class ModPackageManager {
  public:
    explicit ModPackageManager(std::filesystem::path root = {});

    // Reads and validates one manifest.toml (the file's path, not its folder) against the
    // format version it declares. On failure *error (when given) is "<path>: <message>" and
    // out is either untouched (the file could not be read or parsed) or a fresh record with
    // whatever was stored before the failing rule; callers use out only after true.
    static bool read_manifest(const std::filesystem::path &path, ModPackage &out, std::string *error = nullptr);

    // --- Catalog ---------------------------------------------------------------------------

    // A new root: catalog, selections and bindings are emptied (scan and load_state again).
    // shipped is the mods folder that comes with the program, when that is not the root.
    void set_root(std::filesystem::path new_root, std::filesystem::path shipped = {});
    // The mods folder that comes with the program: the shipped folder given, else the root.
    const std::filesystem::path &shipped_root() const { return shipped_.empty() ? root : shipped_; }
    std::filesystem::path installed_root() const;
    std::filesystem::path bundled_root() const;
    std::filesystem::path staging_root() const;
    // Rebuilds catalog and ignored_manifests: migrates packages/, then the bundled root, then
    // the installed root (whose versions replace bundled ones of the same id and version).
    // False with "cannot scan packages: <system message>" when a root cannot be listed.
    bool scan(std::string *error = nullptr);
    // Adds the usable versions under one root to the catalog. Used by scan.
    bool scan_root(const std::filesystem::path &folder, ModPackageOrigin origin, std::string *error = nullptr);
    // Moves packages/<id>/<version> into the installed root. Used by scan.
    void migrate_legacy_root();

    // --- Installation and removal ----------------------------------------------------------

    // Installs the package version a ZIP archive holds (manifest.toml at its root) as
    // installed/<id>/<version> and adds it to the catalog; the selections are not touched.
    // The archive is checked whole, unpacked into .staging/install-<CRC-32 of the archive>,
    // validated there and published by one rename. On failure *error holds one message, the
    // catalog is unchanged and nothing new is left on disk but the staging root itself (and,
    // when the rename itself fails, the package's folder under the installed root); a
    // staging folder that already exists (an interrupted installation of the same archive)
    // refuses the installation and stays for the player to remove.
    bool install_archive(const std::filesystem::path &archive_path, std::string *out_id = nullptr,
                         std::string *out_version = nullptr, std::string *error = nullptr);
    // Deletes an installed version that is not in use: not the version in effect with an
    // enabled feature, not within the dependency range of an active package, not bundled.
    // The folder is first moved into .staging, so a version is either listed and whole or
    // gone; a failed deletion there is ignored. Selections and state.toml are not touched.
    bool remove_version(const std::string &package_id, const std::string &version, std::string *error = nullptr);

    // --- state.toml ------------------------------------------------------------------------

    // Replaces selections and source_bindings with root/state.toml (format 1 or 2). A missing
    // file is no stored state. A file of a newer format (a later release wrote it) loads as no
    // stored state and is left exactly as it is: state_kept_note says so, and save_state
    // writes nothing over it until the next load. A file that exists but does not load is
    // moved aside to the first free state.toml.corrupt[.N] ("; kept as <path>" ends the error
    // text), so nothing of the player's is lost; when it cannot be moved ("; left in place"),
    // save_state refuses until a load succeeds. A load that runs out of memory says nothing about the
    // file: it is left in place, with saving refused the same way.
    bool load_state(std::string *error = nullptr);
    // After a load that kept a newer release's file: the line that names it, its format and
    // this build's ("<path> was written by a newer release (format 3; this release reads
    // 1-2); it is kept as it is and not changed this run"); empty otherwise.
    std::string state_kept_note() const;
    // Writes format 2 through state.toml.tmp, synced and renamed over state.toml; any failure
    // leaves the old state.toml as it was. Writes nothing, and succeeds, when the selections
    // and bindings are those the last load read or the last save wrote, or when the last load
    // kept a newer release's file.
    bool save_state(std::string *error = nullptr) const;

    // --- Effective selections and queries ---------------------------------------------------

    // The stored selections with every [[requirement]] of an enabled feature applied until
    // nothing changes. Appends (never clears) what it turned on, and one diagnostic and one
    // message per requirement it could not satisfy; null lists are skipped.
    std::map<std::string, ModSelection> effective_selections(
        std::vector<ModResolution::ImplicitFeature> *implicit_features = nullptr,
        std::vector<ModResolution::Diagnostic> *diagnostics = nullptr,
        std::vector<std::string> *messages = nullptr) const;
    // The catalog's version that the package's stored (or the default) selection selects.
    const ModPackage *selected_package(const std::string &package_id) const;
    const ModFeature *selected_feature(const std::string &package_id, const std::string &feature_id) const;
    // The feature's state in the stored selection; a feature only a requirement turns on is false.
    bool feature_enabled(const std::string &package_id, const std::string &feature_id) const;
    bool feature_implicitly_enabled(const std::string &package_id, const std::string &feature_id) const;
    // The stored value, else the option's default; empty without a selected package.
    std::string feature_option_value(const std::string &package_id, const std::string &feature_id,
                                     const std::string &option_id) const;
    // The value a resolved plan holds (its effective selections) for the manager's selected version.
    std::string feature_option_value(const ModResolution &plan, const std::string &package_id,
                                     const std::string &feature_id, const std::string &option_id) const;
    // The player's path, a shared source binding, or the package default; empty when none.
    std::filesystem::path feature_resource_path(const std::string &package_id, const std::string &feature_id,
                                                const std::string &resource_id) const;
    // Ids of stored selections whose package the catalog does not hold, in id order.
    std::vector<std::string> dormant_selections() const;

    // --- Plan resolution ---------------------------------------------------------------------

    // The plan for one running game, named by its game id and the SHA-256 texts of its main
    // executable and disc: the active packages (their first enabled feature targets the game),
    // checked for dependencies, conflicts, constraints, option values and built-in resolvers,
    // ordered after their dependencies, and their contents. Every problem becomes a line of
    // the plan's errors; nothing is thrown. skip_prepared leaves out the resources of packages
    // that declare a media preparer. The plan points into this manager's catalog.
    ModResolution resolve(const std::string &game_id, const std::string &exe_sha256, const std::string &disc_sha256,
                          bool skip_prepared) const;

    // --- Media preparation -------------------------------------------------------------------

    // Runs the media preparer of every enabled feature of each selected package that names one
    // and targets game_id (the game id only; "*" matches every game), in package id order, and
    // stores the files each reports as the feature's selected resource paths. The first failure
    // ends it with one message in *error and the stored selections untouched. alternative
    // runs each preparer's alternative callable instead of its normal one.
    bool prepare_resources(const std::string &game_id, const std::filesystem::path &source_disc,
                           const std::filesystem::path &imports_folder, std::string *error = nullptr,
                           bool alternative = false);

    // --- Selection editing -------------------------------------------------------------------
    // Each returns false with one message in *error on refusal and leaves the stored selection
    // as it was (the two feature edits may leave a default entry for the package behind).

    bool select_version(const std::string &package_id, const std::string &version, std::string *error = nullptr);
    bool set_enabled(const std::string &package_id, bool enabled, std::string *error = nullptr);
    bool set_option(const std::string &package_id, const std::string &option_id, const std::string &value,
                    std::string *error = nullptr);
    bool set_feature_enabled(const std::string &package_id, const std::string &feature_id, bool enabled,
                             std::string *error = nullptr);
    bool set_feature_option(const std::string &package_id, const std::string &feature_id, const std::string &option_id,
                            const std::string &value, std::string *error = nullptr);
    bool set_feature_resource_path(const std::string &package_id, const std::string &feature_id,
                                   const std::string &resource_id, const std::filesystem::path &path,
                                   std::string *error = nullptr);

    std::filesystem::path root;
    // When false, scans drop developer-channel features and all they own.
    bool allow_developer_features = true;
    // One text per manifest the last scan rejected, and one for a failed legacy migration.
    std::vector<std::string> ignored_manifests;
    ModCatalog catalog;
    std::map<std::string, ModSelection> selections;
    // Shared source id -> bound path.
    std::map<std::string, std::filesystem::path> source_bindings;

  private:
    std::filesystem::path shipped_;
    // The last load found an unreadable state.toml it could not move aside: saving over it
    // would destroy it.
    bool unreadable_state_left_ = false;
    // The format of the newer release's state.toml the last load kept (0: none).
    std::int64_t kept_newer_format_ = 0;
    // What state.toml holds, as far as this manager knows it (stored_known_): a save of the
    // same selections and bindings has nothing to write.
    mutable bool stored_known_ = false;
    mutable std::map<std::string, ModSelection> stored_selections_;
    mutable std::map<std::string, std::filesystem::path> stored_bindings_;
};

}  // namespace QuillmereV4
