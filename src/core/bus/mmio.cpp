// I/O routing. Each width and direction has its own table, because the console's devices
// differ in which widths they decode: halfword reads reach neither the CD-ROM nor the GPU,
// byte accesses adapt to 32-bit registers by lanes or read-modify-write, and so on. The
// SPU sits on a 16-bit bus, so a word store to it is two halfword stores and a word read
// two halfword reads.
#include "core/bus/mmio.h"

#include <array>

#include "core/bios/bios_backend.h"
#include "core/bios/mod_arenas.h"
#include "core/bus/bus.h"
#include "core/bus/interrupts.h"
#include "core/bus/io_devices.h"
#include "core/core_test_seams.h"
#include "core/cpu/exceptions.h"
#include "core/debug_hooks.h"
#include "core/dispatch/dispatch.h"
#include "core/time/cycles.h"
#include "core/time/device_service.h"
#include "core/render_pass_hooks.h"

namespace {

constexpr u32 kIStatKeep = 0xFFFFF800u;  // bits above the eleven lines survive every ack
constexpr u32 kMemCtrlBase = 0x1F801000u;
constexpr u32 kGp0Port = 0x1F801810u;
constexpr u32 kSpuCntAddr = 0x1F801DAAu;  // SPUCNT

// The SCPH-1001 shell copies its GP0 writer from ROM 0x38B1C to RAM 0x50B1C; a store from
// there feeds a packet from memory, whose address the GPU would rather see than the port.
constexpr u32 kShellGp0StorePc = 0x80050B1Cu;
constexpr u32 kShellGp0RamPhys = 0x50B1Cu;

constexpr MmioRoute kRead32[] = {
    {0x1F801000u, 0x1F80103Cu, MMIO_MEM_CTRL},    {0x1F801040u, 0x1F80105Fu, MMIO_SIO},
    {0x1F801074u, 0x1F801074u, MMIO_I_MASK},      {0x1F801070u, 0x1F801070u, MMIO_I_STAT},
    {0x1F801060u, 0x1F801060u, MMIO_RAM_SIZE},    {0x1F801080u, 0x1F8010FFu, MMIO_DMA},
    {0x1F801100u, 0x1F80112Fu, MMIO_TIMERS},      {0x1F801800u, 0x1F801803u, MMIO_CDROM},
    {0x1F801814u, 0x1F801814u, MMIO_GPU_STAT_GP1}, {0x1F801810u, 0x1F801810u, MMIO_GPU_READ_GP0},
    {0x1F801820u, 0x1F801820u, MMIO_MDEC},        {0x1F801824u, 0x1F801824u, MMIO_MDEC},
    {0x1F801C00u, 0x1F801FFFu, MMIO_SPU},         {0x1F802000u, 0x1F802FFFu, MMIO_QUIET},
};
constexpr MmioRoute kRead16[] = {
    {0x1F801000u, 0x1F80103Fu, MMIO_MEM_CTRL}, {0x1F801060u, 0x1F801063u, MMIO_RAM_SIZE},
    {0x1F801040u, 0x1F80105Fu, MMIO_SIO},      {0x1F801070u, 0x1F801072u, MMIO_I_STAT},
    {0x1F801074u, 0x1F801076u, MMIO_I_MASK},   {0x1F801100u, 0x1F80112Fu, MMIO_TIMERS},
    {0x1F801080u, 0x1F8010FFu, MMIO_DMA},      {0x1F801820u, 0x1F801827u, MMIO_MDEC},
    {0x1F801C00u, 0x1F801FFFu, MMIO_SPU},
};
constexpr MmioRoute kRead8[] = {
    {0x1F801000u, 0x1F80103Fu, MMIO_MEM_CTRL}, {0x1F801060u, 0x1F801063u, MMIO_RAM_SIZE},
    {0x1F801070u, 0x1F801073u, MMIO_I_STAT},   {0x1F801074u, 0x1F801077u, MMIO_I_MASK},
    {0x1F801040u, 0x1F80104Fu, MMIO_SIO},      {0x1F801080u, 0x1F8010FFu, MMIO_DMA},
    {0x1F801820u, 0x1F801827u, MMIO_MDEC},     {0x1F801800u, 0x1F801803u, MMIO_CDROM},
    {0x1F802000u, 0x1F802FFFu, MMIO_QUIET},
};
constexpr MmioRoute kWrite32[] = {
    {0x1F801000u, 0x1F80103Cu, MMIO_MEM_CTRL},    {0x1F801040u, 0x1F80105Fu, MMIO_SIO},
    {0x1F801074u, 0x1F801074u, MMIO_I_MASK},      {0x1F801070u, 0x1F801070u, MMIO_I_STAT},
    {0x1F801060u, 0x1F801060u, MMIO_RAM_SIZE},    {0x1F801080u, 0x1F8010FFu, MMIO_DMA},
    {0x1F801100u, 0x1F80112Fu, MMIO_TIMERS},      {0x1F801800u, 0x1F801803u, MMIO_CDROM},
    {0x1F801814u, 0x1F801814u, MMIO_GPU_STAT_GP1}, {0x1F801810u, 0x1F801810u, MMIO_GPU_READ_GP0},
    {0x1F801820u, 0x1F801820u, MMIO_MDEC},        {0x1F801824u, 0x1F801824u, MMIO_MDEC},
    {0x1F801C00u, 0x1F801FFFu, MMIO_SPU},         {0x1F802000u, 0x1F802FFFu, MMIO_QUIET},
};
constexpr MmioRoute kWrite16[] = {
    {0x1F801000u, 0x1F80103Fu, MMIO_MEM_CTRL}, {0x1F801060u, 0x1F801063u, MMIO_RAM_SIZE},
    {0x1F801040u, 0x1F80105Fu, MMIO_SIO},      {0x1F801070u, 0x1F801072u, MMIO_I_STAT},
    {0x1F801074u, 0x1F801076u, MMIO_I_MASK},   {0x1F801100u, 0x1F80112Fu, MMIO_TIMERS},
    {0x1F801080u, 0x1F8010FFu, MMIO_DMA},      {0x1F801820u, 0x1F801827u, MMIO_MDEC},
    {0x1F801C00u, 0x1F801FFFu, MMIO_SPU},
};
constexpr MmioRoute kWrite8[] = {
    {0x1F801000u, 0x1F80103Fu, MMIO_MEM_CTRL}, {0x1F801074u, 0x1F801077u, MMIO_I_MASK},
    {0x1F801070u, 0x1F801073u, MMIO_I_STAT},   {0x1F801060u, 0x1F801063u, MMIO_RAM_SIZE},
    {0x1F801040u, 0x1F80105Fu, MMIO_SIO},      {0x1F801080u, 0x1F8010FFu, MMIO_DMA},
    {0x1F801100u, 0x1F80112Fu, MMIO_TIMERS},   {0x1F801820u, 0x1F801827u, MMIO_MDEC},
    {0x1F801800u, 0x1F801803u, MMIO_CDROM},    {0x1F802000u, 0x1F802FFFu, MMIO_QUIET},
};

ImaskTraceRecord s_imask_trace[PSX_IMASK_TRACE_SIZE];
int s_imask_trace_idx = 0;
u32 s_imask_trace_count = 0;
u32 s_imask_bit7_set_count = 0;
u32 s_imask_bit7_clear_count = 0;

// Every row starts on a 4-byte boundary, so a table by 4-byte slot over the I/O window names
// the first row reaching into each slot (1 + its index, or 0); a row ending inside its last slot
// is checked against the address, and an address past its end goes to the rows in order.
constexpr u32 kRouteBase = 0x1F801000u;
constexpr u32 kRouteSlots = 0x2000u / 4u;  // through 0x1F802FFF
using RouteIndex = std::array<u8, kRouteSlots>;

constexpr RouteIndex make_route_index(const MmioRoute *rows, u32 n) {
    RouteIndex t{};
    for (u32 i = n; i-- > 0;) {  // last row first, so the first row holding a slot wins
        if (rows[i].lo % 4u != 0 || rows[i].lo < kRouteBase || rows[i].hi >= kRouteBase + 4u * kRouteSlots)
            throw "an I/O route outside the window or off a 4-byte boundary";
        for (u32 a = rows[i].lo; a <= rows[i].hi; a += 4u) t[(a - kRouteBase) / 4u] = static_cast<u8>(i + 1u);
    }
    return t;
}

template <u32 W>
struct Width;
template <>
struct Width<4> {
    static constexpr const MmioRoute *rows = kRead32;
    static constexpr u32 n = sizeof kRead32 / sizeof kRead32[0];
    static constexpr const MmioRoute *wrows = kWrite32;
    static constexpr u32 wn = sizeof kWrite32 / sizeof kWrite32[0];
};
template <>
struct Width<2> {
    static constexpr const MmioRoute *rows = kRead16;
    static constexpr u32 n = sizeof kRead16 / sizeof kRead16[0];
    static constexpr const MmioRoute *wrows = kWrite16;
    static constexpr u32 wn = sizeof kWrite16 / sizeof kWrite16[0];
};
template <>
struct Width<1> {
    static constexpr const MmioRoute *rows = kRead8;
    static constexpr u32 n = sizeof kRead8 / sizeof kRead8[0];
    static constexpr const MmioRoute *wrows = kWrite8;
    static constexpr u32 wn = sizeof kWrite8 / sizeof kWrite8[0];
};

template <u32 W>
constexpr RouteIndex kReadIndex = make_route_index(Width<W>::rows, Width<W>::n);
template <u32 W>
constexpr RouteIndex kWriteIndex = make_route_index(Width<W>::wrows, Width<W>::wn);

// The first row holding phys, or null for open bus.
inline const MmioRoute *route(const MmioRoute *rows, u32 n, const RouteIndex &index, u32 phys) {
    const u32 off = phys - kRouteBase;
    if (off >= 4u * kRouteSlots) return nullptr;
    const u8 i = index[off / 4u];
    if (i == 0) return nullptr;
    if (phys <= rows[i - 1u].hi) return &rows[i - 1u];
    for (u32 k = i; k < n; ++k)
        if (phys >= rows[k].lo && phys <= rows[k].hi) return &rows[k];
    return nullptr;
}

template <u32 W>
constexpr u32 lane_mask() {
    return W == 4 ? 0xFFFFFFFFu : W == 2 ? 0xFFFFu : 0xFFu;
}

// Bit offset of the halfword or byte lane within its 32-bit register.
template <u32 W>
inline u32 lane_shift(u32 phys) {
    if constexpr (W == 2) return (phys & 2u) * 8u;
    else if constexpr (W == 1) return (phys & 3u) * 8u;
    else return 0;
}

template <u32 W>
inline void merge(u32 &reg, u32 phys, u32 v) {
    const u32 s = lane_shift<W>(phys);
    reg = (reg & ~(lane_mask<W>() << s)) | (v << s);
}

inline u32 &mem_ctrl_word(u32 phys) { return mem_ctrl[((phys - kMemCtrlBase) & ~3u) >> 2]; }

// Acknowledge: a 0 bit among the eleven lines of the pattern clears that line.
void istat_ack(u32 pattern) {
    const u32 old = i_stat;
    const u32 now = old & (pattern | kIStatKeep);
    i_stat = now;
    if ((old & 1u) != 0 && (now & 1u) == 0) ++g_vblank_ack_count;
    psx_irq_refresh_cause_ip2();
}

// Where a GP0 word written to the port came from (see kShellGp0StorePc).
u32 gp0_port_source() {
    const CPUState *cpu = debug_cpu_ptr;
    if (!cpu || g_debug_last_store_pc != kShellGp0StorePc) return kGp0Port;
    if (!psx_bios_relocated_word_intact(kShellGp0RamPhys)) return kGp0Port;
    return psx_gpu_packet_key(cpu->gpr[4] - 4u);
}

// Common prologue of every routed access: devices at the current cycle, then counted.
inline void access_prologue(bool steady, bool sio) {
    psx_devices_mmio_sync();
    ++g_mmio_access_count;
    if (!steady) {
        ++g_mmio_effect_count;
        if (sio) ++g_mmio_sio_effect_count;
    }
    g_shadow_mmio_hits += static_cast<u64>(static_cast<s64>(g_shadow_mmio_watch));
}

// Reads without an effect whose value only a device event or a write changes (see
// g_mmio_effect_count). The CD-ROM's response and data ports pop their FIFOs; timers, the GPU
// and the SPU answer with values that move with time; an I_STAT read ticks the SIO.
bool steady_read(const MmioRoute *r, u32 phys) {
    if (!r) return false;
    switch (r->target) {
    case MMIO_MEM_CTRL:
    case MMIO_RAM_SIZE:
    case MMIO_I_MASK:
    case MMIO_DMA: return true;
    case MMIO_CDROM: return phys == 0x1F801800u || phys == 0x1F801803u;
    default: return false;
    }
}

// I_STAT reads advance the SIO's legacy countdown, except inside a render pass.
inline u32 read_istat() {
    if (!g_psx_render_pass_active) g_psx_io.sio.tick(0);
    return i_stat;
}

template <u32 W>
u32 read_routed(const MmioRoute *r, u32 phys) {
    if (!r) {
        ++g_io_openbus_reads;
        return 0;
    }
    const u32 s = lane_shift<W>(phys);
    switch (r->target) {
    case MMIO_MEM_CTRL: return mem_ctrl_word(phys) >> s;
    case MMIO_RAM_SIZE: return ram_size_reg >> s;
    case MMIO_I_STAT: return read_istat() >> s;
    case MMIO_I_MASK: return i_mask >> s;
    case MMIO_SIO:
        // Byte reads see the low byte of the register at the word address.
        return g_psx_io.sio.read(W == 1 ? (phys & ~3u) : phys);
    case MMIO_DMA: return W == 4 ? g_psx_io.dma.read(phys) : g_psx_io.dma.read(phys & 0x1F8010FCu) >> s;
    case MMIO_TIMERS: return g_psx_io.timers.read(phys);
    case MMIO_CDROM: return g_psx_io.cdrom.read(phys);
    case MMIO_GPU_STAT_GP1: return g_psx_io.gpu.read_gpustat();
    case MMIO_GPU_READ_GP0: return g_psx_io.gpu.read_gpuread();
    case MMIO_MDEC: return W == 4 ? g_psx_io.mdec.read(phys) : g_psx_io.mdec.read(phys & 0x1F801824u) >> s;
    case MMIO_SPU:
        if constexpr (W == 4) return (g_psx_io.spu.read(phys) & 0xFFFFu) | (g_psx_io.spu.read(phys + 2u) << 16);
        return g_psx_io.spu.read(phys);
    case MMIO_QUIET: return 0;
    }
    return 0;
}

template <u32 W>
u32 read_access(u32 phys) {
    if (g_psx_render_pass_active && !psx_render_pass_mmio_read_allowed(phys, W)) return 0;
    const MmioRoute *r = route(Width<W>::rows, Width<W>::n, kReadIndex<W>, phys);
    access_prologue(steady_read(r, phys), r && r->target == MMIO_SIO);
    const u32 v = read_routed<W>(r, phys) & lane_mask<W>();
    psx_debug_trace_mmio_read(phys, v, W);
    return v;
}

// A store can give its device a nearer event than the one the prologue's deadline stood for: a
// root counter's new target, a byte the SIO shifts out, a DMA transfer started (by the DMA or by
// the MDEC data it waits for), a CD-ROM command's response or the acknowledge that lets the next
// one through, a video mode that brings the vertical blank closer, the SPU's sample steps once
// its interrupt is enabled. Its interrupt would come at that old deadline (up to 0x4000 cycles
// late) unless some other access served the devices first.
inline void deadline_after_store() {
    if (!g_psx_guest_time_frozen && !g_event_step_conservative) psx_devices_recompute_deadline();
}

template <u32 W>
void write_routed(u32 phys, u32 v) {
    const MmioRoute *r = route(Width<W>::wrows, Width<W>::wn, kWriteIndex<W>, phys);
    if (!r) {
        ++g_io_openbus_writes;
        return;
    }
    const u32 s = lane_shift<W>(phys);
    constexpr u32 lm = lane_mask<W>();
    switch (r->target) {
    case MMIO_MEM_CTRL: merge<W>(mem_ctrl_word(phys), phys, v); return;
    case MMIO_RAM_SIZE: merge<W>(ram_size_reg, phys, v); return;
    case MMIO_I_STAT: istat_ack((v << s) | ~(lm << s)); return;
    case MMIO_I_MASK: interrupt_write_mask_masked(v << s, lm << s, static_cast<u8>(W * 8)); return;
    case MMIO_SIO:
        g_psx_io.sio.write(W == 1 ? (phys & 0x1F80105Cu) : phys, v);
        deadline_after_store();
        return;
    case MMIO_DMA:
        // A transfer started here may take the drive's data: the drive stands at this cycle
        // first, as it was before the write.
        psx_device_catch_up(PSX_LAZY_CDROM);
        if constexpr (W == 4) g_psx_io.dma.write(phys, v);
        else g_psx_io.dma.write_masked(phys & 0x1F8010FCu, v << s, lm << s);
        deadline_after_store();
        return;
    case MMIO_TIMERS:
        if constexpr (W == 1) {
            const u32 t = phys & 0x1F80113Cu;
            g_psx_io.timers.write(t, (g_psx_io.timers.read(t) & ~(lm << s)) | (v << s));
        } else {
            g_psx_io.timers.write(phys, v);
        }
        deadline_after_store();
        return;
    case MMIO_CDROM:
        g_psx_io.cdrom.write(phys, v);
        deadline_after_store();
        return;
    case MMIO_GPU_STAT_GP1:
        g_psx_io.gpu.write_gp1(v);
        deadline_after_store();
        return;
    case MMIO_GPU_READ_GP0:
        g_psx_io.gpu.set_gp0_source(gp0_port_source());
        g_psx_io.gpu.write_gp0(v);
        return;
    case MMIO_MDEC:
        if constexpr (W == 4) {
            g_psx_io.mdec.write(phys, v);
        } else if constexpr (W == 2) {
            const u32 m = phys & 0x1F801824u;
            const u32 old = g_psx_io.mdec.read(m);
            g_psx_io.mdec.write(m, (phys & 2u) ? ((old & 0xFFFFu) | (v << 16)) : ((old & 0xFFFF0000u) | v));
        } else {
            const u32 m = phys & 0x1F801824u;
            g_psx_io.mdec.write(m, (g_psx_io.mdec.read(m) & ~(lm << s)) | (v << s));
        }
        deadline_after_store();
        return;
    case MMIO_SPU:
        if constexpr (W == 4) {
            g_psx_io.spu.write(phys, v & 0xFFFFu);
            g_psx_io.spu.write(phys + 2u, v >> 16);
        } else {
            g_psx_io.spu.write(phys, v);
        }
        // Only SPUCNT moves an SPU event (its interrupt enable gates the sample event); other SPU
        // stores, the bulk of a mixer's setup, leave every deadline as it was.
        if (phys <= kSpuCntAddr && phys + W > kSpuCntAddr) deadline_after_store();
        return;
    case MMIO_QUIET:
        if (W == 1 && phys == PSX_EXP2_TX_ADDR) {
            psx_guest_tty_record(static_cast<u8>(v));
            if (g_mmio_exp2_tx_observer) g_mmio_exp2_tx_observer(static_cast<u8>(v));
        }
        return;
    }
}

template <u32 W>
void write_access(u32 phys, u32 value) {
    const u32 v = value & lane_mask<W>();
    // Every width's SIO row spans this window, and no other device's reaches into it.
    access_prologue(false, phys >= 0x1F801040u && phys <= 0x1F80105Fu);
    psx_debug_trace_mmio_write(phys, v, W);
    write_routed<W>(phys, v);
}

}  // namespace

