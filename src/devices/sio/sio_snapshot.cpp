// The SIO port's save-state block: registers, pads, live and parked card protocol state,
// pacing and the pads' motor state, little-endian and packed. Older blocks without the last
// 4, 8 or 24 bytes are still read. A block is checked whole before anything is applied, so
// a refused block leaves the port untouched.
#include <cstring>

#include "devices/sio/sio.h"
#include "devices/sio/sio_diag.h"
#include "devices/sio/sio_internal.h"

namespace {

// Turns the port's globals into a flat block and back. One routine, emit, both measures and
// writes, and sio_snapshot_read consumes the fields in the same order, so a change to either must
// be matched in the other and in the offsets and lengths below. Validation picks out the fields
// that could break the state machines by absolute offset, before the first global is written. All
// accepted lengths share their first 541 bytes, and a shorter block gets defaults for its absent
// tail.
constexpr u32 k_block_full = 565;
constexpr u32 k_block_no_types = 561;   // without the mode locks and remembered types
constexpr u32 k_block_no_jogcon = 557;  // also without the JogCon state
constexpr u32 k_block_no_motors = 541;  // also without the rumble maps and motor values
// Where each part ends: registers at 10, pads at 38, cards with active_device at 475, pacing and
// countdowns at 533, and the pending interrupt's details with motors, locks and types at the
// block's end.
constexpr u32 k_section_ends[5] = {10, 38, 475, 533, k_block_full};

// Offsets of the fields the checks need.
constexpr u32 k_off_pad_types = 10;
constexpr u32 k_off_pad_state = 13;
constexpr u32 k_off_response_len = 29;
constexpr u32 k_off_response_idx = 30;
constexpr u32 k_off_type_req = 34;
constexpr u32 k_off_mc_state = 38;
constexpr u32 k_off_mc_slot = 42;
constexpr u32 k_off_mc_data_idx = 179;
constexpr u32 k_off_parked = 185;
// 4 + 1 + 2 + 1 + 1 + 128 + 4 + 1 + 1 bytes, as emit_slot writes them. Two records from 185 on end
// at 471, where active_device starts.
constexpr u32 k_parked_bytes = 143;
constexpr u32 k_parked_data_idx = 137;  // within a parked record
constexpr u32 k_off_active_device = 471;
constexpr u32 k_off_bus_owner = 513;

// One emitter for measuring and writing: with a null buffer it only counts.
struct Out {
    u8 *p;
    u32 n = 0;
    // The count advances with or without a buffer, so the measured size cannot differ from the
    // written one.
    void bytes(const void *src, u32 len) {
        if (p) std::memcpy(p + n, src, len);
        n += len;
    }
    void u8_(u8 v) { bytes(&v, 1); }
    void u16_(u16 v) {
        const u8 b[2] = {static_cast<u8>(v), static_cast<u8>(v >> 8)};
        bytes(b, 2);
    }
    void u32_(u32 v) {
        const u8 b[4] = {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16),
                         static_cast<u8>(v >> 24)};
        bytes(b, 4);
    }
};

// The reader carries no length of its own; it relies on the block's length having been accepted
// before the first read.
struct In {
    const u8 *p;
    u32 n = 0;
    void bytes(void *dst, u32 len) {
        std::memcpy(dst, p + n, len);
        n += len;
    }
    u8 u8_() { return p[n++]; }
    u16 u16_() {
        // Assembling from single bytes makes the result independent of the host's byte order and
        // alignment.
        const u16 v = static_cast<u16>(p[n] | p[n + 1] << 8);
        n += 2;
        return v;
    }
    u32 u32_() {
        const u32 v = static_cast<u32>(p[n]) | static_cast<u32>(p[n + 1]) << 8 | static_cast<u32>(p[n + 2]) << 16 |
                      static_cast<u32>(p[n + 3]) << 24;
        n += 4;
        return v;
    }
};

