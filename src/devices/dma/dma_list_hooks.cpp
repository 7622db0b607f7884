// The linked-list walk's watchers: nothing until the widescreen layer arms them.
#include "devices/dma/dma_list_hooks.h"

namespace {

void no_start(u32) {}
void no_op() {}
void no_pair(u32, u32) {}
void no_rank(s32) {}

constexpr DmaListHooks kUnarmed = {
    .prepass = no_start,
    .begin = no_op,
    .end = no_op,
    .validate_header = no_pair,
    .validate_node = no_pair,
    .node_announced = no_pair,
    .restore_rank = no_rank,
};

}  // namespace

extern "C" {

constinit DmaListHooks g_dma_list_hooks = kUnarmed;

void dma_set_list_hooks(const DmaListHooks *hooks) { g_dma_list_hooks = hooks ? *hooks : kUnarmed; }
}
