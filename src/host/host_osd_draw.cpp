// Compositing the overlays on the SDL 2D renderer (the software present path and the paused
// re-present): the rewind browser slides up from the bottom edge, the save-state menu covers
// the whole output, and over both a toast sits in the top-left corner (over the menu, in the
// empty rows above its footer) and the volume bar at the right edge (placed and scaled as the
// OpenGL swap places them). Each overlay keeps one streaming
// texture, recreated when its image size or the renderer changes; the renderer frees the
// textures when it is destroyed.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>

#include "host/host_osd.h"
#include "host/savestate_menu_image.h"
#include "savestate/netplay/rewind.h"

namespace {
SDL_Renderer *s_sdl_ren = nullptr;
// The renderer each slot's texture was made on: a texture of a replaced renderer is not reused.
SDL_Renderer *s_sdl_rw_ren = nullptr, *s_sdl_ssm_ren = nullptr, *s_sdl_toast_ren = nullptr, *s_sdl_vol_ren = nullptr;
SDL_Texture *s_sdl_rw_tex = nullptr, *s_sdl_ssm_tex = nullptr, *s_sdl_toast_tex = nullptr, *s_sdl_vol_tex = nullptr;
int s_sdl_rw_tw = 0, s_sdl_rw_th = 0, s_sdl_ssm_tw = 0, s_sdl_ssm_th = 0, s_sdl_toast_tw = 0, s_sdl_toast_th = 0,
    s_sdl_vol_tw = 0, s_sdl_vol_th = 0;

SDL_Renderer **owner_of(SDL_Texture **slot) {
    if (slot == &s_sdl_rw_tex) return &s_sdl_rw_ren;
    if (slot == &s_sdl_ssm_tex) return &s_sdl_ssm_ren;
    if (slot == &s_sdl_toast_tex) return &s_sdl_toast_ren;
    if (slot == &s_sdl_vol_tex) return &s_sdl_vol_ren;
    return nullptr;
}

// nearest: scaled by whole factors without smoothing (the toast and the volume bar stay sharp).
void blit_at(SDL_Renderer *renderer, SDL_Texture **texture, int *tex_w, int *tex_h, const u32 *pixels, int w, int h,
             int left, int top, int dst_w, int dst_h, bool nearest = false) {
    if (!renderer || !texture || !tex_w || !tex_h || !pixels || w <= 0 || h <= 0) return;
    SDL_Renderer **owner = owner_of(texture);
    const bool same_renderer = owner ? *owner == renderer : renderer == s_sdl_ren;
    if (!*texture || *tex_w != w || *tex_h != h || !same_renderer) {
        // A texture of a destroyed renderer is already gone with it.
        if (*texture && same_renderer) SDL_DestroyTexture(*texture);
        *texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        *tex_w = w;
        *tex_h = h;
        if (owner) *owner = renderer;
        if (!*texture) return;
        SDL_SetTextureBlendMode(*texture, SDL_BLENDMODE_BLEND);
        if (nearest) SDL_SetTextureScaleMode(*texture, SDL_ScaleModeNearest);
    }
    void *dst = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(*texture, nullptr, &dst, &pitch) == 0) {
        for (int y = 0; y < h; ++y)
            std::memcpy(static_cast<u8 *>(dst) + static_cast<size_t>(y) * pitch, pixels + static_cast<size_t>(y) * w,
                        static_cast<size_t>(w) * 4);
        SDL_UnlockTexture(*texture);
    }
    const SDL_Rect rect{left, top, dst_w > 0 ? dst_w : w, dst_h > 0 ? dst_h : h};
    SDL_RenderCopy(renderer, *texture, nullptr, &rect);
}
}  // namespace

extern "C" {

void sdl_blit_argb(SDL_Renderer *renderer, SDL_Texture **texture, int *tex_w, int *tex_h, const u32 *pixels, int w,
                   int h, int top, int dst_w, int dst_h) {
    blit_at(renderer, texture, tex_w, tex_h, pixels, w, h, 0, top, dst_w, dst_h);
}

void host_osd_draw_sdl(SDL_Renderer *renderer) {
    if (!renderer) return;
    s_sdl_ren = renderer;
    int W = 0, H = 0;
    SDL_RenderGetLogicalSize(renderer, &W, &H);
    if (W <= 0 || H <= 0) {
        if (SDL_GetRendererOutputSize(renderer, &W, &H) != 0) W = H = 0;
    }
    if (W <= 0) W = 640;
    if (H <= 0) H = 480;
    const u32 *px = nullptr;
    int w = 0, h = 0;
    if (psx_rewind_overlay_image(&px, &w, &h) && px) {
        const int d = H * h < 3840 ? h : H * h / 480;
        const int top = H - static_cast<int>(psx_rewind_slide() * d + 0.5f);
        sdl_blit_argb(renderer, &s_sdl_rw_tex, &s_sdl_rw_tw, &s_sdl_rw_th, px, w, h, top, W, d);
    }
    // The menu covers the whole output; the toast and the volume bar go over it, so a notice
    // the menu itself gives ("Slot 4 is empty") is seen, the toast clear of the menu's title.
    px = nullptr;
    const bool menu = psx_savestate_menu_overlay_image(&px, &w, &h) && px;
    if (menu) sdl_blit_argb(renderer, &s_sdl_ssm_tex, &s_sdl_ssm_tw, &s_sdl_ssm_th, px, w, h, 0, W, H);
    // Toast and volume bar, in output pixels whatever the logical size: n times their size for
    // every 480 output lines (at most 8), 8n from the edges; the bar is centred vertically.
    const u32 *toast = nullptr, *bar = nullptr;
    int tw = 0, th = 0, bw = 0, bh = 0;
    const bool have_toast = host_osd_image(&toast, &tw, &th) && toast;
    const bool have_bar = host_osd_volume_image(&bar, &bw, &bh) && bar;
    if (have_toast || have_bar) {
        int lw = 0, lh = 0, ow = 0, oh = 0;
        SDL_RenderGetLogicalSize(renderer, &lw, &lh);
        if (lw > 0 && lh > 0) SDL_RenderSetLogicalSize(renderer, 0, 0);
        if (SDL_GetRendererOutputSize(renderer, &ow, &oh) != 0 || ow <= 0 || oh <= 0) {
            ow = W;
            oh = H;
        }
        const int n = std::min(std::max(oh / 480, 1), 8), m = 8 * n;
        if (have_toast)
            blit_at(renderer, &s_sdl_toast_tex, &s_sdl_toast_tw, &s_sdl_toast_th, toast, tw, th, m,
                    host_osd_toast_top(oh, n * th, m, menu ? 1 : 0), n * tw, n * th, true);
        if (have_bar) {
            const int x = ow - n * bw - m > 0 ? ow - n * bw - m : m;
            const int y = n * bh < oh ? (oh - n * bh) / 2 : m;
            blit_at(renderer, &s_sdl_vol_tex, &s_sdl_vol_tw, &s_sdl_vol_th, bar, bw, bh, x, y, n * bw, n * bh, true);
        }
        if (lw > 0 && lh > 0) SDL_RenderSetLogicalSize(renderer, lw, lh);
    }
}

}  // extern "C"
