// Per-vblank pad sampling. The hook table is built on the stack every frame; the host's own
// hooks capture the slot, read the save-state input guard and the triggers; mod sources,
// transforms and mouse look come through their own parts.
#include "host/pad_sampling.h"

#include <SDL2/SDL.h>

#include "devices/sio/sio.h"
#include "host/host_savestate_menu.h"
#include "host/keybinds.h"
#include "host/local_mouse.h"
#include "host/pad_override.h"
#include "host/player_devices.h"
#include "savestate/selfcheck.h"
#include "savestate/netplay/config.h"

// Below 2, sample_pad_into_sio leaves slot 1 alone.
int g_offline_pad_count = 2;

namespace {

int host_guard_active(void *) { return savestate_input_guard_active(); }
int host_capture_local(void *, unsigned slot, PsxNetPad *pad, int guard) {
    return capture_pad_slot_view(static_cast<int>(slot), pad, guard != 0, false);
}
void host_mouse_reset(void *) { psx_local_mouse_reset(); }
void host_mouse_fold(void *, int valid, int type, u16 buttons, u8 *rx, u8 *ry) {
    psx_local_mouse_pad(valid != 0, type != 0, buttons, rx, ry);
}
int host_transform(void *, unsigned slot, const PSXModPadFrame *frame, const PSXModPadOutput *initial,
                   PSXModPadOutput *out) {
    return mod_pad_transform_run(slot, frame, initial, out);
}
// Reads the slot without the guard and with the last view argument set, unlike host_capture_local.
// On failure the outputs are untouched, so the caller may use them only after a 1.
int host_pad(void *, unsigned slot, u16 *buttons, u8 sticks[4]) {
    PsxNetPad tmp;
    if (slot > 1 || !capture_pad_slot_view(static_cast<int>(slot), &tmp, false, true)) return 0;
    *buttons = tmp.buttons;
    for (int i = 0; i < 4; ++i) sticks[i] = tmp.axes[i];
    return 1;
}

// Maps SDL's 0..32767 to 0..255, rounding to the nearest by adding half the divisor: 16384 gives
// 4194303 / 32767 = 128, and 64 still gives 0.
u32 trigger_byte(int v) {
    if (v <= 0) return 0;
    if (v >= 32767) return 255;
    return static_cast<u32>((v * 255 + 16383) / 32767);
}

}  // namespace

