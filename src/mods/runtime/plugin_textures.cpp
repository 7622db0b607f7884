// HD texture pack control for plugins: a pack folder from the running plugin's resources,
// the dump switch and a reload, forwarded to the texture-pack session.
#include <cstdio>

#include "util/echo_text.h"
#include "content/gpu_hd_textures.h"
#include "mods/plugin_api/psx_mod_plugin.h"

extern "C" {

int psx_mod_set_hd_texture_pack(const char *resource_id, int replacements, int dump) {
    char path[4096];
    if (!psx_mod_current_resource_path(resource_id, path, sizeof path)) {
        std::fprintf(stderr, "quillmere: HD textures require a selected pack folder\n");
        return 0;
    }
    char error[512] = "";
    if (!gpu_hd_textures_configure(path, replacements, dump, error, sizeof error)) {
        std::fprintf(stderr, "quillmere: HD textures: %s\n", error);
        return 0;
    }
    std::printf("quillmere: HD textures: %s (replacements %s, dumping %s)\n", echo_path(path).c_str(),
                replacements ? "on" : "off", dump ? "on" : "off");
    return 1;
}

int psx_mod_set_hd_texture_dump(int enabled) {
    GpuHdTextureDiag diag;
    gpu_hd_textures_get_diag(&diag);
    if (!diag.root || diag.root[0] == '\0') return 0;
    gpu_hd_textures_set_dump_enabled(enabled);
    return 1;
}

int psx_mod_reload_hd_texture_pack(void) {
    char error[512] = "";
    const int ok = gpu_hd_textures_reload(error, sizeof error);
    if (ok == 0) std::fprintf(stderr, "quillmere: HD textures: %s\n", error);
    return ok;
}

}  // extern "C"
