// The plugins built into the program. Each reads its feature's options or resources when the
// plan activates it and hands them to the setting's owner; none hooks guest code or runs per
// frame. They register from static constructors, so this unit is linked as objects (never from
// an archive the linker could leave out) into the program and the tests that want them.
#include <cstdio>
#include <cstring>

#include "config/value_readers.h"
#include "core/bus/bus.h"
#include "util/echo_text.h"
#include "util/number_reader.h"
#include "host/frontend_interface.h"
#include "host/frontend_mod_settings.h"
#include "mods/plugin_api/psx_mod_plugin.h"
#include "widescreen/pgxp_mod.h"

namespace {

// Switches are on only when their text is exactly "true"; a longer text does not fit and
// counts as off.
bool switch_on(const char *package, const char *feature, const char *option) {
    char text[16];
    return psx_mod_option_value(package, feature, option, text, sizeof text) && std::strcmp(text, "true") == 0;
}

// A positive base-10 integer, else fallback (absent, empty, too long, trailing text, 0 or less).
// A number larger than the setters take is not invalid: it is handed on as 0xFFFFFFFF, which
// every setter refuses with its own line, so the package's author learns the value was refused.
u32 number_or(const char *package, const char *feature, const char *option, u32 fallback) {
    char text[32];
    if (!psx_mod_option_value(package, feature, option, text, sizeof text) || text[0] == '\0') return fallback;
    // The whole text (blanks before it allowed, as C reads them); 0 and negatives are invalid.
    const NumRead<u32> v = num_read<u32>(text, NumRule{.skip_space = true}, 1, 0xFFFFFFFFu);
    return v.ok() || v.status == NumStatus::above ? v.value : fallback;
}

constexpr const char *k_fast_pkg = "psx.enhancement.fast-loading";
constexpr const char *k_cd_pkg = "psx.enhancement.cd-speed";
constexpr const char *k_pgxp_pkg = "psx.enhancement.pgxp";

void builtin_fast_loading_activate() {
    if (switch_on(k_fast_pkg, "fast-loading", "uncapped")) {
        psx_mod_set_load_acceleration(0, 0);
        return;
    }
    psx_mod_set_load_acceleration(number_or(k_fast_pkg, "fast-loading", "multiplier", 4), 0);
}

void builtin_cd_speed_activate() {
    if (switch_on(k_cd_pkg, "cd-speed", "instant")) {
        psx_mod_set_disc_speed(0, number_or(k_cd_pkg, "cd-speed", "instant_budget", 32));
        return;
    }
    psx_mod_set_disc_speed(number_or(k_cd_pkg, "cd-speed", "multiplier", 4), 0);
}

void builtin_pgxp_activate() {
    pgxp_mod_request(1, switch_on(k_pgxp_pkg, "pgxp", "cpu_mode") ? 1 : 0,
                     switch_on(k_pgxp_pkg, "pgxp", "culling") ? 1 : 0);
}

void builtin_bezel_activate() {
    char path[1024];
    if (psx_mod_current_resource_path("artwork", path, sizeof path)) {
        psx_mod_set_bezel_artwork(path);
    } else {
        std::printf("quillmere: bezel artwork enabled with no image selected\n");
    }
}

void builtin_8mb_ram_activate() { psx_mod_set_main_ram_8mb(1); }

// A switch of the running plugin: on for "true", default when the option is missing.
bool current_switch(const char *option, bool missing) {
    char text[16];
    if (!psx_mod_current_option_value(option, text, sizeof text)) return missing;
    return std::strcmp(text, "true") == 0;
}

void builtin_hd_textures_activate() {
    psx_mod_set_hd_texture_pack("pack", current_switch("replacements", true) ? 1 : 0,
                                current_switch("dump", false) ? 1 : 0);
}

// The display aspect a widescreen package chooses: its option "aspect" as "W:H" (4:3 to 32:9),
// 16:9 when the package names none. Whether the picture then gets a wider surface or a
// narrowed projection is the game's own choice ([widescreen] native_wide in game.toml); the
// widening waits for the game to start.
void builtin_widescreen_activate() {
    char text[16];
    int num = 16, den = 9;
    if (psx_mod_current_option_value("aspect", text, sizeof text) &&
        !QuillmereV4::parse_aspect_ratio(text, num, den)) {
        std::fprintf(stderr,
                     "quillmere: widescreen aspect \"%s\" not understood (W:H from 4:3 to 32:9, such as 16:9); the "
                     "display aspect stays as it was\n",
                     echo_value(text).c_str());
        return;
    }
    psx_mod_set_fixed_display_aspect(static_cast<u32>(num), static_cast<u32>(den));
}

__attribute__((constructor)) void psx_register_builtin_speed_plugins() {
    psx_mod_register_activation_plugin("psx.fast-loading", builtin_fast_loading_activate);
    psx_mod_register_activation_plugin("psx.cd-speed", builtin_cd_speed_activate);
}
__attribute__((constructor)) void psx_register_builtin_pgxp_plugin() {
    psx_mod_register_activation_plugin("psx.pgxp", builtin_pgxp_activate);
}
__attribute__((constructor)) void psx_register_builtin_bezel_plugin() {
    psx_mod_register_activation_plugin("psx.bezel", builtin_bezel_activate);
}
__attribute__((constructor)) void psx_register_builtin_ram_plugins() {
    psx_mod_register_activation_plugin("psx.8mb-ram", builtin_8mb_ram_activate);
}
__attribute__((constructor)) void psx_register_builtin_hd_textures_plugin() {
    psx_mod_register_activation_plugin("psx.hd-textures", builtin_hd_textures_activate);
}
__attribute__((constructor)) void psx_register_builtin_widescreen_plugin() {
    psx_mod_register_activation_plugin("psx.widescreen", builtin_widescreen_activate);
}

}  // namespace
