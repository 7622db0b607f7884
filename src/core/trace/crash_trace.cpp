// The crash-trace rings. The unknown-dispatch trap and (once it has a caller) the BIOS call
// path record here on the emulation thread; the run report and the debug commands read them.
// The dispatch trace ring stays empty.
#include "core/trace/crash_trace.h"

#include <cstring>

#include "core/cpu/exceptions.h"
#include "core/debug_hooks.h"
#include "core/dispatch/dispatch.h"


namespace {

// Each of the two recorders writes to a ring and then counts the record's key in a hash table. The
// ring keeps the latest records in full, and the table keeps totals per distinct key that outlast
// the ring's overwriting. Sequence numbers only grow, and their low 16 bits pick the slot.
constexpr u64 kRing = 65536;
constexpr u64 kRingMask = kRing - 1;
constexpr u32 kUniqueTargets = 1024;
constexpr u32 kUniqueCalls = 2048;

CrashTraceUnknownRecord s_unknown_ring[kRing];
u64 s_unknown_seq = 0;
CrashTraceUniqueTarget s_unknown_unique[kUniqueTargets];
u32 s_unknown_unique_count = 0;

CrashTraceBiosCallRecord s_bioscall_ring[kRing];
u64 s_bioscall_seq = 0;
CrashTraceUniqueCall s_bioscall_unique[kUniqueCalls];
u32 s_bioscall_unique_count = 0;

// Open addressing with linear probing. Targets 0x80 and 0x1080 both start at slot 32, so the
// second one counted lands in slot 33 if that is free. Entries are never removed singly, so
// reaching an empty slot proves the target is new. With all 1,024 slots taken, a new target goes
// uncounted here.
void count_target(u32 phys) {
    const u32 start = (phys >> 2) & (kUniqueTargets - 1);
    for (u32 i = 0; i < kUniqueTargets; ++i) {
        CrashTraceUniqueTarget &u = s_unknown_unique[(start + i) & (kUniqueTargets - 1)];
        // The count test tells a real target at address 0 from an empty slot, whose phys is 0 too.
        if (u.phys == phys && u.count != 0) {
            ++u.count;
            return;
        }
        if (u.phys == 0 && u.count == 0) {
            u = CrashTraceUniqueTarget{phys, 1};
            ++s_unknown_unique_count;
            return;
        }
    }
}

void count_call(u32 table, u32 index) {
    // Mixes both halves of the key: table 0xA0 with index 1 gives 40 ^ 433, slot 409. Probing then
    // goes on as in count_target.
    const u32 start = ((table >> 2) ^ (index * 433u)) & (kUniqueCalls - 1);
    for (u32 i = 0; i < kUniqueCalls; ++i) {
        CrashTraceUniqueCall &u = s_bioscall_unique[(start + i) & (kUniqueCalls - 1)];
        if (u.count != 0 && u.table == table && u.index == index) {
            ++u.count;
            return;
        }
        if (u.count == 0) {
            u = CrashTraceUniqueCall{table, index, 1};
            ++s_bioscall_unique_count;
            return;
        }
    }
}

}  // namespace

extern "C" {

void psx_unknown_dispatch_record(u32 target, u32 phys, u32 ra, u32 a0, u32 a1) {
    const u64 seq = s_unknown_seq++;
    s_unknown_ring[seq & kRingMask] =
        CrashTraceUnknownRecord{seq, target, phys, ra, a0, a1, static_cast<u32>(s_frame_count)};
    count_target(phys);
}

u64 crash_trace_unknown_seq_get(void) { return s_unknown_seq; }

// The slot may hold a later record: after 70,000 records, asking for sequence 0 returns 65,536.
// Compare the seq in the result with the one asked for, and ask only for sequences below the
// total.
int crash_trace_unknown_get(CrashTraceUnknownRecord *out, u64 seq) {
    if (!out) return 0;
    *out = s_unknown_ring[seq & kRingMask];
    return 1;
}

void crash_trace_unknown_rebuild(void) {
    std::memset(s_unknown_unique, 0, sizeof s_unknown_unique);
    s_unknown_unique_count = 0;
    // Only records still in the ring can be recounted: after 70,000 these are sequences 4,464 to
    // 69,999, so totals from older ones are lost.
    const u64 held = s_unknown_seq < kRing ? s_unknown_seq : kRing;
    for (u64 seq = s_unknown_seq - held; seq < s_unknown_seq; ++seq) count_target(s_unknown_ring[seq % kRing].phys);
}

const CrashTraceUniqueTarget *crash_trace_unknown_unique(u32 *distinct) {
    if (distinct) *distinct = s_unknown_unique_count;
    return s_unknown_unique;
}

void psx_bioscall_record(u32 table, u32 index, u32 func, u32 a0, u32 a1, u32 a2, u32 a3, u32 ra) {
    const u64 seq = s_bioscall_seq++;
    s_bioscall_ring[seq & kRingMask] =
        CrashTraceBiosCallRecord{seq,  table, index, func, a0, a1, a2, a3, ra, g_debug_current_func_addr,
                                 static_cast<u32>(s_frame_count), static_cast<u8>(psx_get_in_exception() ? 1 : 0)};
    count_call(table, index);
}

u64 crash_trace_bioscall_seq_get(void) { return s_bioscall_seq; }

int crash_trace_bioscall_get(CrashTraceBiosCallRecord *out, u64 seq) {
    if (!out) return 0;
    *out = s_bioscall_ring[seq & kRingMask];
    return 1;
}

// Hands out the live table, not a copy. Used slots are scattered by the hash, so a reader must
// scan all 2,048 and skip those with count 0, not stop at the distinct number.
const CrashTraceUniqueCall *crash_trace_bioscall_unique(u32 *distinct) {
    if (distinct) *distinct = s_bioscall_unique_count;
    return s_bioscall_unique;
}

u32 crash_trace_dispatch_ring_get(u16) { return 0; }
u64 crash_trace_dispatch_seq_get(void) { return 0; }

int ce_profile_json(char *buf, int size) {
    // Nothing samples code-entry stack frames: no current frame (all ones), no trip, no
    // frames. A copy of a fixed text, so the run report may ask for it inside a signal handler.
    static constexpr char kProfile[] =
        "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,\"kb\":0,\"base\":\"0x0\","
        "\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}";
    constexpr int kLength = static_cast<int>(sizeof kProfile) - 1;
    // The text needs kLength + 1 bytes with its NUL, so a size equal to kLength is refused. A
    // refused buffer with any room gets an empty string, never a cut-off object.
    if (!buf || size <= kLength) {
        if (buf && size > 0) buf[0] = '\0';
        return 0;
    }
    std::memcpy(buf, kProfile, sizeof kProfile);
    return kLength;
}

}  // extern "C"
