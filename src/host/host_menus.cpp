// The menus themselves are not part of this build: a dialog answers "closed", a notice is
// printed on stderr instead of shown, and the controller and display menus do nothing.
#include "host/host_menus.h"

#include <cstdio>

extern "C" {
int kestrix_dialog(const char *, const char *, const char *const *, int) { return -1; }
void kestrix_notice(const char *text) { std::fprintf(stderr, "%s\n", text ? text : ""); }
void kestrix_controller_menu(void) {}
void kestrix_display_menu(void) {}
}
