// Netplay plans: what replaces the offline plan for a session, and how the offline selection
// comes back afterwards. Every player must end up with a plan the others can match:
//   - the clear leaves no plan at all (a vanilla session);
//   - the title profile commit holds only the profile's plugins and its fixed settings;
//   - the negotiated commit edits this machine's selection into the host's offer (versions,
//     features, option values) and installs it under the netplay checks;
//   - the direct (LAN) commit installs this machine's own selection and needs a portable
//     fingerprint the peers can compare;
//   - the own-view commit keeps only features whose plugins all declare a netplay role and that
//     change nothing the peers simulate.
// Negotiated and direct commits edit the live package manager; the manager as it was before
// the first of them is kept aside until the session ends. A failed commit puts the manager and
// the session fingerprint back as they were.
#include <algorithm>
#include <cstdio>
#include <map>

#include "util/echo_text.h"
#include "mods/registry/mod_plugin_registry.h"
#include "mods/runtime/mod_netplay.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/runtime_state.h"

namespace QuillmereV4 {

namespace fs = std::filesystem;
using runtime::RuntimeMods;
using runtime::state;

namespace {

constexpr int kOfferEntries = 12;
constexpr int kPruningPasses = 8;

bool fail(std::string *error, std::string message) {
    if (error != nullptr) *error = std::move(message);
    return false;
}

bool is_legacy_package(const ModPackage &package) {
    return package.features.size() == 1 && package.features[0].legacy;
}

// Puts a backup of the package manager back. The plans in force point into the live catalog;
// the session commits never rescan, so the backup's copy of the catalog is equal and the live
// one is kept.
void restore_manager(RuntimeMods &s, ModPackageManager &&backup) {
    backup.catalog = std::move(s.manager.catalog);
    s.manager = std::move(backup);
}

// The first offer entry for the package, or null.
const PsxLobbyModEntry *offer_entry(const PsxLobbyMatchCaps &offer, int count, const std::string &package_id) {
    for (int i = 0; i < count; ++i)
        if (offer_text(offer.mods[i].package_id) == package_id) return &offer.mods[i];
    return nullptr;
}

// One pass that switches the catalog's packages to what the offer has on; true when it
// changed something. A refused enable fails with the manager's message; a refused disable is
// passed over.
bool prune_pass(ModPackageManager &manager, const PsxLobbyMatchCaps &offer, int count, bool &changed,
                std::string *error) {
    changed = false;
    for (const auto &[id, versions] : manager.catalog) {
        (void)versions;
        const ModPackage *package = manager.selected_package(id);
        if (package == nullptr) continue;
        const PsxLobbyModEntry *entry = offer_entry(offer, count, id);
        if (is_legacy_package(*package)) {
            const bool enabled = manager.feature_enabled(id, package->features[0].id);
            if (enabled && entry == nullptr) {
                manager.set_enabled(id, false);
                changed = true;
            } else if (!enabled && entry != nullptr) {
                if (!manager.set_enabled(id, true, error)) return false;
                changed = true;
            }
            continue;
        }
        const std::string list = entry != nullptr ? offer_text(entry->features) : std::string();
        for (const ModFeature &feature : package->features) {
            const bool wanted = entry != nullptr && feat_csv_wants(list.c_str(), feature);
            if (wanted == manager.feature_enabled(id, feature.id)) continue;
            if (manager.set_feature_enabled(id, feature.id, wanted, wanted ? error : nullptr)) {
                changed = true;
            } else if (wanted) {
                return false;
            }
        }
    }
    return true;
}

// Edits the manager's selection into the offer's first count entries.
bool apply_offer(ModPackageManager &manager, const PsxLobbyMatchCaps &offer, int count, std::string *error) {
    for (int i = 0; i < count; ++i) {
        const std::string id = offer_text(offer.mods[i].package_id);
        const std::string version = offer_text(offer.mods[i].version);
        if (!id.empty() && !version.empty() && !manager.select_version(id, version, error)) return false;
    }
    // Switching one feature can switch others through their requirements: repeat while a pass
    // changes something, within a bound.
    bool changed = true;
    for (int pass = 0; pass < kPruningPasses && changed; ++pass)
        if (!prune_pass(manager, offer, count, changed, error)) return false;

    for (int i = 0; i < count; ++i) {
        const std::string id = offer_text(offer.mods[i].package_id);
        if (id.empty()) continue;
        const ModPackage *package = manager.selected_package(id);
        if (package == nullptr) return fail(error, id + " is not installed");
        if (is_legacy_package(*package)) {
            if (!manager.set_enabled(id, true, error)) return false;
            continue;
        }
        const std::string list = offer_text(offer.mods[i].features);
        size_t start = 0;
        while (!list.empty()) {
            const size_t comma = list.find(',', start);
            std::string feature_id, options;
            feat_token_split(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start),
                             feature_id, options);
            if (find_feature(*package, feature_id) == nullptr)
                return fail(error, id + ": unknown netplay feature " + feature_id);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        for (const ModFeature &feature : package->features) {
            const bool wanted = feat_csv_wants(list.c_str(), feature);
            if (!manager.set_feature_enabled(id, feature.id, wanted, wanted ? error : nullptr) && wanted) return false;
            if (wanted && !feat_csv_apply_options(manager, id, feature.id, list.c_str(), error)) return false;
        }
    }
    return true;
}

}  // namespace

bool mod_runtime_clear_for_netplay(std::string *error) {
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_options_identity("");
    RuntimeMods &s = state();
    if (s.initialized) {
        runtime::clear_plan(s);
        runtime::refresh_entry_watch(s);
    }
    if (error != nullptr) error->clear();
    if (s.initialized) std::printf("quillmere: mods cleared for netplay (vanilla session)\n");
    return true;
}

bool mod_runtime_commit_netplay(const fs::path &disc_path, std::string *error) {
    mod_runtime_clear_for_netplay(error);
    const PSXModNetplayProfile *profile = psx_mod_netplay_profile();
    if (profile == nullptr) return true;
    RuntimeMods &s = state();
    if (!s.initialized || !mod_plugin_registered(profile->name))
        return fail(error, "Title netplay simulation plugin is not registered");

    ModResolution plan;
    std::string identity;
    const PsxLobbyMatchCaps *offer = psx_lobby_match_caps();
    if (!prepare_profile_settings(*profile, offer, plan, identity, error)) return false;
    const bool offered = offer != nullptr && offer->valid != 0 && offer->mod_count != 0;
    if (profile->settings_package != nullptr && offered && offer_text(offer->plan_fingerprint) != identity)
        return fail(error, "Title netplay settings fingerprint does not match the host offer");
    bool renderer_match = false;
    if (profile->renderer_option != nullptr)
        renderer_match = s.manager.feature_option_value(plan, profile->settings_package, profile->settings_feature,
                                                        profile->renderer_option) == profile->renderer_value;
    bool with_renderer = false;
    if ((psx_mod_netplay_aspect() != 0 || renderer_match) && profile->renderer_plugin != nullptr) {
        if (!mod_plugin_registered(profile->renderer_plugin))
            return fail(error, "Title netplay renderer plugin is not registered");
        with_renderer = true;
    }
    if (profile->settings_package == nullptr && offered)
        return fail(error, "Title netplay profile does not accept package mod plans");
    if (!psx_mod_netplay_set_options_identity(identity.c_str()))
        return fail(error, "Title netplay settings identity is invalid");

    plan.ok = true;
    plan.fingerprint = profile->version;
    if (!identity.empty()) {
        char content[65];
        if (psx_mod_netplay_content_identity("", content)) plan.fingerprint = content;
    }
    ModResolution::Plugin simulation;
    simulation.id = profile->name;
    simulation.package_id = profile->settings_package != nullptr ? profile->settings_package : "";
    simulation.feature_id = profile->settings_feature != nullptr ? profile->settings_feature : "";
    plan.plugins.push_back(simulation);
    if (with_renderer) {
        ModResolution::Plugin renderer;
        renderer.id = profile->renderer_plugin;
        plan.plugins.push_back(renderer);
    }
    // No writes, overlays or discs: nothing for an installation to verify.
    s.disc_path = disc_path;
    s.plan = std::move(plan);
    mod_runtime_set_session_plan_fp("");
    psx_mod_netplay_set_active(1);
    std::printf("quillmere: title netplay profile %s (%s)\n", profile->version, profile->name);
    return true;
}

bool mod_runtime_commit_for_netplay(const fs::path &disc_path, std::string *error) {
    if (psx_mod_netplay_profile() != nullptr) return mod_runtime_commit_netplay(disc_path, error);
    const PsxLobbyMatchCaps *offer = psx_lobby_match_caps();
    if (offer == nullptr || offer->valid == 0) return mod_runtime_commit_for_direct_netplay(disc_path, error);
    if (offer->mod_count <= 0) {
        mod_runtime_set_session_plan_fp("");
        return mod_runtime_clear_for_netplay(error);
    }
    // The record holds 12 entries: a larger count names packages nobody sent.
    if (offer->mod_count > kOfferEntries) return fail(error, "netplay mod offer lists more than 12 packages");
    const std::string offer_fp = offer_text(offer->plan_fingerprint);
    if (offer_fp.empty()) return fail(error, "Netplay mod plan is missing its fingerprint.");

    RuntimeMods &s = state();
    ModPackageManager backup = s.manager;
    const std::string saved_fp = mod_runtime_session_plan_fp();
    mod_runtime_set_session_plan_fp(offer_fp);
    const bool ok = (!s.initialized || apply_offer(s.manager, *offer, offer->mod_count, error)) &&
                    mod_runtime_commit(disc_path, error, false);
    if (!ok) {
        restore_manager(s, std::move(backup));
        mod_runtime_set_session_plan_fp(saved_fp);
        return false;
    }
    if (!offline_manager_before_netplay()) offline_manager_before_netplay() = std::move(backup);
    return true;
}

bool mod_runtime_commit_for_direct_netplay(const fs::path &disc_path, std::string *error) {
    if (psx_mod_netplay_profile() != nullptr) return mod_runtime_commit_netplay(disc_path, error);
    RuntimeMods &s = state();
    if (!s.initialized) {
        mod_runtime_set_session_plan_fp("");
        return true;
    }
    ModPackageManager backup = s.manager;
    const std::string saved_fp = mod_runtime_session_plan_fp();
    mod_runtime_set_session_plan_fp("");
    bool ok = mod_runtime_commit(disc_path, error, false);
    if (ok) {
        const std::string portable = mod_runtime_plan_fingerprint_portable();
        if (portable.size() == 64) {
            mod_runtime_set_session_plan_fp(portable);
            if (!offline_manager_before_netplay()) offline_manager_before_netplay() = std::move(backup);
            return true;
        }
        // The plan installed above stays committed.
        ok = fail(error, "LAN mods did not produce a verified content fingerprint.");
    }
    restore_manager(s, std::move(backup));
    mod_runtime_set_session_plan_fp(saved_fp);
    return false;
}

bool mod_runtime_commit_netplay_view(const fs::path &disc_path, std::string *error) {
    if (psx_mod_netplay_profile() != nullptr) return mod_runtime_commit_netplay(disc_path, error);
    std::string message;
    mod_runtime_clear_for_netplay(&message);
    RuntimeMods &s = state();
    if (!s.initialized) return true;
    if (disc_path != s.disc_path) {
        std::string identity;
        if (!sha256_file(disc_path, identity)) identity.clear();
        s.disc_path = disc_path;
        s.disc_sha256 = identity;
    }
    const ModResolution full = s.manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256, false);
    if (!full.ok) return true;
    const std::vector<std::string> keep = mod_runtime_netplay_view_features(full);
    if (keep.empty()) return true;

