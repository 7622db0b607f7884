/* QuillBIOS memory cards, sector level: InitCARD (B0h:4Ah), StartCARD (B0h:4Bh), StopCARD
 * (B0h:4Ch), _card_write (B0h:4Eh), _card_read (B0h:4Fh), _new_card (B0h:50h), _card_chan
 * (B0h:58h), _card_status (B0h:5Ch), _card_wait (B0h:5Dh), _card_info (A0h:ABh), _card_auto
 * (A0h:ADh) and card_write_test (A0h:AFh); and the sector exchange the file functions use.
 *
 * Ports are 0x00 (slot 1) and 0x10 (slot 2). A transfer asked for while the card service is
 * started waits for the next vertical blank, where the pad and card handler makes it, then
 * ends in an event of class 0xF0000011: spec 0x0004 done, 0x0100 no card, 0x2000 a new card
 * whose changed flag is still set (until a write, or once after _new_card), 0x8000 an error.
 * Without the service the transfer is made at once, with the same event. */
#include "k_kernel.h"
#include "sio_poll.h"

enum {
    FRAME = 128,
    READ_BYTES = 140,  /* 81 52 00 00 msb lsb, 4 answers, 128 data, checksum, end */
    WRITE_BYTES = 138, /* 81 57 00 00 msb lsb, 128 data, checksum, 3 trailing */
    END_GOOD = 0x47,
    FLAG_NEW = 0x08,
    SECTORS = 0x400,
};
enum { ST_READY = 0x01, ST_READ = 0x02, ST_WRITE = 0x04, ST_INFO = 0x08, ST_NONE = 0x11, ST_ERROR = 0x21 };
enum { OP_NONE, OP_READ, OP_WRITE, OP_INFO };

typedef struct {
    u32 status, op, sector;
    u8 *buf;
} Slot;

u32 k_card_on;
static Slot s_slot[2];
static u32 s_skip_changed; /* _new_card: the next transfer ignores the changed flag */
static u32 s_last_port;
static u32 s_auto_format;

void k_card_init_state(void) {
    for (u32 i = 0; i < 2; ++i) s_slot[i].status = ST_READY, s_slot[i].op = OP_NONE;
}

static u8 xor_of(const u8 *b, u32 n, u8 x) {
    for (u32 i = 0; i < n; ++i) x ^= b[i];
    return x;
}

static u32 port_index(u32 port) { return (port >> 4) & 1u; }

/* One exchange with the card at port: a 128-byte sector read or written, or (info) only the
 * command's flag byte. *flag gets the card's flag byte. Runs with interrupts off. */
static u32 exchange(u32 port, u32 op, u32 sector, u8 *buf, u32 *flag) {
    u8 out[READ_BYTES], in[READ_BYTES];
    k_memset(out, 0, sizeof out);
    out[0] = 0x81;
    out[1] = op == OP_WRITE ? 0x57 : 0x52;
    out[4] = (u8)(sector >> 8);
    out[5] = (u8)sector;
    u32 len = op == OP_INFO ? 3 : op == OP_READ ? READ_BYTES : WRITE_BYTES;
    if (op == OP_WRITE) {
        k_memcpy(out + 6, buf, FRAME);
        out[6 + FRAME] = xor_of(buf, FRAME, out[4] ^ out[5]);
    }
    const u32 sr = k_critical_enter();
    const u32 n = sio_exchange(port_index(port), out, in, len);
    k_critical_leave(sr);
    *flag = n >= 2 ? in[1] : 0;
    if (n < 2) return CARD_NONE;
    if (op == OP_INFO) return CARD_OK;
    if (n != len || in[len - 1] != END_GOOD) return CARD_FAILED;
    if (op == OP_READ) {
        if (in[10 + FRAME] != xor_of(in + 10, FRAME, out[4] ^ out[5])) return CARD_FAILED;
        k_memcpy(buf, in + 10, FRAME);
    }
    return CARD_OK;
}

