// State shared by the SIO port, the pad protocol and the memory-card protocol. Only the
// three SIO source files include this; everyone else goes through devices/sio/sio.h.
#pragma once
#include "util/types.h"

// Status register bits.
enum : u16 {
    SIO_STAT_TX_READY = 0x0001,
    SIO_STAT_RX_READY = 0x0002,
    SIO_STAT_TX_DONE = 0x0004,
    SIO_STAT_ACK = 0x0080,
    SIO_STAT_IRQ = 0x0200,
    SIO_STAT_RESET = SIO_STAT_TX_READY | SIO_STAT_TX_DONE,
    SIO_STAT_BYTE_DONE = SIO_STAT_TX_READY | SIO_STAT_RX_READY | SIO_STAT_TX_DONE,
};

// Control register bits acted on.
enum : u16 {
    SIO_CTRL_TX_ENABLE = 0x0001,
    SIO_CTRL_SELECT = 0x0002,
    SIO_CTRL_ACK = 0x0010,
    SIO_CTRL_RESET = 0x0040,
    SIO_CTRL_ACK_IRQ = 0x1000,
    SIO_CTRL_PORT = 0x2000,
};

enum : u32 { SIO_DEV_NONE = 0, SIO_DEV_PAD = 1, SIO_DEV_CARD = 2 };

constexpr int SIO_CARD_SECTOR_BYTES = 128;
constexpr u32 SIO_CARD_STATE_MAX = 22;
constexpr int SIO_PAD_RESPONSE_ROOM = 34;

// One card slot's protocol state: the live set while a card is being talked to, and the
// parked copy per slot.
struct McSlotState {
    u32 state;
    u8 cmd;
    u16 sector;
    u8 sector_msb;
    u8 sector_lsb;
    u8 data[SIO_CARD_SECTOR_BYTES];
    u32 data_idx;
    u8 checksum;
    u8 flag;
};

extern "C" {
// Port registers, pacing and routing.
extern u8 sio_tx_data;
extern u8 sio_rx_data;
extern u16 sio_stat;
extern u16 sio_mode;
extern u16 sio_ctrl;
extern u16 sio_baud;
extern u32 active_device;
extern u32 selected_slot;
extern u32 g_sio_timing_active;
extern u32 sio_shift_active;
extern u8 sio_shift_byte;
extern s32 sio_shift_remaining;
extern u32 sio_tx_buffered;
extern u8 sio_tx_buffer;
extern u32 sio_shift_ack_irq_en;
extern u32 sio_tx_buffer_ack_irq_en;
extern u32 sio_pending_ack;
extern s32 sio_ack_remaining;
extern u32 sio_pending_ack_irq_en;
extern u32 sio_bus_owner;
extern u32 sio_bus_byte_index;
extern s32 sio_ack_visible_reads;
extern u32 sio_irq_pending;
extern s32 sio_irq_countdown;
extern u8 sio_irq_pending_source;
extern u8 sio_irq_pending_slot;
extern u8 sio_irq_pending_delay;
extern u8 sio_irq_pending_mc_state;
extern u32 sio_irq_pending_byte_seq;

// Pads.
extern u8 pad_analog[2];
extern u8 pad_analog_device[2];
extern s8 pad_type_req[2];
extern u8 pad_supports_config[2];
extern u8 pad_in_config[2];
extern u8 analog_mode_locked[2];
extern u16 pad_buttons[2];
extern u8 pad_stick[2][4];
extern u8 pad_negcon_analog[2][3];
extern u8 pad_rumble_map[2][6];
extern u8 pad_rumble_small[2];
extern u8 pad_rumble_large[2];
extern s8 pad_jogcon_last_steering[2];
extern u8 pad_jogcon_motor_command[2];
extern u8 pad_connected;
extern u32 pad_state;
extern s32 pad_active_logical;
extern u8 pad_current_cmd;
extern u8 pad_response[SIO_PAD_RESPONSE_ROOM];
extern u8 pad_response_len;
extern u8 pad_response_idx;
extern u32 g_pad_legacy_cfg;

// Live card protocol state and the parked per-slot copies.
extern u32 mc_state;
extern u32 mc_slot;
extern u8 mc_cmd;
extern u16 mc_sector;
extern u8 mc_sector_msb;
extern u8 mc_sector_lsb;
extern u8 mc_data[SIO_CARD_SECTOR_BYTES];
extern u32 mc_data_idx;
extern u8 mc_checksum;
extern u8 mc_flag;
extern McSlotState mc_slots[2];

// Protocol entries used by the port.
void pad_process_byte(u8 byte);
// Builds a JogCon poll reply into the pad reply buffer (identity byte id).
void pad_fill_jogcon_poll(int pad, u8 id);
void mc_process_byte(u8 byte);
// Pad state at start-up, and the exchange reset (state, reply length, index, command).
void sio_pad_init(void);
void pad_reset_exchange(void);
// Live card state <-> a slot record.
void mc_live_to_slot(McSlotState *s);
void mc_slot_to_live(const McSlotState *s);
}
