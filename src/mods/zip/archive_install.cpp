// Installation of a package version from a ZIP archive. The archive is read whole and its
// directory checked before anything is written; then every entry is unpacked into a private
// staging folder (.staging/install-<CRC-32 of the archive>), the manifest found there is
// validated, and the folder is published by one rename as installed/<id>/<version>. Any
// failure after the staging folder exists removes it again, so a refused archive adds no
// version to the installed root.
#include <algorithm>
#include <fstream>
#include <system_error>

#include "util/hash.h"
#include "mods/catalog/developer_features.h"
#include "mods/catalog/folder_listing.h"
#include "mods/package/mod_package_manager.h"
#include "mods/zip/zip_archive.h"
#include "platform/file_sync.h"

namespace fs = std::filesystem;

namespace QuillmereV4 {
namespace {

// Removes the staging folder with everything in it unless the installation published it.
class StagingFolder {
  public:
    explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
    ~StagingFolder() {
        if (published_) return;
        std::error_code ignored;
        remove_tree(path_, ignored);
    }
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;
    const fs::path &path() const { return path_; }
    void published() { published_ = true; }

  private:
    fs::path path_;
    bool published_ = false;
};

bool write_bytes(const fs::path &path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return false;
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !out.fail();
}

// One folder name that stays where it is put: not empty, not "." or "..", without a
// separator or a control byte.
bool plain_folder_name(const std::string &name) {
    return !name.empty() && name != "." && name != ".." &&
           std::none_of(name.begin(), name.end(), [](char c) {
               const auto b = static_cast<unsigned char>(c);
               return c == '/' || c == '\\' || b < 0x20 || b == 0x7F;
           });
}

// Paths the reader joined onto the folder it read the manifest from, moved onto the folder
// the package now lives in.
void rebase(fs::path &path, const fs::path &from, const fs::path &to) { path = to / path.lexically_relative(from); }

}  // namespace

bool ModPackageManager::install_archive(const fs::path &archive_path, std::string *out_id, std::string *out_version,
                                        std::string *error) {
    auto fail = [&](std::string message) {
        if (error != nullptr) *error = std::move(message);
        return false;
    };

    // Nothing is written before the whole directory has been checked.
    std::vector<std::uint8_t> archive;
    if (!read_file(archive_path, archive, error)) return false;
    std::vector<ZipEntry> entries;
    if (!read_zip_directory(archive, entries, error)) return false;
    if (std::none_of(entries.begin(), entries.end(),
                     [](const ZipEntry &e) { return e.name == "manifest.toml" && !e.is_directory; })) {
        return fail("archive root does not contain manifest.toml");
    }

    std::error_code ec;
    fs::create_directories(staging_root(), ec);
    if (ec) return fail("cannot create install staging root: " + ec.message());
    const fs::path staging_path =
        staging_root() / ("install-" + std::to_string(crc32_compute(archive.data(), archive.size())));
    const fs::file_type staging_kind = path_kind(staging_path, ec);
    if (ec) return fail("cannot create staging directory: " + ec.message());
    // A folder left by an interrupted installation may hold what someone wants to look at, so
    // it is never removed here. create_directory tells an existing path apart without a gap,
    // and also finds what the test above cannot see: a link whose target is gone.
    const std::string taken = "install staging path already exists; remove " + staging_path.string();
    if (staging_kind != fs::file_type::not_found) return fail(taken);
    if (!fs::create_directory(staging_path, ec)) {
        return fail(ec && ec != std::errc::file_exists ? "cannot create staging directory: " + ec.message() : taken);
    }
    StagingFolder staging(staging_path);

    std::vector<std::uint8_t> inflated;  // one entry at a time
    for (const ZipEntry &entry : entries) {
        const fs::path destination = staging.path() / entry.name;
        if (entry.is_directory) {
            fs::create_directories(destination, ec);
            if (ec) return fail("cannot create archive directory: " + ec.message());
            continue;
        }
        std::span<const std::uint8_t> bytes;
        if (!zip_entry_bytes(archive, entry, inflated, bytes, error)) return false;
        fs::create_directories(destination.parent_path(), ec);
        if (ec) return fail("cannot create archive parent directory: " + ec.message());
        // Links are never made: a symbolic-link entry becomes a file holding the link's text.
        if (!write_bytes(destination, bytes)) return fail("cannot extract archive entry: " + printable_zip_name(entry.name));
    }
    inflated = {};
    archive = {};

    ModPackage package;
    if (!read_manifest(staging.path() / "manifest.toml", package, error)) return false;
    if (!allow_developer_features && !strip_developer_features(package)) {
        return fail("this package contains only developer-channel features, which are not available in this build");
    }

    // The reader admits only ids and versions that name one folder; publishing anywhere else
    // than installed/<id>/<version> is refused here too, before anything is created for it.
    const fs::path package_folder = installed_root() / package.id;
    const fs::path target = package_folder / package.version;
    if (!plain_folder_name(package.id) || !plain_folder_name(package.version) || target.parent_path() != package_folder) {
        return fail("cannot publish installed package: unsafe target");
    }
    const fs::file_type target_kind = path_kind(target, ec);
    if (ec) return fail("cannot publish installed package: " + ec.message());
    if (target_kind != fs::file_type::not_found) return fail("package version is already installed");
    fs::create_directories(package_folder, ec);
    if (ec) return fail("cannot create package directory: " + ec.message());
    // No replacing rename: an empty folder at the target, made since the test above, would
    // otherwise be silently replaced. The package's folder stays when publishing fails.
    if (!platform_rename_no_replace(staging.path(), target, ec)) {
        if (ec == std::errc::file_exists) return fail("package version is already installed");
        return fail("cannot publish installed package: " + ec.message());
    }
    staging.published();
    platform_sync_folder(package_folder, ec);  // the package is in place either way; this makes it durable

    for (ModOverlay &overlay : package.overlays) rebase(overlay.file, staging.path(), target);
    for (ModDerivedDisc &disc : package.derived_discs) rebase(disc.patch, staging.path(), target);
    package.directory = target;
    package.origin = ModPackageOrigin::Installed;
    // As a scan would find it: an installed version overrides the build when the build ships any version.
    auto &versions = catalog[package.id];
    package.overrides_in_build = std::any_of(versions.begin(), versions.end(), [](const auto &stored) {
        return stored.second.origin == ModPackageOrigin::Bundled;
    });
    if (out_id != nullptr) *out_id = package.id;
    if (out_version != nullptr) *out_version = package.version;
    const std::string version = package.version;
    versions.insert_or_assign(version, std::move(package));
    return true;
}

}  // namespace QuillmereV4
