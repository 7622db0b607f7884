// The local-view scope: a render transaction sets it while it draws a player's local view, and a
// widescreen margin asked only for the local view (local_view_only) applies inside it alone.
#include "widescreen/ws_local_view.h"

namespace {
int s_local_view_scope = 0;
}

extern "C" {
void gpu_ws_set_local_view_scope(int on) { s_local_view_scope = on != 0 ? 1 : 0; }
int gpu_ws_local_view_scope(void) { return s_local_view_scope; }
}
