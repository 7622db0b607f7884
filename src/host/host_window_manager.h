// Whether a window manager runs where the window is shown.
#pragma once

struct SDL_Window;

extern "C" {
// True when something manages the window's windows: a window manager that announces itself on
// the X server's root window, or, on any other window system (Wayland), its compositor. False
// on an X server without one, where nothing takes a full-screen state and a window lies where
// it is put.
bool host_window_manager_runs(SDL_Window *window);
}
