// Rumble, once per host frame: the guest's motor values of each pad, raised by a mod's recent
// request, sent to the player's gamepad. Each send while a motor runs renews a 100 ms rumble;
// one send stops it when both motors turn off. A gamepad that refuses is reported once per
// player. PSX_RUMBLE_TRACE prints every change (also in headless runs, which otherwise skip
// this step).
#include "host/host_rumble.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>

#include "devices/sio/sio.h"
#include "host/frontend_interface.h"
#include "host/host_frontend.h"
#include "host/input_config.h"
#include "platform/env.h"

namespace {

struct Sent {
    u8 small = 0, large = 0;
    bool valid = false, refusal_reported = false;
};
Sent s_sent[2];
int s_trace = -1;  // -1 unread

bool trace_on() {
    if (s_trace < 0) {
        const char *v = platform_env_get("PSX_RUMBLE_TRACE");
        s_trace = v && v[0] && v[0] != '0' ? 1 : 0;
    }
    return s_trace != 0;
}

}  // namespace

extern "C" {

HostRumbleSendFn g_host_rumble_send = SDL_GameControllerRumble;

void host_rumble_frame(void) {
    const bool trace = trace_on();
    if (g_headless && !trace) return;
    ++g_rumble_vblank;
    for (int slot = 0; slot < 2; ++slot) {
        u8 small = 0, large = 0;
        sio_get_pad_rumble(slot, &small, &large);
        const ModRumbleRequest &mod = g_mod_rumble[slot];
        if (mod.set && g_rumble_vblank - mod.vblank <= 7u) {
            if (small == 0 && mod.active) small = 255;
            large = std::max(large, mod.strength);
        }
        Sent &sent = s_sent[slot];
        const bool on = small != 0 || large != 0;
        const bool was_on = sent.valid && (sent.small != 0 || sent.large != 0);
        SDL_GameController *pad = g_headless ? nullptr : g_players[slot].gamepad;
        if (pad && (on || was_on)) {
            if (g_host_rumble_send(pad, static_cast<Uint16>(large * 257u), small ? 0xFFFF : 0, on ? 100u : 0u) != 0 &&
                !sent.refusal_reported) {
                sent.refusal_reported = true;
                std::fprintf(stderr, "quillmere runtime: controller for slot %d rejected rumble: %s\n", slot + 1,
                             SDL_GetError());
            }
        }
        if (trace && (!sent.valid || sent.small != small || sent.large != large)) {
            std::printf("quillmere rumble: slot=%d small=%u large=%u%s\n", slot + 1, small, large,
                        pad ? "" : " host=none");
            std::fflush(stdout);
        }
        sent.small = small;
        sent.large = large;
        sent.valid = true;
    }
}

}  // extern "C"
