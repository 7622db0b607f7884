// The manifest reader's frame: parsing, the package's identity keys, author links, targets,
// dependencies and conflicts, then the other sections in manifest order, with every failure
// turned into one "<manifest path>: <message>" text.
#include <optional>
#include <set>

#include "config/toml_input.h"
#include "mods/manifest/manifest_keys.h"
#include "mods/manifest/manifest_sections.h"
#include "mods/package/mod_package_manager.h"

namespace QuillmereV4 {
namespace {

using manifest::fallback_key;
using manifest::optional_array;
using manifest::optional_key;
using manifest::refuse;
using manifest::required_key;

// Appends the author's links. Names must be filled and differ from one another; two links may
// share a URL.
void read_author_links(const toml::value &root, ModPackage &out) {
    const toml::array *links = optional_array(root, "author_link");
    if (links == nullptr) return;
    std::set<std::string> names;
    for (const toml::value &entry : *links) {
        ModAuthorLink link;
        link.name = required_key<std::string>(entry, "name");
        link.url = required_key<std::string>(entry, "url");
        if (link.name.empty() || !names.insert(link.name).second) refuse("empty or duplicate author link name");
        if (!valid_web_url(link.url)) refuse("author link URL must use http or https");
        out.author_links.push_back(std::move(link));
    }
}

// Appends the discs or programs the package applies to. A missing key and an empty array both
// leave the list empty and end in the same refusal.
void read_targets(const toml::value &root, ModPackage &out) {
    if (const toml::array *targets = optional_array(root, "target")) {
        for (const toml::value &entry : *targets) {
            ModTarget target;
            target.game_id = required_key<std::string>(entry, "game_id");
            // Both hashes are stored as read, without a check of their form. A package with
            // overlays has its disc_sha256 values checked later, in read_overlays.
            target.exe_sha256 = optional_key<std::string>(entry, "exe_sha256", "");
            target.disc_sha256 = optional_key<std::string>(entry, "disc_sha256", "");
            if (target.game_id.empty()) refuse("target game_id is empty");
            out.targets.push_back(std::move(target));
        }
    }
    if (out.targets.empty()) refuse("package has no [[target]] entries");
}

// Appends the needed packages. The id is checked for form, while the version text is kept as
// written, with "*" when the key is absent.
void read_dependencies(const toml::value &root, ModPackage &out) {
    const toml::array *dependencies = optional_array(root, "dependency");
    if (dependencies == nullptr) return;
    for (const toml::value &entry : *dependencies) {
        ModRequirement dependency;
        dependency.id = required_key<std::string>(entry, "id");
        dependency.version = optional_key<std::string>(entry, "version", "*");
        if (!valid_mod_id(dependency.id)) refuse("invalid dependency id");
        out.dependencies.push_back(std::move(dependency));
    }
}

// Takes the whole list in one typed read, so an element that is not a string fails before any id
// is looked at.
void read_conflicts(const toml::value &root, ModPackage &out) {
    if (!root.contains("conflicts")) return;
    out.conflicts = required_key<std::vector<std::string>>(root, "conflicts");
    for (const std::string &id : out.conflicts) {
        if (!valid_mod_id(id)) refuse("invalid conflict id");
    }
}

// Everything after parsing, in the order whose first broken rule decides the message.
void read_package(const toml::value &root, const std::filesystem::path &path, ModPackage &out) {
    // The 64-bit value is kept for the range check below. A version of 4294967297 would narrow to
    // 1 in the 32-bit copy and pass for a valid one if that copy were checked instead.
    const std::int64_t format_version = required_key<std::int64_t>(root, "format_version");
    out.format_version = static_cast<std::int32_t>(format_version);
    out.id = required_key<std::string>(root, "id");
    out.version = required_key<std::string>(root, "version");
    out.name = required_key<std::string>(root, "name");
    out.author = optional_key<std::string>(root, "author", "");
    read_author_links(root, out);
    out.description = optional_key<std::string>(root, "description", "");
    out.license = optional_key<std::string>(root, "license", "");
    out.source_name = optional_key<std::string>(root, "source_name", "");
    out.source_url = optional_key<std::string>(root, "source_url", "");
    if (!out.source_url.empty()) {
        if (!valid_web_url(out.source_url)) refuse("source URL must use http or https");
        // A link without a name gets this label. Without a URL, source_name stays as read, even
        // when empty.
        if (out.source_name.empty()) out.source_name = "Project page";
    }
    out.resolver = optional_key<std::string>(root, "resolver", "declarative");
    out.save_compatibility = optional_key<std::string>(root, "save_compatibility", "shared");
    // Without the key, out.channel keeps the value a fresh ModPackage starts with. The features
    // inherit it, so it has to be settled before they are read.
    if (root.contains("channel") &&
        !mod_channel_from_name(required_key<std::string>(root, "channel"), out.channel)) {
        refuse("channel must be stable, experimental or developer");
    }
    // Overlay payloads and derived disc patches are looked up relative to this folder, so it must
    // be set before those sections run.
    out.directory = path.parent_path();

    // Comes after the keys above have been read, so a missing name is reported ahead of an
    // unsupported version. The later sections compare out.format_version with their own minimum
    // and rely on this range.
    if (format_version < 1 || format_version > kModManifestFormatNewest) refuse("unsupported format_version");
    if (!valid_mod_id(out.id)) refuse("invalid package id");
    // The version also names the package's folder once installed, so besides being a
    // semantic version it must not hold a separator or a control byte.
    if (!valid_package_version(out.version)) refuse("invalid semantic version");
    if (out.name.empty()) refuse("package name is empty");
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    if (out.resolver != "declarative" && out.resolver.rfind("builtin:", 0) != 0) {
        refuse("resolver must be declarative or builtin:<id>");
    }
    if (out.save_compatibility != "shared" && out.save_compatibility != "isolated") {
        refuse("save_compatibility must be shared or isolated");
    }
    // A value that is not a string reads as empty and so as absent. The version rule applies just
    // when a provider is named.
    out.prepare = fallback_key<std::string>(root, "prepare", "");
    if (!out.prepare.empty() && (out.format_version < 9 || !valid_mod_id(out.prepare))) {
        refuse("media preparation requires format_version 9 and a valid provider id");
    }
    // Targets precede the overlays, which check each target's disc hash.
    read_targets(root, out);
    read_dependencies(root, out);
    read_conflicts(root, out);

    // Features and options lead the remaining sections because constraints, requirements,
    // overlays, plugins and derived discs look their names up in them. Moving one of those ahead
    // would make valid references look unknown.
    manifest::read_features_and_options(root, out);
    manifest::read_resources(root, out);
    manifest::read_constraints(root, out);
    manifest::read_requirements(root, out);
    manifest::read_patches(root, out);
    manifest::read_overlays(root, out);
    manifest::read_plugins(root, out);
    manifest::read_derived_discs(root, out);
}

}  // namespace

// Reads a manifest in two stages, parsing and then checking, and reports failure through the
// result and, if error is not null, its text. A parsing failure leaves out untouched, but a broken
// rule leaves it partly filled, so out should be used only after true.
bool ModPackageManager::read_manifest(const std::filesystem::path &path, ModPackage &out, std::string *error) {
    const std::string name = path.string();
    auto fail = [&](std::string message) {
        if (error != nullptr) *error = std::move(message);
        return false;
    };
    // Declared outside the try block so that the parsed tree outlives it; parsing and checking
    // need different error handling.
    std::optional<toml::value> root;
    try {
        // Manifests may nest up to 128 levels; the parser itself fails thousands deep.
        root = cfg::parse_toml_file(path, kModTomlMaxNesting);
    } catch (const cfg::toml_input_error &e) {
        using Kind = cfg::toml_input_error::Kind;
        // Every refusal starts with the manifest path, a missing file's too.
        if (e.kind() == Kind::unreadable) return fail(name + ": cannot open " + name);
        if (e.kind() == Kind::too_deep) return fail(name + ": TOML nesting too deep");
        // Passed on without the path prefix, unlike the two kinds above, so the exception's own
        // text has to carry it.
        return fail(e.what());
    } catch (const std::exception &e) {
        return fail(name + ": " + e.what());
    }
    try {
        // The section readers append to lists, so a reused out would otherwise keep the entries of
        // an earlier manifest.
        out = ModPackage{};
        read_package(*root, path, out);
    } catch (const std::exception &e) {
        return fail(name + ": " + e.what());
    }
    return true;
}

}  // namespace QuillmereV4
