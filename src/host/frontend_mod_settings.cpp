// The mod-owned start-up settings. Start-up applies the disc speed request when it pushes the
// drive speed and the load acceleration request after plugin activation; the bezel artwork is
// drawn by the OpenGL presenter, which the artwork selects.
#include "host/frontend_mod_settings.h"

#include <cstdio>
#include <new>
#include <string>

#include "util/echo_text.h"
#include "host/host_frontend.h"

namespace {
struct ModSettings {
    bool disc_speed_set = false;
    u32 divisor = 0, instant_budget = 0;
    bool accel_set = false;
    u32 multiplier = 0, release_frames = 0;
    std::string bezel;
};
ModSettings s_settings;
}  // namespace

extern "C" {

int psx_mod_set_disc_speed(u32 divisor, u32 instant_budget) {
    const bool ok = divisor == 0 ? instant_budget >= 1 && instant_budget <= 256 : divisor <= 1024;
    if (!ok) {
        std::fprintf(stderr, "quillmere: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
                     instant_budget);
        return 0;
    }
    s_settings.disc_speed_set = true;
    s_settings.divisor = divisor;
    s_settings.instant_budget = divisor == 0 ? instant_budget : 0xFFFFFFFFu;  // unlimited
    return 1;
}

int psx_mod_set_load_acceleration(u32 multiplier, u32 release_frames) {
    if (multiplier > 1024 || release_frames > 60) {
        std::fprintf(stderr, "quillmere: mod rejected load acceleration (multiplier %u, release frames %u)\n",
                     multiplier, release_frames);
        return 0;
    }
    s_settings.accel_set = true;
    s_settings.multiplier = multiplier;
    s_settings.release_frames = release_frames;
    return 1;
}

int psx_mod_set_bezel_artwork(const char *path) {
    if (path == nullptr || *path == '\0') {
        std::fprintf(stderr, "quillmere: mod rejected empty bezel artwork path\n");
        return 0;
    }
    // A path that cannot be copied for want of memory is refused like any other: nothing is
    // selected and nothing escapes to the mod.
    try {
        s_settings.bezel = path;
    } catch (const std::bad_alloc &) {
        return 0;
    }
    g_video_renderer = 1;
    std::printf("quillmere: mod selected bezel artwork %s\n", echo_path(path).c_str());
    return 1;
}

int psx_mod_disc_speed_request(u32 *divisor, u32 *instant_budget) {
    if (!s_settings.disc_speed_set) return 0;
    if (divisor) *divisor = s_settings.divisor;
    if (instant_budget) *instant_budget = s_settings.instant_budget;
    return 1;
}

int psx_mod_load_acceleration_request(u32 *multiplier, u32 *release_frames) {
    if (!s_settings.accel_set) return 0;
    if (multiplier) *multiplier = s_settings.multiplier;
    if (release_frames) *release_frames = s_settings.release_frames;
    return 1;
}

const char *psx_mod_bezel_artwork(void) { return s_settings.bezel.c_str(); }

void psx_mod_settings_reset(void) { s_settings = ModSettings{}; }

}  // extern "C"
