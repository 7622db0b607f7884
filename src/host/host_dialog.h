// Modal message boxes of the host: the launcher's warnings and notices before the game
// window exists.
#pragma once

extern "C" {
// Shows a modal SDL message box without a parent window; information when info is not 0,
// else a warning, with one "OK" that Return and Escape press too. Returns when the player
// closes it (at once when no display is usable).
void host_show_message_box(int info, const char *title, const char *text);
}
