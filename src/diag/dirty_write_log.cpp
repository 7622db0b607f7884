#include "diag/dirty_write_log.h"

#include "core/bus/bus.h"
#include "core/cpu/scheduler.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/ram_dispatch.h"
#include "devices/dma/dma.h"
#include "diag/debug_server.h"

extern "C" {
DirtyWriteFlowRecord g_dirty_write_flow_log = {};
u64 g_dirty_write_flow_log_seq = 0;
DirtyWriteInsnRecord g_dirty_write_insn_log = {};
u64 g_dirty_write_insn_log_seq = 0;
}

namespace {

constexpr u32 kAt = 1, kV0 = 2, kV1 = 3, kA0 = 4, kT0 = 8, kS0 = 16, kK0 = 26, kK1 = 27, kSp = 29, kRa = 31;

// The current TCB read without side effects: the kernel's thread header, then its first word.
u32 current_tcb() {
    u32 header = 0, tcb = 0;
    if (!psx_peek_word(PSX_KERNEL_THREAD_HEADER_PTR, &header) || header == 0) return 0;
    return psx_peek_word(header, &tcb) ? tcb : 0;
}

}  // namespace

extern "C" {

u32 dirty_write_store_bytes(u32 insn, u32 addr) {
    switch (insn >> 26) {
    case 0x28: return 1;                // SB
    case 0x29: return 2;                // SH
    case 0x2B: case 0x3A: return 4;     // SW, SWC2
    case 0x2A: return (addr & 3u) + 1;  // SWL: from the byte addressed down to the word's start
    case 0x2E: return 4 - (addr & 3u);  // SWR: from the byte addressed up to the word's end
    default: return 0;
    }
}

void dirty_write_log_arm(void) { dirty_ram_set_write_hook(dirty_write_log_note); }

void dirty_write_log_note(u32 phys) {
    const CPUState *cpu = debug_cpu_ptr;
    if (!cpu || g_dma_exec_depth > 0 || g_host_store_depth > 0) return;
    const u32 pc = g_debug_last_store_pc;
    u32 insn = 0;
    psx_peek_word(pc, &insn);
    const u32 *r = cpu->gpr;
    const u32 frame = static_cast<u32>(s_frame_count);

    DirtyWriteFlowRecord &f = g_dirty_write_flow_log;
    f = DirtyWriteFlowRecord{++g_dirty_write_flow_log_seq, pc, phys, r[kRa], r[kA0], r[kA0 + 1], r[kA0 + 2],
                             r[kA0 + 3], r[kSp], frame};

    // While the instruction log is frozen (insn_freeze) it keeps the record it holds.
    if (g_insn_log_frozen) return;
    DirtyWriteInsnRecord &i = g_dirty_write_insn_log;
    i = DirtyWriteInsnRecord{};
    i.seq = ++g_dirty_write_insn_log_seq;
    i.pc = pc;
    i.insn = insn;
    i.next_pc = pc + 4;
    i.target = phys;
    i.before_s0 = i.after_s0 = r[kS0];
    i.sp = r[kSp];
    i.ra = r[kRa];
    i.v0 = r[kV0];
    i.v1 = r[kV1];
    i.a0 = r[kA0];
    i.a1 = r[kA0 + 1];
    i.a2 = r[kA0 + 2];
    i.a3 = r[kA0 + 3];
    i.t0 = r[kT0];
    i.t1 = r[kT0 + 1];
    i.t2 = r[kT0 + 2];
    i.at = r[kAt];
    i.k0 = r[kK0];
    i.k1 = r[kK1];
    i.current_tcb = current_tcb();
    i.frame = frame;
    i.transferred = dirty_write_store_bytes(insn, phys);
}

}  // extern "C"
