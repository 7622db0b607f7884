// state.toml: the player's selections and shared source bindings on disk. Format 2 is
// written, 1 and 2 are read. Saving goes through a temporary file of its own beside it, synced
// and renamed over state.toml, then the folder synced, so the file is the old one or the complete new one and
// a failed save never removes the old one. A state.toml that does not load is moved aside,
// never overwritten: the player's choices stay recoverable by hand. One that a newer release
// wrote (a format above 2) is left exactly as it is and never saved over, so going back to
// that release finds the player's selection whole. A selection that did not change since it
// was loaded or saved is not written again.
#include <cstdio>
#include <new>
#include <optional>
#include <system_error>

#include "config/newer_format.h"
#include "config/toml_input.h"
#include "mods/package/mod_package_manager.h"
#include "mods/selection/selection_rules.h"
#include "mods/selection/state_toml.h"
#include "platform/file_publish.h"
#include "platform/file_sync.h"

namespace fs = std::filesystem;

namespace QuillmereV4 {
namespace {

constexpr std::int64_t kFormatWritten = 2;

class StateError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A format this build does not know but a later one wrote: nothing of the file is read.
struct NewerStateFormat {
    std::int64_t format;
};

// The table's entries in ascending key order, so the first bad entry reported is the same on
// every run.
std::map<std::string, const toml::value *> sorted_entries(const toml::value &table) {
    std::map<std::string, const toml::value *> entries;
    for (const auto &[key, value] : table.as_table()) entries.emplace(key, &value);
    return entries;
}

std::map<std::string, std::string> read_values(const toml::value &owner, const char *refusal) {
    std::map<std::string, std::string> values;
    if (!owner.contains("values")) return values;
    for (const auto &[key, value] : sorted_entries(toml::find(owner, "values"))) {
        if (value->is_string()) {
            values[key] = value->as_string().str;
        } else if (value->is_boolean()) {
            values[key] = value->as_boolean() ? "true" : "false";
        } else if (value->is_integer()) {
            values[key] = std::to_string(value->as_integer());
        } else {
            throw StateError(refusal);
        }
    }
    return values;
}

template <class T>
T fallback(const toml::value &table, const char *key, T otherwise) {
    if (!table.contains(key)) return otherwise;
    const toml::value &v = toml::find(table, key);
    if constexpr (std::is_same_v<T, bool>) {
        return v.is_boolean() ? v.as_boolean() : otherwise;
    } else {
        return v.is_string() ? v.as_string().str : otherwise;
    }
}

void read_state(const toml::value &root, std::map<std::string, ModSelection> &selections,
                std::map<std::string, fs::path> &bindings) {
    const std::int64_t format = toml::find<std::int64_t>(root, "format_version");
    if (format > kFormatWritten) throw NewerStateFormat{format};
    if (format != 1 && format != 2) throw StateError("unsupported state format_version");
    if (root.contains("sources")) {
        for (const auto &[id, value] : sorted_entries(toml::find(root, "sources"))) {
            if (!valid_mod_id(id) || !value->is_string()) throw StateError("invalid shared source binding");
            bindings[id] = fs::path(value->as_string().str);
        }
    }
    if (root.contains("package")) {
        for (const toml::value &entry : toml::find(root, "package").as_array()) {
            const std::string id = toml::find<std::string>(entry, "id");
            if (!valid_mod_id(id)) throw StateError("invalid state package id");
            ModSelection selection;
            selection.enabled = fallback<bool>(entry, "enabled", false);
            selection.version = fallback<std::string>(entry, "version", "");
            selection.values = read_values(entry, "state option values must be scalar");
            selections[id] = std::move(selection);  // a repeated id starts over, features too
        }
    }
    if (format == 1 || !root.contains("feature")) return;
    for (const toml::value &entry : toml::find(root, "feature").as_array()) {
        const std::string package_id = toml::find<std::string>(entry, "package_id");
        const std::string id = toml::find<std::string>(entry, "id");
        if (!valid_mod_id(package_id) || !valid_mod_id(id)) throw StateError("invalid state feature identity");
        ModFeatureSelection feature;
        feature.enabled = toml::find<bool>(entry, "enabled");
        feature.values = read_values(entry, "state feature option values must be scalar");
        if (entry.contains("resources")) {
            for (const auto &[resource, value] : sorted_entries(toml::find(entry, "resources"))) {
                if (!valid_mod_id(resource)) throw StateError("invalid state feature resource id");
                if (!value->is_string()) throw StateError("state feature resource paths must be strings");
                feature.resources[resource] = value->as_string().str;
            }
        }
        selections[package_id].features[id] = std::move(feature);
    }
}

// Moves an unloadable state file to the first free state.toml.corrupt, .corrupt.2, ...
std::optional<fs::path> keep_aside(const fs::path &state) {
    for (int n = 1; n <= 1000; ++n) {
        fs::path kept = state;
        kept += n == 1 ? ".corrupt" : ".corrupt." + std::to_string(n);
        std::error_code ec;
        if (platform_rename_no_replace(state, kept, ec)) return kept;
        if (ec != std::errc::file_exists) return std::nullopt;
    }
    return std::nullopt;
}

void write_values(std::string &out, const char *header, const std::map<std::string, std::string> &values) {
    if (values.empty()) return;
    out += header;
    out += '\n';
    for (const auto &[key, value] : values) out += quote_toml(key) + " = " + quote_toml(value) + "\n";
}

std::string state_text(const ModCatalog &catalog, const std::map<std::string, ModSelection> &selections,
                       const std::map<std::string, fs::path> &bindings) {
    std::string out = "format_version = " + std::to_string(kFormatWritten) + "\n";
    if (!bindings.empty()) {
        out += "\n[sources]\n";
        for (const auto &[id, path] : bindings) out += quote_toml(id) + " = " + quote_toml(path.string()) + "\n";
    }
    for (const auto &[id, selection] : selections) {
        out += "\n[[package]]\nid = " + quote_toml(id) + "\n";
        if (!selection.version.empty()) out += "version = " + quote_toml(selection.version) + "\n";
        const ModPackage *package = find_selected(catalog, id, selection);
        if (package != nullptr && package->features.size() == 1 && package->features[0].legacy) {
            out += selection.enabled ? "enabled = true\n" : "enabled = false\n";
            write_values(out, "[package.values]", selection.values);
        } else if (package == nullptr && (selection.enabled || !selection.values.empty())) {
            // A package this build's catalog does not hold (removed, or of a manifest format a
            // newer release reads) keeps what the file said of it, for the release that has it.
            if (selection.enabled) out += "enabled = true\n";
            write_values(out, "[package.values]", selection.values);
        }
    }
    for (const auto &[id, selection] : selections) {
        const ModPackage *package = find_selected(catalog, id, selection);
        for (const auto &[feature_id, feature] : selection.features) {
            bool enabled = false;
            if (feature.enabled.has_value()) {
                enabled = *feature.enabled;
            } else if (const ModFeature *declared = package != nullptr ? find_feature(*package, feature_id) : nullptr) {
                enabled = declared->default_enabled;
            }
            out += "\n[[feature]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(feature_id) +
                   (enabled ? "\nenabled = true\n" : "\nenabled = false\n");
            write_values(out, "[feature.values]", feature.values);
            write_values(out, "[feature.resources]", feature.resources);
        }
    }
    return out;
}

}  // namespace

std::string quote_toml(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\\' || c == '"') {
            out += '\\';
            out += ch;
        } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

bool ModPackageManager::load_state(std::string *error) {
    selections.clear();
    source_bindings.clear();
    unreadable_state_left_ = false;
    kept_newer_format_ = 0;
    stored_known_ = false;
    const fs::path state = root / "state.toml";
    const std::string name = state.string();
    auto fail = [&](std::string message) {
        if (error != nullptr) *error = std::move(message);
        return false;
    };
    // What the file holds from here on, so that a selection that does not change is not
    // written again.
    auto stored = [&] {
        stored_selections_ = selections;
        stored_bindings_ = source_bindings;
        stored_known_ = true;
        return true;
    };
    std::error_code ec;
    const fs::file_status status = fs::status(state, ec);
    if (status.type() == fs::file_type::not_found) return stored();
    if (ec) return fail(name + ": " + ec.message());

    std::string why;
    try {
        read_state(cfg::parse_toml_file(state, kModTomlMaxNesting), selections, source_bindings);
        return stored();
    } catch (const NewerStateFormat &newer) {
        // The run goes on as with no stored state; the file stays exactly as it is.
        selections.clear();
        source_bindings.clear();
        kept_newer_format_ = newer.format;
        return true;
    } catch (const cfg::toml_input_error &e) {
        // Its text already names the file.
        why = e.kind() == cfg::toml_input_error::Kind::too_deep ? name + ": TOML nesting too deep" : e.what();
    } catch (const std::bad_alloc &e) {
        // Says nothing about the file, which stays where it is; saving over it would replace
        // the player's choices with the part loaded so far.
        unreadable_state_left_ = true;
        return fail(name + ": " + e.what() + "; left in place");
    } catch (const std::exception &e) {
        why = name + ": " + e.what();
    }
    if (const std::optional<fs::path> kept = keep_aside(state)) return fail(why + "; kept as " + kept->string());
    unreadable_state_left_ = true;
    return fail(why + "; left in place");
}

std::string ModPackageManager::state_kept_note() const {
    if (kept_newer_format_ == 0) return {};
    return config_newer_format_note((root / "state.toml").string(), kept_newer_format_, 1,
                                    static_cast<int>(kFormatWritten));
}

bool ModPackageManager::save_state(std::string *error) const {
    auto fail = [&](std::string message) {
        if (error != nullptr) *error = std::move(message);
        return false;
    };
    // A newer release's file stays as that release wrote it: this run's selection is not kept.
    if (kept_newer_format_ != 0) return true;
    if (unreadable_state_left_) return fail("cannot publish state: unreadable state.toml kept");
    if (stored_known_ && selections == stored_selections_ && source_bindings == stored_bindings_) return true;
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return fail("cannot create mods directory: " + ec.message());
    const std::string text = state_text(catalog, selections, source_bindings);
    // A temporary file of this save's own (never a link, never a name another copy of the
    // program saving at the same moment holds), synced and renamed over state.toml, the folder
    // synced after it.
    PlatformPublishFailure failure;
    if (!platform_publish_file((root / "state.toml").string(), text, &failure)) {
        const std::string step = failure.step ? failure.step : "";
        if (step == "create") return fail("cannot write " + failure.temp + ": " + platform_error_text(failure.error));
        if (step == "rename") return fail("cannot publish state: " + platform_error_text(failure.error));
        return fail("cannot finish " + failure.temp + ": " + platform_error_text(failure.error));
    }
    try {
        stored_selections_ = selections;
        stored_bindings_ = source_bindings;
        stored_known_ = true;
    } catch (const std::bad_alloc &) {
        stored_known_ = false;  // the next save writes again
    }
    return true;
}

}  // namespace QuillmereV4
