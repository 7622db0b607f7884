// The present image ring. Pushes come from present paths (none calls them in this build);
// readers synchronise with the render thread first. Slot fields are written before the pixels,
// so the pixels of a slot being overwritten change under a reader.
#include "diag/present_image_ring.h"

#include <cstdlib>

#include "platform/env.h"

namespace {

constexpr u32 kSlots = 600;
constexpr u32 kRows = 120;
constexpr u32 kMaxWidth = 720;
constexpr size_t kSlotPixels = static_cast<size_t>(kMaxWidth) * kRows;

PresentImageRingEntry s_ring[kSlots];
u16 *s_pixels = nullptr;
u32 s_head = 0;
u32 s_sequence = 0;
u32 s_frozen = 0;
// -1 until the environment is read, then 1 for on or 0 for off; a failed store allocation also
// sets 0.
int s_enabled = -1;

bool enabled() {
    if (s_enabled < 0) {
        const char *v = platform_env_get("PSX_PRESENT_IMAGE_RING");
        s_enabled = (v && v[0] == '0') ? 0 : 1;
    }
    return s_enabled == 1;
}

// Store allocated, ring enabled and not frozen.
bool ready() {
    // Frozen is tested first, so a frozen ring never triggers the allocation.
    if (s_frozen || !enabled()) return false;
    if (!s_pixels) {
        s_pixels = static_cast<u16 *>(std::calloc(kSlots * kSlotPixels, sizeof(u16)));
        if (!s_pixels) {
            // Switches the ring off for the rest of the run, so later pushes don't repeat the
            // failed request.
            s_enabled = 0;
            return false;
        }
        // Slots are spaced for the widest image, 86,400 pixels, so a slot can change width without
        // moving.
        for (u32 i = 0; i < kSlots; ++i) s_ring[i].pixels = s_pixels + i * kSlotPixels;
    }
    return true;
}

// Channels must be 0 to 255, or bits spill into a neighbour. 255, 128, 8 becomes 31, 32, 1, packed
// as 0xFC01.
u16 rgb565(u32 r, u32 g, u32 b) { return static_cast<u16>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)); }

// Claims the slot at the head, which holds the oldest image once the ring is full: push 601 reuses
// slot 0. The caller must have passed ready().
PresentImageRingEntry &next_slot(u32 frame, u32 width) {
    PresentImageRingEntry &e = s_ring[s_head];
    s_head = (s_head + 1) % kSlots;
    e.frame = frame;
    e.sequence = ++s_sequence;
    e.width = static_cast<u16>(width);
    e.valid = 1;
    return e;
}

int copy_out(const PresentImageRingEntry &e, u8 **out, u32 *width, u32 *height) {
    const size_t n = static_cast<size_t>(e.width) * kRows;
    u8 *rgb = static_cast<u8 *>(std::malloc(n * 3));
    if (!rgb) return 0;
    for (size_t i = 0; i < n; ++i) {
        const u16 p = e.pixels[i];
        // The dropped low bits come back as zeros, so white reads as 248, 252, 248.
        rgb[3 * i] = static_cast<u8>((p >> 8) & 0xF8);
        rgb[3 * i + 1] = static_cast<u8>((p >> 3) & 0xFC);
        rgb[3 * i + 2] = static_cast<u8>((p << 3) & 0xFF);
    }
    *out = rgb;
    if (width) *width = e.width;
    if (height) *height = kRows;
    return 1;
}

}  // namespace

