#include "host/pad_override.h"

#include <cstdio>

#include "devices/sio/sio.h"
#include "host/player_devices.h"
#include "savestate/selfcheck.h"

extern "C" void apply_input_override_to_sio(int word) {
    const u16 w = static_cast<u16>(word);
    sio_set_pad_state_slot(0, w);
    const PlayerInput &p = g_players[0];
    int mode = p.kind == 0 && dev_any_input_enabled() ? 1 : p.mode;
    const ModControllerPolicy &pol = g_mod_controller_policy[0];
    if (pol.policy) {
        const u32 m = mode == 2 ? 2 : 1;
        const PSXModControllerPolicyQuery q{48, 1, 0, m, m, 0, (w & 0xF0) != 0xF0, w, 0x80, 0x80, 0x80, 0x80};
        const u32 r = pol.policy(&q);
        if (r == 1 || r == 2) mode = static_cast<int>(r);
        else std::fprintf(stderr, "quillmere: mod controller policy returned invalid mode %u (player %u)\n", r, 1u);
    }
    u8 lx = 0x80, ly = 0x80;
    if (mode == 1) {
        lx = !(w & 0x0020) ? 0xFF : !(w & 0x0080) ? 0x00 : 0x80;
        ly = !(w & 0x0040) ? 0xFF : !(w & 0x0010) ? 0x00 : 0x80;
    }
    sio_set_pad_sticks(0, lx, ly, 0x80, 0x80);
    const u8 type = p.wheel ? 2 : mode == 1 ? 1 : 0;
    sio_request_pad_type(0, type);
    const u8 axes[4] = {lx, ly, 0x80, 0x80};
    psx_selfcheck_note_pad(0, w, axes, type);
}
