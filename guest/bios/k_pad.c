/* QuillBIOS pads: InitPAD (B0h:12h), StartPAD (B0h:13h), StopPAD (B0h:14h), the older
 * PAD_init (B0h:15h) and PAD_dr (B0h:16h), and ChangeClearPAD (B0h:5Bh); and the pad and card
 * handler of priority chain 2 that runs them on every vertical blank.
 *
 * While pads are started, each vertical blank polls both controller ports and fills the
 * buffers InitPAD named, as far as their sizes go: byte 0 is 0x00 when a controller answered
 * and 0xFF when none did, byte 1 its ID (0x41 digital, 0x73 analog), then its data bytes as
 * they came (the buttons, active low, then an analog pad's four stick bytes). Until the first
 * poll the status byte says 0xFF, so a program never reads all buttons pressed from an empty
 * buffer. PAD_dr's word holds port 1 in bits 0-15 and port 2 in bits 16-31, each the two
 * button bytes swapped (still active low), 0xFFFF for a port without a digital pad. */
#include "k_kernel.h"
#include "sio_poll.h"

enum { PORTS = 2, POLL_BYTES = 9 };

u32 k_pad_on;      /* pads are polled */
u32 k_clear_pad = 1; /* the handler acknowledges the vertical blank (ChangeClearPAD) */
static u8 *s_buf[PORTS];
static u32 s_size[PORTS];
static u32 *s_dr_dest;
static u32 s_dr_value = 0xFFFFFFFFu;
static ChainEntry s_entry;
u32 k_pad_card_on;

/* Both ports, then the card transfer that waits, on a vertical blank. */
static u32 pad_card_irq(void) {
    if (!k_vblank_taken && !(I_STAT & I_MASK & 1u)) return 0;
    if (k_clear_pad) I_STAT = ~1u;
    if (k_pad_on) {
        static const u8 poll[POLL_BYTES] = {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0};
        u32 dr = 0;
        for (u32 p = 0; p < PORTS; ++p) {
            u8 in[POLL_BYTES];
            const u32 n = sio_exchange(p, poll, in, POLL_BYTES);
            /* A controller answers its ID, 0x5A and at least the two button bytes. */
            const int present = n >= 5 && in[2] == 0x5A;
            const u32 buttons = present && in[1] == 0x41 ? ((u32)in[3] << 8) | in[4] : 0xFFFFu;
            dr |= buttons << (16 * p);
            u8 *b = s_buf[p];
            const u32 size = s_size[p];
            if (size == 0) continue;
            b[0] = present ? 0x00 : 0xFF;
            if (!present) continue;
            if (size > 1) b[1] = in[1];
            for (u32 i = 2; i < size && i + 1 < n; ++i) b[i] = in[i + 1];
        }
        s_dr_value = dr;
        if (s_dr_dest) *s_dr_dest = dr;
    }
    if (k_card_on) k_card_vblank();
    return 0;
}

/* Queues the handler at priority 2 once (pads and cards share it). */
void k_pad_card_start(void) {
    if (k_pad_card_on) return;
    s_entry.first = pad_card_irq;
    k_enqueue_int(2, &s_entry);
    k_pad_card_on = 1;
}

static void pad_card_stop(void) {
    if (!k_pad_card_on) return;
    k_dequeue_int(2, &s_entry);
    k_pad_card_on = 0;
}

u32 k_init_pad(u8 *buf1, u32 size1, u8 *buf2, u32 size2) {
    s_buf[0] = buf1;
    s_size[0] = buf1 ? size1 : 0;
    s_buf[1] = buf2;
    s_size[1] = buf2 ? size2 : 0;
    for (u32 p = 0; p < PORTS; ++p) {
        k_memset(s_buf[p], 0, s_size[p]);
        if (s_size[p] != 0) s_buf[p][0] = 0xFF;
    }
    sio_setup();
    k_pad_on = 1;
    return 1;
}

u32 k_start_pad(void) {
    k_pad_on = 1;
    k_pad_card_start();
    return 1;
}

/* StopPAD: the handler goes, and with it the card transfers. */
u32 k_stop_pad(void) {
    k_pad_on = 0;
    pad_card_stop();
    return 1;
}

/* PAD_init (B0h:15h): type 0x20000000 or 0x20000001; with dest, every vertical blank stores
 * PAD_dr's word there. Returns 2, or 0 for another type. */
u32 k_pad_init(u32 type, u32 *dest) {
    if (type != 0x20000000u && type != 0x20000001u) return 0;
    s_dr_dest = dest;
    s_dr_value = 0xFFFFFFFFu;
    if (dest) *dest = s_dr_value;
    k_init_pad(0, 0, 0, 0);
    k_start_pad();
    return 2;
}

u32 k_pad_dr(void) { return s_dr_value; }

/* ChangeClearPAD (B0h:5Bh). */
u32 k_change_clear_pad(u32 flag) {
    k_clear_pad = flag;
    return 0;
}
