// Debug commands that set, clear and report the input overrides: a button word for either port,
// pad type, sticks, triggers, the host-pad layer and a scripted route. The getters that would
// hand them to the pads have no caller in this build, so the overrides are stored and reported
// but never reach the guest.
#include <cstdio>
#include <cstring>

#include "devices/sio/sio.h"
#include "diag/debug_commands.h"
#include "diag/debug_handlers_watch.h"
#include "diag/debug_server.h"
#include "savestate/netplay/rewind.h"

namespace {

// The position in this table is the byte position in a packed stick word: lx is the lowest byte
// and ry the highest. set_sticks, the host layer and four all depend on that order.
const char *const kStickKeys[4] = {"lx", "ly", "rx", "ry"};

const char *tf(bool b) { return b ? "true" : "false"; }

// -1 is both the default for an absent key and the explicit request for automatic, so leaving
// pad_type out passes.
bool pad_type_ok(long t) { return t >= -1 && t <= 2; }

// A byte key: a value of 0 or more capped at 255, anything else the default.
u8 byte_key(const char *line, const char *key, u8 def) {
    const long v = json_get_int(line, key, -1);
    return v < 0 ? def : static_cast<u8>(v > 255 ? 255 : v);
}

// Sticks of a plain override: on when any stick key is 0 or more; absent or negative is 128.
void set_sticks(const char *line) {
    // The flag is reset first, so a new command without stick keys drops the sticks of an earlier
    // one.
    s_axis_override = 0;
    u32 st = 0;
    for (int i = 0; i < 4; ++i) {
        const long v = json_get_int(line, kStickKeys[i], -1);
        if (v >= 0) s_axis_override = 1;
        // The packed word is stored whether or not the flag is set. With lx 300, rx 0, ry -5 and
        // no ly, the bytes are 255, 128, 0 and 128, giving 0x800080FF.
        st |= static_cast<u32>(v < 0 ? 128 : v > 255 ? 255 : v) << (8 * i);
    }
    s_axis_st = st;
}

void clear_port2() {
    // -1 means no override. It cannot clash with a button word, because the handlers mask those to
    // 16 bits before storing them.
    s_input_override_p2 = -1;
    s_input_frames_p2 = 0;
}

// This is shared by a full clear and by the start of a route, so anything added here is also reset
// whenever a route starts.
void clear_port1_override() {
    s_input_override = -1;
    s_input_frames = 0;
    s_axis_override = 0;
    s_pad_type_override = -1;
}

void clear_everything_else() {
    // The route stops and rewinds, but its step count is left alone, so the stored steps can be
    // started again. handle_input_route_clear is what discards them.
    s_input_route_active = 0;
    s_input_route_index = 0;
    s_input_route_remaining = 0;
    clear_port1_override();
    s_axis_st = 0x80808080u;
    s_host_layer = 0;
    // A set bit is a released button, so the neutral word is 0xFFFF and not 0. Sticks rest at 128
    // in each byte and triggers at 0.
    s_host_buttons = 0xFFFF;
    s_host_axes = 0x80808080u;
    s_host_lt = s_host_rt = 0;
}

// The bytes come out lowest first, which is lx, ly, rx, ry: 0x800080FF prints as [255,128,0,128].
void four(char *out, size_t size, u32 word) {
    std::snprintf(out, size, "[%u,%u,%u,%u]", word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF, word >> 24);
}

}  // namespace

