// The software present path. The picture is staged as opaque 0xAARRGGBB pixels into one CPU
// buffer that only grows, uploaded into one streaming texture that only grows, and drawn into
// a letterboxed destination on the SDL 2D renderer. For the SDL renderer the staging scale is
// the internal scale clamped to 1..4, the same clamp the host frame sizes the buffer with; the
// renderer's high-resolution read-out is used only when it renders at exactly that scale, so a
// scale left large by a failed OpenGL start can never write past the buffer. A picture staged
// for the OpenGL presenter is 1x: the OpenGL renderer's scale is its own surfaces', and the
// image read back to the CPU is the 1x one.
#include "host/host_present.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/trace/frame_latency.h"
#include "core/trace/gpu_timeline.h"
#include "devices/mdec/mdec.h"
#include "gpu/display_readout.h"
#include "gpu/renderer.h"
#include "host/host_frame.h"
#include "host/host_frame_telemetry.h"
#include "host/host_frontend.h"
#include "host/host_hotkey_actions.h"
#include "host/host_load_accel.h"
#include "host/host_osd.h"
#include "host/host_pacing.h"
#include "host/host_services.h"
#include "host/host_sw_present.h"
#include "host/present_shot.h"
#include "platform/env.h"
#include "present/presentation.h"

extern "C" {
// Points at the data of s_pixel_storage, which owns the memory. Growing the buffer moves it, so a
// pointer taken earlier must be read again after ensure_sdl_pixel_buf_capacity.
u32 *sdl_pixel_buf = nullptr;
u64 sdl_pixel_buf_capacity = 0;
int sdl_texture_width = 0, sdl_texture_height = 0;
// The scale mode last set on the texture: 1 nearest, 0 linear, -1 before any texture exists. It
// must follow each mode change, or the present skips one that is needed.
int s_sw_scale_nearest = -1;
int g_video_depth24_trailing_margin = 8;
int s_d24_prev_mdec = 0;
// Arms the blanking: set when the display leaves 24-bit mode or the decoder has been quiet for the
// longer window, cleared when a blanking starts.
bool s_d24_saw_gap = false;
// Staged 24-bit pictures still to be shown black.
int s_d24_cutover_blank = 0;
// Counts slow presents in total, not in a row: a fast present does not set it back.
u32 g_present_slow_count = 0;
int g_logical_w = 640;
int g_smooth_60fps = 0;
bool s_sw_hold_valid = false;
Smooth60State g_smooth_60_state = {};
}

