// Debug commands that write what the game shows, or what VRAM holds, as PNG files: the 1x
// capture from live VRAM, the capture at the internal scale, the queued present capture, the
// display ring's copies, a VRAM band, the native-wide surface; and the video path's reports
// (resolution state, the HD texture session, dynamic-resolution levels with their VRAM check).
// Every picture is published through debug_png_publish (complete or not at all); every path in
// a reply goes through the JSON string escaper. Run on the emulation thread.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "content/debug_png.h"
#include "content/gpu_hd_textures.h"
#include "util/debug_text.h"
#include "diag/debug_commands.h"
#include "diag/debug_handlers_devices.h"
#include "diag/debug_server.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/dynres/dynres_api.h"
#include "gl/readback/gl_readback.h"
#include "gl/renderer/gl_renderer.h"
#include "gpu/display_readout.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "host/frontend_interface.h"
#include "host/host_osd.h"
#include "host/internal_resolution.h"
#include "host/present_shot.h"
#include "platform/file_output.h"
#include "present/render_thread.h"
#include "widescreen/gpu_hooks.h"

namespace {

// Larger displays are cropped to this size from the top left corner, not scaled down.
constexpr int kCapW = 640, kCapH = 512;

// Every "path" these commands take holds at most 511 bytes.
constexpr size_t kPathLimit = 511;

// A path such as C:\shots holds backslashes, which would start escapes in the reply if they were
// put in raw.
std::string esc(const std::string &text) { return debug_json_text(text); }

// The request's "path" (absent, ok or refused), or false with "alloc failed" sent when memory
// for it cannot be had: a picture whose name cannot be had is one that could not be written.
bool path_of(int id, const char *line, std::string &path, std::string &error, DebugText *got) {
    try {
        *got = debug_request_path(line, "path", kPathLimit, path, error);
        return true;
    } catch (const std::bad_alloc &) {
        send_error(id, "alloc failed");
        return false;
    }
}

// The request's "path", or fallback when it has none. False, with the error sent, when the path
// is no valid JSON string or longer than the commands hold.
bool read_path(int id, const char *line, std::string &path, const char *fallback) {
    std::string error;
    DebugText got = DebugText::absent;
    if (!path_of(id, line, path, error, &got)) return false;
    // The comma expression sends the error and then yields false, so the caller has only to
    // return.
    if (got == DebugText::invalid) return send_error(id, error.c_str()), false;
    if (got == DebugText::absent) path = fallback;
    return true;
}

// The request's required "path": false, with missing or the refusal sent, when there is none.
bool need_path(int id, const char *line, std::string &path, const char *missing) {
    std::string error;
    DebugText got = DebugText::absent;
    if (!path_of(id, line, path, error, &got)) return false;
    // Absent and invalid are kept apart: the first is answered in the caller's words, the second
    // with the reason the decoder gave.
    if (got == DebugText::absent) return send_error(id, missing), false;
    if (got == DebugText::invalid) return send_error(id, error.c_str()), false;
    return true;
}

void send_path_size(int id, const std::string &path, unsigned w, unsigned h) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id, esc(path).c_str(), w,
                          h);
}

bool display_shown(GpuDisplayInfo &d) {
    gpu_get_display_info(&d);
    // Callers size their buffers from width and height, so a size of zero or less counts as
    // nothing shown, just like a disabled display.
    return !d.disabled && d.width > 0 && d.height > 0;
}

