// Recorded presents: while the render thread runs, the VRAM and native-wide present paths
// record their call (op 31 or 32) with a copy of the on-screen-display images of that moment;
// the render thread replays the present, and the replayed present and its swap read the
// recorded images from the overlay snapshot instead of asking the host.
//
// Payload (little-endian): 0 needs-present; 4 image flags (bit 0 OSD, 1 volume, 2 rewind
// overlay, 3 save-state menu); 8 four widths; 24 four heights; 40 rewind slide (f32); 44 eight
// argument slots; 76 argument count; 80 the included images' 32-bit pixels in bit order.
#include <cstring>

#include "gl/rthread/gl_rth.h"
#include "present/present_host_hooks.h"
#include "present/presentation.h"
#include "present/render_thread.h"
#include "savestate/netplay/rewind.h"
#include "widescreen/ws_tags.h"

extern "C" {
PresentOverlayPlanes s_rth_ov = {};
}

namespace {

constexpr u32 kHead = 80;

using ImageFn = int (*)(const u32 **, int *, int *);
const ImageFn kImages[4] = {present_osd_image, present_osd_volume_image, psx_rewind_overlay_image,
                               present_osd_menu_image};

void put32(u8 *p, u32 off, s32 v) { std::memcpy(p + off, &v, 4); }
s32 get32(const u8 *p, u32 off) {
    s32 v;
    std::memcpy(&v, p + off, 4);
    return v;
}

}  // namespace

extern "C" {

int rth_record_present(u16 op, int argc, const s32 *args) {
    const s32 needs = present_osd_needs_present();
    const u32 *px[4] = {};
    s32 w[4] = {}, h[4] = {};
    u32 flags = 0;
    u64 size = kHead;
    const bool from_snapshot = rt_on_render_thread() && s_rth_ov.valid;
    for (int i = 0; i < 4; ++i) {
        const u32 *p = nullptr;
        int iw = 0, ih = 0;
        int has = 0;
        if (from_snapshot) {
            p = s_rth_ov.image[i];
            iw = s_rth_ov.width[i];
            ih = s_rth_ov.height[i];
            has = p != nullptr;
        } else {
            has = kImages[i](&p, &iw, &ih);
        }
        if (!has || !p || iw < 1 || ih < 1) continue;
        flags |= 1u << i;
        px[i] = p;
        w[i] = iw;
        h[i] = ih;
        size += 4ull * static_cast<u64>(iw) * static_cast<u64>(ih);
    }
    const float slide = psx_rewind_slide();
    if (size > 0xFFFFFFF0ull) return 0;
    u8 *p = rt_cmd_begin(op, 0, static_cast<u32>(size));
    if (!p) return 0;
    std::memset(p, 0, kHead);
    put32(p, 0, needs);
    put32(p, 4, static_cast<s32>(flags));
    for (int i = 0; i < 4; ++i) {
        put32(p, 8 + 4 * i, w[i]);
        put32(p, 24 + 4 * i, h[i]);
    }
    std::memcpy(p + 40, &slide, 4);
    const int n = argc < 0 ? 0 : argc > 8 ? 8 : argc;
    for (int i = 0; i < n; ++i) put32(p, RTH_PRESENT_ARGS + 4 * i, args[i]);
    put32(p, RTH_PRESENT_ARGC, n);
    u8 *at = p + kHead;
    for (int i = 0; i < 4; ++i) {
        if (!(flags & (1u << i))) continue;
        const size_t bytes = 4ull * static_cast<size_t>(w[i]) * static_cast<size_t>(h[i]);
        std::memcpy(at, px[i], bytes);
        at += bytes;
    }
    rt_cmd_commit();
    present_osd_done();
    psx_ws_dbg_gate_frame_snapshot();
    s_rth_presents.fetch_add(1);
    return 1;
}

void rth_overlay_install(const u8 *payload) {
    s_rth_ov = PresentOverlayPlanes{};
    s_rth_ov.valid = 1;
    s_rth_ov.needs_present = get32(payload, 0);
    std::memcpy(&s_rth_ov.rewind_slide, payload + 40, 4);
    const u32 flags = static_cast<u32>(get32(payload, 4));
    const u8 *at = payload + kHead;
    for (int i = 0; i < 4; ++i) {
        if (!(flags & (1u << i))) continue;
        const s32 w = get32(payload, 8 + 4 * i), h = get32(payload, 24 + 4 * i);
        s_rth_ov.image[i] = reinterpret_cast<const u32 *>(at);
        s_rth_ov.width[i] = w;
        s_rth_ov.height[i] = h;
        at += 4ull * static_cast<size_t>(w) * static_cast<size_t>(h);
    }
}

void rth_overlay_clear(void) { s_rth_ov.valid = 0; }

void rth_present_payload(u16 op, const u8 *payload) {
    rth_overlay_install(payload);
    s32 a[8];
    for (int i = 0; i < 8; ++i) a[i] = get32(payload, RTH_PRESENT_ARGS + 4 * i);
    if (op == RT_OP_PRESENT_VRAM)
        gl_renderer_present_vram(a[0], a[1], a[2], a[3], a[4], a[5]);
    else
        gl_renderer_present_wide_fbo(a[0], a[1], a[2], a[3]);
    s_rth_ov.valid = 0;
}
}
