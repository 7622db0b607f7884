/*
 * Stands in for the device functions: the __wrap_ entry points append to one call log and answer
 * from one script. Both are file-wide state, so a test calls reset(), fills script(), runs the
 * code under test and then reads the log. An advance also moves that device's scripted clock, and
 * the next-event queries measure from this clock. Two wrappers log the call and then run the real
 * function.
 */
#include "device_doubles.h"

namespace dev_doubles {
namespace {

std::vector<Call> s_calls;
Script s_script;
u64 s_vblank_ticks = 0;

void note(std::string_view fn, u32 addr, u32 value, u32 width) {
    s_calls.push_back({fn, addr, value, width});
}

// The cycle count goes into the log's width column, where advance_steps finds it.
void advance(Device d, std::string_view fn, u32 n) {
    note(fn, 0, 0, n);
    s_script.events[d].elapsed += n;
}

// Cycles from the device's clock to its next event, stepping past events already reached. With
// next 100, period 50 and elapsed 120, next becomes 150 and the answer is 30. An event at exactly
// the current cycle counts as past, so a scripted event gives at least 1. A one-shot event that
// has passed turns into 0, no event, which answers 0xFFFFFFFF.
u32 next_event(Device d) {
    Events &e = s_script.events[d];
    if (e.fixed >= 0) return static_cast<u32>(e.fixed);
    while (e.next != 0 && e.next <= e.elapsed) e.next = e.period ? e.next + e.period : 0;
    if (e.next == 0) return 0xFFFFFFFFu;
    return static_cast<u32>(e.next - e.elapsed);
}

u32 query(Device d, std::string_view fn, u32 mask) {
    note(fn, 0, 0, mask);
    return next_event(d);
}

// The log shows width 4 for every read, whatever width the caller wanted.
u32 read(Device d, std::string_view fn, u32 addr) {
    note(fn, addr, 0, 4);
    return s_script.reg[d];
}

}  // namespace

void reset() {
    s_calls.clear();
    s_script = Script{};
    s_vblank_ticks = 0;
}
Script &script() { return s_script; }
const std::vector<Call> &calls() { return s_calls; }
// Leaves the script, the elapsed cycles and the vertical-blank count as they are, unlike reset().
void clear_calls() { s_calls.clear(); }

std::vector<Call> calls_of(std::string_view fn) {
    std::vector<Call> out;
    for (const Call &c : s_calls)
        if (c.fn == fn) out.push_back(c);
    return out;
}

std::string advance_letters() {
    std::string out;
    for (const Call &c : s_calls) {
        if (c.fn == "sio_advance") out += 'S';
        else if (c.fn == "cdrom_advance") out += 'C';
        else if (c.fn == "dma_advance") out += 'D';
        else if (c.fn == "timers_advance") out += 'T';
        else if (c.fn == "interrupts_advance_cycles") out += 'I';
        else if (c.fn == "psx_spu_sample_event_service") out += 'P';
    }
    return out;
}

// Returns the width column as it stands, so the name of a query would give masks, not cycles.
std::vector<u32> advance_steps(std::string_view fn) {
    std::vector<u32> out;
    for (const Call &c : s_calls)
        if (c.fn == fn) out.push_back(c.width);
    return out;
}

u64 vblank_ticks() { return s_vblank_ticks; }

}  // namespace dev_doubles

using namespace dev_doubles;