// The 1x picture of a VRAM image (null: live VRAM) with the given display information.
const char *write_1x(const std::string &path, const u16 *vram, const GpuDisplayInfo &d, unsigned *ow, unsigned *oh) {
    const unsigned w = static_cast<unsigned>(d.width < kCapW ? d.width : kCapW);
    const unsigned h = static_cast<unsigned>(d.height < kCapH ? d.height : kCapH);
    // Allocated without throwing, so that a lack of memory comes back as an error text for the
    // reply instead of an exception leaving the command.
    std::unique_ptr<unsigned char[]> rgb(new (std::nothrow) unsigned char[size_t(w) * h * 3]);
    if (!rgb) return "alloc failed";
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            // Rows are packed with three bytes a pixel: at a width of 320, pixel x 2 of row 1
            // starts at byte (320 + 2) * 3 = 966.
            unsigned char *p = rgb.get() + (size_t(y) * w + x) * 3;
            // A ring slot passes its own copy of VRAM here, to be read with the display
            // information stored beside it.
            if (vram) gpu_display_pixel_rgb_in(vram, &d, x, y, p, p + 1, p + 2);
            else gpu_display_pixel_rgb(&d, x, y, p, p + 1, p + 2);
        }
    *ow = w;
    *oh = h;
    // Null means the picture was published; any other result is the text to send as the error. The
    // callers rely on this for write_argb as well.
    return debug_png_publish(path.c_str(), rgb.get(), w, h);
}

// The ARGB picture as a PNG.
const char *write_argb(const std::string &path, const u32 *px, unsigned w, unsigned h) {
    std::unique_ptr<unsigned char[]> rgb(new (std::nothrow) unsigned char[size_t(w) * h * 3]);
    if (!rgb) return "alloc failed";
    debug_argb_to_rgb(px, size_t(w) * h, rgb.get());
    return debug_png_publish(path.c_str(), rgb.get(), w, h);
}

// The VRAM hash of the dynamic-resolution check: FNV-1a (64-bit) from its own seed over every
// pixel, low byte first.
u64 vram_hash(void) {
    // Must come before the reads: the hash goes over VRAM as gpu_vram_peek gives it, and pixels
    // the renderer has not yet handed back would make two equal pictures differ.
    gl_renderer_sync_cpu();
    u64 h = 0x14650FB0739D0383ull;
    for (u32 y = 0; y < 512; ++y)
        for (u32 x = 0; x < 1024; ++x) {
            const u16 v = gpu_vram_peek(x, y);
            // A pixel of 0x1234 goes in as 0x34 and then 0x12. Order counts in this hash, so two
            // swapped pixels change it as well as a wrong one does.
            h = (h ^ (v & 0xFFu)) * 0x100000001B3ull;
            h = (h ^ (v >> 8)) * 0x100000001B3ull;
        }
    return h;
}

const char *backend_name(void) {
    const int b = gr_backend();
    // Any backend that is neither of the two GPU ones is reported as software.
    return b == GPU_RENDERER_OPENGL ? "opengl" : b == GPU_RENDERER_VULKAN ? "vulkan" : "software";
}

// The pixel pointer of slot 0 stands for the whole ring; handle_display_ring_stats depends on this
// test to leave an unstarted ring alone.
bool display_ring_started(void) { return s_disp_ring[0].pixels != nullptr; }

// The display-ring slot holding frame, or null (with the error sent).
const DebugDispSlot *ring_slot(int id, const char *line, long *frame, std::string &path) {
    *frame = json_get_int(line, "frame", -1);
    // A frame number past the int range gets the same answer as a missing or negative one, so a
    // shortened number cannot pick some other frame.
    if (*frame < 0 || json_int_past(line, "frame")) return send_error(id, "missing frame"), nullptr;
    if (!need_path(id, line, path, "missing path")) return nullptr;
    // The render thread is synchronised before the first look at the ring, and the slot pointer is
    // taken after that. The caller uses the pointer at once and does not keep it.
    gl_renderer_render_thread_sync("display_ring");
    if (!display_ring_started()) return send_error(id, "display ring not started"), nullptr;
    // The frame number picks its slot by remainder, so no search is needed: in a ring of 64, frame
    // 130 lives in slot 2.
    const DebugDispSlot &s = s_disp_ring[static_cast<u64>(*frame) % DEBUG_DISP_RING];
    // Slots are reused, so the stored number has to match: in a ring of 64, slot 2 may already
    // hold frame 194 when 130 is asked for.
    if (!s.valid || s.frame != static_cast<u32>(*frame)) return send_error(id, "frame not in display ring"), nullptr;
    return &s;
}

}  // namespace

