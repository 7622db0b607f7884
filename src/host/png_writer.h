// The system's PNG writer: 8-bit RGB or RGBA pictures in one IDAT of stored (uncompressed)
// deflate blocks. Every PNG the runtime writes (screenshots, texture dumps) has this form.
#pragma once
#include <cstdio>

#include "core/util/types.h"

// Writes one chunk: the length (big-endian), the 4-byte type, the data (none for length 0),
// then the CRC-32 of type and data (big-endian). Returns 1 when every write succeeded.
int png_chunk(std::FILE *file, const char *type, const unsigned char *data, u64 length);

// Writes a whole PNG of tightly packed rows with 3 (RGB, colour type 2) or 4 (RGBA, colour
// type 6) channels. Width and height must be at least 1. Returns 1 when the stream reports
// no error afterwards, 0 when a buffer cannot be had, the arguments are unusable or a write
// failed (a partly written file is left as it is).
int png_write_channels(std::FILE *file, const unsigned char *pixels, unsigned width, unsigned height,
                       unsigned channels);
int png_write_rgb(std::FILE *file, const unsigned char *rgb, unsigned width, unsigned height);

// Test seam: while on, every whole-picture write stops after the signature and reports a
// failed stream, as a full disk would.
void png_writer_set_test_failure(int on);