u32 le32(const u8 *p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

// Fields go out one by one because the struct has padding in memory, which the packed block must
// not contain. read_slot has to mirror this order.
void emit_slot(Out &o, const McSlotState &s) {
    o.u32_(s.state);
    o.u8_(s.cmd);
    o.u16_(s.sector);
    o.u8_(s.sector_msb);
    o.u8_(s.sector_lsb);
    o.bytes(s.data, sizeof s.data);
    o.u32_(s.data_idx);
    o.u8_(s.checksum);
    o.u8_(s.flag);
}

void read_slot(In &in, McSlotState &s) {
    s.state = in.u32_();
    s.cmd = in.u8_();
    s.sector = in.u16_();
    s.sector_msb = in.u8_();
    s.sector_lsb = in.u8_();
    in.bytes(s.data, sizeof s.data);
    s.data_idx = in.u32_();
    s.checksum = in.u8_();
    s.flag = in.u8_();
}

// Buttons, sticks, NeGcon axes, configuration capability and the legacy switch are not in the
// block, so a load leaves the host's current values in place.
u32 emit(u8 *buf) {
    Out o{buf};
    o.u8_(sio_tx_data);
    o.u8_(sio_rx_data);
    o.u16_(sio_stat);
    o.u16_(sio_mode);
    o.u16_(sio_ctrl);
    o.u16_(sio_baud);
    o.u8_(pad_analog[0]);
    o.u8_(pad_analog[1]);
    o.u8_(pad_connected);
    o.u32_(pad_state);
    o.u32_(selected_slot);
    // Eight bytes are enough: the pad code builds no longer reply, although the buffer has more
    // room.
    o.bytes(pad_response, 8);
    o.u8_(pad_response_len);
    o.u8_(pad_response_idx);
    o.u8_(pad_current_cmd);
    o.u8_(pad_in_config[0]);
    o.u8_(pad_in_config[1]);
    // Widened with its sign, so -1 is stored as FF FF and reads back as -1.
    o.u16_(static_cast<u16>(static_cast<s16>(pad_type_req[0])));
    o.u16_(static_cast<u16>(static_cast<s16>(pad_type_req[1])));
    o.u32_(mc_state);
    o.u32_(mc_slot);
    o.u8_(mc_cmd);
    o.u16_(mc_sector);
    o.u8_(mc_sector_msb);
    o.u8_(mc_sector_lsb);
    o.bytes(mc_data, sizeof mc_data);
    o.u32_(mc_data_idx);
    o.u8_(mc_checksum);
    o.u8_(mc_flag);
    emit_slot(o, mc_slots[0]);
    emit_slot(o, mc_slots[1]);
    o.u32_(active_device);
    o.u32_(g_sio_timing_active);
    o.u32_(sio_shift_active);
    o.u8_(sio_shift_byte);
    o.u32_(static_cast<u32>(sio_shift_remaining));
    o.u32_(sio_tx_buffered);
    o.u8_(sio_tx_buffer);
    o.u32_(sio_shift_ack_irq_en);
    o.u32_(sio_tx_buffer_ack_irq_en);
    o.u32_(sio_pending_ack);
    o.u32_(static_cast<u32>(sio_ack_remaining));
    o.u32_(sio_pending_ack_irq_en);
    o.u32_(sio_bus_owner);
    o.u32_(sio_bus_byte_index);
    o.u32_(sio_irq_pending);
    o.u32_(static_cast<u32>(sio_irq_countdown));
    o.u32_(static_cast<u32>(sio_ack_visible_reads));
    o.u8_(sio_irq_pending_source);
    o.u8_(sio_irq_pending_slot);
    o.u8_(sio_irq_pending_delay);
    o.u8_(sio_irq_pending_mc_state);
    o.u32_(sio_irq_pending_byte_seq);
    o.bytes(pad_rumble_map[0], 6);
    o.bytes(pad_rumble_map[1], 6);
    o.u8_(pad_rumble_small[0]);
    o.u8_(pad_rumble_small[1]);
    o.u8_(pad_rumble_large[0]);
    o.u8_(pad_rumble_large[1]);
    o.u8_(static_cast<u8>(pad_jogcon_last_steering[0]));
    o.u8_(static_cast<u8>(pad_jogcon_last_steering[1]));
    o.u8_(pad_jogcon_motor_command[0]);
    o.u8_(pad_jogcon_motor_command[1]);
    o.u8_(analog_mode_locked[0]);
    o.u8_(analog_mode_locked[1]);
    o.u8_(pad_analog_device[0]);
    o.u8_(pad_analog_device[1]);
    return o.n;
}

bool accepted_length(u32 len) {
    return len == k_block_full || len == k_block_no_types || len == k_block_no_jogcon || len == k_block_no_motors;
}

// A card data index as the state machine may hold it: the sector buffer is 128 bytes, and in
// the states that index it next (10 read data, 14 write data) it must point inside it.
bool card_index_ok(u32 state, u32 idx) {
    // An index of 128, one past the last byte, is allowed in states that do not index the buffer
    // next.
    if (idx > SIO_CARD_SECTOR_BYTES) return false;
    if ((state == 10 || state == 14) && idx >= SIO_CARD_SECTOR_BYTES) return false;
    return true;
}

}  // namespace