extern "C" {
// With --wrap the linker binds a __real_ name to the original definition.
void __real_interrupts_advance_cycles(u32 n);
void __real_psx_spu_sample_event_service(void);

void __wrap_sio_advance(u32 n) { advance(SIO, "sio_advance", n); }
u32 __wrap_sio_read(u32 addr) { return read(SIO, "sio_read", addr); }
void __wrap_sio_write(u32 addr, u32 v) { note("sio_write", addr, v, 4); }
// The signed count is logged as its bit pattern, -1 as 0xFFFFFFFF, and does not move the scripted
// clock.
void __wrap_sio_tick(s32 n) { note("sio_tick", 0, static_cast<u32>(n), 0); }
u32 __wrap_sio_cycles_to_irq(u32 mask) { return query(SIO, "sio_cycles_to_irq", mask); }
// Answers straight from the script and leaves no log entry.
u32 __wrap_sio_get_seq(void) { return s_script.sio_seq; }
int __wrap_sio_card_protocol_active(void) { return s_script.card_active; }
// Both masks share the value column: old 0x0001 and new 0x0081 give 0x00010081. The new mask has
// to fit 16 bits to stay apart from the old one.
void __wrap_sio_card_handoff_on_imask(u32 old_mask, u32 new_mask) {
    note("sio_card_handoff_on_imask", 0, (old_mask << 16) | new_mask, 0);
}

void __wrap_cdrom_advance(u32 n) { advance(CDROM, "cdrom_advance", n); }
u32 __wrap_cdrom_read(u32 addr) { return read(CDROM, "cdrom_read", addr); }
void __wrap_cdrom_write(u32 addr, u32 v) { note("cdrom_write", addr, v, 1); }
u32 __wrap_cdrom_cycles_to_irq(u32 mask) { return query(CDROM, "cdrom_cycles_to_irq", mask); }

void __wrap_dma_advance(u32 n) { advance(DMA, "dma_advance", n); }
u32 __wrap_dma_read(u32 addr) { return read(DMA, "dma_read", addr); }
void __wrap_dma_write(u32 addr, u32 v) { note("dma_write", addr, v, 4); }
void __wrap_dma_write_masked(u32 addr, u32 v, u32 mask) { note("dma_write_masked", addr, v, mask); }
// The three DMA queries read the same scripted event; this one takes no mask and logs 0.
u32 __wrap_dma_cycles_to_internal_event(void) { return query(DMA, "dma_cycles_to_internal_event", 0); }
u32 __wrap_dma_cycles_to_deliverable_irq(u32 mask) { return query(DMA, "dma_cycles_to_deliverable_irq", mask); }
u32 __wrap_dma_cycles_to_irq(u32 mask) { return query(DMA, "dma_cycles_to_irq", mask); }

void __wrap_timers_advance(u32 n) { advance(TIMERS, "timers_advance", n); }
u32 __wrap_timers_read(u32 addr) { return read(TIMERS, "timers_read", addr); }
void __wrap_timers_write(u32 addr, u32 v) { note("timers_write", addr, v, 4); }
u32 __wrap_timers_cycles_to_irq(u32 mask) { return query(TIMERS, "timers_cycles_to_irq", mask); }

u32 __wrap_mdec_read(u32 addr) { return read(MDEC, "mdec_read", addr); }
void __wrap_mdec_write(u32 addr, u32 v) { note("mdec_write", addr, v, 4); }
u32 __wrap_spu_read(u32 addr) { return read(SPU, "spu_read", addr); }
void __wrap_spu_write(u32 addr, u32 v) { note("spu_write", addr, v, 2); }
u32 __wrap_spu_ctrl_read(void) { return s_script.spu_ctrl; }

// Both GPU reads answer the same scripted value; the logged address tells them apart.
u32 __wrap_gpu_read_gpustat(void) { return read(GPU, "gpu_read_gpustat", 0x1F801814u); }
u32 __wrap_gpu_read_gpuread(void) { return read(GPU, "gpu_read_gpuread", 0x1F801810u); }
void __wrap_gpu_write_gp0(u32 v) { note("gpu_write_gp0", 0x1F801810u, v, 4); }
void __wrap_gpu_write_gp1(u32 v) { note("gpu_write_gp1", 0x1F801814u, v, 4); }
void __wrap_gpu_set_gp0_source(u32 src) { note("gpu_set_gp0_source", src, 0, 0); }
void __wrap_gpu_vblank_tick(void) { ++s_vblank_ticks; }

// The interrupt clock and the SPU sample service are the real ones; only their place in
// the service order is logged.
void __wrap_interrupts_advance_cycles(u32 n) {
    // Logged before the real call, so wrapped calls made inside it come later in the log.
    note("interrupts_advance_cycles", 0, 0, n);
    __real_interrupts_advance_cycles(n);
}
void __wrap_psx_spu_sample_event_service(void) {
    note("psx_spu_sample_event_service", 0, 0, 0);
    __real_psx_spu_sample_event_service();
}

int __wrap_psx_get_in_exception(void) { return s_script.in_exception; }
int __wrap_render_pass_mmio_read_allowed(u32 phys, u32 width) {
    note("render_pass_mmio_read_allowed", phys, 0, width);
    return s_script.render_pass_allows;
}
int __wrap_psx_selfcheck_enabled(void) { return s_script.selfcheck; }
void __wrap_device_trace_note(int line, int detail) {
    note("device_trace_note", static_cast<u32>(line), static_cast<u32>(detail), 0);
}
}