    std::map<std::string, ModSelection> view = s.manager.selections;
    for (const auto &[id, versions] : s.manager.catalog) {
        (void)versions;
        const ModPackage *package = s.manager.selected_package(id);
        if (package == nullptr) continue;
        for (const ModFeature &feature : package->features) {
            if (feature.legacy) continue;
            ModFeatureSelection &entry = view[id].features[feature.id];
            if (std::find(keep.begin(), keep.end(), id + "/" + feature.id) == keep.end()) entry.enabled = false;
        }
    }
    // Only the second resolution sees the own-view selection; the stored one keeps none of it.
    s.manager.selections.swap(view);
    ModResolution plan = s.manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256, false);
    s.manager.selections.swap(view);

    if (install_plan(std::move(plan), false, false, &message)) {
        s.own_view = true;
        for (const std::string &key : keep)
            std::printf("quillmere: netplay keeps %s for this player's own view only\n", echo_value(key).c_str());
        if (error != nullptr) error->clear();
        return true;
    }
    std::fprintf(stderr, "quillmere: netplay own-view mods unavailable (%s)\n", echo_path(message).c_str());
    mod_runtime_clear_for_netplay(error);
    return true;
}

void mod_runtime_end_netplay() {
    if (psx_mod_netplay_is_active()) mod_runtime_clear_for_netplay();
    std::optional<ModPackageManager> &saved = offline_manager_before_netplay();
    if (!saved) return;
    mod_runtime_clear_for_netplay();
    RuntimeMods &s = state();
    restore_manager(s, std::move(*saved));
    saved.reset();
    mod_runtime_set_session_plan_fp("");
    s.offered_plan = s.manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256, true);
}

