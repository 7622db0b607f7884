// The netplay profile registry. Nothing in this build registers a profile, so every query
// answers as it does without one; the rules below are what a title's registration meets.
#include "savestate/netplay/netplay_profile.h"

#include <cstring>

#include "util/hash.h"
#include "savestate/savestate.h"
#include "savestate/savestate_test_seams.h"

namespace {

// Null means no profile. The record is checked only at registration but its texts are read again
// by later queries, so it must stay alive and unchanged from then on.
const PSXModNetplayProfile *s_profile = nullptr;
// An aspect number from 0 to 2. With a non-zero mask it names an allowed bit; with a zero mask it
// stays 0.
s32 s_aspect = 0;
s32 s_active = 0;
// Either empty or exactly 64 lower-case hexadecimal digits and the terminator.
char s_options_identity[65] = {};

// Tells an optional text that was left out (null, accepted) from one given as "" (refused).
bool given_empty(const char *text) { return text != nullptr && *text == '\0'; }

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lower(char c) { return (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c; }

// Copies a 64-digit hexadecimal text lowered into out (65 bytes); false when it is not one.
bool lower_hex64(const char *text, char *out) {
    // Checking the length first keeps the loop inside the text. A bad digit can leave out half
    // written, so callers pass a scratch buffer and drop it on false.
    if (std::strlen(text) != 64) return false;
    for (int i = 0; i < 64; ++i) {
        if (!hex_digit(text[i])) return false;
        out[i] = lower(text[i]);
    }
    out[64] = '\0';
    return true;
}

void feed_text(PsxSha256Ctx *ctx, const char *text) {
    if (text == nullptr) text = "";
    // The terminator is hashed too, so neighbouring fields cannot run together: "ab", "c" and "a",
    // "bc" give different input. Null counts as "", a single zero byte.
    psx_sha256_update(ctx, text, std::strlen(text) + 1);
}

}  // namespace

extern "C" {

int psx_mod_register_netplay_profile(const PSXModNetplayProfile *p) {
    if (p == nullptr || p->name == nullptr || *p->name == '\0') return 0;
    if (p->version == nullptr || *p->version == '\0' || std::strlen(p->version) > 63) return 0;
    // Three aspects exist, so a mask above 7 has a bit with no meaning.
    if (p->aspect_mask > 7 || given_empty(p->renderer_plugin)) return 0;
    if ((p->settings_package == nullptr) != (p->settings_feature == nullptr)) return 0;
    if (given_empty(p->settings_package) || given_empty(p->settings_feature)) return 0;
    if ((p->renderer_option == nullptr) != (p->renderer_value == nullptr)) return 0;
    // The pair check above has already proved renderer_value non-null here, which makes reading
    // its first character valid.
    if (p->renderer_option != nullptr &&
        (*p->renderer_option == '\0' || p->renderer_plugin == nullptr || p->settings_package == nullptr ||
         *p->renderer_value == '\0'))
        return 0;
    // Compares addresses, not contents: an equal copy of the registered record is refused. The
    // first record stays until the reset.
    if (s_profile != nullptr) return s_profile == p ? 1 : 0;
    s_profile = p;
    // Starts at the lowest allowed aspect: mask 6 has bit 0 clear and bit 1 set and gives 1, mask
    // 4 gives 2.
    s_aspect = (p->aspect_mask == 0 || (p->aspect_mask & 1u)) ? 0 : (p->aspect_mask & 2u) ? 1 : 2;
    return 1;
}

const PSXModNetplayProfile *psx_mod_netplay_profile(void) { return s_profile; }

const char *psx_mod_netplay_version(const char *fallback) { return s_profile ? s_profile->version : fallback; }

int psx_mod_netplay_rollback_supported(void) { return s_profile ? (s_profile->rollback_supported != 0) : 1; }

int psx_mod_netplay_savestates_supported(void) {
    // The profile's ban counts only while it is active; otherwise the answer is 1.
    return (s_profile && s_active) ? (s_profile->savestates_supported != 0) : 1;
}

void psx_mod_netplay_set_active(int active) {
    s_active = (s_profile != nullptr && active != 0) ? 1 : 0;
    // Save states ask the profile from now on.
    savestate_set_mod_allowed(psx_mod_netplay_savestates_supported);
}

int psx_mod_netplay_is_active(void) { return s_active; }

u32 psx_mod_netplay_session_id(u32 seed) {
    if (s_profile == nullptr) return seed;
    // 32-bit FNV-1a over the version, then the aspect as one more step. Each step is reversible
    // modulo 2^32, so peers with the same seed and version but different aspects always get
    // different ids.
    u32 h = 2166136261u;
    for (const char *c = s_profile->version; *c; ++c) h = (h ^ static_cast<u8>(*c)) * 16777619u;
    if (s_profile->aspect_mask != 0) h = (h ^ static_cast<u32>(s_aspect)) * 16777619u;
    return seed ^ h;
}

int psx_mod_netplay_set_options_identity(const char *text) {
    if (text == nullptr) return 0;
    // Clearing works without a profile; setting a value needs one with a settings package.
    if (*text == '\0') {
        s_options_identity[0] = '\0';
        return 1;
    }
    if (s_profile == nullptr || s_profile->settings_package == nullptr) return 0;
    char lowered[65];
    // Lowered into a local first, so a malformed text leaves the stored identity as it was.
    if (!lower_hex64(text, lowered)) return 0;
    std::memcpy(s_options_identity, lowered, sizeof lowered);
    return 1;
}

int psx_mod_netplay_content_identity(const char *mods_fingerprint, char *out) {
    if (mods_fingerprint == nullptr) mods_fingerprint = "";
    if (out == nullptr) return 0;
    char fp[65] = {};
    if (*mods_fingerprint != '\0' && !lower_hex64(mods_fingerprint, fp)) return 0;
    if (s_profile == nullptr) {
        // Without a profile the identity is the lowered fingerprint itself, or an empty text when
        // none was given.
        std::memcpy(out, fp, sizeof fp);
        return 1;
    }
    const PSXModNetplayProfile &p = *s_profile;
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    feed_text(&ctx, "psx-trusted-netplay-profile-v1");
    feed_text(&ctx, fp);
    feed_text(&ctx, p.name);
    feed_text(&ctx, p.version);
    // The != 0 tests make any true value hash as 1. Order and number of the hashed fields are part
    // of the identity: peers that differ in them would not match.
    const u8 flags[6] = {static_cast<u8>(p.aspect_mask & 0xFF),
                         static_cast<u8>(p.aspect_mask != 0 ? s_aspect : 0),
                         static_cast<u8>(p.rollback_supported != 0),
                         static_cast<u8>(p.savestates_supported != 0),
                         static_cast<u8>(p.boot_skip != 0),
                         static_cast<u8>(p.requires_texture_banks != 0)};
    psx_sha256_update(&ctx, flags, sizeof flags);
    // At aspect 0 an empty field takes the plugin's place; the settings block below hashes the
    // plugin whatever the aspect.
    feed_text(&ctx, s_aspect != 0 ? p.renderer_plugin : nullptr);
    if (p.settings_package != nullptr) {
        feed_text(&ctx, p.settings_package);
        feed_text(&ctx, p.settings_feature);
        feed_text(&ctx, s_options_identity);
        feed_text(&ctx, p.renderer_plugin);
        feed_text(&ctx, p.renderer_option);
        feed_text(&ctx, p.renderer_value);
    }
    u8 digest[32];
    psx_sha256_final(&ctx, digest);
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        // High half first: a byte 0xA7 becomes "a7".
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    out[64] = '\0';
    return 1;
}

int psx_mod_netplay_set_aspect(int aspect) {
    // A negative aspect becomes a huge unsigned number and fails the range test before it can
    // reach the shift. Mask 5 accepts 0 and 2; mask 0 accepts nothing.
    const u32 a = static_cast<u32>(aspect);
    if (a >= 3 || s_profile == nullptr || (s_profile->aspect_mask & (1u << a)) == 0) return 0;
    s_aspect = aspect;
    return 1;
}

int psx_mod_netplay_aspect(void) { return s_aspect; }

int psx_mod_netplay_has_state_digest(void) { return (s_profile && s_active && s_profile->state_digest) ? 1 : 0; }

// 0 can also be a real digest, so ask psx_mod_netplay_has_state_digest to tell the two apart.
u64 psx_mod_netplay_state_digest(void) { return psx_mod_netplay_has_state_digest() ? s_profile->state_digest() : 0; }

int psx_mod_netplay_requires_texture_banks(void) { return (s_profile && s_profile->requires_texture_banks) ? 1 : 0; }

int psx_mod_netplay_renderer_allowed(int kind) {
    if (s_profile == nullptr) return 1;
    return (kind == 1 || s_profile->requires_texture_banks == 0) ? 1 : 0;
}

void psx_mod_netplay_profile_reset_for_tests(void) {
    // The callback given to the save states stays installed and answers 1 once the profile is
    // gone.
    s_profile = nullptr;
    s_aspect = 0;
    s_active = 0;
    s_options_identity[0] = '\0';
}

}  // extern "C"