extern "C" {

u32 i_stat = 0;
u32 i_mask = 0;
u32 mem_ctrl[16] = {};
u32 ram_size_reg = 0;

u64 g_mmio_access_count = 0;
u64 g_mmio_effect_count = 0;
u64 g_mmio_sio_effect_count = 0;
s32 g_shadow_mmio_watch = 0;
u64 g_shadow_mmio_hits = 0;
u64 g_io_openbus_reads = 0;
u64 g_io_openbus_writes = 0;
u64 g_vblank_ack_count = 0;
void (*g_mmio_exp2_tx_observer)(u8 byte) = nullptr;

u32 mmio_read32(u32 phys) { return read_access<4>(phys); }
u32 mmio_read16(u32 phys) { return read_access<2>(phys); }
u32 mmio_read8(u32 phys) { return read_access<1>(phys); }
void mmio_write32(u32 phys, u32 value) { write_access<4>(phys, value); }
void mmio_write16(u32 phys, u32 value) { write_access<2>(phys, value); }
void mmio_write8(u32 phys, u32 value) { write_access<1>(phys, value); }

void interrupt_write_mask_masked(u32 value, u32 mask, u8 width_bits) {
    const u32 old = i_mask;
    const u32 merged = (old & ~mask) | (value & mask);
    i_mask = merged & PSX_IRQ_LINE_MASK;
    const bool set7 = (old & 0x80u) == 0 && (merged & 0x80u) != 0;
    const bool cleared7 = (old & 0x80u) != 0 && (merged & 0x80u) == 0;
    ImaskTraceRecord &rec = s_imask_trace[s_imask_trace_idx];
    rec.before = old;
    rec.after = i_mask;
    rec.func = g_debug_current_func_addr;
    rec.store_pc = g_debug_last_store_pc;
    rec.width = width_bits;
    rec.bit7_set = set7 ? 1 : 0;
    rec.bit7_cleared = cleared7 ? 1 : 0;
    rec.in_exception = static_cast<u8>(psx_get_in_exception());
    if (set7) ++s_imask_bit7_set_count;
    if (cleared7) ++s_imask_bit7_clear_count;
    s_imask_trace_idx = (s_imask_trace_idx + 1) % static_cast<int>(PSX_IMASK_TRACE_SIZE);
    ++s_imask_trace_count;
    g_psx_io.sio.card_handoff_on_imask(old, i_mask);
    psx_irq_refresh_cause_ip2();
}

u32 memory_get_imask_bit7_set_count(void) { return s_imask_bit7_set_count; }
u32 memory_get_imask_bit7_clear_count(void) { return s_imask_bit7_clear_count; }

const ImaskTraceRecord *memory_get_imask_trace(int *idx, int *count) {
    if (idx) *idx = s_imask_trace_idx;
    if (count) *count = static_cast<int>(s_imask_trace_count);
    return s_imask_trace;
}

const MmioRoute *mmio_route_table(u32 width, int write, u32 *rows) {
    const MmioRoute *table = nullptr;
    u32 n = 0;
    switch (width) {
    case 4: table = write ? Width<4>::wrows : Width<4>::rows; n = write ? Width<4>::wn : Width<4>::n; break;
    case 2: table = write ? Width<2>::wrows : Width<2>::rows; n = write ? Width<2>::wn : Width<2>::n; break;
    case 1: table = write ? Width<1>::wrows : Width<1>::rows; n = write ? Width<1>::wn : Width<1>::n; break;
    default: break;
    }
    if (rows) *rows = n;
    return table;
}
}
