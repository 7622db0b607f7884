// Memory-card diagnostics. The SIO's card protocol and data register read record into them and
// every guest RAM store checks the watch, all on the emulation thread; with no watch armed a
// store costs one test.
#include "core/trace/card_trace.h"

#include <cstring>

#include "core/bus/bus.h"
#include "core/debug_hooks.h"
#include "core/dispatch/dispatch.h"
#include "core/time/cycles.h"


namespace {

// Two independent recorders share this code. The summary fills a table once and then stops, so it
// shows the earliest reads, while the write watch is a one-shot trigger feeding a ring that
// overwrites its oldest entry. Arming stores the card context and turns on the store observer; a
// matching store copies that context into a record and turns both off again.
constexpr u32 kSummaryMax = 32;
constexpr u32 kWrites = 4096;

CardReadSummaryRecord s_summary[kSummaryMax];
u32 s_summary_count = 0;
u64 s_summary_seq = 0;

CardDataWriteRecord s_writes[kWrites];
u32 s_writes_head = 0;
u64 s_writes_seq = 0;

// Card context at the moment of the read, held until a store matches.
struct ArmedWatch {
    u8 armed;
    u8 byte;
    u16 card_state;
    u8 data_idx;
    u8 slot;
};
ArmedWatch s_watch{};

}  // namespace

extern "C" {

void card_read_summary_record(u32 slot, u8 cmd, u16 sector, u8 checksum, u32 data_idx, const u8 *buffer) {
    if (s_summary_count >= kSummaryMax) return;
    CardReadSummaryRecord &r = s_summary[s_summary_count];
    std::memset(&r, 0, sizeof r);
    r.seq = s_summary_seq++;
    r.cycle = psx_get_cycle_count();
    r.current_func = g_debug_current_func_addr;
    r.last_store_pc = g_debug_last_store_pc;
    r.sector = sector;
    r.slot = static_cast<u8>(slot);
    r.cmd = cmd;
    r.checksum = checksum;
    r.data_idx = static_cast<u8>(data_idx);
    r.dest_ram = 0;
    // The buffer must hold at least 16 readable bytes; a null one leaves the zeros from the
    // memset.
    if (buffer) std::memcpy(r.data, buffer, sizeof r.data);
    ++s_summary_count;
}

u32 card_read_summary_get(const CardReadSummaryRecord **out) {
    if (out) *out = s_summary;
    return s_summary_count;
}

void card_read_summary_reset(void) {
    std::memset(s_summary, 0, sizeof s_summary);
    s_summary_count = 0;
    s_summary_seq = 0;
}

void card_read_summary_set_dest(u32 dest) {
    if (s_summary_count > 0) s_summary[s_summary_count - 1].dest_ram = dest;
}

void card_data_writes_arm(u8 byte, u32 card_state, u32 data_idx, u32 slot) {
    // Replaces a watch still pending, so only the latest byte read is looked for.
    s_watch = ArmedWatch{1, byte, static_cast<u16>(card_state), static_cast<u8>(data_idx), static_cast<u8>(slot)};
    psx_store_observer_set(PSX_STORE_OBSERVER_CARD_DATA, 1);
}

int card_data_writes_check(u32 phys, u32 value, u32 width) {
    // Only the low byte is compared, whatever the width: a store of 0x1241 matches an armed 0x41,
    // one of 0x4100 does not.
    if (!s_watch.armed || static_cast<u8>(value) != s_watch.byte) return 0;
    CardDataWriteRecord &r = s_writes[s_writes_head];
    r.seq = s_writes_seq++;
    r.cycle = psx_get_cycle_count();
    r.addr = phys;
    r.store_pc = g_debug_last_store_pc;
    r.current_func = g_debug_current_func_addr;
    r.value = value;
    r.card_state = s_watch.card_state;
    r.data_idx = s_watch.data_idx;
    r.width = static_cast<u8>(width);
    r.slot = s_watch.slot;
    s_writes_head = (s_writes_head + 1) % kWrites;
    // Disarmed after one hit, so later stores of the same value are not recorded until the next
    // arming.
    s_watch.armed = 0;
    psx_store_observer_set(PSX_STORE_OBSERVER_CARD_DATA, 0);
    return 1;
}

u32 card_data_writes_get(const CardDataWriteRecord **ring, u64 *total, u32 *head) {
    if (ring) *ring = s_writes;
    if (total) *total = s_writes_seq;
    if (head) *head = s_writes_head;
    // Below 4,096 records the oldest is at index 0; from then on it is at head, the slot written
    // next.
    return s_writes_seq < kWrites ? static_cast<u32>(s_writes_seq) : kWrites;
}

void card_data_writes_reset(void) {
    std::memset(s_writes, 0, sizeof s_writes);
    s_writes_head = 0;
    s_writes_seq = 0;
    s_watch = ArmedWatch{};
    psx_store_observer_set(PSX_STORE_OBSERVER_CARD_DATA, 0);
}

}  // extern "C"
