// Mod controller sources and pad transforms. A source replaces a player's pad with a state the
// mod computes (sampled at most once per frame, cached for the rest of it); a transform rewrites
// the final pad, its type included. What a mod returns is checked before it reaches the guest:
// an invalid result becomes the neutral pad and is reported once per 600 failures. Removing a
// source or transform delivers one neutral frame so that the guest sees everything released.
#include "host/mod_pad_ext.h"

#include <cstdio>

#include "devices/sio/sio.h"
#include "host/host_savestate_menu.h"
#include "host/input_config.h"
#include "host/player_devices.h"

// A value of 0 or more replaces the slot's own mode in pad_ext_source_resolve, except while the
// slot sits behind a multitap that is not analogue.
int g_mod_controller_mode_override[2] = {-1, -1};

namespace {

// Buttons are active low, so 0xFFFF means nothing pressed, and 0x80 is a centred stick. The analog
// flag is 1 so that pad_ext_source_resolve keeps the slot's configured mode: a mod that fails for
// a frame does not turn the guest's pad digital.
constexpr PSXModControllerState kNeutralState{28, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1};

// The answer and its removed flag are cached together, so a second sample in the same frame sees
// exactly what the first one saw. just_removed outlives the source itself and is spent by the next
// sample.
struct SourceSlot {
    PSXModControllerSourceFn source = nullptr;
    bool just_removed = false;
    bool sampled = false;
    PSXModControllerState cached{};
    int cached_removed = 0;
    u32 failures = 0;
};

// The record is a copy, so the mod's own structure need not outlive the registration. It is read
// only while active is set.
struct TransformSlot {
    bool active = false;
    PSXModPadTransform record{};
    bool just_removed = false;
    u32 failures = 0;
};

SourceSlot s_sources[2];
TransformSlot s_transforms[2];

// The first failure and every 600th after it are reported.
bool report_failure(u32 &failures) { return failures++ % 600 == 0; }

// Such a slot can only be a digital pad, whatever the player or a mod asks for.
bool non_analog_multitap(unsigned slot) {
    return sio_pad_on_multitap(static_cast<int>(slot)) && !sio_get_multitap_analog();
}

int effective_mode(unsigned slot) { return non_analog_multitap(slot) ? 2 : g_players[slot].mode; }

// The type is the caller's, so releasing everything does not also look like a change of controller
// to the guest.
PSXModPadOutput neutral_output(u32 type) { return PSXModPadOutput{40, 0xFFFF, type, 0x80, 0x80, 0x80, 0x80, 0, 0, 0}; }

// The fields are u32 but are later cut to u16 and u8, so a value such as 256 has to be refused
// here or it would arrive as 0, a stick held hard over.
bool state_valid(const PSXModControllerState &s) {
    return s.struct_size == 28 && s.buttons <= 0xFFFF && s.lx <= 255 && s.ly <= 255 && s.rx <= 255 && s.ry <= 255 &&
           s.analog <= 1;
}

// The type is bounded before it is used as a shift count. With allowed 6 (binary 110), types 1 and
// 2 pass while 0 and 3 fail.
bool output_valid(const PSXModPadOutput &o, u32 allowed) {
    return o.struct_size == 40 && o.buttons <= 0xFFFF && o.type <= 3 && ((allowed >> o.type) & 1u) && o.lx < 256 &&
           o.ly < 256 && o.rx < 256 && o.ry < 256 && o.extra1 < 256 && o.extra2 < 256 && o.extra3 < 256;
}

}  // namespace

