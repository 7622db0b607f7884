/* Emberwatch reads the pad at port 1 itself, once a frame, over the serial port: a digital
 * pad (ID 0x41) gives its buttons, an analog pad (ID 0x73) its buttons and sticks. */
#include "sio_poll.h"
#include "title.h"

void pad_read(Pad *pad) {
    static const u8 poll[9] = {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0};
    u8 in[9];
    const u32 n = sio_exchange(0, poll, in, 9);
    pad->present = n >= 5 && in[2] == 0x5A;
    pad->analog = pad->present && in[1] == 0x73 && n >= 9;
    pad->buttons = pad->present ? ((u32)in[3] | ((u32)in[4] << 8)) ^ 0xFFFFu : 0;
    pad->rx = pad->analog ? (s32)in[5] - 128 : 0;
    pad->ry = pad->analog ? (s32)in[6] - 128 : 0;
    pad->lx = pad->analog ? (s32)in[7] - 128 : 0;
    pad->ly = pad->analog ? (s32)in[8] - 128 : 0;
}
