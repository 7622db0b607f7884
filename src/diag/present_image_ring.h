// The present image ring: 120-row RGB565 thumbnails of the last 600 presented frames, kept so
// that the picture on screen at a frame can be fetched after a capture mark froze the ring.
// The 103,680,000-byte pixel store is allocated on the first push or acceptance query.
// "PSX_PRESENT_IMAGE_RING" set to a text starting with "0" disables it for the run.
#pragma once
#include "util/types.h"

extern "C" {
struct PresentImageRingEntry {
    u32 frame;
    u32 sequence;  // running push count after this push (the first push is 1)
    u16 width;     // 1 to 720
    u8 valid;
    u16 *pixels;   // this slot's part of the store, rows packed width pixels apart
};

// Thumbnail width for a source size: 0 when either is 0 or less, else the width that keeps the
// aspect at 120 rows, rounded, within 1 to 720.
u32 present_image_ring_thumb_w(s32 width, s32 height);
int present_image_ring_accepting(void);
// A 120-row image of R, G, B, x byte pixels, width 1 to 720, pitch in bytes.
void present_image_ring_push(u32 frame, const u8 *rgbx, u32 width, s32 pitch, int bottom_up);
// An image of 0xAARRGGBB pixels, scaled to 120 rows by a box filter; pitch in pixels.
void present_image_ring_push_argb(u32 frame, const u32 *argb, s32 width, s32 height, s32 pitch);
void present_image_ring_set_frozen(int frozen);
int present_image_ring_frozen(void);
u32 present_image_ring_span(u32 *oldest, u32 *newest, u32 *count);
u32 present_image_ring_sequence_span(u32 *oldest, u32 *newest);
// A new buffer of width x 120 RGB bytes (the caller frees it with std::free): 1, or 0 when
// nothing matches or a buffer cannot be had.
int present_image_ring_get_rgb(u32 frame, u8 **out, u32 *width, u32 *height);
int present_image_ring_get_sequence_rgb(u32 sequence, u8 **out, u32 *width, u32 *height, u32 *frame);
}
