// Mod controller sources and pad transforms: the ABI records a mod exchanges with the pad
// sampling (each led by its size), the registration entry points for mod code, and the adapters
// the sampling pipeline calls.
#pragma once
#include "util/types.h"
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

// A pad transform's registration: size (24), allowed types (bit n allows type n, 1..15), the
// initial type (allowed), and the callback, which returns 0 to pass the pad through.
struct PSXModPadTransform {
    u32 struct_size, allowed_types, initial_type, reserved;
    int (*callback)(const PSXModPadFrame *frame, PSXModPadOutput *out);
};
static_assert(sizeof(PSXModControllerState) == 28 && sizeof(PSXModPadFrame) == 44 && sizeof(PSXModPadOutput) == 40 &&
              sizeof(PSXModPadTransform) == 24);

// A controller source fills the state and returns non-zero, or returns 0 for the neutral pad.
typedef int (*PSXModControllerSourceFn)(PSXModControllerState *state);

// Per player: -1 none, else the pad mode (1 analog, 2 digital) a mod forces on a source's pad.
extern int g_mod_controller_mode_override[2];

// Installs (or with null removes) player 0 or 1's source; 0 for another player.
int psx_mod_set_controller_source(unsigned player, PSXModControllerSourceFn source);
// Start-up: both sources removed.
void mod_controller_source_reset(void);
int mod_controller_source_present(unsigned player);
// Registers (or with null removes) a transform; a malformed record is refused with a line.
int psx_mod_set_pad_transform(unsigned player, const PSXModPadTransform *transform);
// Start-up: both transforms removed.
void mod_pad_transform_reset(void);

void mod_controller_source_begin_frame(void);
int mod_controller_source_sample(unsigned player, PSXModControllerState *state, int *removed);
int mod_pad_transform_initial_type(unsigned player);
int mod_pad_transform_run(unsigned player, const PSXModPadFrame *frame, const PSXModPadOutput *initial,
                          PSXModPadOutput *out);
int pad_ext_source_sample(void *user, unsigned slot, PSXModControllerState *state, int *removed);
void pad_ext_source_release(void *user, unsigned slot, PsxNetPad *pad);
void pad_ext_source_resolve(void *user, unsigned slot, const PSXModControllerState *state, int guard, PsxNetPad *pad);
}
