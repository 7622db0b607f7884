// The last sections of a manifest: [[overlay]] (disc byte ranges replaced by payload files of
// the package, each payload read and its SHA-256 checked, then dropped), the rule that a
// package with overlays names its exact disc, [[plugin]] activations with their netplay role,
// and the legacy [[derived_disc]] VCDIFF conversions.
#include <system_error>
#include <utility>

#include "mods/manifest/manifest_keys.h"
#include "mods/manifest/manifest_sections.h"

namespace fs = std::filesystem;

namespace QuillmereV4::manifest {
namespace {

// Fills the overlay's dependence on the state of a feature, named by package and feature id. Both
// are checked for form only and not looked up, so they need not exist in this package.
void read_when_feature(const toml::value &entry, const ModPackage &out, ModOverlay &o) {
    if (out.format_version < 4) refuse("overlay when_feature requires format_version 4");
    const toml::value &table = toml::find(entry, "when_feature");
    refuse_unknown_keys(table, {"package", "feature", "enabled"}, "overlay when_feature has unknown field: ");
    o.has_when_feature = true;
    o.when_feature.package = required_key<std::string>(table, "package");
    o.when_feature.feature = required_key<std::string>(table, "feature");
    o.when_feature.enabled = required_key<bool>(table, "enabled");
    if (!valid_mod_id(o.when_feature.package) || !valid_mod_id(o.when_feature.feature)) {
        refuse("overlay when_feature references an invalid id");
    }
}

// Builds one overlay from its entry and reads its payload from disk to verify it. The position is
// the entry's index in the array and serves as its default order.
ModOverlay read_overlay(const toml::value &entry, std::int64_t position, const ModPackage &out) {
    ModOverlay o;
    o.feature = required_key<std::string>(entry, "feature");
    if (find_feature(out, o.feature) == nullptr) refuse("overlay references unknown feature");
    const std::string target = required_key<std::string>(entry, "target");
    if (target == "disc_raw") {
        o.target = ModPatchTarget::disc_raw;
    } else if (target == "disc_user") {
        o.target = ModPatchTarget::disc_user;
    } else {
        refuse("overlay target must be disc_raw or disc_user");
    }
    o.offset = required_key<std::int64_t>(entry, "offset");
    // Refusing negative offsets also makes the later conversion to an unsigned number keep the
    // value.
    if (o.offset < 0) refuse("overlay offset is negative");
    const std::string name = required_key<std::string>(entry, "file");
    // Must precede the join below: with std::filesystem, joining an absolute name would discard
    // the package folder altogether.
    if (!safe_archive_name(name)) refuse("overlay file path is unsafe");
    o.file = out.directory / name;
    o.sha256 = required_key<std::string>(entry, "sha256");
    o.expected_sha256 = optional_key<std::string>(entry, "expected_sha256", "");
    // The form is checked before the payload is read. An absent or empty expected_sha256 passes,
    // while sha256 is mandatory; it is compared as text below, so its letter case matters.
    if (!valid_sha256_text(o.sha256) || (!o.expected_sha256.empty() && !valid_sha256_text(o.expected_sha256))) {
        refuse("overlay hashes must be lowercase SHA-256");
    }
    {
        // The inner block limits the buffer's lifetime, so a manifest with many overlays holds one
        // payload in memory at a time.
        std::vector<std::uint8_t> payload;
        std::string why;
        if (!read_file(o.file, payload, &why)) refuse(why);
        if (payload.empty()) refuse("overlay payload is empty");
        // A view over the buffer, not a copy, so it must not outlive the payload.
        const std::string_view bytes(reinterpret_cast<const char *>(payload.data()), payload.size());
        if (fingerprint_text(bytes) != o.sha256) refuse("overlay payload checksum failed");
        o.payload_size = payload.size();
    }  // the payload's bytes go here; only size and hash are kept
    // Cannot fire (offset < 2^63, payload <= 256 MiB); kept so the bound holds by itself.
    if (o.payload_size > UINT64_MAX - static_cast<std::uint64_t>(o.offset)) refuse("overlay range overflows");
    // Without an order key, the first three overlays get 0, 1 and 2. An explicit 0 on the third
    // gives it the same order as the first; such ties are accepted here.
    o.order = fallback_key<std::int64_t>(entry, "order", position);
    read_conditions(entry, out.options, o.feature, o.conditions, "overlay");
    // The key's presence decides, so a when_feature that is not a table is an error and is not
    // skipped.
    if (entry.contains("when_feature")) read_when_feature(entry, out, o);
    return o;
}

// Builds one plugin activation. The order works as for overlays, with a count of its own.
ModPlugin read_plugin(const toml::value &entry, std::int64_t position, const ModPackage &out) {
    ModPlugin p;
    p.feature = required_key<std::string>(entry, "feature");
    if (find_feature(out, p.feature) == nullptr) refuse("plugin references unknown feature");
    p.id = required_key<std::string>(entry, "id");
    if (!valid_mod_id(p.id)) refuse("invalid plugin id");
    p.order = fallback_key<std::int64_t>(entry, "order", position);
    // An absent, empty or non-string value leaves the three role flags as they were. Otherwise
    // exactly one of them is set, as the branches exclude each other.
    const std::string netplay = fallback_key<std::string>(entry, "netplay", "");
    if (netplay == "local_view") {
        p.netplay_local_view = true;
    } else if (netplay == "input") {
        p.netplay_input = true;
    } else if (netplay == "host_output") {
        p.netplay_host_output = true;
    } else if (!netplay.empty()) {
        refuse("plugin netplay must be \"local_view\", \"input\" or \"host_output\"");
    }
    read_conditions(entry, out.options, p.feature, p.conditions, "plugin");
    return p;
}

// Builds one conversion from its entry. All four required keys are read before any value is
// judged, so a missing output_sha256 is reported ahead of a wrong kind.
ModDerivedDisc read_derived_disc(const toml::value &entry, const ModPackage &out) {
    ModDerivedDisc d;
    d.kind = fallback_key<std::string>(entry, "kind", "vcdiff");
    const std::string name = required_key<std::string>(entry, "patch");
    d.patch_sha256 = required_key<std::string>(entry, "patch_sha256");
    d.output_size = required_key<std::int64_t>(entry, "output_size");
    d.output_sha256 = required_key<std::string>(entry, "output_sha256");
    if (d.kind != "vcdiff") refuse("derived_disc kind must be vcdiff");
    if (!safe_archive_name(name)) refuse("derived_disc patch path is unsafe");
    if (!valid_sha256_text(d.patch_sha256) || !valid_sha256_text(d.output_sha256)) {
        refuse("derived_disc hashes must be lowercase SHA-256");
    }
    if (d.output_size <= 0) refuse("derived_disc output_size must be positive");
    // The fixed feature name fits because read_derived_discs refuses packages with a feature key,
    // and in the others all options belong to "legacy".
    read_conditions(entry, out.options, "legacy", d.conditions, "derived_disc");
    if (!d.conditions.empty()) {
        // These two fields hold just the first condition in the container's order. With several
        // conditions, the full set is in d.conditions.
        d.when_option = d.conditions.begin()->first;
        d.when_value = d.conditions.begin()->second;
    }
    d.patch = out.directory / name;
    std::error_code ec;
    const fs::file_status status = fs::status(d.patch, ec);  // follows links
    // A missing file may also set ec, so it is let through to the refusal below, which names the
    // patch. Other failures, such as a denied folder, are thrown with the system's reason.
    if (ec && status.type() != fs::file_type::not_found) {
        throw fs::filesystem_error("cannot query derived_disc patch asset", d.patch, ec);
    }
    // Only the kind of file is tested, so a directory is refused too. The patch is not opened, and
    // its hash is not compared here.
    if (!fs::is_regular_file(status)) refuse("derived_disc patch asset is missing: " + name);
    return d;
}

}  // namespace

// Appends the overlays and then ties the package to exact discs. It relies on features, options
// and targets having been read.
void read_overlays(const toml::value &root, ModPackage &out) {
    if (!root.contains("overlay")) return;
    if (!root.contains("feature")) refuse("disc overlays require explicit [[feature]] ownership");
    std::int64_t position = 0;
    for (const toml::value &entry : toml::find(root, "overlay").as_array()) {
        out.overlays.push_back(read_overlay(entry, position++, out));
    }
    // An empty array replaces nothing on the disc, so it does not demand a hash from the targets.
    if (out.overlays.empty()) return;
    for (const ModTarget &target : out.targets) {
        if (!valid_sha256_text(target.disc_sha256)) {
            refuse("feature disc overlays require an exact disc_sha256 on every [[target]]");
        }
    }
}

// Appends the plugin activations. The feature key is checked before the version, so a legacy
// package gets the ownership message even when its version is too low as well.
void read_plugins(const toml::value &root, ModPackage &out) {
    if (!root.contains("plugin")) return;
    if (!root.contains("feature")) refuse("plugins require explicit [[feature]] ownership");
    if (out.format_version < 5) refuse("plugins require format_version 5");
    std::int64_t position = 0;
    for (const toml::value &entry : toml::find(root, "plugin").as_array()) {
        out.plugins.push_back(read_plugin(entry, position++, out));
    }
}

// Appends the conversions of a legacy package. The mere presence of a feature key is enough to
// refuse the section, even if its array is empty.
void read_derived_discs(const toml::value &root, ModPackage &out) {
    if (!root.contains("derived_disc")) return;
    if (root.contains("feature")) {
        refuse("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
    }
    for (const toml::value &entry : toml::find(root, "derived_disc").as_array()) {
        out.derived_discs.push_back(read_derived_disc(entry, out));
    }
}

}  // namespace QuillmereV4::manifest
