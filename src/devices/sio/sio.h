// Serial I/O port 0: the byte bus to the two controller ports and the two memory-card
// slots, with the pad and memory-card protocols behind it.
#pragma once
#include "util/types.h"

extern "C" {
// Start-up: registers, pads and card protocol state to their power-on values. Counters,
// rings and the legacy-configuration flag keep their values.
void sio_init(void);

// Moves the port on by n guest cycles (device service).
void sio_advance(u32 cycles);

// Register window 0x1F801040-0x1F80105F (physical addresses, 32-bit values).
u32 sio_read(u32 addr);
void sio_write(u32 addr, u32 value);
// Runs the pacing walk for that many cycles (when positive), then one legacy countdown step.
void sio_tick(s32 cycles);
// sio_tick(64).
void sio_tick_quantum(void);
// Cycles until the next pacing event; 0xFFFFFFFF for none or while I_MASK bit 7 is clear.
u32 sio_cycles_to_irq(u32 i_mask);
// Bytes exchanged so far: the progress counter of the vertical-blank hold.
u32 sio_get_seq(void);
// Non-zero while a memory-card exchange (live or parked) is not idle.
int sio_card_protocol_active(void);
// Told of every guest I_MASK write.
void sio_card_handoff_on_imask(u32 old_mask, u32 new_mask);
// Asked by the vertical-blank present: true while card bytes keep moving, released once the
// byte sequence has stood still for 5,644,800 cycles.
int sio_hold_present_for_card(void);

// Register peeks without the side effects of a register read.
u16 sio_peek_stat(void);
u16 sio_peek_ctrl(void);
u8 sio_peek_rx_data(void);
s32 sio_peek_ack_visible_reads(void);

// Save-state block (565 bytes; older blocks of 561, 557 and 541 bytes are also read).
u32 sio_snapshot_bytes(void);
// Fills buf, which holds sio_snapshot_bytes() bytes; returns the bytes written.
u32 sio_snapshot_write(u8 *buf);
// 1 when the block can be read: an accepted length and every field in range.
int sio_snapshot_validate(const u8 *data, u32 len);
// Validates first; a refused block changes nothing (0). 1 when applied.
int sio_snapshot_read(const u8 *data, u32 len);
// End offsets of the header, pad, card, pacing parts and the whole block.
void sio_snapshot_section_ends(u32 out[5]);

// Pads (index 0 or 1; other indices are ignored or answered as stated).
void sio_set_pad_connected(int pad, int on);
void sio_connect_pad(int pad);
void sio_set_pad_state_slot(int pad, u16 buttons);
void sio_set_pad_state(u16 buttons);
void sio_set_pad_sticks(int pad, u8 lx, u8 ly, u8 rx, u8 ry);
void sio_set_pad_negcon(int pad, u8 a, u8 b, u8 c);
// type: 0 digital, 1 analog, 2 JogCon, 3 NeGcon (above 3 means digital).
void sio_set_pad_type(int pad, int type, u8 lx, u8 ly, u8 rx, u8 ry);
void sio_set_pad_analog(int pad, int analog, u8 lx, u8 ly, u8 rx, u8 ry);
// Deferred type change, applied at the pad's next idle byte.
void sio_request_pad_type(int pad, int type);
void sio_set_pad_config_capable(int pad, int on);
void sio_set_legacy_cfg(int on);
// Both pads digital and connected, everything else at its power-on value.
void sio_netplay_canonicalize_session_pads(void);
void sio_get_pad_rumble(int pad, u8 *out_small, u8 *out_large);
u16 sio_get_pad_buttons(void);
u16 sio_get_pad_buttons_slot(int pad);
int sio_get_pad_connected(int pad);
int sio_get_pad_analog(int pad);
void sio_get_pad_sticks(int pad, u8 out[4]);
void sio_get_pad_negcon(int pad, u8 out[3]);
int sio_get_pad_mode_locked(int pad);
int sio_get_legacy_cfg(void);

// The multitap adaptor is not modelled: its setters do nothing and its queries answer 0. The
// multitap-analog flag is stored and answered for the host's choice of pad types, which asks it
// only for a pad on the multitap, so it changes nothing while there is none.
void sio_set_multitap(int on);
void sio_set_multitap_port(int port);
int sio_get_multitap(void);
int sio_get_multitap_port(void);
int sio_pad_on_multitap(int player);
void sio_set_multitap_analog(int on);
int sio_get_multitap_analog(void);
}
