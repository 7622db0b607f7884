// Routing of the I/O window 0x1F801000-0x1F803FFF to the device models, per access width
// and direction, and the registers that belong to the bus unit itself: memory control, the
// RAM-size register and the interrupt controller's I_STAT and I_MASK.
#pragma once
#include "util/types.h"

extern "C" {

// Every access first brings the devices to the current guest cycle. Halfword and byte reads
// answer in the low bits (callers keep only the width); writes use only the low bits of
// value that the width covers.
u32 mmio_read32(u32 phys);
u32 mmio_read16(u32 phys);
u32 mmio_read8(u32 phys);
void mmio_write32(u32 phys, u32 value);
void mmio_write16(u32 phys, u32 value);
void mmio_write8(u32 phys, u32 value);

// Replaces the bits of I_MASK selected by mask with those of value (kept within bits 0-10),
// records the write in the I_MASK trace and refreshes the CPU's pending-interrupt bit.
void interrupt_write_mask_masked(u32 value, u32 mask, u8 width_bits);

// Bus-unit registers (cleared by memory_init).
extern u32 i_stat;
extern u32 i_mask;
extern u32 mem_ctrl[16];
extern u32 ram_size_reg;

// Byte writes to 0x1F802023, the transmit register of the development hardware's serial port
// in expansion region 2, go to this observer when it is set (only the headless-run tool sets
// one, to collect guest text); otherwise they are ignored like the rest of that region.
extern void (*g_mmio_exp2_tx_observer)(u8 byte);
enum : u32 { PSX_EXP2_TX_ADDR = 0x1F802023u };

// Counters, never reset.
extern u64 g_mmio_access_count;  // accesses routed (refused render-pass reads excluded)
// Accesses that change a device or read a value that moves with time between the devices'
// events: every write, and every read but the steady registers (the CD-ROM's status and
// interrupt registers, the DMA registers, I_MASK, memory control and the RAM size), whose value
// only an event or a write changes. A loop that only reads steady registers can be skipped up
// to the next device event like one that only reads RAM.
extern u64 g_mmio_effect_count;
// The part of g_mmio_effect_count that went to the SIO's registers (the device service keeps
// every other device's next event across them).
extern u64 g_mmio_sio_effect_count;
// A weight every routed access adds to g_shadow_mmio_hits. Nothing sets it: the overlay
// loader's shadow comparison only saves and restores it, so it stays 0 and the sum with it.
extern s32 g_shadow_mmio_watch;
extern u64 g_shadow_mmio_hits;  // sum of the weight over all accesses
extern u64 g_io_openbus_reads;
extern u64 g_io_openbus_writes;
extern u64 g_vblank_ack_count;  // I_STAT writes that cleared a set bit 0

// I_MASK write history.
struct ImaskTraceRecord {
    u32 before;
    u32 after;
    u32 func;      // guest function being dispatched
    u32 store_pc;  // PC of the store
    u8 width;      // access width in bits
    u8 bit7_set;   // bit 7 went from 0 to 1
    u8 bit7_cleared;
    u8 in_exception;
};
static_assert(sizeof(ImaskTraceRecord) == 20);
enum : u32 { PSX_IMASK_TRACE_SIZE = 4096u };

u32 memory_get_imask_bit7_set_count(void);
u32 memory_get_imask_bit7_clear_count(void);
// The trace ring; writes the next index and the write count through the non-null pointers.
const ImaskTraceRecord *memory_get_imask_trace(int *idx, int *count);

// The routing tables: each access takes the first row whose inclusive range holds its
// address; an address no row holds is open bus.
enum MmioTarget : u8 {
    MMIO_MEM_CTRL,
    MMIO_RAM_SIZE,
    MMIO_I_STAT,
    MMIO_I_MASK,
    MMIO_SIO,
    MMIO_DMA,
    MMIO_TIMERS,
    MMIO_CDROM,
    MMIO_GPU_STAT_GP1,  // GPUSTAT on read, GP1 on write
    MMIO_GPU_READ_GP0,  // GPUREAD on read, GP0 on write
    MMIO_MDEC,
    MMIO_SPU,
    MMIO_QUIET,  // reads 0 and drops writes without counting them as open bus
};
struct MmioRoute {
    u32 lo;
    u32 hi;
    MmioTarget target;
};
}
