// The controllers at the two ports: digital pad, analog pad, JogCon and NeGcon answers to
// polls and configuration commands, the analog/configuration mode machine with its lock,
// the rumble motors the guest commands, and the host's setters.
#include <cstring>
#include <initializer_list>

#include "devices/sio/sio.h"
#include "devices/sio/sio_internal.h"

// Answers the guest's pad bytes one at a time, with pad_state as the step: 0 waits for the address
// byte 0x01, 1 takes the command and builds the whole reply, 2 sends the rest of it while acting
// on parameter bytes. The exchange ends when the last reply byte goes out or a command is refused.
// Type, configuration mode, lock and rumble map outlast it and shape the next answer. Host setters
// write the same arrays: immediate ones act at once, while a requested type waits for a byte that
// arrives between exchanges.
constexpr u8 PAD_DIGITAL = 0, PAD_ANALOG = 1, PAD_JOGCON = 2, PAD_NEGCON = 3;

extern "C" {
u8 pad_analog[2] = {0, 0};
// The type command 0x44 switches back to from digital. Only PAD_ANALOG or PAD_JOGCON is remembered
// here.
u8 pad_analog_device[2] = {1, 1};
// -1 means no request is waiting; 0 to 3 is the type to take on once apply_type_requests lets it
// through.
s8 pad_type_req[2] = {-1, -1};
u8 pad_supports_config[2] = {1, 1};
u8 pad_in_config[2] = {0, 0};
u8 analog_mode_locked[2] = {0, 0};
// Buttons are active low, so 0xFFFF is a pad with nothing pressed.
u16 pad_buttons[2] = {0xFFFF, 0xFFFF};
u8 pad_stick[2][4] = {{0x80, 0x80, 0x80, 0x80}, {0x80, 0x80, 0x80, 0x80}};
u8 pad_negcon_analog[2][3] = {};
// Entry n belongs to the poll parameter at reply index n + 2. Value 0 routes that byte to the
// small motor, 1 to the large one, and others such as 0xFF drop it.
u8 pad_rumble_map[2][6] = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
u8 pad_rumble_small[2] = {0, 0};
u8 pad_rumble_large[2] = {0, 0};
s8 pad_jogcon_last_steering[2] = {0, 0};
u8 pad_jogcon_motor_command[2] = {0, 0};
u8 pad_connected = 0;
u32 pad_state = 0;
s32 pad_active_logical = 0;
u8 pad_current_cmd = 0;
u8 pad_response[SIO_PAD_RESPONSE_ROOM] = {};
u8 pad_response_len = 0;
u8 pad_response_idx = 0;
u32 g_pad_legacy_cfg = 0;
u32 sio_multitap_analog_hack = 0;
}

