/* Exchanges with the controllers and memory cards at the two controller ports over serial
 * port 0, polled: the acknowledge of each byte is seen in the port's status (its interrupt
 * stays masked). No state of its own, so the BIOS kernel and programs both build it in. */
#ifndef GUEST_SIO_POLL_H
#define GUEST_SIO_POLL_H

typedef unsigned int sio_u32;
typedef unsigned char sio_u8;

/* Resets the port and sets its mode and rate. */
void sio_setup(void);

/* Selects the device at port (0 or 1), sends out[0..n) one byte at a time while in[] takes
 * the answers, and deselects it. The exchange stops at the first byte the device does not
 * acknowledge (a device acknowledges every byte but its last). Returns the bytes exchanged:
 * 1 when nothing answers at all. */
sio_u32 sio_exchange(sio_u32 port, const sio_u8 *out, sio_u8 *in, sio_u32 n);

#endif
