// The host's message-box menus: the settings dialog chain, the controller menu and the display
// menu. Dialogs return the chosen button (0-based) or -1 when the box was closed.
#pragma once

extern "C" {
int kestrix_dialog(const char *title, const char *message, const char *const *buttons, int count);
void kestrix_notice(const char *text);
void kestrix_controller_menu(void);
void kestrix_display_menu(void);
}
