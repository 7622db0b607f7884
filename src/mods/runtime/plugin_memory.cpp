// Guest memory on a plugin's behalf: reads and writes of any segment, code patches, and the two
// allocation arenas. Inside the host-output scope (a host_output hook on its private CPU copy
// under an own-view netplay plan) reads become side-effect-free peeks and nothing is written or
// allocated; a host_output plugin's own callbacks may not write under such a plan either.
#include "core/bios/mod_arenas.h"
#include "core/bus/bus.h"
#include "core/dispatch/code_guard.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/plugin_api/psx_mod_plugin.h"
#include "mods/runtime/runtime_state.h"

using QuillmereV4::runtime::state;

namespace {

u32 peek_shifted(u32 address, u32 offset_mask) {
    u32 w = 0;
    if (!psx_peek_word(address & ~3u, &w)) return 0;
    return w >> (8 * (address & offset_mask));
}

bool writes_blocked() {
    if (psx_mod_host_output_scope()) return true;
    const auto &s = state();
    return s.own_view && s.current_plugin != nullptr && s.current_plugin->host_output;
}

}  // namespace

extern "C" {

u32 psx_mod_read_word(u32 address) { return psx_mod_host_output_scope() ? peek_shifted(address, 0) : psx_read_word(address); }
u32 psx_mod_read_half(u32 address) {
    return psx_mod_host_output_scope() ? peek_shifted(address, 2) & 0xFFFFu : psx_read_half(address);
}
u32 psx_mod_read_byte(u32 address) {
    return psx_mod_host_output_scope() ? peek_shifted(address, 3) & 0xFFu : psx_read_byte(address);
}

void psx_mod_write_word(u32 address, u32 value) {
    if (!writes_blocked()) psx_host_write_word(address, value);
}
void psx_mod_write_half(u32 address, u32 value) {
    if (!writes_blocked()) psx_host_write_half(address, value);
}
void psx_mod_write_byte(u32 address, u32 value) {
    if (!writes_blocked()) psx_host_write_byte(address, value);
}
void psx_mod_write_code_word(u32 address, u32 word) {
    if (writes_blocked()) return;
    psx_host_write_word(address, word);
    dirty_ram_mark_executable_range(address & 0x1FFFFFFFu, 4);
}

u32 psx_mod_alloc_guest_memory(u32 size, u32 alignment) {
    return psx_mod_host_output_scope() ? 0 : psx_mod_memory_alloc(size, alignment);
}
u32 psx_mod_alloc_gpu_dma_memory(u32 size, u32 alignment) {
    return psx_mod_host_output_scope() ? 0 : psx_mod_gpu_dma_memory_alloc(size, alignment);
}

}  // extern "C"