extern "C" {

// Flags and values stay 0 unless the player has an open gamepad. A flag bit says that the trigger
// exists, so a trigger at rest can be told from a missing one.
void pad_ext_host_extras(void *, unsigned slot, u32 *flags, u32 *left, u32 *right) {
    *flags = *left = *right = 0;
    if (slot > 1) return;
    const PlayerInput &p = g_players[slot];
    if (p.kind != 2 || !p.gamepad) return;
    *flags = 1;
    if (SDL_GameControllerHasAxis(p.gamepad, SDL_CONTROLLER_AXIS_TRIGGERLEFT)) {
        *flags |= 2;
        *left = trigger_byte(SDL_GameControllerGetAxis(p.gamepad, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    }
    if (SDL_GameControllerHasAxis(p.gamepad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT)) {
        *flags |= 4;
        *right = trigger_byte(SDL_GameControllerGetAxis(p.gamepad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    }
}

// Builds one slot's pad in a fixed order: a mod source or else the local device, then the
// transform, then mouse look for slot 0. Returns 0 when the slot has no pad this frame. The hooks
// tested for null are optional; capture_local must be set.
int pad_ext_resolve(const PadExtHooks *h, unsigned slot, PsxNetPad *pad) {
    // Asked once, so every step for this slot sees the same answer.
    const int guard = h->guard_active ? h->guard_active(h->user) : 0;
    bool substitute = true;
    bool resolved = false;
    PSXModControllerState state{};
    int removed = 0;
    if (h->source_sample && h->source_sample(h->user, slot, &state, &removed)) {
        // The neutral frame skips the transform and the mouse, either of which could press or move
        // something again.
        if (removed) {
            if (h->source_release) h->source_release(h->user, slot, pad);
            if (slot == 0 && h->mouse_reset) h->mouse_reset(h->user);
            return 1;
        }
        PsxNetPad scratch{};
        const bool captured = h->capture_local(h->user, slot, &scratch, guard) != 0;
        // Pressed buttons are 0 bits, so the AND merges both sets of presses: 0xFFF7 from the mod
        // and 0xBFFF from the device give 0xBFF7. A failed capture adds nothing. This must precede
        // source_resolve, which reads pad->buttons.
        pad->buttons = static_cast<u16>(state.buttons & (captured ? scratch.buttons : 0xFFFFu));
        if (h->source_resolve) h->source_resolve(h->user, slot, &state, guard, pad);
        substitute = false;
        resolved = true;
    }
    if (!resolved) {
        if (!h->capture_local(h->user, slot, pad, guard)) {
            if (slot == 0 && h->mouse_reset) h->mouse_reset(h->user);
            return 0;
        }
        // Under the guard the transform must not be shown the host's reading, which host_pad takes
        // without the guard.
        if (guard) substitute = false;
    }
    if (h->pad_transform) {
        PSXModPadFrame frame{44, slot, pad->buttons, pad->axes[0], pad->axes[1], pad->axes[2], pad->axes[3],
                             pad->type, 0, 0, 0};
        // Taken from the pad before the host's reading is put into the frame, so a transform that
        // declines passes on the captured pad and not that reading.
        const PSXModPadOutput initial{40, pad->buttons, pad->type, pad->axes[0], pad->axes[1],
                                      pad->axes[2], pad->axes[3], 0, 0, 0};
        u16 host_buttons = 0;
        u8 host_sticks[4];
        // On a digital pad the sticks say nothing, so the transform is given the host's view of
        // them. A pad from a mod source is left as the mod made it.
        if (substitute && pad->type == 0 && h->host_pad && h->host_pad(h->user, slot, &host_buttons, host_sticks)) {
            frame.buttons = host_buttons;
            frame.lx = host_sticks[0];
            frame.ly = host_sticks[1];
            frame.rx = host_sticks[2];
            frame.ry = host_sticks[3];
        }
        if (h->host_extras) h->host_extras(h->user, slot, &frame.host_flags, &frame.left_trigger, &frame.right_trigger);
        if (guard) frame.left_trigger = frame.right_trigger = 0;
        PSXModPadOutput out = initial;
        if (h->pad_transform(h->user, slot, &frame, &initial, &out)) {
            // The transform still runs under the guard and may set the type, but nothing it
            // presses or moves gets through.
            if (guard) {
                out.buttons = 0xFFFF;
                out.lx = out.ly = out.rx = out.ry = 0x80;
                out.extra1 = out.extra2 = out.extra3 = 0;
            }
            pad->buttons = static_cast<u16>(out.buttons);
            pad->type = static_cast<u8>(out.type);
            if (pad->type == 0) {
                pad->axes[0] = pad->axes[1] = pad->axes[2] = pad->axes[3] = 0x80;
            } else if (pad->type == 3) {
                // Type 3 fills its four axis bytes from lx and the extras in this order; ly, rx
                // and ry are not used.
                pad->axes[0] = static_cast<u8>(out.lx);
                pad->axes[1] = static_cast<u8>(out.extra3);
                pad->axes[2] = static_cast<u8>(out.extra1);
                pad->axes[3] = static_cast<u8>(out.extra2);
            } else {
                pad->axes[0] = static_cast<u8>(out.lx);
                pad->axes[1] = static_cast<u8>(out.ly);
                pad->axes[2] = static_cast<u8>(out.rx);
                pad->axes[3] = static_cast<u8>(out.ry);
            }
        }
    }
    if (slot == 1) return 1;
    // Type 3 carries other data in axes 2 and 3, which mouse look would overwrite, so the capture
    // ends instead.
    if (guard || pad->type == 3) {
        if (h->mouse_reset) h->mouse_reset(h->user);
        return 1;
    }
    // Comes last so that the mouse works on the right stick as the transform left it.
    if (h->mouse_fold) h->mouse_fold(h->user, pad->valid, pad->type, pad->buttons, &pad->axes[2], &pad->axes[3]);
    return 1;
}

void sample_pad_into_sio(void) {
    PsxNetPad mash{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1};
    // The self-check's word replaces the whole frame: neither slot is sampled, and the mouse
    // capture ends so that it cannot linger unseen.
    if (psx_selfcheck_mash_override(&mash)) {
        psx_local_mouse_reset();
        apply_input_override_to_sio(mash.buttons);
        return;
    }
    // The hooks are given by position, so they must keep the order in which PadExtHooks declares
    // its members.
    const PadExtHooks hooks{nullptr,          host_guard_active,      host_capture_local,  pad_ext_source_sample,
                            pad_ext_source_release, pad_ext_source_resolve, host_mouse_reset, host_mouse_fold,
                            pad_ext_host_extras, host_transform,        host_pad};
    const unsigned slots = g_offline_pad_count >= 2 ? 2u : 1u;
    const bool consumer = psx_start_consumer_enabled() != 0;
    const unsigned frame = consumer ? psx_start_consumer_offline_frame() : 0;
    for (unsigned slot = 0; slot < slots; ++slot) {
        PsxNetPad pad{};
        // Nothing is applied, noted or logged for a slot without a pad.
        if (!pad_ext_resolve(&hooks, slot, &pad)) continue;
        psx_pad_apply_to_sio(static_cast<int>(slot), &pad);
        // The self-check records the word the guest will read, which PSX_HOLD_PADS may replace.
        psx_selfcheck_note_pad(static_cast<int>(slot), env_pad_hold_word(static_cast<int>(slot), pad.buttons), pad.axes,
                               pad.type);
        if (consumer) psx_start_consumer_note(static_cast<int>(slot), frame, pad.buttons);
        if (slot == 0 && psx_start_bisect_enabled()) {
            // Start is bit 0x0008, pressed when 0. The log sets the resolved pad beside the host's
            // key and the word read back from SIO.
            const int start = (pad.buttons & 0x0008) == 0;
            psx_start_bisect_log("offline", frame, player_host_start_down(0), start, start,
                                 (sio_get_pad_buttons_slot(0) & 0x0008) == 0, 1, 0, 0);
        }
    }
}

// Has to follow sample_pad_into_sio in a frame, or the sampled pad would replace the held words
// that the self-check was told of.
void env_pad_hold_apply(void) {
    const int count = env_pad_hold_count();
    if (count <= 0) return;
    sio_set_pad_state_slot(0, env_pad_hold_word(0, 0xFFFF));
    if (count == 2) {
        // Slot 1 may have no device, so a held word there also plugs the pad in.
        sio_set_pad_connected(1, 1);
        sio_set_pad_state_slot(1, env_pad_hold_word(1, 0xFFFF));
    }
}

}  // extern "C"
