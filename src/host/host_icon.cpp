// The window icon. The base folder is the executable's folder, else APPIMAGE's, else the
// program path's (exe_dir_found), else SDL's base path, else "."; the icon is
// assets/quillmere.png there, then quillmere.png, then ../assets/quillmere.png. Every failure
// keeps the default icon silently.
#include "host/host_icon.h"

#include <SDL2/SDL.h>

#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "content/image/image_decode.h"
#include "content/image/image_file.h"
#include "host/exe_dir.h"
#include "host/host_test_seams.h"

namespace fs = std::filesystem;

namespace {

std::string s_icon_path;
bool s_icon_resolved = false;

}  // namespace

extern "C" {

const char *psx_window_icon_path(const char *argv0) {
    if (!s_icon_resolved) {
        // Out of memory the search has no answer yet: nothing is kept, and a later call searches
        // again (no allocation failure leaves this C entry).
        try {
            fs::path base = QuillmereV4::exe_dir_found(argv0);
            if (base.empty()) {
                if (char *sdl_base = SDL_GetBasePath()) {
                    base = sdl_base;
                    SDL_free(sdl_base);
                }
            }
            if (base.empty()) base = ".";
            std::string found;
            for (const fs::path &c : {base / "assets" / "quillmere.png", base / "quillmere.png",
                                      base / ".." / "assets" / "quillmere.png"}) {
                std::error_code ec;
                if (fs::is_regular_file(c, ec)) {
                    found = c.string();
                    break;
                }
            }
            s_icon_path.swap(found);
            s_icon_resolved = true;
        } catch (const std::bad_alloc &) {
            return "";
        }
    }
    return s_icon_path.c_str();
}

void psx_window_icon_path_forget(void) {
    s_icon_resolved = false;
    s_icon_path.clear();
}

void psx_apply_window_icon(SDL_Window *window, const char *argv0) {
    if (!window) return;
    const char *path = psx_window_icon_path(argv0);
    if (!*path) return;
    // Opened as any file from outside: what was a file at the search may be a FIFO or a folder
    // now, and is then refused instead of waited on. A file too large to read into memory is a
    // failure like a short read: the default icon.
    std::vector<u8> bytes;
    try {
        if (texture_image_read_file(path, bytes) != nullptr) return;
    } catch (const std::bad_alloc &) {
        return;
    }
    DecodedTextureImage image;
    const char *why;
    if (!texture_image_decode(bytes.data(), bytes.size(), kTextureImageMaxPixels * 4, image, why)) return;
    if (SDL_Surface *s = SDL_CreateRGBSurfaceWithFormatFrom(image.pixels.data(), static_cast<int>(image.width),
                                                            static_cast<int>(image.height), 32,
                                                            static_cast<int>(image.width * 4),
                                                            SDL_PIXELFORMAT_ABGR8888)) {
        SDL_SetWindowIcon(window, s);
        SDL_FreeSurface(s);
    }
}

}  // extern "C"