extern "C" {

void handle_screenshot_file(int id, const char *line) {
    std::string path;
    if (!read_path(id, line, path, "psx_screenshot.png")) return;
    GpuDisplayInfo d{};
    if (!display_shown(d)) return send_error(id, "display disabled");
    // Only a display that is not 24-bit is synchronised from the renderer first; a 24-bit one is
    // read from VRAM as it stands.
    if (!d.depth24) gl_renderer_sync_cpu();
    unsigned w = 0, h = 0;
    if (const char *err = write_1x(path, nullptr, d, &w, &h)) return send_error(id, err);
    send_path_size(id, path, w, h);
}

void handle_wide_shot(int id, const char *line) {
    std::string path;
    if (!read_path(id, line, path, "psx_wide.png")) return;
    unsigned w = 0, h = 0;
    // Follows the same convention as the writers above: null for success, with the size filled in,
    // or else the error text.
    if (const char *err = write_wide_png(path.c_str(), &w, &h)) return send_error(id, err);
    send_path_size(id, path, w, h);
}

void handle_present_screenshot(int id, const char *line) {
    // The wide picture is chosen only if the backend has one and there are extra columns to show.
    // The chosen command reads "path" itself, so the default name goes with the choice:
    // psx_wide.png or psx_screenshot.png.
    if (gr_wide_supported() && ws_nw_extra() > 0) return handle_wide_shot(id, line);
    handle_screenshot_file(id, line);
}

void handle_screenshot_hires(int id, const char *line) {
    std::string path;
    if (!read_path(id, line, path, "psx_screenshot_hires.png")) return;
    GpuDisplayInfo d{};
    if (!display_shown(d)) return send_error(id, "display disabled");
    if (d.depth24) return send_error(id, "24bpp scanout (unsupported)");
    // A scale below 1 counts as 1, so the sizes computed from it stay positive.
    int scale = gr_scale() > 1 ? gr_scale() : 1;
    const int w = d.width < kCapW ? d.width : kCapW, h = d.height < kCapH ? d.height : kCapH;
    // A count of pixels, not bytes: 320x240 at scale 4 is 1280 * 960 = 1228800. Starting from
    // size_t keeps the product from being worked out in int.
    const size_t n = size_t(scale) * w * scale * h;
    std::unique_ptr<u32[]> px(new (std::nothrow) u32[n]);
    if (!px) return send_error(id, "alloc failed");
    bool got = false;
    // There are three sources in order of preference: the OpenGL readback, the renderer's
    // high-resolution picture, then its 1x picture. Each later one is tried only if the one before
    // did not deliver.
    if (gr_backend() == GPU_RENDERER_OPENGL && scale > 1) {
        u32 ow = 0;
        s32 oh = 0;
        const int r = gl_renderer_read_display_hires(d.display_x, d.display_y, w, h, px.get(), static_cast<int>(n), &ow, &oh);
        // A readback of another size is dropped, because the rows are later taken to be exactly
        // scale * w pixels long.
        got = r > 0 && ow == u32(scale * w) && oh == scale * h;
    }
    // The pitch is in bytes, hence the 4, while the result is compared with a number of pixels.
    // Fewer than n means the picture is incomplete and the 1x one is taken.
    if (!got && gr_render_display_hires(px.get(), scale * w * 4, d.display_x, d.display_y, w, h) < static_cast<int>(n)) {
        // Set back so that the size and the "scale" of the reply describe the 1x picture. The
        // buffer is large enough, as w * h is never more than n.
        scale = 1;
        if (gr_render_display(px.get(), w * 4, d.display_x, d.display_y, w, h) < w * h)
            return send_error(id, "no display surface");
    }
    // Computed only now, because the fallback above may have changed the scale.
    const unsigned ow = unsigned(scale * w), oh = unsigned(scale * h);
    if (const char *err = write_argb(path, px.get(), ow, oh)) return send_error(id, err);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"scale\":%d}", id,
                          esc(path).c_str(), ow, oh, scale);
}

