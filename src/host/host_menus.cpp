// The controller menu is not part of this build and does nothing; the dialogs, notices and the
// display menu live in message_menus.cpp and display_menu.cpp.
#include "host/host_menus.h"

extern "C" {
void kestrix_controller_menu(void) {}
}
