// [[resource]] of a manifest: files and folders a feature needs, with verified media
// (an exact size and SHA-256), source bindings for a media preparer and safe defaults.
#include <set>
#include <utility>

#include "mods/manifest/manifest_keys.h"
#include "mods/manifest/manifest_sections.h"

namespace QuillmereV4::manifest {
namespace {

// 512 MiB, or 536870912 bytes; a file of exactly this size is still accepted.
constexpr std::int64_t kMaxVerifiedMediaBytes = std::int64_t{512} << 20;

// For these formats size and sha256 are mandatory; for "file" they are optional, and folders
// cannot have them.
bool always_verified(const std::string &format) { return format == "psx-disc" || format == "n64-rom"; }

}  // namespace

void read_resources(const toml::value &root, ModPackage &out) {
    // Both out.features and out.prepare have to be filled before this runs, because entries are
    // checked against them.
    if (!root.contains("resource")) return;
    if (out.format_version <= 4) refuse("resources require format_version 5");
    const bool feature_style = root.contains("feature");
    // Keyed by feature and id together, so two features may use the same resource id.
    std::set<std::pair<std::string, std::string>> seen;
    for (const toml::value &entry : toml::find(root, "resource").as_array()) {
        ModResource r;
        r.feature = feature_style ? required_key<std::string>(entry, "feature") : "legacy";
        r.id = required_key<std::string>(entry, "id");
        r.label = required_key<std::string>(entry, "label");
        r.description = fallback_key<std::string>(entry, "description", "");
        r.file_patterns = fallback_key<std::string>(entry, "file_patterns", "");
        r.file_description = fallback_key<std::string>(entry, "file_description", "");
        r.format = fallback_key<std::string>(entry, "format", "file");
        r.required = fallback_key<bool>(entry, "required", false);

        // One of the two keys is enough to demand the other: a plain file with only `size` is
        // refused for want of its sha256.
        if (entry.contains("size") || entry.contains("sha256") || always_verified(r.format)) {
            if (out.format_version <= 7) refuse("verified media requires format_version 8");
            const std::int64_t size = required_key<std::int64_t>(entry, "size");
            const std::string sha256 = required_key<std::string>(entry, "sha256");
            if (size < 1 || size > kMaxVerifiedMediaBytes || !valid_sha256_text(sha256) ||
                (r.format != "file" && !always_verified(r.format))) {
                refuse("invalid verified media identity or format");
            }
            r.size = size;
            r.sha256 = sha256;
        }

        r.shared_source = fallback_key<std::string>(entry, "shared_source", "");
        r.input_only = fallback_key<bool>(entry, "input_only", false);
        r.hidden = fallback_key<bool>(entry, "hidden", false);
        r.default_path = fallback_key<std::string>(entry, "default", "");

        // Must follow the block above, because a filled r.sha256 marks verified media, which may
        // not have a default. Input resources and shared sources are excluded too, which leaves
        // plain files and folders.
        if (!r.default_path.empty() &&
            (!safe_archive_name(r.default_path) || !r.sha256.empty() || r.input_only || !r.shared_source.empty() ||
             (r.format != "file" && r.format != "directory" && r.format != "folder"))) {
            refuse("resource default must be a safe package-relative file or folder");
        }
        // Any of the three keys counts as a source binding, even `hidden` by itself.
        if ((r.input_only || r.hidden || !r.shared_source.empty()) && out.format_version <= 8) {
            refuse("source bindings require format_version 9");
        }
        // A shared source has to be an input as well, so the preparer rule below covers it too.
        if (!r.shared_source.empty() && (!r.input_only || !valid_mod_id(r.shared_source))) {
            refuse("shared_source requires an input resource and valid id");
        }
        if (r.input_only && out.prepare.empty()) refuse("source inputs require a trusted preparer");
        if (find_feature(out, r.feature) == nullptr) refuse("resource references unknown feature");
        // The id is recorded only if it is valid, and emplace reports false when the pair is
        // already present.
        if (!valid_mod_id(r.id) || !seen.emplace(r.feature, r.id).second) refuse("invalid or duplicate resource id");
        if (r.label.empty()) refuse("resource label is empty");
        if (r.format != "file" && r.format != "folder" && r.format != "directory" && !always_verified(r.format)) {
            refuse("unsupported resource format");
        }
        // r is moved from here; `seen` keeps its own copies of the strings.
        out.resources.push_back(std::move(r));
    }
}

}  // namespace QuillmereV4::manifest
