// Feature option lists and the title profile's settings. A host offers, per package, the
// features it has on and the option values they carry as one text ("hud=scale~2+mode~wide,
// music": tokens split at ",", a token's feature id before its first "=", option items split
// at "+", each item's option id before its first "~"). A title profile with a settings
// package fixes those settings into the session plan and sums them up in a settings identity:
// SHA-256 over "psx-trusted-settings-v1", the package, its version, the feature and the
// sorted "option=value" lines, so that reordering a manifest's options changes nothing.
#include <string_view>

#include "mods/package/value_rules.h"
#include "mods/runtime/mod_netplay.h"
#include "mods/runtime/runtime_state.h"

namespace QuillmereV4 {

namespace {

bool fail(std::string *error, std::string message) {
    if (error != nullptr) *error = std::move(message);
    return false;
}

// Calls visit(token) for every ","-separated token of list, empty ones included, until it
// returns true; true when one did.
template <class Visit>
bool any_token(const char *list, Visit visit) {
    if (list == nullptr || *list == '\0') return false;
    std::string_view rest(list);
    for (;;) {
        const size_t comma = rest.find(',');
        if (visit(std::string(rest.substr(0, comma)))) return true;
        if (comma == std::string_view::npos) return false;
        rest.remove_prefix(comma + 1);
    }
}

}  // namespace

void feat_token_split(const std::string &token, std::string &feature_id, std::string &options) {
    const size_t eq = token.find('=');
    feature_id = token.substr(0, eq);
    options = eq == std::string::npos ? std::string() : token.substr(eq + 1);
}

bool feat_csv_wants(const char *list, const ModFeature &feature) {
    return any_token(list, [&](const std::string &token) {
        std::string id, options;
        feat_token_split(token, id, options);
        return id == feature.id;
    });
}

bool feat_csv_apply_options(const std::string &package_id, const std::string &feature_id, const char *list,
                            const FeatureOptionSetter &set, std::string *error) {
    const std::string owner = package_id + "/" + feature_id;
    bool ok = true;
    any_token(list, [&](const std::string &token) {
        std::string id, options;
        feat_token_split(token, id, options);
        if (id != feature_id || options.empty()) return false;
        // Items split at every "+"; a "+" at the very end adds no item.
        size_t pos = 0;
        while (ok && pos < options.size()) {
            const size_t plus = options.find('+', pos);
            const std::string item = options.substr(pos, plus == std::string::npos ? std::string::npos : plus - pos);
            pos = plus == std::string::npos ? options.size() : plus + 1;
            const size_t tilde = item.find('~');
            if (tilde == std::string::npos || tilde == 0) {
                ok = fail(error, owner + ": malformed option in netplay mod plan");
                break;
            }
            const std::string option = item.substr(0, tilde);
            std::string message;
            if (!set(option, item.substr(tilde + 1), &message))
                ok = fail(error, message.empty() ? owner + ": unsupported netplay option " + option : message);
        }
        return true;  // only the first token with options applies
    });
    return ok;
}

bool feat_csv_apply_options(ModPackageManager &manager, const std::string &package_id, const std::string &feature_id,
                            const char *list, std::string *error) {
    return feat_csv_apply_options(
        package_id, feature_id, list,
        [&](const std::string &option, const std::string &value, std::string *message) {
            return manager.set_feature_option(package_id, feature_id, option, value, message);
        },
        error);
}

bool prepare_profile_settings(const PSXModNetplayProfile &profile, const PsxLobbyMatchCaps *offer, ModResolution &plan,
                              std::string &identity, std::string *error) {
    const runtime::RuntimeMods &s = runtime::state();
    if (!s.initialized) return fail(error, "Title netplay settings catalog is not initialized");
    identity.clear();
    if (profile.settings_package == nullptr) return true;
    const std::string package_id = profile.settings_package;
    const std::string feature_id = profile.settings_feature != nullptr ? profile.settings_feature : "";
    const ModPackage *package = s.manager.selected_package(package_id);
    if (package == nullptr || find_feature(*package, feature_id) == nullptr)
        return fail(error, "Title netplay settings feature is not installed");

    ModPackageManager copy = s.manager;
    if (!copy.set_feature_enabled(package_id, feature_id, true, error)) return false;

    const bool from_offer = offer != nullptr && offer->valid != 0 && offer->mod_count != 0;
    std::string offered;
    if (from_offer) {
        const PsxLobbyModEntry &entry = offer->mods[0];
        if (offer->mod_count != 1 || package_id != offer_text(entry.package_id) ||
            package->version != offer_text(entry.version))
            return fail(error, "Title netplay profile accepts only its declared settings package");
        offered = offer_text(entry.features);
        std::string token_feature, options;
        feat_token_split(offered, token_feature, options);
        if (offered.find(',') != std::string::npos || token_feature != feature_id)
            return fail(error, "Title netplay profile accepts only its declared settings feature");
    }
    for (const ModOption &option : package->options) {
        if (option.feature != feature_id) continue;
        const std::string value =
            from_offer ? option.default_value : s.manager.feature_option_value(package_id, feature_id, option.id);
        if (!copy.set_feature_option(package_id, feature_id, option.id, value, error)) return false;
    }
    if (from_offer && !feat_csv_apply_options(copy, package_id, feature_id, offered.c_str(), error))
        return false;

    ModSelection selection;
    selection.version = package->version;
    ModFeatureSelection &chosen = selection.features[feature_id];
    chosen.enabled = true;
    for (const ModOption &option : package->options)
        if (option.feature == feature_id)
            chosen.values[option.id] = copy.feature_option_value(package_id, feature_id, option.id);
    // The map keeps the option ids in byte order, the order the identity lists them in.
    std::string text = "psx-trusted-settings-v1\n" + package_id + "\n" + package->version + "\n" + feature_id + "\n";
    for (const auto &[option, value] : chosen.values) text += option + "=" + value + "\n";
    plan.selections[package_id] = std::move(selection);
    identity = fingerprint_text(text);
    return true;
}

bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps *offer, std::string &identity,
                                              std::string *error) {
    identity.clear();
    const PSXModNetplayProfile *profile = psx_mod_netplay_profile();
    if (profile != nullptr && profile->settings_package != nullptr && offer != nullptr && offer->valid != 0 &&
        offer->mod_count == 1) {
        ModResolution scratch;
        return prepare_profile_settings(*profile, offer, scratch, identity, error);
    }
    return fail(error, "Title netplay settings offer is missing");
}

}  // namespace QuillmereV4
