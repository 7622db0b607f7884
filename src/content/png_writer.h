// The system's PNG writer: 8-bit RGB or RGBA pictures, encoded by libspng with zlib at its
// fastest level and without row filters (every row keeps filter type 0), which makes a picture
// of the game a small fraction of its raw size at little more than the cost of copying it.
// Every PNG the runtime writes (screenshots, present shots, texture dumps, debug images) goes
// through here.
#pragma once
#include <cstdio>

// Writes a whole PNG of tightly packed rows with 3 (RGB, colour type 2) or 4 (RGBA, colour
// type 6) channels. Width and height must be at least 1. Returns 1 when the stream reports
// no error afterwards, 0 when the encoder cannot be had, the arguments are unusable or a write
// failed (a partly written file is left as it is).
int png_write_channels(std::FILE *file, const unsigned char *pixels, unsigned width, unsigned height,
                       unsigned channels);
int png_write_rgb(std::FILE *file, const unsigned char *rgb, unsigned width, unsigned height);
