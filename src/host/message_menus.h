// The host's message-box menus: the dialog primitives every settings screen is built from and
// the display menu. Each box is modal and blocks the emulation thread (the game is paused).
#pragma once

#include <new>

// Runs one menu. Memory running out anywhere in it is answered as a box that could not be shown:
// the menu is left as by its way out, nothing escapes to the event pump, and every choice is
// written whole or not at all (KestrixPortConfig::assign).
template <class Menu>
void kestrix_run_menu(Menu menu) noexcept {
    try {
        menu();
    } catch (const std::bad_alloc &) {
    }
}

extern "C" {

// One box with a title, a message and a row of buttons: the index of the button pressed, or -1
// when the box was closed or could not be shown. Escape answers the last button, which in every
// menu is the way out ("Back", "Cancel", "Close" or "OK"), so a player without a mouse is never
// held in a box; Return answers only a box with one button.
int kestrix_dialog(const char *title, const char *message, const char *const *buttons, int count);
// A box titled "Brackenfold" with the single button "OK".
void kestrix_notice(const char *message);
// Saves kestrix-port.ini; announces a success when asked, and always reports a failure.
void kestrix_saved(bool announce);
// The display menu (F2): resolution, screen mode, image fit, refresh rate, picture quality.
void kestrix_display_menu(void);

}  // extern "C"
