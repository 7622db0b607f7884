/* The CRC program over a 256 KiB buffer: a compute-bound run for throughput measurements. */
#define CRC_BYTES (256 * 1024)
#include "crc.c"