std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution &plan) {
    std::map<std::string, bool> keep;
    for (const ModResolution::Plugin &p : plan.plugins) {
        const std::string key = p.package_id + "/" + p.feature_id;
        bool flag = p.local_view || p.input || p.host_output;
        if (const auto it = keep.find(key); it != keep.end()) flag = flag && it->second;
        keep[key] = flag;
    }
    for (const ModResolution::Write &w : plan.writes) keep[w.package_id + "/" + w.feature_id] = false;
    for (const ModResolution::Overlay &o : plan.overlays) keep[o.package_id + "/" + o.feature_id] = false;
    for (const ModResolution::DerivedDisc &d : plan.derived_discs) keep[d.package_id + "/*"] = false;
    std::vector<std::string> out;
    for (const auto &[key, flag] : keep)
        if (flag && keep.count(key.substr(0, key.find('/')) + "/*") == 0) out.push_back(key);
    return out;
}

bool mod_runtime_netplay_input_active() {
    const RuntimeMods &s = state();
    if (!s.own_view || !s.plan.ok) return false;
    for (const ModResolution::Plugin &p : s.plan.plugins)
        if (p.input) return true;
    return false;
}

bool mod_runtime_netplay_view_active() {
    const RuntimeMods &s = state();
    return s.plan.ok && s.own_view && !s.plan.plugins.empty();
}

}  // namespace QuillmereV4
