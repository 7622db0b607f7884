/*
 * Stands in for the functions the DMA code calls, using the __wrap_ and __real_ names of the
 * linker's --wrap option. Most doubles append to one shared log through note() and take their
 * answers from one shared script; calls_of(), values_of() and irq_lines() filter that log without
 * changing it. Both outlive a test, so reset() has to run before the next one.
 */
#include "dma_doubles.h"

#include <cstring>

#include "cdrom/cdrom_diag.h"

namespace dma_doubles {
namespace {
std::vector<Call> s_calls;
Script s_script;
// Call keeps a view of the name, not a copy, so fn must outlive the log; the string literals
// passed here do.
void note(std::string_view fn, u32 a = 0, u32 b = 0) { s_calls.push_back({fn, a, b}); }
}  // namespace

void reset() {
    s_calls.clear();
    s_script = Script{};
}
Script &script() { return s_script; }
const std::vector<Call> &calls() { return s_calls; }

std::vector<Call> calls_of(std::string_view fn) {
    std::vector<Call> out;
    for (const Call &c : s_calls)
        if (c.fn == fn) out.push_back(c);
    return out;
}

std::vector<u32> values_of(std::string_view fn) {
    std::vector<u32> out;
    for (const Call &c : s_calls)
        if (c.fn == fn) out.push_back(c.b);
    return out;
}

std::vector<int> irq_lines() {
    std::vector<int> out;
    for (const Call &c : s_calls)
        if (c.fn == "psx_irq_raise") out.push_back(static_cast<int>(c.a));
    return out;
}

}  // namespace dma_doubles

using namespace dma_doubles;

extern "C" {
void __real_psx_irq_raise(int line, int detail);

void __wrap_gpu_write_gp0(u32 w) { note("gpu_write_gp0", 0, w); }
void __wrap_gpu_set_gp0_source(u32 a) { note("gpu_set_gp0_source", a); }
u32 __wrap_gpu_read_gpuread(void) {
    note("gpu_read_gpuread");
    return s_script.gpuread_next++;
}
void __wrap_gpu_set_gp0_linked_list_node(u32 node, u32 count) { note("gpu_set_gp0_linked_list_node", node, count); }

// Not logged, so polling for readiness leaves no trace among the recorded calls.
int __wrap_cdrom_dma_ready(void) { return s_script.cd_words.empty() ? 0 : 1; }
u32 __wrap_cdrom_dma_read(void) {
    // A read from an empty queue is not logged either, so values_of("cdrom_dma_read") holds just
    // the scripted words that were taken.
    if (s_script.cd_words.empty()) return 0;
    const u32 w = s_script.cd_words.front();
    s_script.cd_words.pop_front();
    note("cdrom_dma_read", 0, w);
    return w;
}
u32 __wrap_cdrom_dma_sector_word_count(void) { return s_script.cd_sector_words; }
s32 __wrap_cdrom_get_setloc_lba(void) { return s_script.cd_setloc_lba; }
void __wrap_cdrom_debug_snapshot(CdromDebugSnapshot *out) {
    if (out) std::memset(out, 0, sizeof *out);
}
void __wrap_cdrom_advance(u32) {}
// The largest u32, the most distant interrupt this return type can express.
u32 __wrap_cdrom_cycles_to_irq(u32) { return 0xFFFFFFFFu; }
void __wrap_sio_advance(u32) {}
u32 __wrap_sio_cycles_to_irq(u32) { return 0xFFFFFFFFu; }

void __wrap_spu_dma_write(u32 w) { note("spu_dma_write", 0, w); }
u32 __wrap_spu_dma_read(void) {
    note("spu_dma_read");
    return s_script.spu_read_next++;
}

void __wrap_gpu_ws_prepass_linked_list(u32 start) { note("gpu_ws_prepass_linked_list", start); }
void __wrap_gpu_ws_begin_linked_list(void) { note("gpu_ws_begin_linked_list"); }
void __wrap_gpu_ws_end_linked_list(void) { note("gpu_ws_end_linked_list"); }
void __wrap_gpu_ws_validate_linked_list_header(u32 node, u32 header) {
    note("gpu_ws_validate_linked_list_header", node, header);
}
void __wrap_gpu_ws_validate_linked_list_node(u32 node, u32 count) {
    note("gpu_ws_validate_linked_list_node", node, count);
}
// The rank is logged as unsigned, so -1 appears as 0xFFFFFFFF.
void __wrap_gpu_ws_restore_linked_list_rank(s32 rank) {
    note("gpu_ws_restore_linked_list_rank", 0, static_cast<u32>(rank));
}

void __wrap_overlay_capture_before_dma(u32 addr, u32 len) { note("overlay_capture_before_dma", addr, len); }
void __wrap_overlay_capture_on_dma(u32 addr, u32 len, const u8 *) { note("overlay_capture_on_dma", addr, len); }

// The one double that also forwards to the real function, so the interrupt still takes effect
// after it is logged.
void __wrap_psx_irq_raise(int line, int detail) {
    note("psx_irq_raise", static_cast<u32>(line), static_cast<u32>(detail));
    __real_psx_irq_raise(line, detail);
}
}