void handle_present_shot(int id, const char *line) {
    std::string path;
    if (!read_path(id, line, path, "psx_present_shot.png")) return;
    // The picture is only queued here, so a good answer does not mean that the file exists yet.
    // handle_present_shot_seq answers the same counter together with present_shot_ok, for a client
    // that follows the outcome.
    if (!present_shot_request(path.c_str()))
        return send_error(id, "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%d}", id, esc(path).c_str(),
                          static_cast<int>(present_shot_seq()));
}

void handle_present_shot_seq(int id, const char *line) {
    (void)line;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%d,\"wrote\":%d}", id, static_cast<int>(present_shot_seq()),
                          static_cast<int>(present_shot_ok()));
}

void handle_host_osd_shot(int id, const char *line) {
    std::string path;
    // Unlike the screenshot commands this one has no default name, so a request without "path" is
    // refused.
    if (!need_path(id, line, path, "need path")) return;
    const u32 *px = nullptr;
    int w = 0, h = 0;
    // Looked at, not presented: the shot leaves the toast its presents on the screen.
    if (!host_osd_image_shown(&px, &w, &h) || !px || w <= 0 || h <= 0) return send_error(id, "no host OSD text image");
    const char *err = write_argb(path, px, unsigned(w), unsigned(h));
    // Only the allocation text is passed on, and any other failure gets one fixed wording. The
    // comparison is with the literal that write_argb returns, so the two must be changed together.
    if (err) return send_error(id, std::strcmp(err, "alloc failed") == 0 ? err : "png write failed");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, h);
}

void handle_display_ring_get(int id, const char *line) {
    long frame = 0;
    std::string path;
    const DebugDispSlot *s = ring_slot(id, line, &frame, path);
    // ring_slot has sent the error already; another one here would answer the request twice.
    if (!s) return;
    unsigned w = 0, h = 0;
    // Uses the information stored in the slot, not the present display's, so size and colour depth
    // are those of the frame asked for.
    if (const char *err = write_1x(path, s->pixels, s->info, &w, &h)) return send_error(id, err);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"depth24\":%d}",
                          id, static_cast<int>(frame), esc(path).c_str(), w, h, static_cast<int>(s->info.depth24));
}

void handle_display_ring_aux(int id, const char *line) {
    long frame = 0;
    std::string path;
    const DebugDispSlot *s = ring_slot(id, line, &frame, path);
    if (!s) return;
    // Published whole: a file that cannot be opened (a folder, a FIFO nobody reads) is the
    // command's open error; one cut short (a full disk) says why and leaves an earlier file whole.
    constexpr size_t words = 1024 * 512;
    PlatformWriteFailure failure;
    // The file is the bare VRAM image without a header: 524288 words of two bytes, 1048576 bytes
    // in all, in the byte order of the host.
    if (!platform_write_output(path, std::string_view(reinterpret_cast<const char *>(s->pixels), words * 2), &failure))
        return send_error(id, failure.opened ? platform_write_failure_text(path, failure).c_str() : "cannot open file");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"vram_words\":%u}", id,
                          static_cast<int>(frame), esc(path).c_str(), static_cast<unsigned>(words));
}

void handle_display_ring_stats(int id, const char *line) {
    (void)line;
    gl_renderer_render_thread_sync("display_ring");
    int valid = 0;
    u32 lo = 0, hi = 0;
    // The test for a started ring is part of the loop condition, so without a ring the answer is 0
    // valid slots and 0 for both frames.
    for (u32 i = 0; display_ring_started() && i < DEBUG_DISP_RING; ++i) {
        if (!s_disp_ring[i].valid) continue;
        const u32 f = s_disp_ring[i].frame;
        // The first valid slot sets both ends. Without that, lo would stay at its starting 0,
        // which no frame number is below. Slots are not in frame order once the ring has wrapped,
        // so all of them are compared.
        if (valid == 0 || f < lo) lo = f;
        if (valid == 0 || f > hi) hi = f;
        ++valid;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capacity\":64,\"valid\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}", id,
                          valid, lo, hi);
}

