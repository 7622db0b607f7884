// Inert until the linked-list prepass is built: nothing is tagged and no rank is kept.
#include "widescreen/ws_linked_list.h"

extern "C" {
void gpu_ws_prepass_linked_list(u32) {}
void gpu_ws_begin_linked_list(void) {}
void gpu_ws_end_linked_list(void) {}
void gpu_ws_validate_linked_list_header(u32, u32) {}
void gpu_ws_validate_linked_list_node(u32, u32) {}
void gpu_ws_restore_linked_list_rank(s32) {}
void gpu_set_gp0_linked_list_node(u32, u32) {}
void ws_auto_ui_reset_prepass(void) {}
}