extern "C" {

void handle_set_input(int id, const char *line) {
    // The pad type is read here but checked after the host branch, so a host-layer command ignores
    // it.
    const long pad_type = json_get_int(line, "pad_type", -1);
    char layer[16];
    // Another layer name is not an error; the command is then handled as a plain override.
    if (json_get_str(line, "layer", layer, sizeof layer) && std::strcmp(layer, "host") == 0) {
        // A pad word past 32 bits is none: held at 0xFFFFFFFF it would release every button.
        u32 buttons = 0xFFFF;
        // An absent button word is accepted here, unlike in the plain override below. The refusal
        // comes before the first write, so the old layer stays whole.
        if (json_get_hex(line, "buttons", &buttons) == DEBUG_WORD_PAST) return send_error(id, "missing buttons");
        s_host_buttons = buttons & 0xFFFFu;
        u32 axes = 0;
        for (int i = 0; i < 4; ++i) axes |= static_cast<u32>(byte_key(line, kStickKeys[i], 128)) << (8 * i);
        s_host_axes = axes;
        s_host_lt = byte_key(line, "lt", 0);
        s_host_rt = byte_key(line, "rt", 0);
        // The layer is switched on after its buttons, sticks and triggers have been filled in.
        s_host_layer = 1;
        send_ok(id);
        return;
    }
    u32 buttons = 0;
    if (json_get_hex(line, "buttons", &buttons) != DEBUG_WORD_OK) {
        send_error(id, "missing buttons");
        return;
    }
    // The checks come before the writes, so a refused command leaves the earlier override in
    // place. They also cover port 2, although it makes no use of the pad type.
    if (!pad_type_ok(pad_type)) {
        send_error(id, "pad_type must be -1 (automatic), 0, 1, or 2");
        return;
    }
    // Port 2 takes the button word alone; sticks, triggers and pad type in the same command are
    // not stored. Other port values, or none, mean port 1.
    if (json_get_int(line, "port", -1) == 2) {
        s_input_override_p2 = static_cast<s32>(buttons & 0xFFFFu);
        s_input_frames_p2 = 0;
        send_ok(id);
        return;
    }
    s_pad_type_override = static_cast<s32>(pad_type);
    s_input_override = static_cast<s32>(buttons & 0xFFFFu);
    // A count of 0 means the buttons are held until cleared, as it does in handle_press.
    s_input_frames = 0;
    set_sticks(line);
    const long lt = json_get_int(line, "lt", -1), rt = json_get_int(line, "rt", -1);
    // One trigger key is enough to turn the override on, and the other trigger is then 0. With lt
    // 300 and no rt, the values stored are 255 and 0.
    s_trigger_override = lt >= 0 || rt >= 0 ? 1 : 0;
    s_trigger_lt = static_cast<s32>(lt < 0 ? 0 : lt > 255 ? 255 : lt);
    s_trigger_rt = static_cast<s32>(rt < 0 ? 0 : rt > 255 ? 255 : rt);
    send_ok(id);
}

void handle_press(int id, const char *line) {
    // The word is read as a number here, where handle_set_input reads it as hex. 65535 releases
    // everything and 65534 presses the button of bit 0.
    const long buttons = json_get_int(line, "buttons", -1);
    if (buttons < 0 || json_int_past(line, "buttons")) {
        send_error(id, "missing buttons");
        return;
    }
    const long pad_type = json_get_int(line, "pad_type", -1);
    if (!pad_type_ok(pad_type)) {
        send_error(id, "pad_type must be -1 (automatic), 0, 1, or 2");
        return;
    }
    // A count of 0 or less holds the buttons until they are cleared, and is kept as given. One
    // past the 32-bit range is no count of frames (held at its end it would hold them for ever).
    if (debug_refuse_int_past(id, line, "frames")) return;
    // Without a count the press lasts 2 frames.
    const long frames = json_get_int(line, "frames", 2);
    if (json_get_int(line, "port", -1) == 2) {
        s_input_override_p2 = static_cast<s32>(buttons & 0xFFFF);
        s_input_frames_p2 = static_cast<s32>(frames);
        send_ok(id);
        return;
    }
    s_pad_type_override = static_cast<s32>(pad_type);
    s_input_override = static_cast<s32>(buttons & 0xFFFF);
    s_input_frames = static_cast<s32>(frames);
    // The sticks are replaced along with the buttons, while a trigger override from
    // handle_set_input is left as it was.
    set_sticks(line);
    send_ok(id);
}

void handle_pad_status(int id, const char *) {
    char slots[2][256];
    for (int p = 0; p < 2; ++p) {
        // The arrays are zeroed afresh for each port, so one port's values cannot show up under
        // the other.
        u8 st[4] = {}, ng[3] = {};
        sio_get_pad_sticks(p, st);
        sio_get_pad_negcon(p, ng);
        const int type = sio_get_pad_analog(p);
        std::snprintf(slots[p], sizeof slots[p],
                      "{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"type\":%d,\"sticks\":[%u,%u,%u,%u],"
                      "\"negcon\":[%u,%u,%u],\"mode_locked\":%s}",
                      sio_get_pad_buttons_slot(p), tf(sio_get_pad_connected(p) != 0), tf(type != 0), type, st[0], st[1],
                      st[2], st[3], ng[0], ng[1], ng[2], tf(sio_get_pad_mode_locked(p) != 0));
    }
    char axes[32], host_axes[32];
    four(axes, sizeof axes, s_axis_st);
    four(host_axes, sizeof host_axes, s_host_axes);
    // The slot entries show the pads as the SIO code has them, and the override and host fields
    // show what the commands stored. The slot texts are complete objects, so they go in without
    // quotes.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",\"slot0\":%s,\"slot1\":%s,\"override\":%d,\"override_frames\":%d,"
        "\"override_pad_type\":%d,\"override_p2\":%d,\"override_p2_frames\":%d,\"override_axes\":%s,"
        "\"override_axes_valid\":%s,\"host_layer\":%s,\"host_buttons\":\"0x%04X\",\"host_axes\":%s,\"host_lt\":%u,"
        "\"host_rt\":%u}\n",
        id, sio_get_pad_buttons(), slots[0], slots[1], s_input_override, s_input_frames, s_pad_type_override,
        s_input_override_p2, s_input_frames_p2, axes, tf(s_axis_override != 0), tf(s_host_layer == 1),
        s_host_buttons & 0xFFFFu, host_axes, s_host_lt, s_host_rt);
}

