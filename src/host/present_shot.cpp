// The host's side of the screenshot hand-off (see present_shot.h): the gate on requests and the
// SDL presenter's half.
#include "host/present_shot.h"

#include <SDL2/SDL.h>

#include <memory>
#include <new>

#include "content/debug_png.h"
#include "host/host_frontend.h"

extern "C" {

int present_shot_request(const char *path) {
    if (!path || !*path || g_headless || g_vk_active) return 0;
    return present_shot_post(path);
}

int present_shot_write_sdl(SDL_Renderer *renderer, const char *path) {
    int w = 0, h = 0;
    if (!renderer || SDL_GetRendererOutputSize(renderer, &w, &h) != 0 || w <= 0 || h <= 0) return 0;
    const size_t pitch = static_cast<size_t>(w) * 3;
    std::unique_ptr<unsigned char[]> rgb(new (std::nothrow) unsigned char[pitch * static_cast<size_t>(h)]);
    if (!rgb) return 0;
    // The whole target, converted to packed RGB rows as it is read.
    if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB24, rgb.get(), static_cast<int>(pitch)) != 0) return 0;
    // Published as every capture is: complete at the path, or an older file there left as it was.
    return debug_png_publish(path, rgb.get(), static_cast<unsigned>(w), static_cast<unsigned>(h)) == nullptr ? 1 : 0;
}

void present_shot_sdl(SDL_Renderer *renderer) {
    char path[512];
    if (!present_shot_take(path, sizeof path)) return;
    present_shot_done(present_shot_write_sdl(renderer, path));
}

}  // extern "C"
