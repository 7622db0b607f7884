// The screenshot hand-off (see present_shot.h). The outcome is stored before the sequence
// advances, so a requester that sees the new sequence also sees the outcome.
#include "host/present_shot.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>

#include "content/png_writer.h"
#include "host/host_frontend.h"

namespace {
std::mutex s_present_shot_mtx;
char s_present_shot_path[512];
bool s_present_shot_pending = false;
std::atomic<unsigned> s_present_shot_ok{0};
std::atomic<unsigned> s_present_shot_seq{0};
}  // namespace

extern "C" {

int present_shot_request(const char *path) {
    if (!path || !*path || g_headless || g_vk_active) return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    std::snprintf(s_present_shot_path, sizeof s_present_shot_path, "%s", path);
    s_present_shot_pending = true;
    return 1;
}

int present_shot_take(char *buf, int size) {
    if (!buf || size <= 0) return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    if (!s_present_shot_pending) return 0;
    std::snprintf(buf, static_cast<size_t>(size), "%s", s_present_shot_path);
    s_present_shot_pending = false;
    return 1;
}

void present_shot_done(int ok) {
    s_present_shot_ok.store(ok ? 1u : 0u, std::memory_order_relaxed);
    s_present_shot_seq.fetch_add(1, std::memory_order_release);
}

unsigned present_shot_seq(void) { return s_present_shot_seq.load(std::memory_order_acquire); }
unsigned present_shot_ok(void) { return s_present_shot_ok.load(std::memory_order_relaxed); }

int present_shot_write_sdl(SDL_Renderer *renderer, const char *path) {
    int w = 0, h = 0;
    if (!renderer || SDL_GetRendererOutputSize(renderer, &w, &h) != 0 || w <= 0 || h <= 0) return 0;
    const size_t pitch = static_cast<size_t>(w) * 3;
    std::unique_ptr<unsigned char[]> rgb(new (std::nothrow) unsigned char[pitch * static_cast<size_t>(h)]);
    if (!rgb) return 0;
    // The whole target, converted to packed RGB rows as it is read.
    if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB24, rgb.get(), static_cast<int>(pitch)) != 0) return 0;
    std::FILE *f = std::fopen(path, "wb");
    if (!f) return 0;
    const int written = png_write_rgb(f, rgb.get(), static_cast<unsigned>(w), static_cast<unsigned>(h));
    // A full disk shows up at the last flush or at the close.
    const int closed = std::fclose(f) == 0;
    return written && closed ? 1 : 0;
}

void present_shot_sdl(SDL_Renderer *renderer) {
    char path[512];
    if (!present_shot_take(path, sizeof path)) return;
    present_shot_done(present_shot_write_sdl(renderer, path));
}

}  // extern "C"
