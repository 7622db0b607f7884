// Mod controller sources and pad transforms: the ABI records a mod exchanges with the pad
// sampling and the adapters the sampling pipeline calls. Mods cannot install either in this
// build: no source is ever present and no transform ever runs.
#pragma once
#include "core/util/types.h"
#include "savestate/netplay/net_pad.h"

extern "C" {

// Seven u32: size (28), buttons, lx, ly, rx, ry, analog flag.
struct PSXModControllerState {
    u32 struct_size, buttons, lx, ly, rx, ry, analog;
};
// Eleven u32 handed to a transform: size (44), player index, buttons, lx, ly, rx, ry, pad
// type, host flags (bit 0 open gamepad, bit 1 left trigger, bit 2 right trigger), triggers.
struct PSXModPadFrame {
    u32 struct_size, player, buttons, lx, ly, rx, ry, type, host_flags, left_trigger, right_trigger;
};
// Ten u32 written by a transform: size (40), buttons, type, lx, ly, rx, ry, three extras.
struct PSXModPadOutput {
    u32 struct_size, buttons, type, lx, ly, rx, ry, extra1, extra2, extra3;
};

void mod_controller_source_begin_frame(void);
int mod_controller_source_sample(unsigned player, PSXModControllerState *state, int *removed);
int mod_pad_transform_initial_type(unsigned player);
int mod_pad_transform_run(unsigned player, const PSXModPadFrame *frame, const PSXModPadOutput *initial,
                          PSXModPadOutput *out);
int pad_ext_source_sample(void *user, unsigned slot, PSXModControllerState *state, int *removed);
void pad_ext_source_release(void *user, unsigned slot, PsxNetPad *pad);
void pad_ext_source_resolve(void *user, unsigned slot, const PSXModControllerState *state, int guard, PsxNetPad *pad);
}
