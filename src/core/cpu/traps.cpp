// Syscalls and CPU traps. The three kernel calls that decide threading and critical sections
// run natively; every other system call enters the BIOS as the CPU would. The fatal traps
// write their text to psx_crash.txt and halt. These functions run inside generated code and
// the dispatcher, so their frames may be crossed by escapes: plain buffers only.
#include "core/cpu/traps.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/bus/bus.h"
#include "core/core_test_seams.h"
#include "core/cpu/exceptions.h"
#include "core/cpu/insn_fields.h"
#include "core/cpu/scheduler.h"
#include "core/debug_hooks.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/trace/crash_trace.h"
#include "core/trace/fatal.h"
#include "util/json_out.h"
#include "platform/env.h"
#include "platform/file_output.h"

extern "C" {
// Written where `pc` is set to 0, so that whoever sees the zero can tell its cause: 3 after a
// critical-section call, 4 after a dispatch to 0 or to a logged unknown target. The scheduler
// writes 0 to 2 for its own cases and logs the value when a thread's fiber ends.
s32 g_pc0_reason = 0;
// The first bail since the last ledger reset, kept apart from the ledger because later bails must
// not overwrite it.
u32 g_bail_first_site_ra = 0, g_bail_first_wild_pc = 0, g_bail_first_site_sp = 0, g_bail_first_guest_sp = 0;
u32 g_bail_first_frame = 0, g_bail_first_in_exc = 0;
u32 g_ra_tw_latched = 0, g_ra_tw_site = 0, g_ra_tw_pc = 0, g_ra_tw_prev_ra = 0, g_ra_tw_frame = 0, g_ra_tw_in_exc = 0,
    g_ra_tw_sp = 0;
}

