// The window icon: quillmere.png found beside the program by a fixed search, once per process.
#pragma once

struct SDL_Window;

extern "C" {
// The icon's path ("" when none); the first call searches, later calls return the same text.
const char *psx_window_icon_path(const char *argv0);
// Sets the window's icon; does nothing without a window, without an icon file, or on failure.
void psx_apply_window_icon(SDL_Window *window, const char *argv0);
}
