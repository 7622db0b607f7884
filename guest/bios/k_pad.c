/* QuillBIOS pad service: InitPad (B0:12h), StartPad (B0:13h), StopPad (B0:14h) and the two
 * older calls OutdatedPadInitAndStart (B0:15h) and OutdatedPadGetButtons (B0:16h).
 *
 * While the service is started, every vertical-blank interrupt polls both controller ports
 * (k_pad_vblank) and fills the buffers InitPad named: byte 0 is 0x00 when a controller
 * answered and 0xFF when none did, byte 1 its ID (0x41 digital, 0x73 analog), then its data
 * bytes as they came (the buttons, active low, then an analog pad's four stick bytes), cut at
 * the buffer's size. The older calls keep the pressed buttons of both ports, active high, in
 * one word: port 1 in bits 0-15, port 2 in bits 16-31. */
#include "sio_poll.h"

typedef unsigned int u32;
typedef unsigned char u8;

enum { PORTS = 2, POLL_BYTES = 9 };

u8 *k_pad_buf[PORTS];
u32 k_pad_size[PORTS];
u32 k_pad_on;
u32 *k_pad_outdated_dest;
u32 k_pad_outdated_buttons;

u32 k_init_pad(u8 *buf1, u32 size1, u8 *buf2, u32 size2) {
    k_pad_buf[0] = buf1;
    k_pad_size[0] = buf1 ? size1 : 0;
    k_pad_buf[1] = buf2;
    k_pad_size[1] = buf2 ? size2 : 0;
    for (u32 p = 0; p < PORTS; ++p)
        if (k_pad_size[p] != 0) k_pad_buf[p][0] = 0xFF;
    sio_setup();
    return 1;
}

u32 k_start_pad(void) {
    k_pad_on = 1;
    return 1;
}

u32 k_stop_pad(void) {
    k_pad_on = 0;
    return 1;
}

u32 k_outdated_pad_init_and_start(u32 type, u32 *dest) {
    (void)type;
    k_pad_outdated_dest = dest;
    k_pad_outdated_buttons = 0;
    if (dest) *dest = 0;
    sio_setup();
    k_pad_on = 1;
    return 1;
}

u32 k_outdated_pad_get_buttons(void) { return k_pad_outdated_buttons; }

/* One poll of each port, from the vertical-blank interrupt while the service is started. */
void k_pad_vblank(void) {
    static const u8 poll[POLL_BYTES] = {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0};
    u32 pressed = 0;
    for (u32 p = 0; p < PORTS; ++p) {
        u8 in[POLL_BYTES];
        const u32 n = sio_exchange(p, poll, in, POLL_BYTES);
        /* A controller answers its ID, 0x5A and at least the two button bytes. */
        const int present = n >= 5 && in[2] == 0x5A;
        if (present) pressed |= (((u32)in[3] | ((u32)in[4] << 8)) ^ 0xFFFFu) << (16 * p);
        u8 *b = k_pad_buf[p];
        const u32 size = k_pad_size[p];
        if (size == 0) continue;
        b[0] = present ? 0x00 : 0xFF;
        if (!present) continue;
        if (size > 1) b[1] = in[1];
        for (u32 i = 2; i < size && i + 1 < n; ++i) b[i] = in[i + 1];
    }
    k_pad_outdated_buttons = pressed;
    if (k_pad_outdated_dest) *k_pad_outdated_dest = pressed;
}