namespace {

constexpr u32 kRegV0 = 2, kRegA0 = 4, kRegA1 = 5, kRegA2 = 6, kRegA3 = 7, kRegS0 = 16, kRegS1 = 17, kRegS2 = 18,
              kRegT9 = 25, kRegSp = 29, kRegRa = 31;
constexpr u32 kSrBev = 1u << 22;
constexpr u32 kRamVector = 0x80000080u;
constexpr u32 kRomVector = 0xBFC00180u;
// The exception code sits in bits 2 to 6 of Cause, so code 8 becomes 0x20.
constexpr u32 kExcSyscall = 8u << 2;
constexpr u32 kGameCallbackTable = 0x800DFEE0u;
// Directly follows the table's last reported word: entry 10 is at 0x800DFF08, the mask at
// 0x800DFF0C.
constexpr u32 kGameCallbackMask = 0x800DFF0Cu;

s32 s_unaligned_count = 0;
s32 s_fail_fast = -1;  // -1 until read

// Open-addressed table keyed by the pair (site_ra, wild_pc). Slots are picked with a mask, so
// PSX_BAIL_LEDGER_SLOTS must stay a power of two.
BailLedgerEntry s_bail_ledger[PSX_BAIL_LEDGER_SLOTS] = {};
u32 s_bail_unique = 0;
u8 s_bail_first_latched = 0;

// The misaligned-target report is large; it is built once, on the way to the halt.
char s_report[16384];

inline s32 sext16(u32 v) { return static_cast<s16>(static_cast<u16>(v)); }
using psx_insn::rd_of;
using psx_insn::rs_of;
using psx_insn::rt_of;
// The mask drops only the rs field, so every other field must be exactly that of a plain JR; the
// register is compared separately.
inline bool is_jr(u32 i, u32 r) { return (i & 0xFC1FFFFFu) == 8u && rs_of(i) == r; }

bool fail_fast() {
    // The environment is read once, on the first query; later changes to the variable have no
    // effect.
    if (s_fail_fast < 0) {
        s_fail_fast = platform_env_flag_not_0("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
    }
    return s_fail_fast != 0;
}

// Lists the places in guest RAM that hold value, which hints at where a bad target came from. Only
// word-aligned offsets are compared, and the list ends after 16 hits or when the report nears the
// end of its buffer.
void ram_scan(PsxJsonOut &o, u32 value) {
    o.put("\n  RAM scan for 0x%08X:\n", value);
    const u8 *ram = memory_get_ram_ptr();
    const u32 size = g_psx_ram_size;
    u32 hits = 0;
    if (ram && size >= 4) {
        for (u32 off = 0; off + 4 <= size && hits < 16 && o.n < 16320; off += 4) {
            u32 w;
            std::memcpy(&w, ram + off, 4);
            if (w != value) continue;
            o.put("    RAM[0x%08X] = 0x%08X\n", 0x80000000u + off, w);
            ++hits;
        }
    }
    if (hits == 0) o.put("    (not found in live PSX RAM)\n");
}

[[noreturn]] void misaligned_report(CPUState *cpu, u32 target, u32 phys) {
    PsxJsonOut o(s_report, static_cast<int>(sizeof s_report));
    o.put("DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
          "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n  $v0:          0x%08X\n"
          "  $a0:          0x%08X\n  $a1:          0x%08X\n  $a2:          0x%08X\n  $a3:          0x%08X\n"
          "  COP0_EPC:     0x%08X\n  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
          target, target & ~3u, phys, cpu->pc, cpu->gpr[kRegRa], cpu->gpr[kRegT9], cpu->gpr[kRegV0],
          cpu->gpr[kRegA0], cpu->gpr[kRegA1], cpu->gpr[kRegA2], cpu->gpr[kRegA3], cpu->cop0[PSX_COP0_EPC],
          cpu->cop0[PSX_COP0_SR], cpu->cop0[PSX_COP0_CAUSE]);
    const u64 seq = crash_trace_dispatch_seq_get();
    // Takes at most the last 32 dispatches. With seq = 40, n is 32 and the loop reads entries 8 to
    // 39, oldest first; with seq = 5 it reads 0 to 4.
    const u32 n = seq < 32 ? static_cast<u32>(seq) : 32u;
    o.put("\n  dispatch_tail (last %d of %llu):\n", static_cast<int>(n), static_cast<unsigned long long>(seq));
    for (u32 i = 0; i < n && o.n < 16336; ++i)
        o.put("    [%3d] 0x%08X\n", static_cast<int>(i),
              crash_trace_dispatch_ring_get(static_cast<u16>((seq - n + i) & 0xFFFFu)));
    ram_scan(o, target);
    if ((target & ~3u) != target) ram_scan(o, target & ~3u);
    std::fputs(s_report, stderr);
    std::fflush(stderr);
    trap_crash(s_report);
}

// Follows the jump stubs the recompiler leaves uncompiled. Returns 1 with `pc` set when the
// code at target is one of them.
int follow_stub(CPUState *cpu, u32 target) {
    // Matches the words at target against a few fixed shapes, chosen by the first opcode. Each
    // shape is checked in full before anything is written, so a return of 0 leaves `pc` and the
    // registers as they were and the caller can go on to report the target.
    const u32 i0 = cpu->read_word(target);
    const u32 i1 = cpu->read_word(target + 4);
    const u32 i2 = cpu->read_word(target + 8);
    const u32 op = i0 >> 26;
    if (op == 0) {
        if ((i0 & 0x3Fu) != 8u) return 0;
        cpu->pc = cpu->gpr[rs_of(i0)];  // JR rs; the delay slot is not executed
        return 1;
    }
    if (op == 2) {
        // J keeps the top four address bits and replaces the rest: 0x08000400 at 0x80010000 goes
        // to 0x80001000.
        cpu->pc = (target & 0xF0000000u) | ((i0 & 0x3FFFFFFu) << 2);
        return 1;
    }
    if (op == 9) {
        // ADDIU rt, $zero, imm / JR rt, a jump to a small constant address. The immediate is
        // sign-extended, so 0x00A0 gives 0xA0 but 0x8000 gives 0xFFFF8000.
        const u32 rt = rt_of(i0);
        if (rs_of(i0) != 0 || !is_jr(i1, rt)) return 0;
        // An ADDIU from $zero in the delay slot is applied by hand, because dispatch continues at
        // the new `pc` and would never run it. A destination of $zero is left out, since that
        // register must stay 0.
        if ((i2 & 0xFFE00000u) == 0x24000000u && rt_of(i2) != 0) cpu->gpr[rt_of(i2)] = static_cast<u32>(sext16(i2));
        cpu->pc = static_cast<u32>(sext16(i0));
        return 1;
    }
    if (op == 15) {
        const u32 rt = rt_of(i0);
        const u32 hi = (i0 & 0xFFFFu) << 16;
        const u32 op1 = i1 >> 26;
        // LUI must be followed by an instruction that reads and writes the same register,
        // otherwise the two halves do not form one address.
        if (rs_of(i1) != rt || rt_of(i1) != rt) return 0;
        u32 base;
        // ORI zero-extends its immediate and ADDIU sign-extends it. After LUI 0x8001, a low half
        // of 0xFFF0 gives 0x8001FFF0 with ORI but 0x8000FFF0 with ADDIU.
        if (op1 == 13) base = hi | (i1 & 0xFFFFu);
        else if (op1 == 9) base = hi + static_cast<u32>(sext16(i1));
        else return 0;
        if (is_jr(i2, rt)) {
            cpu->pc = base;
            return 1;
        }
        // Jump table: SLL rd, rx, 2 / ADD(U) rt, rt, rd / LW rt, off(rt) / [NOP] / JR rt.
        const u32 i3 = cpu->read_word(target + 12);
        const u32 i4 = cpu->read_word(target + 16);
        u32 i5 = cpu->read_word(target + 20);
        // Opcode, shift amount and function are compared, the registers are not: 0x80 is SLL by 2,
        // which scales an index to word size.
        if ((i2 & 0xFC0007FFu) != 0x80u) return 0;
        const u32 rd = rd_of(i2), rx = rt_of(i2);
        // The mask drops the lowest function bit, so ADD (0x20) and ADDU (0x21) both match.
        if ((i3 & 0xFC0007FEu) != 0x20u || rs_of(i3) != rt || rt_of(i3) != rd || rd_of(i3) != rt) return 0;
        // Multiplying by 0x210000 puts rt in both the base and the destination field: for register
        // 2 the expected upper half is 0x8C42.
        if ((i4 & 0xFFFF0000u) != (0x8C000000u | (rt * 0x210000u))) return 0;
        // A zero word is the NOP that fills the load delay slot, so the JR is then one word
        // further on.
        if (i5 == 0) i5 = cpu->read_word(target + 24);
        if (!is_jr(i5, rt)) return 0;
        // With base 0x80010000, index 3 and offset 8, the new `pc` is the word read from
        // 0x80010014.
        cpu->pc = cpu->read_word(base + 4u * cpu->gpr[rx] + static_cast<u32>(sext16(i4)));
        return 1;
    }
    return 0;
}

// psx_crash.txt: the text and a newline, published whole (a full disk leaves the last crash's
// file as it was; a FIFO nobody reads there is refused, not waited on). Guest traps reach this
// on the emulation thread, never from a signal handler, so it may allocate and write; its frame
// is gone before the halt, and nothing it calls jumps across it. A failure, for want of memory
// included, costs only this file: the halt's run report holds the same text.
void write_crash_text(const char *text) {
    try {
        std::string body = text;
        body += '\n';
        PlatformWriteFailure failure;
        if (!platform_write_output("psx_crash.txt", body, &failure))
            std::fprintf(stderr, "quillmere: %s\n", platform_write_failure_text("psx_crash.txt", failure).c_str());
    } catch (...) {
    }
}

}  // namespace

extern "C" {

// The common end of the fatal traps. The file is written before the halt, and [[noreturn]] callers
// such as misaligned_report rely on control not coming back.
void trap_crash(const char *text) {
    if (!text) text = "(crash)";
    write_crash_text(text);
    psx_fatal_halt(text);
}

// Rejects only 0 and the exception sentinel; alignment and address range are not checked here.
int psx_is_dispatchable(u32 pc) { return pc != 0 && pc != PSX_EXCEPTION_SENTINEL; }

// The call number is in $a0. A result of 0 means the guest continues after the SYSCALL, with `pc`
// set to 0 to say so; 1 means `pc` has taken over.
int psx_syscall(CPUState *cpu, u32) {
    const u32 fn = cpu->gpr[kRegA0];
    u32 &sr = cpu->cop0[PSX_COP0_SR];
    switch (fn) {
    case 1:  // EnterCriticalSection
        // The old interrupt-enable bit is the guest's result, so it must be read before the next
        // line clears it: sr is a reference to the live register.
        cpu->gpr[kRegV0] = sr & 1u;
        sr &= ~1u;
        g_pc0_reason = 3;
        cpu->pc = 0;
        return 0;
    case 2:  // ExitCriticalSection
        // Sets the global interrupt enable (bit 0) and the mask bit for the hardware interrupt
        // line (bit 10).
        sr |= 0x401u;
        g_pc0_reason = 3;
        cpu->pc = 0;
        return 0;
    case 3:  // ChangeThread
        // $a1 holds the target TCB. Under the HLE scheduler a real switch abandons this frame, so
        // nothing after the call may be relied on.
        return psx_sched_change_thread(cpu, cpu->gpr[kRegA1]);
    default: break;
    }
    // With BEV set the ROM handler takes it; the RAM vector matters only with BEV clear.
    const bool bev = (sr & kSrBev) != 0;
    if (!bev && cpu->read_word(kRamVector) == 0) {
        char text[96];
        std::snprintf(text, sizeof text, "SYSCALL %u with no handler @ PC=0x%08X", fn, cpu->pc);
        trap_crash(text);
    }
    // EPC, the Cause code and the pushed SR must be in place before the dispatch, because the
    // handler reads them. The vector was chosen from BEV beforehand.
    cpu->cop0[PSX_COP0_EPC] = cpu->pc;
    cpu->cop0[PSX_COP0_CAUSE] = (cpu->cop0[PSX_COP0_CAUSE] & ~0x7Cu) | kExcSyscall;
    sr = psx_sr_push(sr);
    psx_dispatch(cpu, bev ? kRomVector : kRamVector);
    return 1;
}

void psx_break(CPUState *, u32 code, u32 pc) {
    char text[128];
    std::snprintf(text, sizeof text, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
    trap_crash(text);
}

void psx_arith_overflow(CPUState *cpu) {
    char text[128];
    std::snprintf(text, sizeof text, "OVERFLOW @ PC=0x%08X", cpu ? cpu->pc : 0u);
    trap_crash(text);
}

void psx_unaligned_access(CPUState *cpu, u32 addr, u32 pc) {
    if (s_unaligned_count >= static_cast<s32>(PSX_UNALIGNED_REPORTS_MAX)) return;
    char text[1024];
    int len = std::snprintf(text, sizeof text,
                            "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n"
                            "  Callback table at 0x800DFEE0:",
                            addr, pc, cpu->gpr[kRegRa], cpu->gpr[kRegV0], cpu->gpr[kRegA0], cpu->gpr[kRegT9],
                            s_unaligned_count + 1);
    // snprintf returns the length it wanted to write, so len can pass the end of the buffer; it is
    // tested before each append, or the remaining size would wrap around.
    for (u32 i = 0; i <= 10 && len > 0 && static_cast<size_t>(len) < sizeof text; ++i)
        len += std::snprintf(text + len, sizeof text - static_cast<size_t>(len), " [%d]=0x%08X", static_cast<int>(i),
                             cpu->read_word(kGameCallbackTable + 4 * i));
    if (len > 0 && static_cast<size_t>(len) < sizeof text)
        std::snprintf(text + len, sizeof text - static_cast<size_t>(len), "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X",
                      cpu->read_word(kGameCallbackMask), cpu->gpr[kRegS0], cpu->gpr[kRegS1], cpu->gpr[kRegS2]);
    ++s_unaligned_count;
    trap_crash(text);
}

// Called for a target that has no code to run. The special targets are dealt with first, then
// misaligned ones, then jump stubs; only what remains is recorded as unknown and, depending on
// fail_fast, either survived with `pc` = 0 or made fatal.
void psx_unknown_dispatch(CPUState *cpu, u32 target, u32 phys) {
    if (target == PSX_EXCEPTION_SENTINEL) {
        g_sentinel_reach_async = g_async_rfe_resume_pc;
        // Inside an exception the sentinel marks its end, so control jumps out and does not come
        // back here. Outside one it is counted and then handled like any other target.
        if (psx_get_in_exception()) {
            cpu->pc = 0;
            psx_exception_longjmp();
        }
        ++g_sentinel_reach_traps;
    } else if (target == 0) {
        g_pc0_reason = 4;
        cpu->pc = 0;
        return;
    }
    if (phys == 0x00000E10u) {
        cpu->pc = 0;
        return;
    }
    // Must precede follow_stub, which reads instruction words at target.
    if ((target & 3u) != 0) misaligned_report(cpu, target, phys);
    if (follow_stub(cpu, target)) return;

    psx_unknown_dispatch_record(target, phys, cpu->gpr[kRegRa], cpu->gpr[kRegA0], cpu->gpr[kRegA1]);
    if (!fail_fast()) {
        g_pc0_reason = 4;
        cpu->pc = 0;
        return;
    }
    psx_crash_trace_dump("fail_fast_unknown_dispatch", nullptr);
    // The report keeps the first 255 bytes of the text.
    char text[512];
    std::snprintf(text, sizeof text,
                  "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X — see "
                  "psx_last_run_report.json\n(recompiler discovery gap: if addr is BIOS ROM, seed it — "
                  "recompiler/seeds/ — and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log "
                  "instead)\n",
                  target, phys, cpu->gpr[kRegRa], cpu->gpr[kRegA0], cpu->gpr[kRegA1]);
    text[255] = '\0';
    trap_crash(text);
}

void psx_bail_record(u32 site_ra, u32 site_sp, u32 wild_pc, u32 guest_sp) {
    if (!s_bail_first_latched) {
        s_bail_first_latched = 1;
        g_bail_first_site_ra = site_ra;
        g_bail_first_wild_pc = wild_pc;
        g_bail_first_site_sp = site_sp;
        g_bail_first_guest_sp = guest_sp;
        g_bail_first_frame = static_cast<u32>(s_frame_count);
        g_bail_first_in_exc = static_cast<u32>(psx_get_in_exception());
    }
    const u32 h = (site_ra * 433u) ^ (wild_pc * 567u);
    // Entries are never removed one by one, only all together by the reset, so the first free slot
    // proves that the pair is not stored further along and can take it.
    for (u32 k = 0; k < 16; ++k) {
        BailLedgerEntry &e = s_bail_ledger[(h + k) & (PSX_BAIL_LEDGER_SLOTS - 1)];
        if (e.used && e.site_ra == site_ra && e.wild_pc == wild_pc) {
            ++e.count;
            return;
        }
        if (!e.used) {
            e = BailLedgerEntry{site_ra, wild_pc, site_sp, guest_sp, 1, static_cast<u32>(s_frame_count), 1};
            ++s_bail_unique;
            return;
        }
    }
    // All 16 probed slots belong to other pairs: the hit is added to the home slot, so the total
    // is kept, but that entry's count then includes foreign hits and the unique count does not
    // grow.
    ++s_bail_ledger[h & (PSX_BAIL_LEDGER_SLOTS - 1)].count;
}

// Reports the entry with the highest count; on a tie the lower slot wins. An empty ledger gives
// zeros, and null output pointers are skipped.
void psx_bail_ledger_top(u32 *site_ra, u32 *wild_pc, u32 *site_sp, u32 *guest_sp, u64 *count, u32 *unique) {
    const BailLedgerEntry *top = nullptr;
    for (const BailLedgerEntry &e : s_bail_ledger)
        if (e.used && (!top || e.count > top->count)) top = &e;
    if (site_ra) *site_ra = top ? top->site_ra : 0u;
    if (wild_pc) *wild_pc = top ? top->wild_pc : 0u;
    if (site_sp) *site_sp = top ? top->site_sp : 0u;
    if (guest_sp) *guest_sp = top ? top->guest_sp : 0u;
    if (count) *count = top ? top->count : 0u;
    if (unique) *unique = s_bail_unique;
}

// Clears the table and reopens the first-bail latch. The g_bail_first_ values stay readable until
// the next bail overwrites them.
void psx_bail_ledger_reset(void) {
    for (BailLedgerEntry &e : s_bail_ledger) e = BailLedgerEntry{};
    s_bail_unique = 0;
    s_bail_first_latched = 0;
}

// Catches the moment $ra changes to 1 from some other value; 1 is not word-aligned, so it cannot
// be a real return address. Only the first such change is kept, so later ones do not hide where it
// began.
void psx_ra_tripwire(CPUState *cpu, u32 prev_ra, u32 pc, u32 site) {
    if (g_ra_tw_latched || prev_ra == 1 || cpu->gpr[kRegRa] != 1) return;
    g_ra_tw_latched = 1;
    g_ra_tw_site = site;
    g_ra_tw_pc = pc;
    g_ra_tw_prev_ra = prev_ra;
    g_ra_tw_frame = static_cast<u32>(s_frame_count);
    g_ra_tw_in_exc = static_cast<u32>(psx_get_in_exception());
    g_ra_tw_sp = cpu->gpr[kRegSp];
}
}