extern "C" {

u32 present_image_ring_thumb_w(s32 width, s32 height) {
    if (width <= 0 || height <= 0) return 0;
    // Half the height is added to round to nearest: 640 x 448 gives 77024 / 448 = 171.
    const u32 w = (static_cast<u32>(width) * kRows + static_cast<u32>(height) / 2) / static_cast<u32>(height);
    return w < 1 ? 1 : (w > kMaxWidth ? kMaxWidth : w);
}

int present_image_ring_accepting(void) { return ready() ? 1 : 0; }

void present_image_ring_push(u32 frame, const u8 *rgbx, u32 width, s32 pitch, int bottom_up) {
    // Width is checked before ready(): a wider image would overrun its slot, and a refused call
    // then allocates nothing.
    if (!rgbx || width < 1 || width > kMaxWidth || !ready()) return;
    PresentImageRingEntry &e = next_slot(frame, width);
    for (u32 r = 0; r < kRows; ++r) {
        // The signed offset lets pitch be negative; bottom_up takes output row 0 from source row
        // 119.
        const u8 *src = rgbx + static_cast<ptrdiff_t>(bottom_up ? kRows - 1 - r : r) * pitch;
        u16 *dst = e.pixels + static_cast<size_t>(r) * width;
        for (u32 x = 0; x < width; ++x) dst[x] = rgb565(src[4 * x], src[4 * x + 1], src[4 * x + 2]);
    }
}

void present_image_ring_push_argb(u32 frame, const u32 *argb, s32 width, s32 height, s32 pitch) {
    if (!argb || width <= 0 || height <= 0 || !ready()) return;
    const u32 W = static_cast<u32>(width), H = static_cast<u32>(height);
    const u32 w = present_image_ring_thumb_w(width, height);
    PresentImageRingEntry &e = next_slot(frame, w);
    for (u32 i = 0; i < kRows; ++i) {
        // Output row i averages source rows y0 up to but not including y1. At height 240 each
        // covers two; at height 60 row 0 would cover none, so y1 is raised to 1 and source row 0
        // serves output rows 0 and 1.
        const u32 y0 = static_cast<u32>(static_cast<u64>(H) * i / kRows);
        u32 y1 = static_cast<u32>(static_cast<u64>(H) * (i + 1) / kRows);
        if (y1 < y0 + 1) y1 = y0 + 1;
        if (y1 > H) y1 = H;
        for (u32 j = 0; j < w; ++j) {
            const u32 x0 = static_cast<u32>(static_cast<u64>(W) * j / w);
            u32 x1 = static_cast<u32>(static_cast<u64>(W) * (j + 1) / w);
            if (x1 < x0 + 1) x1 = x0 + 1;
            if (x1 > W) x1 = W;
            u64 r = 0, g = 0, b = 0;
            for (u32 y = y0; y < y1; ++y) {
                const u32 *row = argb + static_cast<ptrdiff_t>(y) * pitch;
                for (u32 x = x0; x < x1; ++x) {
                    r += (row[x] >> 16) & 0xFF;
                    g += (row[x] >> 8) & 0xFF;
                    b += row[x] & 0xFF;
                }
            }
            // Both spans hold at least one pixel, so n is never 0.
            const u64 n = static_cast<u64>(y1 - y0) * (x1 - x0);
            e.pixels[static_cast<size_t>(i) * w + j] =
                rgb565(static_cast<u32>(r / n), static_cast<u32>(g / n), static_cast<u32>(b / n));
        }
    }
}

void present_image_ring_set_frozen(int frozen) { s_frozen = frozen ? 1u : 0u; }

int present_image_ring_frozen(void) { return s_frozen ? 1 : 0; }

// Scans for the lowest and highest frame number instead of relying on slot order, as callers
// choose the numbers. An empty ring gives 0 for all three.
u32 present_image_ring_span(u32 *oldest, u32 *newest, u32 *count) {
    u32 lo = 0xFFFFFFFFu, hi = 0, n = 0;
    for (const PresentImageRingEntry &e : s_ring) {
        if (!e.valid) continue;
        ++n;
        if (e.frame < lo) lo = e.frame;
        if (e.frame > hi) hi = e.frame;
    }
    if (oldest) *oldest = n ? lo : 0;
    if (newest) *newest = hi;
    if (count) *count = n;
    return n;
}

// After 700 pushes the span is 101 to 700; an empty ring gives 0 and 0.
u32 present_image_ring_sequence_span(u32 *oldest, u32 *newest) {
    u32 lo = 0xFFFFFFFFu, hi = 0;
    bool any = false;
    for (const PresentImageRingEntry &e : s_ring) {
        if (!e.valid) continue;
        any = true;
        if (e.sequence < lo) lo = e.sequence;
        if (e.sequence > hi) hi = e.sequence;
    }
    if (oldest) *oldest = any ? lo : 0;
    if (newest) *newest = hi;
    return hi;
}

// Frame numbers may repeat; the match in the lowest slot is returned, so use the sequence lookup
// to pick one push.
int present_image_ring_get_rgb(u32 frame, u8 **out, u32 *width, u32 *height) {
    if (!out || !s_pixels) return 0;
    for (const PresentImageRingEntry &e : s_ring)
        if (e.valid && e.frame == frame) return copy_out(e, out, width, height);
    return 0;
}

int present_image_ring_get_sequence_rgb(u32 sequence, u8 **out, u32 *width, u32 *height, u32 *frame) {
    if (!out || !s_pixels) return 0;
    for (const PresentImageRingEntry &e : s_ring) {
        if (!e.valid || e.sequence != sequence) continue;
        if (!copy_out(e, out, width, height)) return 0;
        // Set only after the copy succeeded, so a failure leaves all outputs untouched.
        if (frame) *frame = e.frame;
        return 1;
    }
    return 0;
}

}  // extern "C"