void handle_dump_buffer(int id, const char *line) {
    if (debug_refuse_int_past(id, line, "y")) return;
    const int y0 = static_cast<int>(json_get_int(line, "y", 0));
    std::string path;
    if (!read_path(id, line, path, "psx_buffer.png")) return;
    gl_renderer_sync_cpu();
    // A display record made up for this dump and not taken from the game, so the band is read the
    // same way whatever mode is being shown.
    GpuDisplayInfo d{};
    d.width = 512;
    d.height = 240;
    std::unique_ptr<unsigned char[]> rgb(new (std::nothrow) unsigned char[512 * 240 * 3]);
    if (!rgb) return send_error(id, "alloc failed");
    for (u32 y = 0; y < 240; ++y) {
        // The row is moved through display_y and the pixel call gets y 0. The mask wraps at the
        // bottom of VRAM: from y 500, row 20 of the picture is VRAM row 520 & 511 = 8. A start of
        // -1 begins at row 511.
        d.display_y = (y0 + static_cast<int>(y)) & 511;
        for (u32 x = 0; x < 512; ++x) {
            unsigned char *p = rgb.get() + (size_t(y) * 512 + x) * 3;
            gpu_display_pixel_rgb(&d, x, 0, p, p + 1, p + 2);
        }
    }
    if (const char *err = debug_png_publish(path.c_str(), rgb.get(), 512, 240)) return send_error(id, err);
    // The answer gives y as it was asked, not wrapped: 600 reads from row 88 and is still reported
    // as 600.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id, esc(path).c_str(), y0);
}

void handle_wide_full(int id, const char *line) {
    if (debug_refuse_int_past(id, line, "base_x")) return;
    const int base_x = static_cast<int>(json_get_int(line, "base_x", 0));
    std::string path;
    if (!read_path(id, line, path, "psx_wide_full.png")) return;
    gl_renderer_sync_cpu();
    // Capacity in pixels, which makes 16 MiB of memory.
    constexpr int kCap = 4 * 1024 * 1024;
    std::unique_ptr<u32[]> px(new (std::nothrow) u32[kCap]);
    if (!px) return send_error(id, "alloc failed");
    int w = 0, h = 0;
    // The dump chooses the size itself, so the count and both dimensions have to be positive
    // before they are used to write the picture.
    if (gr_wide_dump_full(px.get(), kCap, &w, &h, base_x) <= 0 || w <= 0 || h <= 0)
        return send_error(id, "no wide surface (SW backend? native-wide engaged?)");
    if (const char *err = write_argb(path, px.get(), unsigned(w), unsigned(h))) return send_error(id, err);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, esc(path).c_str(), w, h);
}

void handle_screenshot_wide_hires(int id, const char *line) {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // Only the height is needed from the display, to cut out the band; the picture's width comes
    // from the surface.
    if (d.disabled || d.height <= 0) return send_error(id, "display disabled");
    if (debug_refuse_int_past(id, line, "base_x")) return;
    // Without "base_x" the dump starts from the left edge of the present display.
    const int base_x = static_cast<int>(json_get_int(line, "base_x", d.display_x));
    std::string path;
    if (!read_path(id, line, path, "psx_screenshot_wide_hires.png")) return;
    const int scale = gr_scale() > 1 ? gr_scale() : 1;
    // The dump holds the surface from its top row, so the rows above the display count too. Scale
    // 4, width 427, display_y 240 and height 240 need 16 * 427 * 480 = 3279360 pixels.
    const u64 want = u64(scale) * scale * u64(ws_disp_w() > 0 ? ws_disp_w() : d.width) * u64(d.display_y + d.height);
    // The buffer has at least 64 Mi pixels, and a need between that and 256 Mi is met exactly.
    // Anything from 256 Mi up goes back to 64 Mi, which also keeps the capacity within the int
    // passed on.
    const u64 cap = want > (64ull << 20) && want < (256ull << 20) ? want : (64ull << 20);
    std::unique_ptr<u32[]> px(new (std::nothrow) u32[cap]);
    if (!px) return send_error(id, "alloc failed");
    int w = 0, h = 0;
    if (gr_wide_dump_full(px.get(), static_cast<int>(cap), &w, &h, base_x) <= 0 || w <= 0 || h <= 0)
        return send_error(id, "no wide surface (native-wide not engaged?)");
    // The first row of the display in the scaled surface, held at 0 or more because it is used as
    // an offset into the buffer.
    const int top = scale * d.display_y > 0 ? scale * d.display_y : 0;
    int band = scale * d.height;
    // Cuts the band at the bottom of the surface: with 1920 rows, a top of 960 and 256 lines at
    // scale 4, the 1024 rows wanted become 960.
    if (top + band > h) band = h - top;
    if (band <= 0) return send_error(id, "display band outside the surface");
    // Skips whole rows of w pixels, so only the displayed band is written. The size_t keeps the
    // offset from being computed in int.
    if (const char *err = write_argb(path, px.get() + size_t(top) * w, unsigned(w), unsigned(band)))
        return send_error(id, err);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"scale\":%d}", id,
                          esc(path).c_str(), w, band, scale);
}

