// The event ring. Device models and the interrupt check record into it at fixed points; the
// debug commands dump and clear it. A record is one fixed-size slot write with the guest
// context read straight from the machine: no formatting, no allocation,
// no lock (all recording sites and the dumps run on the emulation thread).
#include "core/trace/event_ring.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/bus/mmio.h"
#include "core/core_test_seams.h"
#include "core/debug_hooks.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/time/cycles.h"
#include "platform/file_output.h"
#include "util/debug_text.h"
#include "util/debug_rings.h"
#include "util/json_out.h"

namespace {

constexpr u64 kCapacity = 65536;
constexpr u64 kSlotMask = kCapacity - 1;
constexpr int kDefaultTail = 256;
constexpr size_t kClosing = 3;  // "]}" and the terminating NUL
constexpr size_t kListReserve = 600;

EventRingRecord s_ring[kCapacity];
u64 s_seq = 0;

const char *const kKindNames[] = {"NONE", "IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE", "ISTAT_CHANGE", "DMA_KICK",
                                  "DMA_DONE", "MODE", "DMA_SCHED", "ENQ", "DEQ"};

u64 oldest_of(u64 total, u64 count) { return total > count ? total - count : 0; }

#define EVENT_LINE_FMT                                                                                     \
    "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","   \
    "\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"detail\":%u,\"aux\":\"0x%08X\"}"
#define EVENT_LINE_ARGS(r)                                                                                 \
    static_cast<unsigned long long>((r).seq), static_cast<unsigned long long>((r).cycle),                  \
        event_ring_kind_name((r).kind), event_ring_mode_name((r).mode), (r).pc, (r).func, (r).ovl, (r).istat, \
        (r).imask, static_cast<unsigned>((r).detail), (r).aux

u32 (*s_overlay_source)(void) = nullptr;

}  // namespace

extern "C" {

void event_ring_set_overlay_source(u32 (*in_progress)(void)) { s_overlay_source = in_progress; }

void event_ring_record_aux(u16 kind, u8 detail, u32 value) {
    if (!g_psx_debug_rings) return;
    const u64 s = s_seq;
    s_seq = s + 1;
    EventRingRecord &r = s_ring[s & kSlotMask];
    const u32 ovl = s_overlay_source ? s_overlay_source() : 0;
    r.seq = s;
    r.cycle = psx_get_cycle_count();
    r.pc = g_debug_last_store_pc;
    r.func = g_debug_current_func_addr;
    r.ovl = ovl;
    r.istat = i_stat;
    r.imask = i_mask;
    r.aux = value;
    r.kind = kind;
    r.mode = ovl != 0 ? 2 : (dirty_ram_interp_is_active() ? 3 : 1);
    r.detail = detail;
}

void event_ring_record(u16 kind, u8 value) { event_ring_record_aux(kind, value, 0); }

void event_ring_clear(void) {
    s_seq = 0;
    std::memset(s_ring, 0, sizeof s_ring);
}

u64 event_ring_total(void) { return s_seq; }

int event_ring_get(u64 seq, EventRingRecord *out) {
    if (!out || seq >= s_seq || s_seq - seq > kCapacity) return 0;
    *out = s_ring[seq & kSlotMask];
    return 1;
}

const char *event_ring_kind_name(u16 kind) { return kind <= 10 ? kKindNames[kind] : "NONE"; }

const char *event_ring_mode_name(u8 mode) {
    switch (mode) {
    case 1: return "STATIC";
    case 2: return "NATIVE_OVERLAY";
    case 3: return "INTERP";
    default: return "UNKNOWN";
    }
}

int event_ring_dump_file(const char *path, char *why, size_t why_size) {
    const char *target = path ? path : "event_ring.json";
    const u64 total = s_seq;
    const u64 first = oldest_of(total, kCapacity);
    PlatformWriteFailure failure;
    try {
        // Built whole first: the file is published complete or not at all.
        std::string text;
        text.reserve(static_cast<size_t>(total - first) * 240 + 4);
        text += "[";
        for (u64 s = first; s < total; ++s) {
            const EventRingRecord &r = s_ring[s & kSlotMask];
            debug_text_appendf(text, "%s" EVENT_LINE_FMT, s == first ? "" : ",\n", EVENT_LINE_ARGS(r));
        }
        text += "]\n";
        if (platform_write_output(target, text, &failure)) return static_cast<int>(total - first);
    } catch (const std::bad_alloc &) {
        failure = {true, ENOMEM, "was not written: no memory for its text"};
    }
    if (why && why_size > 0) std::snprintf(why, why_size, "%s", platform_write_failure_text(target, failure).c_str());
    return failure.opened ? -2 : -1;
}

int event_ring_dump_json(char *buf, int size, int n) {
    PsxJsonOut out(buf, size);
    const u64 total = s_seq;
    out.put("{\"total\":%llu,\"events\":[", static_cast<unsigned long long>(total));
    const u64 want = n > 0 ? static_cast<u64>(n) : static_cast<u64>(kDefaultTail);
    const u64 first = oldest_of(total, want);
    for (u64 s = first; s < total; ++s) {
        const EventRingRecord &r = s_ring[s & kSlotMask];
        // Records stop once kListReserve bytes or fewer are left: a record line is under 512
        // characters, so the last one and the closing "]}" always fit.
        if (!out.entry(kListReserve + 1, kClosing - 1, "%s" EVENT_LINE_FMT, s == first ? "" : ",", EVENT_LINE_ARGS(r)))
            break;
    }
    out.put("]}");
    return out.length();
}

}  // extern "C"