// Apart from title_blocked, the values are fixed: rewind is reported as disabled and closed with
// no snapshots.
void handle_rewind_status(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":false,\"open\":false,\"title_blocked\":%s,\"snaps\":0}\n", id,
                          tf(psx_rewind_title_blocked() != 0));
}

void handle_clear_input(int id, const char *line) {
    const long port = json_get_int(line, "port", 0);
    // No port, or 0, clears both sides. 2 clears the second port alone, and other numbers clear
    // the rest, including the route and the host layer.
    if (port == 0 || port == 2) clear_port2();
    if (port != 2) clear_everything_else();
    send_ok(id);
}

void handle_input_route_clear(int id, const char *) {
    s_input_route_active = 0;
    // Zeroing the count is what discards the steps, as the next append writes from index 0 again.
    // handle_input_route_stop keeps them.
    s_input_route_count = 0;
    s_input_route_index = 0;
    s_input_route_remaining = 0;
    send_ok(id);
}

void handle_input_route_append(int id, const char *line) {
    const long frames = json_get_int(line, "frames", -1), buttons = json_get_int(line, "buttons", -1);
    // The first failing test gives the message. An active route is refused first, so its steps do
    // not change while it runs. Buttons wider than 16 bits are refused, where handle_press would
    // mask them. The last test keeps the write below inside the array.
    const char *error = s_input_route_active           ? "input route is active"
                        : frames <= 0 || json_int_past(line, "frames") ? "frames must be positive"
                        : buttons < 0 || buttons > 0xFFFF ? "buttons must be a 16-bit pad word"
                        : s_input_route_count >= DEBUG_INPUT_ROUTE_MAX ? "input route is full"
                                                                       : nullptr;
    if (error) {
        send_error(id, error);
        return;
    }
    s_input_route[s_input_route_count++] = DebugInputStep{static_cast<u32>(frames), static_cast<u16>(buttons)};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u}\n", id, s_input_route_count);
}

void handle_input_route_start(int id, const char *line) {
    // The first step is read further down, so there has to be one.
    if (s_input_route_count == 0) {
        send_error(id, "input route is empty");
        return;
    }
    // Refused before anything changes: a route already running goes on as it was.
    if (debug_refuse_int_past(id, line, "at_frame")) return;
    // A held press or stick override on port 1 gives way to the route; an override on port 2
    // stays.
    clear_port1_override();
    s_input_route_index = 0;
    // The countdown is loaded from step 0, so starting again, even during a run, begins from the
    // top.
    s_input_route_remaining = s_input_route[0].frames;
    const long at = json_get_int(line, "at_frame", -1);
    // A start frame counts only when it is still ahead. At frame 500, at_frame 600 is stored and
    // reported as 600; 500, or no key, stores 0 and reports 500.
    const bool later = at >= 0 && static_cast<u64>(at) > s_frame_count;
    s_input_route_start_frame = later ? static_cast<u64>(at) : 0;
    s_input_route_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u,\"start_frame\":%llu}\n", id, s_input_route_count,
                          static_cast<unsigned long long>(later ? static_cast<u64>(at) : s_frame_count));
}

// The index and the steps stay, so the status still shows how far the route got. A later start
// does not resume there but goes back to step 0.
void handle_input_route_stop(int id, const char *) {
    s_input_route_active = 0;
    s_input_route_remaining = 0;
    send_ok(id);
}

void handle_input_route_status(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"index\":%u,\"remaining\":%u}\n", id,
                          tf(s_input_route_active != 0), s_input_route_count, s_input_route_index, s_input_route_remaining);
}

}  // extern "C"
