// Parity trace rings. Written on the emulation thread without locks and read on the same
// thread by the debug commands; a reader copies by sequence number. Watched addresses are
// compared as physical addresses (the bus reports RAM stores by physical offset).
#include "core/check/parity_trace.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/bus/bus.h"
#include "core/dispatch/fntrace.h"

namespace {

// Works as a modulus because the ring size is a power of two: with 131072 slots, sequence 131073
// lands in slot 1.
constexpr u32 kMask = kParityRingRecords - 1;
constexpr u32 kCurrentTcbPtr = 0x108;  // guest word holding the current thread's TCB address

std::unique_ptr<ParityRecord[]> s_events, s_reads;
// A zero thread address or trigger turns that filter off. The two offsets are added to the watched
// thread's address to find the sampled words.
u32 s_watched_tcb = 0, s_trigger = 0, s_epc_off = 0, s_state_off = 0;
u32 s_watch[6] = {};
int s_watch_count = 0;
// The last writer of each watched word, kept apart from the rings so that every new record can
// carry it.
u32 s_wpc[6] = {}, s_wframe[6] = {}, s_wtcb[6] = {};
u64 s_wcycle[6] = {};
// The thread seen at the last recorded event. Write notes use it because they get no reader to
// look the thread up with.
u32 s_last_current_tcb = 0;
bool s_armed = false, s_frozen = false;
u64 s_seq = 0, s_rseq = 0;

u32 phys(u32 addr) { return addr & 0x1FFFFFFFu; }

// [a, a + len) overlaps the watched word at w.
bool touches(u32 a, u32 len, u32 w) {
    // The sums are 64-bit, so they cannot wrap. For a word at 0x100, a byte store at 0x103 covers
    // 0x103 to 0x104 and overlaps; one at 0x104 does not.
    const u64 lo = phys(a), hi = lo + len, wl = phys(w);
    return lo < wl + 4 && wl < hi;
}

void clear_writers() {
    std::memset(s_wpc, 0, sizeof s_wpc);
    std::memset(s_wframe, 0, sizeof s_wframe);
    std::memset(s_wtcb, 0, sizeof s_wtcb);
    std::memset(s_wcycle, 0, sizeof s_wcycle);
}

// With 5 records written and 3 wanted, this copies sequences 2, 3 and 4. A ring not yet allocated
// gives 0, so reading before the first arming is allowed.
u32 copy_newest(const ParityRecord *ring, u64 seq, ParityRecord *out, u32 count) {
    if (!out || !ring) return 0;
    u64 n = count;
    if (n > seq) n = seq;
    if (n > kParityRingRecords) n = kParityRingRecords;
    for (u64 i = 0; i < n; ++i) out[i] = ring[(seq - n + i) & kMask];
    return static_cast<u32>(n);
}

}  // namespace

extern "C" int parity_trace_is_armed(void) { return s_armed ? 1 : 0; }
extern "C" int parity_trace_is_frozen(void) { return s_frozen ? 1 : 0; }
extern "C" u64 parity_trace_total(void) { return s_seq; }
extern "C" u64 parity_trace_reads_total(void) { return s_rseq; }

extern "C" void parity_trace_config(u32 tcb, u32 trigger, u32 epc_off, u32 state_off, const u32 *watches, int count) {
    s_watched_tcb = tcb;
    s_trigger = trigger;
    s_epc_off = epc_off;
    s_state_off = state_off;
    s_watch_count = count < 0 ? 0 : count > 6 ? 6 : count;
    if (!watches) s_watch_count = 0;
    // Unused slots become 0, and the hooks skip a slot holding 0, so guest address 0 itself cannot
    // be watched.
    for (int i = 0; i < 6; ++i) s_watch[i] = i < s_watch_count ? watches[i] : 0;
    clear_writers();
    s_rseq = 0;
}

extern "C" void parity_trace_arm(int on) {
    if (on && !s_events) {
        // Both rings or neither: an armed trace with one ring would write through a null one.
        // Without the memory for them the trace stays off (and a later arm tries again).
        try {
            auto events = std::make_unique<ParityRecord[]>(kParityRingRecords);
            auto reads = std::make_unique<ParityRecord[]>(kParityRingRecords);
            s_events = std::move(events);
            s_reads = std::move(reads);
        } catch (const std::bad_alloc &) {
            on = 0;
        }
    }
    // Set after the allocation, so a failure leaves both the flag and the store observer off.
    // Disarming keeps the rings and their records readable.
    s_armed = on != 0;
    psx_store_observer_set(PSX_STORE_OBSERVER_PARITY, s_armed);
}

