// The host's message-box menus: the settings dialog chain and display menu (message_menus.h)
// and the controller menu.
#pragma once
#include "host/message_menus.h"

extern "C" {
void kestrix_controller_menu(void);
}