void handle_video_info(int id, const char *line) {
    (void)line;
    int dyn = 0, level = 0, floor = 0, ceiling = 0;
    psx_dynres_summary(&dyn, &level, &floor, &ceiling);
    int preset = 0, ref_lines = 0, requested = 0, hidpi = 0, win_w = 0, win_h = 0, px_w = 0, px_h = 0;
    psx_video_resolution_info(&preset, &ref_lines, &requested, &hidpi, &win_w, &win_h, &px_w, &px_h);
    GlScaleReport r{};
    // The result also decides "alloc_scale", which is 0 without GL information. The record starts
    // out initialised, so its other fields have defined values to print even if nothing was filled
    // in.
    const int gl = gl_renderer_scale_info(&r);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // Used for "internal_lines" only, where 240 lines at scale 4 give 960; "effective_scale"
    // prints gr_scale() as it is.
    const int scale = gr_scale() > 1 ? gr_scale() : 1;
    // Fields and arguments are matched by position alone. A field added to the text needs its
    // argument at the same place and of the matching type, or those after it shift.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"dynamic\":%d,\"level\":%d,\"floor\":%d,\"alloc_scale\":%d,\"backend\":\"%s\","
        "\"preset\":%d,\"reference_lines\":%d,\"requested_scale\":%d,\"effective_scale\":%d,\"texture_filter\":%d,"
        "\"internal_lines\":%u,\"gl\":%d,\"gl_max_dim\":%d,\"gl_max_scale\":%d,\"gl_swap_interval\":%d,\"gl_clamp_reason\":%d,"
        "\"gl_alloc_retries\":%d,\"gl_budget_mib\":%d,\"fbo_w\":%d,\"fbo_h\":%d,\"hidpi_window\":%d,\"window_w\":%d,"
        "\"window_h\":%d,\"drawable_w\":%d,\"drawable_h\":%d,\"display_x\":%u,\"display_y\":%u,\"display_w\":%u,"
        "\"display_h\":%u,\"hr_scale\":%d,\"windowed\":%d,\"hires_window_x\":%d,\"hires_window_w\":%d,\"hires_fbo_w\":%d,"
        "\"hires_fbo_h\":%d,\"hires_window_grows\":%d,\"hires_window_tiles\":%d,\"hires_window_mib\":%d}",
        id, dyn, level, floor, gl ? r.dynres_ceiling : 0, backend_name(), preset, ref_lines, requested, gr_scale(),
        gr_texture_filter(), unsigned(scale * (d.height > 0 ? d.height : 0)), gl, r.gpu_max_dim, r.largest_fit,
        gl_renderer_get_swap_interval(), r.clamp_reason, r.alloc_retries, r.budget_mib, r.surface_w, r.surface_h, hidpi,
        win_w, win_h, px_w, px_h, unsigned(d.display_x), unsigned(d.display_y), unsigned(d.width), unsigned(d.height),
        r.hr_scale, r.hires_window, r.window_x, r.window_w, r.window_w_px, r.window_h_px, r.window_grows, r.window_tiles,
        r.window_mib);
}