namespace {

constexpr u32 k_black = 0xFF000000u;
constexpr u32 k_blend_capacity = 0x50000;  // 640x512

std::vector<u32> s_pixel_storage;
std::vector<u32> s_smooth_storage;
std::vector<u32> s_black_pad;
u32 s_blend_history[k_blend_capacity];
u32 s_blend_count = 0;
// -1 until PSX_FRAME_BLEND is read at the first staging, then 0 or 1 for good.
int s_blend_switch = -1;
SDL_Rect s_sw_hold_src{}, s_sw_hold_dst{};

// Averages two pixels channel by channel. Halving before the sum keeps a carry out of the next
// channel, and the mask drops the bit shifted in from the channel above. The lost low bits make
// 255 and 255 give 254. Alpha is forced opaque.
inline u32 half_mix(u32 a, u32 b) { return ((a >> 1) & 0x7F7F7Fu) + ((b >> 1) & 0x7F7F7Fu) + 0xFF000000u; }

// Hashes each stride-th pixel and the pixel count. Pixels between the samples are not seen, so
// equal hashes only hint at equal pictures and the caller confirms with a full compare.
u64 smooth_hash(const u32 *px, u64 n, u64 stride) {
    u64 h = 0x14650FB0739D0383ull;
    for (u64 i = 0; i < n; i += stride) h = (h ^ px[i]) * 0x100000001B3ull;
    return (h ^ n) * 0x100000001B3ull;
}

// Copies the picture into the smoothing history; false when the history cannot grow to hold it
// (the caller then drops the history and shows the picture as it is).
bool smooth_keep(const u32 *px, u64 n) {
    try {
        if (s_smooth_storage.size() < n) s_smooth_storage.resize(n);
    } catch (const std::exception &) {
        return false;
    }
    std::memcpy(s_smooth_storage.data(), px, n * 4);
    // Set again after each copy because the resize may have moved the storage.
    g_smooth_60_state.prev = s_smooth_storage.data();
    g_smooth_60_state.prev_capacity = s_smooth_storage.size();
    return true;
}

// The black row below a picture, at least width pixels; false when it cannot grow (that frame is
// shown without it).
bool pad_row_ready(size_t width) {
    try {
        // resize fills just the added pixels. The older ones are still black, since the row is
        // only ever read.
        if (s_black_pad.size() < width) s_black_pad.resize(width, k_black);
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

// Looks at the first character alone, so "1" and "10" turn the switch on while "true" and an unset
// variable leave it off.
bool env_starts_1(const char *name) {
    const char *v = platform_env_get(name);
    return v && v[0] == '1';
}

}  // namespace

extern "C" {

// Grows the buffer and keeps the old pixels. The new block is allocated before anything changes,
// so on failure the old pointer and capacity still hold. The exception is caught here so that it
// does not leave a C interface.
bool ensure_sdl_pixel_buf_capacity(u64 pixels) {
    if (sdl_pixel_buf && sdl_pixel_buf_capacity >= pixels) return true;
    try {
        std::vector<u32> grown(pixels);
        if (sdl_pixel_buf) std::memcpy(grown.data(), sdl_pixel_buf, sdl_pixel_buf_capacity * 4);
        s_pixel_storage.swap(grown);
    } catch (const std::exception &) {
        std::fprintf(stderr, "quillmere: failed to allocate %zu present pixels\n", static_cast<size_t>(pixels));
        return false;
    }
    sdl_pixel_buf = s_pixel_storage.data();
    sdl_pixel_buf_capacity = pixels;
    return true;
}

void release_sdl_pixel_buf(void) {
    // Swapping with an empty vector gives the memory back, where clear() would keep it reserved.
    std::vector<u32>().swap(s_pixel_storage);
    sdl_pixel_buf = nullptr;
    sdl_pixel_buf_capacity = 0;
}

// Makes the texture at least w by h, returning 0 on success and -1 on failure. Each side grows by
// itself: after 640x480, a request for 320x512 gives 640x512. The old texture is destroyed only
// once the new one exists, so a failed creation leaves the old one and its size usable.
int ensure_sdl_present_texture(int w, int h) {
    if (sdl_texture && sdl_texture_width >= w && sdl_texture_height >= h) return 0;
    const int nw = std::max(sdl_texture_width, w), nh = std::max(sdl_texture_height, h);
    SDL_Texture *t = sdl_renderer ? SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888,
                                                      SDL_TEXTUREACCESS_STREAMING, nw, nh)
                                  : nullptr;
    if (!t) {
        std::fprintf(stderr, "quillmere: SDL_CreateTexture %dx%d failed: %s\n", nw, nh,
                     sdl_renderer ? SDL_GetError() : "no renderer");
        return -1;
    }
    // A new texture does not inherit the old one's scale mode, so the mode and its cached value
    // are set together here.
    SDL_SetTextureScaleMode(t, g_video_aa ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    s_sw_scale_nearest = g_video_aa ? 0 : 1;
    if (sdl_texture) SDL_DestroyTexture(sdl_texture);
    sdl_texture = t;
    sdl_texture_width = nw;
    sdl_texture_height = nh;
    return 0;
}

// Starts a two-picture blanking when decoder activity begins after a gap. Steady activity does not
// start another, and neither does a pause that outlasts the short window of 3 but not the long one
// of 30, because the gap flag is still clear. Leaving 24-bit mode cancels a running blanking and
// arms the next.
void depth24_cutover_tick(int depth24) {
    if (!depth24) {
        s_d24_prev_mdec = 0;
        s_d24_cutover_blank = 0;
        s_d24_saw_gap = true;
        return;
    }
    const int recent = mdec_recently_active(3) ? 1 : 0;
    if (!mdec_recently_active(30)) s_d24_saw_gap = true;
    if (recent && s_d24_saw_gap && !s_d24_prev_mdec) {
        s_d24_cutover_blank = 2;
        s_d24_saw_gap = false;
    }
    s_d24_prev_mdec = recent;
}

// Converts the 24-bit display into a whole frame, so pixels must hold width times frame_height.
// The black fill comes first and leaves the lines above and below the display range black.
void depth24_stage_scanout(const GpuDisplayInfo *d, u32 *pixels, unsigned width) {
    if (!pixels || width == 0 || d->frame_height <= 0) return;
    const u64 fh = static_cast<u64>(d->frame_height);
    std::fill(pixels, pixels + width * fh, k_black);
    if (d->frame_height <= d->top) return;
    // Clips the rows to the frame: with height 240, frame_height 240 and top 10, 230 rows are
    // drawn. A negative height gives none.
    const unsigned rows =
        static_cast<unsigned>(std::max(0, std::min(d->height, d->frame_height - d->top)));
    if (rows == 0) return;
    // A display range that starts above the first visible line has its first crop lines cut:
    // the first visible line shows VRAM row crop of the display area, not row 0.
    u32 *first = pixels + static_cast<u64>(d->top) * width;
    const u32 vram_first = static_cast<u32>(std::max(0, d->crop));
    for (unsigned j = 0; j < rows; ++j)
        gpu_depth24_present_row(d, vram_first + j, first + static_cast<u64>(j) * width, width);
    if (width < 8) return;
    // The countdown runs here and not in the tick, so it counts pictures that were really staged.
    // The black fill covers the rows just converted.
    if (s_d24_cutover_blank > 0) {
        --s_d24_cutover_blank;
        std::fill(first, first + static_cast<u64>(rows) * width, k_black);
        return;
    }
    // A margin of 0 or less, or one as wide as the picture, leaves the right edge untouched, the
    // RGB limit included.
    const int margin = g_video_depth24_trailing_margin;
    if (margin <= 0 || static_cast<unsigned>(margin) >= width) return;
    const u32 limit = gpu_depth24_rgb_limit(static_cast<u32>(d->display_x), width);
    const u32 keep = width - static_cast<u32>(margin);
    // The tighter of the two bounds wins. At width 320 and margin 8, keep is 312: a limit of 300
    // shows 300 columns, while a limit of 0, meaning none, shows 312.
    const u32 visible = limit != 0 && limit < width ? std::min(limit, keep) : keep;
    if (visible >= width) return;
    for (unsigned j = 0; j < rows; ++j) std::fill(first + j * width + visible, first + (j + 1) * width, k_black);
}

// Forgets the history's picture but keeps its storage for reuse, and keeps announced so the
// message is not printed again.
void smooth_60_drop(void) {
    g_smooth_60_state.valid = false;
    g_smooth_60_state.repeat_seen = false;
    g_smooth_60_state.hash = 0;
    g_smooth_60_state.width = g_smooth_60_state.height = 0;
}

// Fills in motion for a game that shows each picture twice. A new picture is mixed with the
// previous one only if that one was seen repeated: staged A A B B C C is shown as A, A, half A and
// B, B, half B and C, C. A game that changes its picture each frame is left alone. The pixels are
// changed in place.
void smooth_60_present(u32 *px, unsigned width, unsigned height, bool eligible) {
    Smooth60State &s = g_smooth_60_state;
    if (!eligible || !px || !g_smooth_60fps) {
        if (s.valid) smooth_60_drop();
        return;
    }
    const u64 n = static_cast<u64>(width) * height;
    if (n == 0) {
        smooth_60_drop();
        return;
    }
    // Samples about 4096 pixels whatever the size: 640x480 has 307200 pixels and gives a stride of
    // 75. Pictures under 8192 pixels are sampled in full.
    const u64 stride = std::max<u64>(1, n / 4096);
    const u64 hash = smooth_hash(px, n, stride);
    if (!s.valid || s.width != width || s.height != height) {
        if (!smooth_keep(px, n)) {
            smooth_60_drop();
            return;
        }
        s.hash = hash;
        s.width = width;
        s.height = height;
        s.valid = true;
        s.repeat_seen = false;
        return;
    }
    // The hash rejects most changed pictures cheaply, and memcmp then proves a real repeat.
    if (hash == s.hash && std::memcmp(px, s.prev, n * 4) == 0) {
        s.repeat_seen = true;
        return;
    }
    // No repeat came before this change, so the picture is already at full rate: it is remembered
    // and shown unmixed.
    if (!s.repeat_seen) {
        s.hash = hash;
        smooth_keep(px, n);  // the history already holds this size: it does not grow
        return;
    }
    // Measures the change to detect a cut. Each sample's difference is the sum over three
    // channels, 0 to 765.
    u64 sum = 0, samples = 0, big = 0;
    for (u64 i = 0; i < n; i += stride) {
        const u32 a = px[i], b = s.prev[i];
        u32 d = 0;
        for (int sh = 0; sh < 24; sh += 8) {
            const int ca = (a >> sh) & 0xFF, cb = (b >> sh) & 0xFF;
            d += static_cast<u32>(ca > cb ? ca - cb : cb - ca);
        }
        sum += d;
        ++samples;
        if (d > 320) ++big;
    }
    s.repeat_seen = false;
    s.hash = hash;
    // A cut needs more than three quarters of the samples above 320 and a mean above 360. Black to
    // white gives 765 everywhere and is shown unmixed, since a mix would be a ghost of two scenes.
    // Multiplying instead of dividing keeps the test exact.
    if (big * 4 > 3 * samples && sum > 360 * samples) {
        smooth_keep(px, n);  // same size: no growth
        return;
    }
    if (!s.announced) {
        s.announced = true;
        std::printf("quillmere: 60 FPS smoothing active (guest timing preserved)\n");
    }
    // The history takes the picture as staged, not the mix. Otherwise the repeat that follows
    // would not compare equal and the next change would not be mixed.
    for (u64 i = 0; i < n; ++i) {
        const u32 next = px[i];
        px[i] = half_mix(next, s.prev[i]);
        s.prev[i] = next;
    }
}

void psx_sdl_render_copy(SDL_Renderer *renderer, SDL_Texture *texture, const SDL_Rect *src, const SDL_Rect *dst) {
    SDL_FRect fdst;
    if (dst) fdst = SDL_FRect{float(dst->x), float(dst->y), float(dst->w), float(dst->h)};
    SDL_RenderCopyF(renderer, texture, src, dst ? &fdst : nullptr);
}

// Clears what would carry over from one session to the next. Dropping the held picture and the
// smoothing history keeps the old session's last image from being shown again or mixed into the
// first new one.
void present_session_reset(void) {
    host_frame_session_reset();
    host_handoff_session_reset();
    fps_telemetry_session_reset();
    s_sw_hold_valid = false;
    s_frame_pacer = 0;
    s_d24_prev_mdec = 0;
    s_d24_saw_gap = false;
    s_d24_cutover_blank = 0;
    gpu_vblank_clear_deferred_present();
    smooth_60_drop();
}

StagedPicture present_stage_cpu(const GpuDisplayInfo *d, int present_width, int shown_height, int present_height,
                                int wide, int four_three, int pillarbox, PresentRingEntry *ring_entry) {
    StagedPicture out{};
    u32 *px = sdl_pixel_buf;
    const int clamped = std::clamp(g_video_scale, 1, 4);
    // OpenGL and 24-bit pictures are staged at 1x. For the rest, a setting of 8 becomes 4.
    int scale = !g_gl_active && !d->depth24 && clamped >= 2 ? clamped : 1;
    int width = d->width;
    bool staged_wide = false;
    if (wide) {
        const int s = gr_scale();
        // The size in pixels is checked before the renderer writes: 426x240 at scale 2 needs
        // 408960. The && order matters, as the read-out call itself fills the buffer.
        const u64 need = static_cast<u64>(s) * s * present_width * shown_height;
        if (s >= 1 && s <= 4 && need <= sdl_pixel_buf_capacity &&
            gr_render_wide_display(px, present_width * s * 4, d->display_x, d->display_y, shown_height) > 0) {
            staged_wide = true;
            width = present_width;
            scale = s;
        } else if (ring_entry) {
            ring_entry->path = 3;
            ring_entry->fallback = 1;
            ring_entry->present_width = static_cast<u16>(d->width);
        }
    }
    if (!staged_wide) {
        if (scale >= 2 && gr_scale() == scale) {
            gr_render_display_hires(px, width * scale * 4, d->display_x, d->display_y, width, shown_height);
        } else if (d->depth24) {
            depth24_stage_scanout(d, px, static_cast<unsigned>(width));
        } else {
            // The renderer has no surface at the staging scale: the picture is staged at 1x.
            scale = 1;
            for (int r = 0; r < shown_height; ++r)
                for (int c = 0; c < width; ++c)
                    px[static_cast<u64>(r) * width + c] = gpu_display_pixel_argb(d, static_cast<u32>(c), static_cast<u32>(r));
        }
    }
    out.width = width * scale;
    // The height comes from present_height although the staging wrote shown_height lines.
    // Smoothing and blending walk this height, which is why the buffer must hold the larger of the
    // two.
    out.height = present_height * scale;
    out.scale = scale;
    out.wide = staged_wide;
    out.depth24 = d->depth24 ? 1 : 0;
    // 24-bit pictures are always shown as 4:3. Without a forced 4:3, a staged wide picture is not,
    // and any other, a failed wide one included, follows pillarbox.
    out.four_three = d->depth24 || four_three ? 1 : (!staged_wide ? pillarbox : 0);
    const bool eligible = !d->depth24 && !four_three && !g_gl_active && !g_vk_active;
    // Called for ineligible pictures too, because that call drops the history. After a movie,
    // smoothing starts afresh instead of mixing with the picture from before it.
    smooth_60_present(px, static_cast<unsigned>(out.width), static_cast<unsigned>(out.height), eligible);
    if (s_blend_switch < 0) s_blend_switch = env_starts_1("PSX_FRAME_BLEND") ? 1 : 0;
    const u64 n = static_cast<u64>(out.width) * out.height;
    // Blending stays off while 60 FPS smoothing is on, so no picture is mixed twice. The size test
    // guards the fixed history array.
    if (s_blend_switch && !g_gl_active && !g_vk_active && !staged_wide && !d->depth24 && scale == 1 &&
        !g_smooth_60fps && n <= k_blend_capacity) {
        // A new pixel count restarts the history and shows this picture unmixed. After that each
        // picture is mixed with the one staged before it, taken before its own mixing, so trails
        // do not build up.
        if (n != s_blend_count) {
            std::memcpy(s_blend_history, px, n * 4);
            s_blend_count = static_cast<u32>(n);
        } else {
            for (u64 i = 0; i < n; ++i) {
                const u32 next = px[i];
                px[i] = half_mix(next, s_blend_history[i]);
                s_blend_history[i] = next;
            }
        }
    }
    return out;
}

// Centres the picture in the logical space. At logical width 854 and scale 1, a 4:3 picture is 640
// wide at x 107. With 224 lines it is 448 high at y 16, so its lines keep the size they have in a
// 240-line picture.
PresentRect present_logical_destination(int logical_w, int scale, int four_three, int present_height) {
    PresentRect r{};
    r.w = four_three ? 640 * scale : logical_w;
    r.x = (logical_w - r.w) / 2;
    r.h = 480 * scale;
    if (four_three && present_height >= 1 && present_height <= 239) {
        r.h = std::max(1, 480 * scale * present_height / 240);
        r.y = (480 * scale - r.h) / 2;
    }
    return r;
}

PresentRect present_output_destination(int out_w, int out_h, int four_three, int present_height) {
    PresentRect r{};
    const int filled =
        present_output_rect(out_w, out_h, g_video_aspect_num, g_video_aspect_den, four_three, &r.x, &r.y, &r.w, &r.h);
    present_trim_short(filled, four_three ? present_height : 0, &r.y, &r.h);
    return r;
}

// Milliseconds are rounded down, so 250.9 ms does not count. If SDL refuses to turn vsync off, the
// count stays at three or more and the next slow present tries again.
int present_note_duration(u64 ticks, u64 frequency) {
    if (frequency == 0) return 0;
    const u64 ms = ticks * 1000 / frequency;
    if (g_present_vsync_disabled != 0 || ms < 251) return 0;
    if (++g_present_slow_count < 3) return 0;
    if (sdl_renderer && SDL_RenderSetVSync(sdl_renderer, 0) == 0) {
        g_present_vsync_disabled = 1;
        return 1;
    }
    return 0;
}

// Uploads the staged picture, draws it with the overlays and presents it. The staging must have
// run just before, as the pixels come from sdl_pixel_buf with rows packed at the picture's width.
int present_sdl_picture(const StagedPicture *pic, int present_height) {
    if ((!sdl_renderer || !sdl_texture) && (ensure_sw_sdl_present() != 0 || !sdl_renderer || !sdl_texture)) return 0;
    const int sw = std::max(1, pic->width), sh = std::max(1, pic->height);
    if (ensure_sdl_present_texture(sw, sh) != 0) return 0;
    const SDL_Rect src{0, 0, pic->width, pic->height};
    SDL_UpdateTexture(sdl_texture, &src, sdl_pixel_buf, pic->width * 4);
    // The GPU timeline's "present" event (path 3, the software present) at the shown VRAM origin.
    GpuDisplayInfo shown{};
    gpu_get_display_info(&shown);
    gpu_timeline_note(6, 3, static_cast<u32>(shown.display_y) << 16 | static_cast<u32>(shown.display_x));
    // The line scale: 1 while a netplay session makes its picture at scale 1.
    const int s = netplay_present_at_sim_scale() ? 1 : g_video_scale;
    // Puts one black row under the picture. The texture may be taller and still hold lines of an
    // earlier picture, which linear filtering would blend into the bottom edge.
    if (pic->width > 0 && pic->height > 0 && pic->height < 576 * s && pad_row_ready(static_cast<size_t>(pic->width))) {
        const SDL_Rect pad{0, pic->height, pic->width, 1};
        if (pic->height < sdl_texture_height) SDL_UpdateTexture(sdl_texture, &pad, s_black_pad.data(), pic->width * 4);
    }
    PresentRect d = present_logical_destination(g_logical_w, s, pic->four_three, present_height);
    int ow = 0, oh = 0;
    if (SDL_GetRendererOutputSize(sdl_renderer, &ow, &oh) == 0 && ow > 0 && oh > 0) {
        // Turns SDL's logical scaling off, since the destination is now in output pixels. When the
        // output size is unknown, the logical rectangle above is used.
        SDL_RenderSetLogicalSize(sdl_renderer, 0, 0);
        d = present_output_destination(ow, oh, pic->four_three, present_height);
    }
    const int nearest = pic->depth24 || !g_video_aa ? 1 : 0;
    if (nearest != s_sw_scale_nearest) {
        SDL_SetTextureScaleMode(sdl_texture, nearest ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
        s_sw_scale_nearest = nearest;
    }
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    // Clears to black first, which gives the bars around the picture.
    SDL_RenderClear(sdl_renderer);
    const SDL_Rect dst{d.x, d.y, d.w, d.h};
    psx_sdl_render_copy(sdl_renderer, sdl_texture, &src, &dst);
    host_osd_draw_sdl(sdl_renderer);
    // The screenshot comes before the present, because SDL does not keep the back buffer's content
    // after it.
    present_shot_sdl(sdl_renderer);
    // Remembers the rectangles so that present_sdl_hold_last can draw the same picture again from
    // the texture.
    s_sw_hold_src = src;
    s_sw_hold_dst = dst;
    s_sw_hold_valid = true;
    latency_ring_mark(2);
    // Times the present call alone, where a wait for vsync blocks, so slow uploads or drawing do
    // not count as stalls.
    const u64 t0 = host_clock_counter();
    SDL_RenderPresent(sdl_renderer);
    const u64 t1 = host_clock_counter();
    latency_ring_mark(3);
    // A clock that stepped back counts as 0. The unsigned difference would otherwise wrap to a
    // huge stall.
    present_note_duration(t1 >= t0 ? t1 - t0 : 0, host_clock_frequency());
    return 1;
}

// Draws from the texture without an upload, so the pixel buffer may have been restaged or released
// meanwhile. This present is not timed for the stall count.
void present_sdl_hold_last(void) {
    if (!sdl_renderer) return;
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    if (s_sw_hold_valid && sdl_texture) psx_sdl_render_copy(sdl_renderer, sdl_texture, &s_sw_hold_src, &s_sw_hold_dst);
    host_osd_draw_sdl(sdl_renderer);
    present_shot_sdl(sdl_renderer);
    SDL_RenderPresent(sdl_renderer);
}

}  // extern "C"