// The configuration and the armed state survive, so an armed trace goes on recording from sequence
// 0.
extern "C" void parity_trace_reset(void) {
    if (s_events) std::memset(s_events.get(), 0, sizeof(ParityRecord) * kParityRingRecords);
    if (s_reads) std::memset(s_reads.get(), 0, sizeof(ParityRecord) * kParityRingRecords);
    s_seq = s_rseq = 0;
    s_frozen = false;
    clear_writers();
    s_last_current_tcb = 0;
}

extern "C" void parity_trace_record(int kind, u32 a, u32 ra, u32 sp, u32 b, ParityReadFn reader, CPUState *cpu) {
    if (!reader || !s_armed || s_frozen) return;
    // Two steps: the fixed guest word gives an address, and the word there is the current thread.
    // A null pointer gives thread 0, without a second read.
    const u32 ptr = reader(cpu, kCurrentTcbPtr);
    const u32 cur = ptr ? reader(cpu, ptr) : 0;
    // Comes before anything is stored, so other threads use up no sequence numbers and do not
    // change the thread named by write notes.
    if (s_watched_tcb && cur != s_watched_tcb) return;
    s_last_current_tcb = cur;
    ParityRecord &r = s_events[s_seq & kMask];
    r.seq = s_seq;
    r.frame = parity_host_frame();
    r.cycle = parity_host_cycle();
    r.kind = static_cast<u32>(kind);
    r.cur_tcb = cur;
    r.v1 = a, r.v2 = ra, r.v3 = sp;
    r.tcb_w0 = s_watched_tcb ? reader(cpu, s_watched_tcb + s_epc_off) : 0;
    r.tcb_w1 = s_watched_tcb ? reader(cpu, s_watched_tcb + s_state_off) : 0;
    r.pc = b;
    // Pairs each watched word's value now with its last noted writer. All fields are assigned,
    // which matters because the slot may hold an older record.
    for (int i = 0; i < 6; ++i) {
        r.watch_val[i] = (i < s_watch_count && s_watch[i]) ? reader(cpu, s_watch[i]) : 0;
        r.wpc[i] = s_wpc[i];
        r.wcycle[i] = s_wcycle[i];
        r.wframe[i] = s_wframe[i];
        r.wtcb[i] = s_wtcb[i];
    }
    ++s_seq;
    // Runs after the record is complete, so the triggering event is the last one in the ring. Its
    // own kind is replaced by 6, and only a reset lifts the freeze.
    if (s_trigger && b == s_trigger) {
        r.kind = 6;
        s_frozen = true;
    }
}

extern "C" void parity_trace_note_write(u32 addr, u32 len, u32 pc) {
    if (!s_armed || s_frozen) return;
    if (len == 0) len = 1;
    // No early exit: one store can touch several watched words, and each needs its writer updated.
    for (int i = 0; i < s_watch_count; ++i) {
        if (!s_watch[i] || !touches(addr, len, s_watch[i])) continue;
        s_wpc[i] = pc;
        s_wcycle[i] = parity_host_cycle();
        s_wframe[i] = parity_host_frame();
        s_wtcb[i] = s_last_current_tcb;
    }
}

extern "C" void parity_trace_note_read(u32 addr, u32 pc, u32 value) {
    if (!s_armed || s_frozen) return;
    for (int i = 0; i < s_watch_count; ++i) {
        if (!s_watch[i] || !touches(addr, 4, s_watch[i])) continue;
        ParityRecord &r = s_reads[s_rseq & kMask];
        // Cleared first because only the matching watch's slots are filled below; a reused slot
        // would otherwise show old data for the others.
        r = ParityRecord{};
        r.seq = s_rseq++;
        r.frame = parity_host_frame();
        r.cycle = parity_host_cycle();
        r.v1 = value;
        r.tcb_w0 = addr;  // the first TCB word's place: a read record has no thread words
        r.pc = pc;
        // Holds the reading pc, not the word's value, which is in v1. The other slots are zero, so
        // this one shows which watch matched.
        r.watch_val[i] = pc;
        r.wpc[i] = s_wpc[i];
        r.wcycle[i] = s_wcycle[i];
        r.wframe[i] = s_wframe[i];
        r.wtcb[i] = s_wtcb[i];
        // One record per read, for the first watch it touches, unlike a write, which updates each
        // of them.
        return;
    }
}

extern "C" u32 parity_trace_get(ParityRecord *out, u32 count) { return copy_newest(s_events.get(), s_seq, out, count); }
extern "C" u32 parity_trace_reads_get(ParityRecord *out, u32 count) {
    return copy_newest(s_reads.get(), s_rseq, out, count);
}

extern "C" const char *parity_kind_str(int kind) {
    static const char *const names[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
    // The bounds check covers kinds from outside the table, since parity_trace_record() stores
    // whatever number it is given.
    return kind >= 0 && kind < 7 ? names[kind] : "?";
}
