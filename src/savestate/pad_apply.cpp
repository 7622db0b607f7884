// psx_pad_apply_to_sio: the button word, sticks (or the NeGcon values) and a deferred type
// request for one pad slot.
#include "savestate/pad_apply.h"

#include "devices/sio/sio.h"

extern "C" void psx_pad_apply_to_sio(unsigned slot, const PsxNetPad *pad) {
    if (slot > 1 || !pad) return;
    const int s = static_cast<int>(slot);
    if (sio_pad_on_multitap(s) && !sio_get_multitap_analog()) sio_set_pad_config_capable(s, 0);
    sio_set_pad_state_slot(s, pad->buttons);
    if (pad->type == 3) {
        sio_set_pad_sticks(s, pad->analog[0], 0x80, 0x80, 0x80);
        sio_set_pad_negcon(s, pad->analog[2], pad->analog[3], pad->analog[1]);
    } else {
        sio_set_pad_sticks(s, pad->analog[0], pad->analog[1], pad->analog[2], pad->analog[3]);
        sio_set_pad_negcon(s, 0, 0, 0);
    }
    sio_request_pad_type(s, pad->type > 3 ? 0 : pad->type);
}
