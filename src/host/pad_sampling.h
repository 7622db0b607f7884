// Pad sampling into the serial port: once per guest vblank each offline pad slot gets the host
// capture, optionally replaced by a mod controller source, rewritten by a mod pad transform
// and with mouse look folded into slot 0's right stick; and the diagnostic overrides that
// replace the pads (the self-check's mash word, PSX_HOLD_PADS).
#pragma once
#include "util/types.h"
#include "host/mod_pad_ext.h"
#include "savestate/netplay/net_pad.h"

extern "C" {

// The hooks pad_ext_resolve runs, in this order. Any hook except capture_local may be null.
struct PadExtHooks {
    void *user;
    int (*guard_active)(void *user);
    int (*capture_local)(void *user, unsigned slot, PsxNetPad *pad, int guard);
    int (*source_sample)(void *user, unsigned slot, PSXModControllerState *state, int *removed);
    void (*source_release)(void *user, unsigned slot, PsxNetPad *pad);
    void (*source_resolve)(void *user, unsigned slot, const PSXModControllerState *state, int guard, PsxNetPad *pad);
    void (*mouse_reset)(void *user);
    void (*mouse_fold)(void *user, int valid, int type, u16 buttons, u8 *rx, u8 *ry);
    void (*host_extras)(void *user, unsigned slot, u32 *flags, u32 *left_trigger, u32 *right_trigger);
    int (*pad_transform)(void *user, unsigned slot, const PSXModPadFrame *frame, const PSXModPadOutput *initial,
                         PSXModPadOutput *out);
    int (*host_pad)(void *user, unsigned slot, u16 *buttons, u8 sticks[4]);
};

// Offline pad slots sampled per vblank (clamped to 1..2 on use).
extern int g_offline_pad_count;

void sample_pad_into_sio(void);
// 1 when pad holds a pad to apply.
int pad_ext_resolve(const PadExtHooks *hooks, unsigned slot, PsxNetPad *pad);
// Applies PSX_HOLD_PADS (read once, host/pad_override.h); the host frame calls it after sampling.
void env_pad_hold_apply(void);
// The host's trigger reading of a player: flags bit 0 open gamepad, bits 1 and 2 triggers.
void pad_ext_host_extras(void *user, unsigned slot, u32 *flags, u32 *left_trigger, u32 *right_trigger);
}