void handle_dynres(int id, const char *line) {
    (void)line;
    char buf[2048] = {0};
    const int n = psx_dynres_status_json(buf, sizeof buf);
    // The status text is a run of JSON members without outer braces, placed straight after "ok".
    // With no text the comma would be left hanging, so a plain ok is sent instead.
    if (n > 0 && buf[0]) debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, buf);
    else send_ok(id);
}

void handle_dynres_force(int id, const char *line) {
    const long scale = json_get_int(line, "scale", -1);
    // Zero is let through because it releases the forced level; only a missing or negative scale
    // is refused.
    if (scale < 0) return send_error(id, "need scale (0 releases)");
    const int level = psx_dynres_force(static_cast<int>(scale));
    // A negative result is taken to mean that there is no dynamic resolution to force; any other
    // is the level to report.
    if (level < 0) return send_error(id, "dynamic resolution is not on");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", id, level, scale != 0 ? 1 : 0);
}

void handle_dynres_check(int id, const char *line) {
    char seq[256];
    // A list cut short would end in another level (its last number cut) than the one asked.
    int fit = 1;
    if (!json_get_str_fit(line, "seq", seq, sizeof seq, &fit) || !fit) return send_error(id, "need seq");
    DynresStepStats st{};
    gl_renderer_dynres_stats(&st);
    // With a ceiling of 1 there is no second level to step to, so there is nothing to check.
    if (st.ceiling <= 1) return send_error(id, "runtime scale steps are not available");
    // Kept so that the renderer can be put back at its present level after the list.
    const int start = st.level;
    // Taken before the first step. Later hashes are compared with this one and not with the one
    // before, so damage done by one step goes on showing until something undoes it.
    const u64 hash0 = vram_hash();
    int mismatches = 0;
    // When this text reaches 3936 characters the loop ends, and the levels left in the list are
    // neither tried nor reported.
    std::string steps;
    // Each level as atoi reads it: blanks passed over, a number from the front, 0 without one.
    for (char *p = seq; *p && steps.size() < 3936;) {
        // A level past an int is the largest there is, which no renderer has, never the small
        // level its low bits would make.
        const int to = num_saturate<int>(p, kNumCDec, 0);
        // A step that fails does not end the walk: its result is reported and the next level is
        // tried.
        const int ok = gl_renderer_step_internal_scale_now(to);
        gl_renderer_dynres_stats(&st);
        const int same = vram_hash() == hash0;
        mismatches += !same;
        // "level" comes from the renderer's statistics after the step, so a step that was not
        // carried out shows there as differing from "to".
        debug_text_appendf(steps, "%s{\"to\":%d,\"ok\":%d,\"level\":%d,\"same\":%d,\"ms\":%.3f,\"rects\":%d}",
                           steps.empty() ? "" : ",", to, ok, st.level, same, st.last_ms, st.rects);
        // The next number is looked for after the comma, so whatever follows the digits of this
        // one is passed over.
        char *comma = std::strchr(p, ',');
        if (!comma) break;
        p = comma + 1;
    }
    // The way back is checked like the other steps but has no entry of its own, so "mismatches"
    // can be one more than the entries with "same" 0.
    gl_renderer_step_internal_scale_now(start);
    if (vram_hash() != hash0) ++mismatches;
    // Read again so that "restored" is the level really reached and not the one asked for.
    gl_renderer_dynres_stats(&st);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"hash0\":\"%016llx\",\"mismatches\":%d,\"restored\":%d,\"steps\":[%s]}",
                          id, static_cast<unsigned long long>(hash0), mismatches, st.level, steps.c_str());
}

