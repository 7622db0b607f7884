/* The shared serial-port exchange (guest/common/sio_poll.c) built into the kernel, which
 * runs from low RAM and cannot call the ROM's copy of anything. */
#include "sio_poll.c"
