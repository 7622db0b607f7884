// The mod side of a netplay session: the commits that replace the offline plan for a session
// (vanilla, title profile, the host's negotiated offer, this machine's own selection for a
// LAN session, the own-view subset), the end of a session that brings the offline selection
// back, and the feature option lists and profile settings those commits share. Main thread,
// between games; nothing is locked.
#pragma once
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mods/package/mod_package_manager.h"
#include "mods/resolution/mod_resolution.h"
#include "savestate/netplay/lobby.h"
#include "savestate/netplay/netplay_profile.h"

namespace QuillmereV4 {

// --- Feature option lists: "hud=scale~2+mode~wide,music" ------------------------------------

// Splits one token at its first "=": the feature id before it, the options after it (empty
// without one).
void feat_token_split(const std::string &token, std::string &feature_id, std::string &options);
// Whether a token of the list names the feature (a null or empty list names none).
bool feat_csv_wants(const char *list, const ModFeature &feature);
// Applies the option items of the first token that names the feature and carries options, in
// order, with set_feature_option. Items applied before a failing one stay applied.
bool feat_csv_apply_options(ModPackageManager &manager, const std::string &package_id, const std::string &feature_id,
                            const char *list, std::string *error = nullptr);
// The same over any setter of one option value (false with its message, possibly empty).
using FeatureOptionSetter =
    std::function<bool(const std::string &option_id, const std::string &value, std::string *message)>;
bool feat_csv_apply_options(const std::string &package_id, const std::string &feature_id, const char *list,
                            const FeatureOptionSetter &set, std::string *error = nullptr);

// A text field of the host offer, read no further than its array even when a sender left
// out the terminating zero.
template <std::size_t N>
std::string offer_text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// --- Profile settings ------------------------------------------------------------------------

// Fixes the title profile's settings (from the host offer when it carries one, else this
// machine's values) into plan.selections and computes their settings identity. The runtime's
// own selection never changes.
bool prepare_profile_settings(const PSXModNetplayProfile &profile, const PsxLobbyMatchCaps *offer, ModResolution &plan,
                              std::string &identity, std::string *error = nullptr);
// The settings identity alone, for a host offer of exactly one settings package.
bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps *offer, std::string &identity,
                                              std::string *error = nullptr);

// --- Session commits ---------------------------------------------------------------------------

bool mod_runtime_clear_for_netplay(std::string *error = nullptr);
bool mod_runtime_commit_netplay(const std::filesystem::path &disc_path, std::string *error = nullptr);
bool mod_runtime_commit_for_netplay(const std::filesystem::path &disc_path, std::string *error);
bool mod_runtime_commit_for_direct_netplay(const std::filesystem::path &disc_path, std::string *error = nullptr);
bool mod_runtime_commit_netplay_view(const std::filesystem::path &disc_path, std::string *error = nullptr);
void mod_runtime_end_netplay();

// Feature keys ("package/feature") of the plan whose plugins all declare a netplay role and
// that own no write, overlay or derived disc, in key order.
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution &plan);
bool mod_runtime_netplay_input_active();
bool mod_runtime_netplay_view_active();

// The package manager as it was before the first negotiated or direct commit of a session;
// empty offline.
std::optional<ModPackageManager> &offline_manager_before_netplay();

}  // namespace QuillmereV4