namespace {

bool valid_pad(int pad) { return pad == 0 || pad == 1; }

void reset_jogcon(int pad) {
    pad_jogcon_last_steering[pad] = 0;
    pad_jogcon_motor_command[pad] = 0;
}

void reset_motors(int pad) {
    pad_rumble_small[pad] = 0;
    pad_rumble_large[pad] = 0;
}

// Entering or leaving NeGcon drops everything the guest configured.
void reset_configuration(int pad) {
    pad_in_config[pad] = 0;
    analog_mode_locked[pad] = 0;
    std::memset(pad_rumble_map[pad], 0xFF, sizeof pad_rumble_map[pad]);
    reset_motors(pad);
}

// Stored left stick first, whereas poll replies send the right stick first; fill_poll does the
// swap.
void set_sticks(int pad, u8 lx, u8 ly, u8 rx, u8 ry) {
    pad_stick[pad][0] = lx;
    pad_stick[pad][1] = ly;
    pad_stick[pad][2] = rx;
    pad_stick[pad][3] = ry;
}

// The type change shared by the immediate setter and an applied request.
void change_type(int pad, u8 type) {
    // The old type is needed for both comparisons, so pad_analog is written only after them. Going
    // from analog to NeGcon drops the guest's configuration, while digital to analog keeps its
    // rumble map and lock.
    const u8 old = pad_analog[pad];
    if (type != old) reset_jogcon(pad);
    if ((old == PAD_NEGCON) != (type == PAD_NEGCON)) reset_configuration(pad);
    if (type == PAD_ANALOG || type == PAD_JOGCON) pad_analog_device[pad] = type;
    pad_analog[pad] = type;
    // The new type replaces whatever request was still waiting.
    pad_type_req[pad] = -1;
}

// Out-of-range types fall back to digital, so 4 and -1 both become 0.
u8 clamp_type(int type) { return (type < 0 || type > 3) ? PAD_DIGITAL : static_cast<u8>(type); }

void apply_type_requests() {
    for (int pad = 0; pad < 2; ++pad) {
        // A request held back by configuration mode stays stored and is tried again at the next
        // byte that finds the pad machine idle.
        if (pad_type_req[pad] < 0 || pad_in_config[pad]) continue;
        const u8 req = static_cast<u8>(pad_type_req[pad]);
        // A locked mode only gives way to a change of controller kind (into or out of NeGcon).
        if (analog_mode_locked[pad] && (pad_analog[pad] == PAD_NEGCON) == (req == PAD_NEGCON)) continue;
        change_type(pad, req);
    }
}

// Without the ACK bit the guest learns that the pad expects no further byte. The bit is only ever
// set here; refusing does not clear one already present.
void reply(u8 byte, bool ack) {
    sio_rx_data = byte;
    if (ack) sio_stat |= SIO_STAT_ACK;
}

// After a refusal the next byte is treated as the first byte of a new exchange.
void reset_and_refuse() {
    pad_reset_exchange();
    reply(0xFF, false);
}

// Replaces the start of the buffer and its length but not pad_response_idx, which receive_command
// has already set. The list must fit in SIO_PAD_RESPONSE_ROOM.
void set_response(std::initializer_list<u8> bytes) {
    u8 n = 0;
    for (u8 b : bytes) pad_response[n++] = b;
    pad_response_len = n;
}

// The low digit of the identity byte counts the 16-bit units after 0x5A: 0x41 gives one, so 4
// bytes in all, and 0x73 gives three, so 8. A digital pad in configuration mode answers as 0xF3
// and therefore takes the long form too.
void fill_poll(int pad, u8 id) {
    const u16 b = pad_buttons[pad];
    const u8 lo = static_cast<u8>(b), hi = static_cast<u8>(b >> 8);
    if (pad_analog[pad] == PAD_DIGITAL && !pad_in_config[pad]) {
        set_response({id, 0x5A, lo, hi});
    } else if (pad_analog[pad] == PAD_JOGCON) {
        pad_fill_jogcon_poll(pad, id);
    } else {
        const u8 *s = pad_stick[pad];
        set_response({id, 0x5A, lo, hi, s[2], s[3], s[0], s[1]});
    }
}

// Second packet byte: the command.
void receive_command(u8 cmd) {
    pad_current_cmd = cmd;
    // Reply byte 0, the identity, answers the command itself, so the next byte sent is index 1,
    // the 0x5A.
    pad_response_idx = 1;
    const int pad = pad_active_logical;
    // The connection is tested again because the host may unplug the pad between the address byte
    // and the command.
    if (!valid_pad(pad) || !(pad_connected & (1u << pad))) {
        reset_and_refuse();
        return;
    }
    const u16 b = pad_buttons[pad];
    const u8 lo = static_cast<u8>(b), hi = static_cast<u8>(b >> 8);

    // A NeGcon knows only the poll. Other commands still get its identity byte, but without an ACK
    // and with the exchange closed. Its steering axis is the left stick's x value.
    if (pad_analog[pad] == PAD_NEGCON) {
        const u8 *n = pad_negcon_analog[pad];
        set_response({0x23, 0x5A, lo, hi, pad_stick[pad][0], n[0], n[1], n[2]});
        if (cmd == 0x42) {
            pad_state = 2;
            reply(0x23, true);
        } else {
            pad_reset_exchange();
            reply(0x23, false);
        }
        return;
    }

    const bool in_config = pad_in_config[pad] != 0;
    // Configuration mode hides the controller's own identity behind 0xF3.
    const u8 id = in_config                         ? 0xF3
                  : pad_analog[pad] == PAD_JOGCON  ? 0xE3
                  : pad_analog[pad] == PAD_ANALOG  ? 0x73
                                                    : 0x41;
    const bool jogcon = pad_analog[pad] == PAD_JOGCON;
    const u8 m = pad_analog[pad] != PAD_DIGITAL ? 1 : 0;

    // Polls are answered in and out of configuration mode, and even when the pad is not
    // configuration capable, so this test precedes the refusals below.
    if (cmd == 0x42) {
        fill_poll(pad, id);
        pad_state = 2;
        reply(id, true);
        return;
    }
    if (!pad_supports_config[pad]) {
        reset_and_refuse();
        return;
    }
    // The command alone changes no mode; receive_parameter switches it on the byte at reply index
    // 2. Outside configuration mode the guest gets an ordinary poll reply, hence the identity is
    // taken from pad_response[0].
    if (cmd == 0x43) {
        if (g_pad_legacy_cfg) {
            set_response({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
        } else if (in_config) {
            set_response({id, 0x5A, 0, 0, 0, 0, 0, 0});
        } else {
            fill_poll(pad, id);
        }
        pad_state = 2;
        reply(pad_response[0], true);
        return;
    }
    // In legacy mode these commands need no prior 0x43, get fixed replies and never look at
    // pad_in_config. Commands 0x44 and 0x4F are refused.
    if (g_pad_legacy_cfg) {
        switch (cmd) {
            case 0x45: set_response({0xF3, 0x5A, 0x03, 0x02, m, 0x02, 0x01, 0x00}); break;
            case 0x46: set_response({0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}); break;
            case 0x47: set_response({0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}); break;
            case 0x4C: set_response({0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}); break;
            case 0x4D: set_response({0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}); break;
            default: reset_and_refuse(); return;
        }
        pad_state = 2;
        reply(0xF3, true);
        return;
    }
    // Everything below exists only in configuration mode.
    if (!in_config) {
        reset_and_refuse();
        return;
    }
    switch (cmd) {
        case 0x44:
        case 0x4F: set_response({0xF3, 0x5A, 0, 0, 0, 0, 0, 0}); break;
        case 0x45:
            if (jogcon)
                set_response({0xF3, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00});
            else
                set_response({0xF3, 0x5A, 0x03, 0x02, m, 0x02, 0x01, 0x00});
            break;
        case 0x46:
            if (jogcon)
                set_response({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
            else
                set_response({0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A});
            break;
        case 0x47: set_response({0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}); break;
        case 0x4C:
            if (jogcon)
                set_response({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
            else
                set_response({0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00});
            break;
        case 0x4D: {
            // The old map is copied into the reply before any parameter arrives, so the guest
            // reads back the previous entries while receive_parameter stores the new ones.
            const u8 *map = pad_rumble_map[pad];
            set_response({0xF3, 0x5A, map[0], map[1], map[2], map[3], map[4], map[5]});
            break;
        }
        default: reset_and_refuse(); return;
    }
    pad_state = 2;
    reply(0xF3, true);
}

// Third and later packet bytes: i is the reply byte sent for this one.
void receive_parameter(u8 byte) {
    const int i = pad_response_idx;
    const int pad = pad_active_logical >= 0 ? pad_active_logical : static_cast<int>(selected_slot);
    const u8 cmd = pad_current_cmd;
    if (valid_pad(pad)) {
        const u8 type = pad_analog[pad];
        // The byte at index 2 selects what the rest of the reply holds. Index 2 goes out during
        // this call, so patching indices 4 to 7 still comes in time.
        if (type == PAD_JOGCON && i == 2) {
            if (cmd == 0x46 && byte == 1) {
                std::memcpy(pad_response + 4, "\x01\x01\x01\x14", 4);
            } else if (cmd == 0x46 && byte == 0) {
                // memcpy with a fixed length is needed because the data contains a zero byte.
                std::memcpy(pad_response + 4, "\x01\x02\x00\x0A", 4);
            } else if (cmd == 0x47 && byte != 0) {
                std::memset(pad_response + 4, 0, 4);
            } else if (cmd == 0x4C && byte == 1) {
                pad_response[4] = 0x03;
            } else if (cmd == 0x4C && byte == 0) {
                pad_response[5] = 0x04;
            }
        }
        // With the map starting 0x00, 0x01, the poll bytes 01 42 00 FF 40 set the small motor to
        // 0xFF at index 2 and the large one to 0x40 at index 3. A digital pad's 4-byte reply ends
        // there, so only the first two entries can matter to it. For a JogCon, entry 0 takes the
        // high digit as motor command: 0x30 stores 3.
        if (cmd == 0x42 && type != PAD_NEGCON && i >= 2 && i <= 7) {
            const u8 entry = pad_rumble_map[pad][i - 2];
            if (entry == 0 && type == PAD_JOGCON)
                pad_jogcon_motor_command[pad] = byte >> 4;
            else if (entry == 0)
                pad_rumble_small[pad] = byte;
            else if (entry == 1)
                pad_rumble_large[pad] = byte;
        }
        // Each entry takes effect as its byte arrives, so an exchange broken off early keeps those
        // already sent.
        if (cmd == 0x4D && i >= 2 && i <= 7) pad_rumble_map[pad][i - 2] = byte;
    }
    // The reply was built when the command came in, so a mode change here shows only from the next
    // command on. Legacy mode skips this block and leaves mode and lock alone.
    if (!g_pad_legacy_cfg && valid_pad(pad_active_logical)) {
        const int p = pad_active_logical;
        if (cmd == 0x43 && i == 2) {
            pad_in_config[p] = byte == 0x01 ? 1 : 0;
        } else if (cmd == 0x44 && i == 2) {
            // The guest's own choice of mode also cancels a type change the host had waiting.
            pad_analog[p] = byte == 0x01 ? pad_analog_device[p] : PAD_DIGITAL;
            pad_type_req[p] = -1;
        } else if (cmd == 0x44 && i == 3) {
            // 0x02 unlocks and 0x03 locks; other values leave the lock as it is.
            if (byte == 0x02) analog_mode_locked[p] = 0;
            if (byte == 0x03) analog_mode_locked[p] = 1;
        }
    }
    if (i >= pad_response_len) {
        reset_and_refuse();
        return;
    }
    const bool last = i + 1 >= pad_response_len;
    const u8 out = pad_response[i];
    pad_response_idx = static_cast<u8>(i + 1);
    // The reset must follow the index update, or the finished exchange would leave its index
    // behind. For a 4-byte poll, indices 1 and 2 are acknowledged and index 3 closes the exchange
    // without an ACK.
    if (last) pad_reset_exchange();
    reply(out, !last);
}

}  // namespace

extern "C" {

// Ends only the exchange: the reply bytes, pad_active_logical, configuration mode, lock and motors
// keep their values.
void pad_reset_exchange(void) {
    pad_state = 0;
    pad_response_len = 0;
    pad_response_idx = 0;
    pad_current_cmd = 0;
}

void sio_pad_init(void) {
    pad_reset_exchange();
    pad_active_logical = 0;
    std::memset(pad_response, 0, sizeof pad_response);
    for (int pad = 0; pad < 2; ++pad) {
        std::memset(pad_rumble_map[pad], 0xFF, sizeof pad_rumble_map[pad]);
        reset_motors(pad);
        reset_jogcon(pad);
        std::memset(pad_negcon_analog[pad], 0, sizeof pad_negcon_analog[pad]);
        pad_analog_device[pad] = PAD_ANALOG;
        pad_buttons[pad] = 0xFFFF;
        pad_analog[pad] = PAD_DIGITAL;
        set_sticks(pad, 0x80, 0x80, 0x80, 0x80);
        pad_in_config[pad] = 0;
        pad_type_req[pad] = -1;
        analog_mode_locked[pad] = 0;
        pad_supports_config[pad] = 1;
    }
    // Start-up leaves both ports empty, so nothing answers until the host connects a pad.
    pad_connected = 0;
}

void pad_fill_jogcon_poll(int pad, u8 id) {
    const u16 b = pad_buttons[pad];
    const u8 raw = pad_stick[pad][0];
    // Steering is centred on 0x80: 0x90 becomes 16 and 0x70 becomes -16, sent as F0 FF, low byte
    // first.
    const s8 s = static_cast<s8>(static_cast<u8>(raw - 0x80));
    const s8 last = pad_jogcon_last_steering[pad];
    const u8 dir = s > last ? 1 : s < last ? 2 : 0;
    // Direction is relative to the previous reply built here: 1 for rising, 2 for falling, 0 for
    // unchanged. Each call therefore moves the reference, including one made for command 0x43.
    pad_jogcon_last_steering[pad] = s;
    set_response({id, 0x5A, static_cast<u8>(b), static_cast<u8>(b >> 8), static_cast<u8>(s),
                  static_cast<u8>(raw < 0x80 ? 0xFF : 0x00),
                  static_cast<u8>((pad_jogcon_motor_command[pad] << 4) | dir), 0x00});
}

void pad_process_byte(u8 byte) {
    switch (pad_state) {
        case 0:
            // Types change only between exchanges, so a reply under way keeps the layout its
            // identity byte announced. Both ports are served, whichever is selected.
            apply_type_requests();
            if (byte == 0x01 && selected_slot <= 1 && (pad_connected & (1u << selected_slot))) {
                pad_active_logical = static_cast<s32>(selected_slot);
                pad_state = 1;
                reply(0xFF, true);
            } else {
                reply(0xFF, false);
            }
            break;
        case 1: receive_command(byte); break;
        default: receive_parameter(byte); break;
    }
    // The transfer finishes even when nobody answers; only the ACK bit tells the two cases apart.
    sio_stat |= SIO_STAT_BYTE_DONE;
}

void sio_set_pad_connected(int pad, int on) {
    if (!valid_pad(pad)) return;
    if (on) {
        pad_connected |= static_cast<u8>(1u << pad);
    } else {
        // Unplugging stops the motors but keeps the type, lock and rumble map for when the pad
        // returns.
        pad_connected &= static_cast<u8>(~(1u << pad));
        reset_motors(pad);
        reset_jogcon(pad);
    }
}

void sio_connect_pad(int pad) {
    if (valid_pad(pad)) pad_connected |= static_cast<u8>(1u << pad);
}

void sio_set_pad_state_slot(int pad, u16 buttons) {
    if (valid_pad(pad)) pad_buttons[pad] = buttons;
}

void sio_set_pad_state(u16 buttons) { pad_buttons[0] = buttons; }

void sio_set_pad_sticks(int pad, u8 lx, u8 ly, u8 rx, u8 ry) {
    if (valid_pad(pad)) set_sticks(pad, lx, ly, rx, ry);
}

void sio_set_pad_negcon(int pad, u8 a, u8 b, u8 c) {
    if (!valid_pad(pad)) return;
    pad_negcon_analog[pad][0] = a;
    pad_negcon_analog[pad][1] = b;
    pad_negcon_analog[pad][2] = c;
}

void sio_set_pad_type(int pad, int type, u8 lx, u8 ly, u8 rx, u8 ry) {
    if (!valid_pad(pad)) return;
    const u8 t = clamp_type(type);
    // A JogCon is always made configuration capable; the other types keep the current setting.
    if (t == PAD_JOGCON) pad_supports_config[pad] = 1;
    change_type(pad, t);
    set_sticks(pad, lx, ly, rx, ry);
}

void sio_set_pad_analog(int pad, int analog, u8 lx, u8 ly, u8 rx, u8 ry) {
    if (!valid_pad(pad)) return;
    const u8 t = analog ? PAD_ANALOG : PAD_DIGITAL;
    if (t != pad_analog[pad]) {
        reset_jogcon(pad);
        // The target here is digital or analog, so only leaving NeGcon can call for this reset.
        if (pad_analog[pad] == PAD_NEGCON) reset_configuration(pad);
    }
    if (analog) pad_analog_device[pad] = PAD_ANALOG;
    pad_analog[pad] = t;
    pad_type_req[pad] = -1;
    set_sticks(pad, lx, ly, rx, ry);
}

void sio_request_pad_type(int pad, int type) {
    if (!valid_pad(pad)) return;
    const u8 t = clamp_type(type);
    if (t == PAD_JOGCON) pad_supports_config[pad] = 1;
    // Asking for the current type withdraws an earlier request: with a digital pad and analog
    // waiting, a request for 0 stores -1.
    pad_type_req[pad] = t == pad_analog[pad] ? -1 : static_cast<s8>(t);
}

void sio_set_pad_config_capable(int pad, int on) {
    if (!valid_pad(pad)) return;
    pad_supports_config[pad] = on ? 1 : 0;
    if (!on) {
        pad_in_config[pad] = 0;
        reset_motors(pad);
    }
}

// Both pads leave configuration mode because legacy mode cannot: the 0x43 parameter is ignored
// there, so a set flag would keep the 0xF3 identity and hold back type requests.
void sio_set_legacy_cfg(int on) {
    g_pad_legacy_cfg = on ? 1 : 0;
    pad_in_config[0] = 0;
    pad_in_config[1] = 0;
}

int sio_get_legacy_cfg(void) { return static_cast<int>(g_pad_legacy_cfg); }

// Puts both pads into one fixed state: connected, digital, unlocked, centred and with nothing
// pressed. The bus is released only if a pad held it, so a card exchange keeps its device.
void sio_netplay_canonicalize_session_pads(void) {
    pad_reset_exchange();
    selected_slot = 0;
    pad_active_logical = 0;
    std::memset(pad_response, 0, sizeof pad_response);
    if (active_device == SIO_DEV_PAD) active_device = SIO_DEV_NONE;
    for (int pad = 0; pad < 2; ++pad) {
        pad_buttons[pad] = 0xFFFF;
        set_sticks(pad, 0x80, 0x80, 0x80, 0x80);
        pad_supports_config[pad] = 1;
        pad_analog_device[pad] = PAD_ANALOG;
        if (pad_analog[pad] != PAD_DIGITAL) reset_jogcon(pad);
        pad_analog[pad] = PAD_DIGITAL;
        pad_in_config[pad] = 0;
        analog_mode_locked[pad] = 0;
        pad_type_req[pad] = -1;
        std::memset(pad_rumble_map[pad], 0xFF, sizeof pad_rumble_map[pad]);
        reset_motors(pad);
    }
    pad_connected |= 0x03;
}

void sio_get_pad_rumble(int pad, u8 *out_small, u8 *out_large) {
    // An unplugged or invalid pad reads as motors off, and either out-pointer may be null.
    const bool live = valid_pad(pad) && (pad_connected & (1u << pad));
    if (out_small) *out_small = live ? pad_rumble_small[pad] : 0;
    if (out_large) *out_large = live ? pad_rumble_large[pad] : 0;
}

u16 sio_get_pad_buttons(void) { return pad_buttons[0]; }
u16 sio_get_pad_buttons_slot(int pad) { return valid_pad(pad) ? pad_buttons[pad] : 0xFFFF; }
int sio_get_pad_connected(int pad) { return valid_pad(pad) && (pad_connected & (1u << pad)) ? 1 : 0; }
int sio_get_pad_analog(int pad) { return valid_pad(pad) ? pad_analog[pad] : 0; }

void sio_get_pad_sticks(int pad, u8 out[4]) {
    if (!out) return;
    if (valid_pad(pad))
        std::memcpy(out, pad_stick[pad], 4);
    else
        std::memset(out, 0x80, 4);
}

void sio_get_pad_negcon(int pad, u8 out[3]) {
    if (!out) return;
    if (valid_pad(pad))
        std::memcpy(out, pad_negcon_analog[pad], 3);
    else
        std::memset(out, 0, 3);
}

int sio_get_pad_mode_locked(int pad) { return valid_pad(pad) ? analog_mode_locked[pad] : 0; }

void sio_set_multitap(int) {}
void sio_set_multitap_port(int) {}
int sio_get_multitap(void) { return 0; }
int sio_get_multitap_port(void) { return 0; }
int sio_pad_on_multitap(int) { return 0; }
void sio_set_multitap_analog(int on) { sio_multitap_analog_hack = on ? 1 : 0; }
int sio_get_multitap_analog(void) { return static_cast<int>(sio_multitap_analog_hack); }

}  // extern "C"
