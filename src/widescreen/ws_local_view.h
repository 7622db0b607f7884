// The widescreen layer's local-view scope (a netplay player's own view of a split screen).
#pragma once

extern "C" {
void gpu_ws_set_local_view_scope(int on);
int gpu_ws_local_view_scope(void);
}