extern "C" {

// Every accepted call drops the cached answer and the failure count, so a source installed in the
// middle of a frame is asked at the next sample and its first failure is reported.
int psx_mod_set_controller_source(unsigned player, PSXModControllerSourceFn source) {
    if (player > 1) return 0;
    SourceSlot &s = s_sources[player];
    // Removing an installed source owes the guest a neutral frame and installing one cancels that
    // debt. Null on an empty slot keeps the flag as it is, so removing twice before the next
    // sample does not lose the neutral frame.
    s.just_removed = source == nullptr && s.source != nullptr ? true : (source != nullptr ? false : s.just_removed);
    s.source = source;
    s.sampled = false;
    s.cached = PSXModControllerState{};
    s.cached_removed = 0;
    s.failures = 0;
    return 1;
}

// A source that was still installed leaves its neutral frame pending, as any removal does.
void mod_controller_source_reset(void) {
    for (unsigned p = 0; p < 2; ++p) psx_mod_set_controller_source(p, nullptr);
}

// Has to run once per frame before the first sample; without it the cached state would be answered
// for good.
void mod_controller_source_begin_frame(void) {
    for (SourceSlot &s : s_sources) s.sampled = false;
}

int mod_controller_source_present(unsigned player) { return player <= 1 && s_sources[player].source != nullptr; }

// Returns 0 only when there is nothing to deliver, and the caller then reads the player's own
// device. A source that declines or fails still returns 1 with the neutral pad, so the host's
// device does not take over for that frame.
int mod_controller_source_sample(unsigned player, PSXModControllerState *state, int *removed) {
    if (removed) *removed = 0;
    if (player > 1 || state == nullptr) return 0;
    SourceSlot &s = s_sources[player];
    // The mod's callback may keep state of its own, so it must not be run twice in one frame.
    if (s.sampled) {
        *state = s.cached;
        if (removed) *removed = s.cached_removed;
        return 1;
    }
    if (s.source == nullptr && !s.just_removed) return 0;
    *state = kNeutralState;
    int was_removed = 0;
    // The source is null here unless the flag is clear, so this branch has to come before the
    // call.
    if (s.just_removed) {
        s.just_removed = false;
        was_removed = 1;
    } else if (s.source(state) != 0) {
        if (!state_valid(*state)) {
            const PSXModControllerState bad = *state;
            if (report_failure(s.failures))
                std::fprintf(stderr,
                             "quillmere: mod controller source (player %u) returned an invalid state (struct_size %u, "
                             "expected %u; buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral (%u so "
                             "far)\n",
                             player, bad.struct_size, 28u, bad.buttons, bad.lx, bad.ly, bad.rx, bad.ry, bad.analog,
                             s.failures);
            *state = kNeutralState;
        } else if (state->analog == 0) {
            // A digital answer has no sticks, so whatever the mod left in these fields is replaced
            // by the centre.
            state->lx = state->ly = state->rx = state->ry = 0x80;
        }
    } else {
        *state = kNeutralState;
    }
    s.cached = *state;
    s.cached_removed = was_removed;
    s.sampled = true;
    if (removed) *removed = was_removed;
    return 1;
}

// Returns 1 when the change was taken. A refused record returns 0 before anything is written, so a
// transform already registered goes on running.
int psx_mod_set_pad_transform(unsigned player, const PSXModPadTransform *transform) {
    if (player > 1) return 0;
    TransformSlot &t = s_transforms[player];
    if (transform == nullptr) {
        // Only a transform that was active owes a neutral frame.
        if (t.active) t.just_removed = true;
        t.active = false;
        return 1;
    }
    const PSXModPadTransform &r = *transform;
    // initial_type is compared with 3 before it becomes a shift count. For example, allowed_types
    // 2 with initial_type 1 is accepted, and with initial_type 0 it is refused.
    if (r.struct_size != 24 || r.callback == nullptr || r.allowed_types < 1 || r.allowed_types > 15 ||
        r.initial_type > 3 || !((r.allowed_types >> r.initial_type) & 1u)) {
        std::fprintf(stderr,
                     "quillmere: mod pad transform (player %u) rejected: struct_size %u (expected %u), callback %s, "
                     "allowed_types 0x%x, initial_type %u\n",
                     player, r.struct_size, 24u, r.callback ? "set" : "NULL", r.allowed_types, r.initial_type);
        return 0;
    }
    t.record = r;
    t.active = true;
    // Registering again before the neutral frame was delivered cancels it, since the new transform
    // takes over the pad at once.
    t.just_removed = false;
    t.failures = 0;
    return 1;
}

void mod_pad_transform_reset(void) {
    for (unsigned p = 0; p < 2; ++p) psx_mod_set_pad_transform(p, nullptr);
}

int mod_pad_transform_initial_type(unsigned player) {
    if (player > 1 || !s_transforms[player].active) return -1;
    return static_cast<int>(s_transforms[player].record.initial_type);
}

// Returns 1 when out holds the pad to deliver and 0 when the caller should keep its own, in which
// case out is untouched.
int mod_pad_transform_run(unsigned player, const PSXModPadFrame *frame, const PSXModPadOutput *initial,
                          PSXModPadOutput *out) {
    if (player > 1 || frame == nullptr || out == nullptr) return 0;
    TransformSlot &t = s_transforms[player];
    if (t.just_removed && !t.active) {
        t.just_removed = false;
        *out = neutral_output(frame->type);
        return 1;
    }
    if (!t.active) return 0;
    // Without an initial output the frame's values are rearranged into one; the two records order
    // their fields differently, with type before the sticks here and after them in the frame.
    const PSXModPadOutput work = initial ? *initial
                                         : PSXModPadOutput{40, frame->buttons, frame->type, frame->lx, frame->ly,
                                                           frame->rx, frame->ry, 0, 0, 0};
    // The callback gets a copy: one that answers 0 passes the output on as it was before the
    // call, so whatever it wrote there before declining never reaches the guest unchecked.
    PSXModPadOutput written = work;
    if (t.record.callback(frame, &written) == 0) {
        *out = work;
        return 1;
    }
    if (output_valid(written, t.record.allowed_types)) {
        *out = written;
        return 1;
    }
    if (report_failure(t.failures))
        std::fprintf(stderr,
                     "quillmere: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, "
                     "buttons 0x%x); delivering neutral (%u so far)\n",
                     player, written.struct_size, written.type, written.buttons, t.failures);
    *out = neutral_output(frame->type);
    return 1;
}

int pad_ext_source_sample(void *, unsigned slot, PSXModControllerState *state, int *removed) {
    return mod_controller_source_sample(slot, state, removed);
}

// Runs for the one frame after a source was removed: the pad goes neutral, and the connection and
// configuration ability return to what the player's own settings give. A policy's initial mode
// decides the type before the player's mode does.
void pad_ext_source_release(void *, unsigned slot, PsxNetPad *pad) {
    if (slot > 1 || pad == nullptr) return;
    const PlayerInput &p = g_players[slot];
    const ModControllerPolicy &pol = g_mod_controller_policy[slot];
    const int mode = effective_mode(slot);
    const int type_source = pol.policy ? static_cast<int>(pol.initial_mode) : mode;
    // The source may have been the only thing plugged into this slot, so without a device the port
    // is now reported empty.
    const bool connected = (slot == 0 && dev_any_input_enabled()) || p.kind != 0;
    const int capable = pol.policy ? (pol.config_capable != 0) : (mode != 2 || p.wheel);
    *pad = PsxNetPad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, static_cast<u8>(type_source == 1 ? 1 : 0), 1};
    sio_set_pad_connected(static_cast<int>(slot), connected ? 1 : 0);
    sio_set_pad_config_capable(static_cast<int>(slot), capable);
}