/* A sector for the file functions (no changed-flag check). */
u32 k_card_sector(u32 port, u32 write, u32 sector, u8 *buf) {
    u32 flag;
    if (sector >= SECTORS) return CARD_FAILED;
    return exchange(port, write ? OP_WRITE : OP_READ, sector, buf, &flag);
}

/* Makes the slot's transfer and delivers its event. */
static void run_op(u32 i) {
    Slot *s = &s_slot[i];
    u32 flag = 0;
    u32 r = exchange(i << 4, s->op, s->sector, s->buf, &flag);
    if (r == CARD_OK && (flag & FLAG_NEW) && s->op != OP_WRITE) {
        if (s_skip_changed) s_skip_changed = 0;
        else r = CARD_NEW;
    }
    s->op = OP_NONE;
    s_last_port = i << 4;
    u32 spec;
    switch (r) {
    case CARD_OK: s->status = ST_READY, spec = SPEC_IO_END; break;
    case CARD_NONE: s->status = ST_NONE, spec = SPEC_TIMEOUT; break;
    case CARD_NEW: s->status = ST_READY, spec = SPEC_NEW_DEVICE; break;
    default: s->status = ST_ERROR, spec = SPEC_ERROR; break;
    }
    k_deliver_event(CLASS_CARD_LOW, spec);
}

/* The handler's part on a vertical blank: the waiting transfer of each slot. */
void k_card_vblank(void) {
    for (u32 i = 0; i < 2; ++i)
        if (s_slot[i].op != OP_NONE) run_op(i);
}

static u32 start_op(u32 port, u32 op, u32 sector, u8 *buf) {
    Slot *s = &s_slot[port_index(port)];
    if (s->op != OP_NONE) return 0;
    s->op = op;
    s->sector = sector;
    s->buf = buf;
    s->status = op == OP_READ ? ST_READ : op == OP_WRITE ? ST_WRITE : ST_INFO;
    if (!k_card_on || !k_pad_card_on) run_op(port_index(port));
    return 1;
}

u32 k_init_card(u32 pad_enable) {
    sio_setup();
    k_card_init_state();
    k_pad_on = pad_enable != 0;
    return 0;
}

u32 k_start_card(void) {
    k_card_on = 1;
    k_pad_card_start();
    return 0;
}

u32 k_stop_card(void) {
    k_card_on = 0;
    return 0;
}

u32 k_card_read(u32 port, u32 sector, u8 *buf) {
    if (sector >= SECTORS || !buf) return 0;
    return start_op(port, OP_READ, sector, buf);
}

u32 k_card_write(u32 port, u32 sector, u8 *buf) {
    if (sector >= SECTORS || !buf) return 0;
    return start_op(port, OP_WRITE, sector, buf);
}

/* _card_info (A0h:ABh): whether a card answers, and whether it is new. */
u32 k_card_info(u32 port) { return start_op(port, OP_INFO, 0, 0); }

u32 k_new_card(void) {
    s_skip_changed = 1;
    return 0;
}

u32 k_card_status(u32 slot) { return s_slot[slot & 1u].status; }

/* _card_wait (B0h:5Dh): the status once the slot is not busy. With interrupts or the vertical
 * blank's line off the waiting transfer is made here, since no vertical blank could make it. */
u32 k_card_wait(u32 slot) {
    Slot *s = &s_slot[slot & 1u];
    while (s->op != OP_NONE) {
        if (!(k_sr_get() & 1u) || !(I_MASK & 1u)) run_op(slot & 1u);
    }
    return s->status;
}

u32 k_card_chan(void) { return s_last_port; }

u32 k_card_auto(u32 flag) {
    s_auto_format = flag;
    return 0;
}

u32 k_card_auto_format(void) { return s_auto_format; }

/* card_write_test (A0h:AFh): sector 0 written again into the test sector 0x3F, which clears
 * the card's changed flag. */
u32 k_card_write_test(u32 port) {
    static u8 frame[FRAME];
    if (k_card_sector(port, 0, 0, frame) != CARD_OK) return 0;
    return k_card_sector(port, 1, 0x3F, frame) == CARD_OK;
}
