// Controller samples: normalised so that peers feeding the same stick position send the same
// bytes, and applied to the SIO pads as the local pad sampling would.
#include "savestate/netplay/net_pad.h"

#include "devices/sio/sio.h"

namespace {
constexpr u8 kNeutral = 0x80;
constexpr bool in_dead_zone(u8 v) { return v >= 0x69 && v <= 0x97; }
}  // namespace

extern "C" {

void psx_netplay_normalize_pad(PsxNetPad *pad) {
    if (!pad) return;
    pad->valid = 1;
    if (pad->type > 3) pad->type = 0;
    if (pad->type == 0) {
        for (u8 &a : pad->axes) a = kNeutral;
        return;
    }
    const int axes = pad->type == 3 ? 1 : 4;
    for (int i = 0; i < axes; ++i)
        if (in_dead_zone(pad->axes[i])) pad->axes[i] = kNeutral;
}

void psx_pad_apply_to_sio(int port, const PsxNetPad *pad) {
    if (!pad || port < 0 || port > 1) return;
    if (sio_pad_on_multitap(port) && !sio_get_multitap_analog()) sio_set_pad_config_capable(port, 0);
    sio_set_pad_state_slot(port, pad->buttons);
    if (pad->type == 3) {
        sio_set_pad_sticks(port, pad->axes[0], kNeutral, kNeutral, kNeutral);
        sio_set_pad_negcon(port, pad->axes[2], pad->axes[3], pad->axes[1]);
    } else {
        sio_set_pad_sticks(port, pad->axes[0], pad->axes[1], pad->axes[2], pad->axes[3]);
        sio_set_pad_negcon(port, 0, 0, 0);
    }
    sio_request_pad_type(port, pad->type > 3 ? 0 : pad->type);
}
}