// pad->buttons must already be set by the caller, because the policy call below is given them
// along with the sticks.
void pad_ext_source_resolve(void *, unsigned slot, const PSXModControllerState *state, int guard, PsxNetPad *pad) {
    if (slot > 1 || state == nullptr || pad == nullptr) return;
    const PlayerInput &p = g_players[slot];
    const ModControllerPolicy &pol = g_mod_controller_policy[slot];
    pad->axes[0] = static_cast<u8>(state->lx);
    pad->axes[1] = static_cast<u8>(state->ly);
    pad->axes[2] = static_cast<u8>(state->rx);
    pad->axes[3] = static_cast<u8>(state->ry);
    pad->valid = 1;
    const bool multitap = non_analog_multitap(slot);
    int mode = effective_mode(slot);
    if (g_mod_controller_mode_override[slot] >= 0 && !multitap) mode = g_mod_controller_mode_override[slot];
    // A state flagged digital asks for mode 2 even where the player or the override chose
    // analogue.
    const int mode_in = state->analog ? mode : 2;
    const PadSources sources{p.kind != 0, true, slot == 0 && dev_any_input_enabled()};
    const int resolved = controller_policy_resolve_mode(static_cast<int>(slot), static_cast<int>(slot) + 1, mode_in,
                                                        sources, p, pad->buttons, pad->axes);
    // Type 1 needs the mod's flag, a slot that allows analogue and a resolved mode of 1 together;
    // anything else is a digital pad with centred sticks.
    pad->type = state->analog && !multitap && resolved == 1 ? 1 : 0;
    if (pad->type == 0) pad->axes[0] = pad->axes[1] = pad->axes[2] = pad->axes[3] = 0x80;
    // The guard comes after the mode was resolved, so an open menu releases the input but leaves
    // the pad type alone.
    if (guard) {
        pad->buttons = 0xFFFF;
        pad->axes[0] = pad->axes[1] = pad->axes[2] = pad->axes[3] = 0x80;
    }
    // A source counts as a plugged-in pad even for a player with no device.
    sio_set_pad_connected(static_cast<int>(slot), 1);
    sio_set_pad_config_capable(static_cast<int>(slot), pol.policy ? (pol.config_capable != 0) : (mode_in != 2));
}

}  // extern "C"
