// One version of a mod package as its manifest.toml declares it, with the records of its
// identity, features, options and resources, and the lookups the rest of the mod layer uses
// on them. Records are plain values owned by the package's lists; they refer to each other by
// id text only.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mods/package/value_rules.h"

namespace QuillmereV4 {

// Which catalog root holds a package version.
enum class ModPackageOrigin : std::int32_t { Bundled = 0, Installed = 1 };

// One [[author_link]]: a caption unique within the package and an http(s) URL.
struct ModAuthorLink {
    std::string name;
    std::string url;
};

// One [[target]]: the game the package applies to and, optionally, the media it expects.
struct ModTarget {
    std::string game_id;
    std::string exe_sha256;
    std::string disc_sha256;
};

// One [[dependency]]: a package that must be present, in a version matching the requirement.
struct ModRequirement {
    std::string id;
    std::string version = "*";
};

// One [[feature]], or the implicit "legacy" feature of a package that declares none.
struct ModFeature {
    std::string id;
    std::string name;
    std::string author;
    std::string description;
    std::string group = "General";
    ModChannel channel = ModChannel::Stable;
    bool default_enabled = false;
    bool hidden = false;
    bool legacy = false;
};

enum class ModOptionType : std::int32_t { Boolean = 0, Choice = 1, Integer = 2 };

// One declared value of a choice option.
struct ModChoice {
    std::string value;
    std::string label;
};

// One [[option]] of a feature. Values, the default included, are held as text.
struct ModOption {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string group = "General";
    ModOptionType type = ModOptionType::Boolean;
    std::string default_value;
    std::int64_t min = 0;
    std::int64_t max = 0;
    std::int64_t step = 1;
    std::vector<ModChoice> choices;
    std::string disabled_by;
};

// One [[resource]]: a file or folder a feature works with that the package does not carry.
struct ModResource {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string file_patterns;
    std::string file_description;
    std::string format = "file";  // "file", "folder", "directory", "psx-disc" or "n64-rom"
    bool required = false;
    std::int64_t size = 0;  // verified media only
    std::string sha256;     // verified media only
    std::string shared_source;
    bool input_only = false;
    bool hidden = false;
    std::string default_path;  // package-relative, resolved against the package's folder
};

// Option conditions of a manifest entry: option id -> the value that option must have, keys in
// byte order. Every key is an option of the entry's own feature; an empty map always holds.
using ModConditions = std::map<std::string, std::string>;

enum class ModConstraintKind : std::int32_t { ordered_integer = 0, requires_feature = 1 };
enum class ModConstraintDirection : std::int32_t { nondecreasing = 0, nonincreasing = 1 };

// One [[constraint]] of a feature: the values of integer options kept in order
// (ordered_integer), or another feature of the package that must be on while this one is,
// optionally with one of its options at a given value (requires_feature).
struct ModConstraint {
    std::string feature;
    ModConstraintKind kind = ModConstraintKind::ordered_integer;
    ModConstraintDirection direction = ModConstraintDirection::nondecreasing;  // ordered_integer
    std::vector<std::string> options;                                          // ordered_integer
    std::string requires_feature;                                              // requires_feature
    std::string requires_option;  // requires_feature: empty, or an option of the required feature
    std::string requires_value;   // requires_feature: the value that option must hold
};

// One [[requirement]]: while `feature` is on and its conditions hold, feature
// `requires_feature` of another package must be on, in a version matching `version`.
struct ModFeatureRequirement {
    std::string feature;
    std::string package;
    std::string version = "*";
    std::string requires_feature;
    ModConditions conditions;
};

// What a patch or an overlay addresses: guest memory of the main executable, or the disc
// counted in raw 2352-byte sectors or in their 2048 bytes of user data.
enum class ModPatchTarget : std::int32_t { main_exe = 0, disc_raw = 1, disc_user = 2 };

// How an integer option's value becomes patch bytes: one byte, 16 or 32 bits little-endian,
// or the immediates of a MIPS LUI/ORI pair (high half into the LUI, low half into the ORI).
enum class ModValueEncoding : std::int32_t { u8 = 0, u16le = 1, u32le = 2, mips_lui_ori_u32 = 3 };

enum class ModIntegerPredicateOp : std::int32_t { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };

// One piece of a sparse patch: literal bytes, or an option's value in an encoding.
struct ModPatchField {
    std::uint64_t offset = 0;           // inside the patch's guard
    std::vector<std::uint8_t> replace;  // literal field
    std::string option;                 // dynamic field
    ModValueEncoding encoding = ModValueEncoding::u8;
    std::int64_t addend = 0;
};

// One [[patch]]: a guarded byte write of the main executable or the disc. Exactly one of
// `replace`, `replace_from.option` and `fields` is non-empty.
struct ModPatch {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::main_exe;
    std::uint64_t address = 0;  // `address` for main_exe, `offset` for the disc targets
    std::vector<std::uint8_t> expected;
    std::vector<std::uint8_t> replace;
    struct ReplaceFrom {
        std::string option;
        ModValueEncoding encoding = ModValueEncoding::u8;
        std::uint64_t offset = 0;  // inside `expected`
        std::int64_t addend = 0;
        bool omit_when_default = false;
    } replace_from;
    std::string when_option;  // the first (smallest) key of `conditions`, or empty
    std::string when_value;
    ModConditions conditions;
    bool has_when_integer = false;
    struct WhenInteger {
        std::string option;
        ModIntegerPredicateOp op = ModIntegerPredicateOp::eq;
        std::int64_t value = 0;
    } when_integer;
    std::vector<ModPatchField> fields;
    std::int64_t order = 0;
};

// One [[overlay]]: a payload file of the package that replaces a byte range of the disc. The
// reader checked the payload's size and SHA-256 but keeps no bytes.
struct ModOverlay {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::disc_raw;  // disc_raw or disc_user
    std::int64_t offset = 0;
    std::filesystem::path file;  // the package's directory joined with the manifest's name
    std::string sha256;
    std::string expected_sha256;  // of the stock bytes replaced; empty: not checked
    std::uint64_t payload_size = 0;
    ModConditions conditions;
    bool has_when_feature = false;
    struct WhenFeature {
        std::string package;
        std::string feature;
        bool enabled = true;
    } when_feature;
    std::int64_t order = 0;
};

// One [[plugin]]: a registered native plugin to activate, with its netplay role.
struct ModPlugin {
    std::string feature;
    std::string id;
    ModConditions conditions;
    std::int64_t order = 0;
    bool netplay_local_view = false;
    bool netplay_input = false;
    bool netplay_host_output = false;
};

// One [[derived_disc]] of a legacy package: a VCDIFF patch that turns the stock disc into
// an image of known size and SHA-256.
struct ModDerivedDisc {
    std::string kind = "vcdiff";
    std::filesystem::path patch;  // the package's directory joined with the manifest's name
    std::string patch_sha256;
    std::int64_t output_size = 0;
    std::string output_sha256;
    std::string when_option;  // the first (smallest) key of `conditions`, or empty
    std::string when_value;
    ModConditions conditions;  // on options of "legacy"
};

// The manifest formats this build reads: 1 to this.
constexpr std::int32_t kModManifestFormatNewest = 9;

// One package version. Filled only by ModPackageManager::read_manifest; the catalog sets
// origin and overrides_in_build afterwards.
struct ModPackage {
    std::int32_t format_version = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::vector<ModAuthorLink> author_links;
    std::string description;
    std::string license;
    std::string source_name;
    std::string source_url;
    std::string resolver = "declarative";
    std::string prepare;
    std::string save_compatibility = "shared";
    ModChannel channel = ModChannel::Stable;
    ModPackageOrigin origin = ModPackageOrigin::Installed;
    bool overrides_in_build = false;
    std::filesystem::path directory;  // the folder holding manifest.toml, as the caller named it
    std::vector<ModTarget> targets;
    std::vector<ModRequirement> dependencies;
    std::vector<std::string> conflicts;
    std::vector<ModFeature> features;
    std::vector<ModOption> options;
    std::vector<ModConstraint> constraints;
    std::vector<ModFeatureRequirement> requirements;
    std::vector<ModPatch> patches;
    std::vector<ModOverlay> overlays;
    std::vector<ModPlugin> plugins;
    std::vector<ModResource> resources;
    std::vector<ModDerivedDisc> derived_discs;
};

// First feature with that id, or null. Points into the package's list.
const ModFeature *find_feature(const ModPackage &package, std::string_view feature_id);
// First option with that feature and id, or null.
const ModOption *find_option(const ModPackage &package, std::string_view feature_id, std::string_view option_id);
// First resource with that feature and id, or null.
const ModResource *find_resource(const ModPackage &package, std::string_view feature_id,
                                 std::string_view resource_id);

// Whether text is a value of the option: "true"/"false" for a boolean, a declared choice
// value, or a canonical integer within min..max on the step grid counted from min.
bool valid_option_value(const ModOption &option, std::string_view text);
// An option's value by option id; asked once or more per id.
using ModOptionLookup = std::function<std::string(const std::string &option_id)>;

// Whether the values that lookup gives keep an ordered_integer constraint's options in order
// (neighbours only; the first breaking pair decides). False with *error = "<label A> must be
// less than or equal to <label B>" (or "greater"), or "constraint references a non-integer
// value"; false with *error untouched for a requires_feature constraint. Fewer than two
// options hold.
bool constraint_satisfied(const ModPackage &package, const ModConstraint &constraint, const ModOptionLookup &lookup,
                          std::string *error = nullptr);

// The integer rule itself, shared by the reader's check of a default.
bool integer_on_grid(std::int64_t min, std::int64_t max, std::int64_t step, std::int64_t value);

}  // namespace QuillmereV4