// The HD texture session: switches replacements and dumping, reloads the pack, and reports the
// session's diagnostic record. A key given as -1 counts as not given.
void handle_hd_textures(int id, const char *line) {
    const long replacements = json_get_int(line, "replacements", -1), dump = json_get_int(line, "dump", -1);
    const long reload = json_get_int(line, "reload", -1);
    GpuHdTextureDiag d{};
    // Read before any change, because the pack's root is needed both for the check below and to
    // configure the session.
    gpu_hd_textures_get_diag(&d);
    if (replacements != -1 || dump != -1 || reload != -1) {
        const auto bad = [](long v) { return v != -1 && v != 0 && v != 1; };
        // "reload" is not held to 0 or 1: any value other than 0 and -1 asks for a reload.
        if (bad(replacements) || bad(dump)) return send_error(id, "replacements and dump must be 0 or 1");
        if (!d.root || !*d.root) return send_error(id, "no texture pack is configured; enable the mod and click Play");
        char error[512] = "";
        int ok = 1;
        // Replacements are switched by configuring the whole session, which takes both switches at
        // once. "reload" is looked at only in the other branch.
        if (replacements != -1) {
            // Copied so that the text stays valid during the call even if configuring replaces the
            // storage d.root points to.
            const std::string root = d.root;
            // A dump switch that was not given is filled in with its present state, so changing
            // the replacements does not change the dumping.
            const int dumping = dump != -1 ? static_cast<int>(dump) : gpu_hd_textures_dump_enabled();
            ok = gpu_hd_textures_configure(root.c_str(), static_cast<int>(replacements), dumping, error, sizeof error);
        } else {
            if (dump != -1) gpu_hd_textures_set_dump_enabled(static_cast<int>(dump));
            if (reload != -1 && reload != 0) ok = gpu_hd_textures_reload(error, sizeof error);
        }
        // The buffer starts empty, so a failure that gives no reason still gets a readable answer.
        if (!ok) return send_error(id, error[0] ? error : "HD texture pack could not be loaded");
        // The record read at the start describes the session before the change; the reply has to
        // show the one after it.
        gpu_hd_textures_get_diag(&d);
    }
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"root\":\"", id);
    // Only the contents are added here. The opening quote ends the piece before and the closing
    // one starts the piece after, so the three appends must stay together.
    debug_text_json_escaped(t, d.root ? d.root : "", 8191);
    // In this reply, support for replacements means simply that the OpenGL backend is in use.
    const bool gl = gr_backend() == GPU_RENDERER_OPENGL;
    debug_text_appendf(t,
                       "\",\"active\":%s,\"replacements\":%s,\"dump\":%s,\"format\":%d,\"backend\":\"%s\","
                       "\"replacement_backend_supported\":%s,\"replacement_count\":%llu,\"draw_queries\":%llu,"
                       "\"matched_draws\":%llu,\"ready_draws\":%llu,\"applied_draws\":%llu,\"dumped_textures\":%llu,"
                       "\"pending_dump_sources\":%llu,\"composition_hits\":%llu,\"composition_builds\":%llu,"
                       "\"composition_pixels\":%llu,\"gl_uploads\":%llu,\"gl_evictions\":%llu,\"decoded_images\":%llu,"
                       "\"decode_evictions\":%llu,\"decoded_bytes\":%llu,\"diagnostic\":\"",
                       d.active ? "true" : "false", d.replacements ? "true" : "false", d.dump ? "true" : "false", d.format,
                       backend_name(), gl ? "true" : "false", static_cast<unsigned long long>(d.replacement_count),
                       static_cast<unsigned long long>(d.draw_queries), static_cast<unsigned long long>(d.matched_draws),
                       static_cast<unsigned long long>(d.ready_draws), static_cast<unsigned long long>(d.applied_draws),
                       static_cast<unsigned long long>(d.dumped_textures),
                       static_cast<unsigned long long>(d.pending_dump_sources),
                       static_cast<unsigned long long>(d.composition_hits),
                       static_cast<unsigned long long>(d.composition_builds),
                       static_cast<unsigned long long>(d.composition_pixels), static_cast<unsigned long long>(d.gl_uploads),
                       static_cast<unsigned long long>(d.gl_evictions), static_cast<unsigned long long>(d.decoded_images),
                       static_cast<unsigned long long>(d.decode_evictions),
                       static_cast<unsigned long long>(d.decoded_bytes));
    debug_text_json_escaped(t, d.diagnostic ? d.diagnostic : "", 4095);
    t += "\"}";
    // Sent as finished text and not as a format, since a root or diagnostic may hold a percent
    // sign.
    debug_server_send_line(t.c_str());
}

}  // extern "C"