extern "C" {

u32 sio_snapshot_bytes(void) { return emit(nullptr); }

// The buffer must hold at least sio_snapshot_bytes() bytes, which is the full 565; the shorter
// forms are only read. Returns 0 for a null buffer.
u32 sio_snapshot_write(u8 *buf) { return buf ? emit(buf) : 0; }

void sio_snapshot_section_ends(u32 out[5]) {
    if (out) std::memcpy(out, k_section_ends, sizeof k_section_ends);
}

// Checks the length first, since every offset used below lies inside even the shortest accepted
// block. Returns 1 only if all checks pass, and writes nothing.
int sio_snapshot_validate(const u8 *data, u32 len) {
    if (!data || !accepted_length(len)) return 0;
    for (int pad = 0; pad < 2; ++pad) {
        if (data[k_off_pad_types + pad] > 3) return 0;
        const s16 req = static_cast<s16>(data[k_off_type_req + 2 * pad] | data[k_off_type_req + 2 * pad + 1] << 8);
        // -1 is no request, 0 to 3 a controller type; other values would end up as a type that
        // does not exist.
        if (req < -1 || req > 3) return 0;
    }
    if (le32(data + k_off_pad_state) > 2) return 0;
    const u8 resp_len = data[k_off_response_len];
    // The index may equal the length, in which case the next parameter byte is refused. A length
    // above 8 passes because the read then drops the exchange, index included.
    if (resp_len <= 8 && data[k_off_response_idx] > resp_len) return 0;
    const u32 state = le32(data + k_off_mc_state);
    if (state > SIO_CARD_STATE_MAX || le32(data + k_off_mc_slot) > 1) return 0;
    if (!card_index_ok(state, le32(data + k_off_mc_data_idx))) return 0;
    for (int slot = 0; slot < 2; ++slot) {
        const u8 *rec = data + k_off_parked + slot * k_parked_bytes;
        const u32 s = le32(rec);
        // Parked records are held to the same limits as the live state, because they can become
        // live through mc_slot_to_live.
        if (s > SIO_CARD_STATE_MAX || !card_index_ok(s, le32(rec + k_parked_data_idx))) return 0;
    }
    if (le32(data + k_off_active_device) > SIO_DEV_CARD) return 0;
    if (le32(data + k_off_bus_owner) > 3) return 0;
    return 1;
}

int sio_snapshot_read(const u8 *data, u32 len) {
    if (!sio_snapshot_validate(data, len)) return 0;
    In in{data};
    sio_tx_data = in.u8_();
    sio_rx_data = in.u8_();
    sio_stat = in.u16_();
    sio_mode = in.u16_();
    sio_ctrl = in.u16_();
    sio_baud = in.u16_();
    pad_analog[0] = in.u8_();
    pad_analog[1] = in.u8_();
    pad_connected = in.u8_();
    pad_state = in.u32_();
    selected_slot = in.u32_();
    in.bytes(pad_response, 8);
    pad_response_len = in.u8_();
    pad_response_idx = in.u8_();
    pad_current_cmd = in.u8_();
    pad_in_config[0] = in.u8_();
    pad_in_config[1] = in.u8_();
    pad_type_req[0] = static_cast<s8>(static_cast<s16>(in.u16_()));
    pad_type_req[1] = static_cast<s8>(static_cast<s16>(in.u16_()));
    // The active pad is not stored, so it is derived from the selected slot. A slot above 1 gives
    // -1, which receive_command refuses.
    pad_active_logical = selected_slot <= 1 ? static_cast<s32>(selected_slot) : -1;
    // Only 8 reply bytes were saved, so an exchange claiming more cannot be continued. It is ended
    // here, and the next byte starts afresh.
    if (pad_response_len > 8) pad_reset_exchange();
    mc_state = in.u32_();
    mc_slot = in.u32_();
    mc_cmd = in.u8_();
    mc_sector = in.u16_();
    mc_sector_msb = in.u8_();
    mc_sector_lsb = in.u8_();
    in.bytes(mc_data, sizeof mc_data);
    mc_data_idx = in.u32_();
    mc_checksum = in.u8_();
    mc_flag = in.u8_();
    read_slot(in, mc_slots[0]);
    read_slot(in, mc_slots[1]);
    active_device = in.u32_();
    g_sio_timing_active = in.u32_();
    sio_shift_active = in.u32_();
    sio_shift_byte = in.u8_();
    sio_shift_remaining = static_cast<s32>(in.u32_());
    sio_tx_buffered = in.u32_();
    sio_tx_buffer = in.u8_();
    sio_shift_ack_irq_en = in.u32_();
    sio_tx_buffer_ack_irq_en = in.u32_();
    sio_pending_ack = in.u32_();
    sio_ack_remaining = static_cast<s32>(in.u32_());
    sio_pending_ack_irq_en = in.u32_();
    sio_bus_owner = in.u32_();
    sio_bus_byte_index = in.u32_();
    sio_irq_pending = in.u32_();
    sio_irq_countdown = static_cast<s32>(in.u32_());
    sio_ack_visible_reads = static_cast<s32>(in.u32_());
    sio_irq_pending_source = in.u8_();
    sio_irq_pending_slot = in.u8_();
    sio_irq_pending_delay = in.u8_();
    sio_irq_pending_mc_state = in.u8_();
    sio_irq_pending_byte_seq = in.u32_();
    // The block has no separate byte counter; the pending interrupt's byte sequence serves as the
    // restored one.
    sio_trace_seq = sio_irq_pending_byte_seq;
    // Must come after the pending flags are loaded: with an ACK or interrupt still due, the record
    // made at exactly this sequence is undone as well, since it will be raised again.
    sio_diag_byte_seq_restored(sio_trace_seq, sio_pending_ack || sio_irq_pending ? 1 : 0);

    if (len == k_block_no_motors) {
        for (int pad = 0; pad < 2; ++pad) {
            // Without a stored map, the first two mapped poll parameters drive the small and the
            // large motor. An all-0xFF map would leave the motors deaf until the guest sent
            // command 0x4D.
            static const u8 k_old_map[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
            std::memcpy(pad_rumble_map[pad], k_old_map, 6);
            pad_rumble_small[pad] = 0;
            pad_rumble_large[pad] = 0;
            pad_jogcon_last_steering[pad] = 0;
            pad_jogcon_motor_command[pad] = 0;
        }
    } else {
        in.bytes(pad_rumble_map[0], 6);
        in.bytes(pad_rumble_map[1], 6);
        pad_rumble_small[0] = in.u8_();
        pad_rumble_small[1] = in.u8_();
        pad_rumble_large[0] = in.u8_();
        pad_rumble_large[1] = in.u8_();
        // A 557-byte block ends after the motor values, so the JogCon starts centred with no motor
        // command.
        if (len == k_block_no_jogcon) {
            for (int pad = 0; pad < 2; ++pad) {
                pad_jogcon_last_steering[pad] = 0;
                pad_jogcon_motor_command[pad] = 0;
            }
        } else {
            pad_jogcon_last_steering[0] = static_cast<s8>(in.u8_());
            pad_jogcon_last_steering[1] = static_cast<s8>(in.u8_());
            pad_jogcon_motor_command[0] = in.u8_();
            pad_jogcon_motor_command[1] = in.u8_();
        }
    }
    if (len == k_block_full) {
        // Any nonzero byte counts as locked, which keeps the flag at 0 or 1.
        analog_mode_locked[0] = in.u8_() ? 1 : 0;
        analog_mode_locked[1] = in.u8_() ? 1 : 0;
        for (int pad = 0; pad < 2; ++pad) {
            const u8 t = in.u8_();
            // Only JogCon (2) and analog (1) can be remembered types, so every other value becomes
            // analog.
            pad_analog_device[pad] = t == 2 ? 2 : 1;
        }
    } else {
        for (int pad = 0; pad < 2; ++pad) {
            analog_mode_locked[pad] = 0;
            // Without a stored value, a pad that is a JogCon now is remembered as one, and
            // digital, analog and NeGcon pads get analog. This needs pad_analog to be loaded
            // already.
            pad_analog_device[pad] = pad_analog[pad] == 2 ? 2 : 1;
        }
    }
    // The accepted lengths are consumed exactly: 541, then 16 more for 557, 4 more for 561 and 4
    // more for 565. The globals are already written here, so a mismatch would mean the field list
    // and the length constants disagree.
    return in.n == len ? 1 : 0;
}

}  // extern "C"
