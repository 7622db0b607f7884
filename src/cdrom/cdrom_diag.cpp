// CD-ROM diagnostics: fixed rings written without allocation or locks, counters, the status
// record, read bursts, read-timing records with their summary, and the bisect lines.
#include "cdrom/cdrom_diag.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_internal.h"
#include "cdrom/iso_interface.h"
#include "core/bus/mmio.h"
#include "core/debug_hooks.h"
#include "core/dispatch/dispatch.h"
#include "core/state/netplay_machine.h"
#include "core/time/scheduled_events.h"
#include "util/debug_rings.h"
#include "util/json_out.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/memory_hint.h"

extern "C" {
// Running totals that cdrom_timing_reset leaves alone, so a reader who wants figures for an
// interval must subtract two readings.
u64 s_dataready_fires = 0;
u64 s_int1_pended = 0;
u64 s_int1_lost = 0;
u64 s_ring_starved = 0;
u64 s_ring_dropped = 0;
u64 s_accel_consumer_waits = 0;
u64 s_accel_consumer_wait_cycles = 0;

u32 g_cd_overwrite_count = 0;
u8 g_cd_overwrite_first_prev = 0;
u8 g_cd_overwrite_first_new = 0;
u32 g_cd_overwrite_first_frame = 0;
u8 g_cd_overwrite_last_prev = 0;
u8 g_cd_overwrite_last_new = 0;
u32 g_cd_overwrite_last_frame = 0;
}

namespace cdrom_detail {

namespace {

// Each ring pairs an array with a 64-bit count of the events so far. Event n goes to slot n &
// (size - 1), which needs a size that is a power of two. The newest record is the one at count -
// 1, and once the count passes the size the oldest records are overwritten.
CdromTraceRecord cdrom_trace[CDROM_TRACE_SIZE];
u64 cdrom_trace_seq = 0;
CdromCommandRecord command_history[CDROM_HISTORY_SIZE];
u64 command_history_seq = 0;
CdromSectorRecord sector_history[CDROM_HISTORY_SIZE];
u64 sector_history_seq = 0;

// Indexed by remainder instead of a mask, so this size need not be a power of two. s_burst_count
// is the number of bursts begun, not the number held.
CdromBurstRecord s_bursts[CDROM_BURST_SIZE];
u32 s_burst_count = 0;

CdromTimingRecord s_cd_timing[CDROM_TIMING_SIZE];
// Where the statistics window begins, as a sequence number and a cycle. A reset moves these marks
// and leaves the timing records in place.
u64 s_cd_timing_reset_seq = 0;
u64 s_cd_timing_reset_cycle = 0;
u64 s_probe_count[PROBE_COUNT];
u64 s_probe_cycles[PROBE_COUNT];

// Below zero means the environment has not been asked yet; the answer is then kept as 0 or 1, so
// changing the variable later has no effect.
int s_dma_trace = -1;  // PSX_CD_DMA_TRACE, read once
int s_bisect = -1;     // PSX_RB_CD_BISECT, read at the first read start

// The slot at the ring's read index. The index is masked only here, on use, so kRingSlots must be
// a power of two.
const SectorSlot &current_slot() { return cd.s_sector_ring[cd.s_ring_read & (kRingSlots - 1)]; }

// Brings a count into 0 to 16 before it is used as a copy length, so that a bad count in the drive
// state cannot overrun the 16 bytes a record takes.
u8 clamp_count(s32 n) { return static_cast<u8>(n < 0 ? 0 : (n > 16 ? 16 : n)); }

// Comma-separated two-digit hex bytes, "-" for none; the list stops once it reaches 49
// characters.
void hex_list(char *out, size_t cap, const u8 *bytes, int n) {
    // The first byte takes two characters and each later one three, so the 16 bytes that
    // cd_bisect_cmd_log passes at most come to 47 characters and are all printed.
    PsxJsonOut o{out, static_cast<int>(cap)};
    if (!bytes || n <= 0) o.put("-");
    for (int i = 0; bytes && i < n && o.length() < 49; ++i) o.put(i ? ",%02x" : "%02x", bytes[i]);
}

}  // namespace

u64 s_cd_timing_total = 0;
// All ones means that no record is meant; timing_find answers null for it.
u64 s_cd_timing_pending_seq = ~0ull;
u64 s_cd_timing_irq_seq = ~0ull;
u64 s_cd_timing_stream_starts = 0;

u32 host_frame() { return static_cast<u32>(s_frame_count); }

// The sequence counts every event; the record itself is written only while the debug server,
// its one reader, runs (the reader matches a slot's own sequence number).
void trace_cdrom(u8 kind, s32 a, s32 b, u8 extra) {
    // Taken before the debug check, so the numbering has gaps in the ring for events that passed
    // while the debug server was off.
    const u64 seq = cdrom_trace_seq++;
    if (!g_psx_debug_rings) return;
    CdromTraceRecord &r = cdrom_trace[seq & (CDROM_TRACE_SIZE - 1)];
    const SectorSlot &slot = current_slot();
    r.seq = seq;
    r.a = a;
    r.b = b;
    r.func = g_debug_current_func_addr;
    r.store_pc = g_debug_last_store_pc;
    r.frame = host_frame();
    r.i_stat = i_stat;
    r.kind = kind;
    r.extra = extra;
    r.index_reg = cd.index_reg;
    r.stat_reg = cd.stat_reg;
    r.irq_enable = cd.irq_enable;
    r.irq_flag = cd.irq_flag;
    r.param_count = static_cast<u8>(cd.param_count);
    r.response_read = static_cast<u8>(cd.response_read);
    r.response_count = static_cast<u8>(cd.response_count);
    r.data_available = slot_has_data() ? 1 : 0;
    r.request_reg = cd.request_reg;
    r.mode_reg = cd.mode_reg;
    r.pending_cmd = cd.pending.cmd;
    r.pending_active = static_cast<u8>(cd.pending.active);
    r.reading = static_cast<u8>(cd.reading);
    r.read_cmd = cd.read_cmd;
    r.slot_pos = slot.pos;
    r.slot_size = slot.size;
    // Stored as cycles still to go rather than as an absolute time, and as 0 when nothing is
    // pending; pending_active tells that apart from a response due now.
    r.pending_in = cd.pending.active ? cycles_until(cd.pending.due) : 0;
    r.read_delay = cd.read_delay;
}

// Both sequences restart at 0. The sector history is left out here and is cleared through
// sector_history_clear.
void trace_clear_for_init() {
    cdrom_debug_clear_trace();
    cdrom_debug_clear_command_history();
}

void sector_history_clear() { cdrom_debug_clear_sector_history(); }

// Written whether or not the debug server runs, unlike trace_cdrom. exec_command calls it after
// the command has run, so the state and response bytes show the result, while the parameters come
// from the saved copy.
void record_command_history(u8 kind, u8 cmd, const u8 *params, int count) {
    const u64 seq = command_history_seq++;
    CdromCommandRecord &r = command_history[seq & (CDROM_HISTORY_SIZE - 1)];
    // Only the parameter and response bytes in use are copied below; without this, the rest would
    // still show those of the record that held the slot before.
    std::memset(&r, 0, sizeof r);
    r.seq = seq;
    r.cycle = now_cycle();
    r.frame = host_frame();
    r.func = g_debug_current_func_addr;
    r.store_pc = g_debug_last_store_pc;
    r.i_stat = i_stat;
    r.kind = kind;
    r.cmd = cmd;
    r.param_count = clamp_count(count);
    if (params) std::memcpy(r.params, params, r.param_count);
    r.stat_reg = cd.stat_reg;
    r.request_reg = cd.request_reg;
    r.irq_enable = cd.irq_enable;
    r.irq_flag = cd.irq_flag;
    r.mode_reg = cd.mode_reg;
    r.seek_min = cd.seek_min;
    r.seek_sec = cd.seek_sec;
    r.seek_sect = cd.seek_sect;
    r.read_min = static_cast<u8>(cd.read_min);
    r.read_sec = static_cast<u8>(cd.read_sec);
    r.read_sect = static_cast<u8>(cd.read_sect);
    r.read_cmd = cd.read_cmd;
    r.reading = cd.reading ? 1 : 0;
    r.pending_cmd = cd.pending.cmd;
    r.pending_active = cd.pending.active ? 1 : 0;
    r.queued_cmd = cd.queued_cmd.cmd;
    r.queued = cd.queued_cmd.valid ? 1 : 0;
    r.response_count = clamp_count(cd.response_count);
    std::memcpy(r.response, cd.response_fifo, r.response_count);
}

// The caller must supply 4 readable bytes of subheader and 128 of preview: both are copied in
// full, whatever size the entry gives.
void record_sector_history(const SectorHistoryEntry &e) {
    const u64 seq = sector_history_seq++;
    CdromSectorRecord &r = sector_history[seq & (CDROM_HISTORY_SIZE - 1)];
    r.seq = seq;
    r.lba = e.lba;
    r.size = e.size;
    r.frame = host_frame();
    r.mode_reg = cd.mode_reg;
    r.raw = e.raw;
    r.header_mode = e.header_mode;
    std::memcpy(r.subheader, e.subheader, 4);
    r.delivered = e.delivered;
    r.xa_decoded = e.xa_decoded;
    r.xa_filtered = e.xa_filtered;
    r.preview_len = 128;
    std::memcpy(r.preview, e.preview, 128);
}

// Groups sector reads into bursts. A read at most 30 frames after the burst's last one joins it:
// with the last read in frame 100, frame 130 extends the burst and frame 131 begins another. The
// sum is made in 64 bits so that it cannot wrap near the top of the frame count.
void burst_note_sector() {
    const u32 frame = host_frame();
    const u64 tick = platform_mono_ms();
    CdromBurstRecord *b = nullptr;
    if (s_burst_count > 0) {
        CdromBurstRecord &last = s_bursts[(s_burst_count - 1) % CDROM_BURST_SIZE];
        // A frame count below the burst's end was set back (the self-check's reload): the
        // read starts a burst of its own, so that no burst ends before it begins.
        if (frame >= last.last_frame && static_cast<u64>(last.last_frame) + 30 >= frame) {
            b = &last;
            ++b->sectors;
        }
    }
    if (!b) {
        // Once the ring is full this reuses the oldest burst's slot. All its fields are set again
        // here and below, so nothing of the old burst remains.
        b = &s_bursts[s_burst_count % CDROM_BURST_SIZE];
        ++s_burst_count;
        b->first_frame = frame;
        b->first_tick_ms = tick;
        b->sectors = 1;
    }
    b->last_frame = frame;
    b->last_tick_ms = tick;
    // Written for each sector, so a burst shows the rate and divisor in force at its latest read.
    // On the warm route the divisor is recorded as 0.
    if (s_warm_route_active) {
        b->rate = static_cast<u32>(warm_route_rate());
        b->divisor = 0;
        ++s_warm_route_sectors;
    } else {
        b->rate = static_cast<u32>(g_instant_max_per_frame);
        b->divisor = static_cast<u32>(g_disc_speed_divisor);
    }
}

int burst_recent_at(u32 frame) {
    // Bursts begun after the frame (reads made before the frame count was set back) are not
    // history at this frame: the newest burst begun at or before it answers.
    const u32 held = s_burst_count < CDROM_BURST_SIZE ? s_burst_count : CDROM_BURST_SIZE;
    // Goes from the newest burst to the oldest, and the first one begun at or before the frame
    // decides alone. For a burst over frames 200 to 250 the answer is 1 from frame 200 to 280 and
    // 0 from 281 on.
    for (u32 i = 0; i < held; ++i) {
        const CdromBurstRecord &b = s_bursts[(s_burst_count - 1 - i) % CDROM_BURST_SIZE];
        if (b.first_frame <= frame) return static_cast<u64>(b.last_frame) + 30 >= frame ? 1 : 0;
    }
    return 0;
}

// Opens the timing record of one sector: scheduled is the cycle it was due, actual the cycle of
// this call. The returned sequence number is the handle by which later steps find the record again
// through timing_find.
u64 timing_open(u64 scheduled, s32 lba) {
    const u64 seq = s_cd_timing_total++;
    CdromTimingRecord &r = s_cd_timing[seq & (CDROM_TIMING_SIZE - 1)];
    // Clears the flags along with the rest; otherwise the marks of the record that used this slot
    // before would be counted for the new sector.
    r = CdromTimingRecord{};
    r.seq = seq;
    r.scheduled = scheduled;
    r.actual = now_cycle();
    r.frame = host_frame();
    r.lba = lba;
    return seq;
}

// Gives null for a number not issued yet and for a record already overwritten, which shows because
// the slot then holds a later sequence. Callers must test for null, and should look the record up
// again rather than keep the pointer, since the slot is reused.
CdromTimingRecord *timing_find(u64 seq) {
    if (seq == ~0ull || seq >= s_cd_timing_total) return nullptr;
    CdromTimingRecord &r = s_cd_timing[seq & (CDROM_TIMING_SIZE - 1)];
    return r.seq == seq ? &r : nullptr;
}

void timing_mark_exposed() {
    CdromTimingRecord *r = timing_find(s_cd_timing_irq_seq);
    // Only the first exposure counts; a later call must not move the time, or the measured delay
    // would grow.
    if (!r || (r->flags & CDROM_TIMING_EXPOSED)) return;
    r->flags |= CDROM_TIMING_EXPOSED;
    r->exposed = now_cycle();
}

// Adds up delays as they are scheduled, not as they elapse: a pause cut off by the next command
// still counts in full. A negative delay counts as an event of 0 cycles.
void probe_note(ProbeKind kind, s32 cycles) {
    ++s_probe_count[kind];
    s_probe_cycles[kind] += static_cast<u64>(cycles < 0 ? 0 : cycles);
}

bool dma_trace_on() {
    if (s_dma_trace < 0) s_dma_trace = platform_env_flag_on("PSX_CD_DMA_TRACE") ? 1 : 0;
    return s_dma_trace == 1;
}

// The environment is read on the first call and the answer kept. It only prints, so the drive
// state is the same with it on or off.
void bisect_read_start(s32 delay, u8 cmd) {
    if (s_bisect < 0) s_bisect = platform_env_flag_on("PSX_RB_CD_BISECT") ? 1 : 0;
    if (s_bisect != 1) return;
    std::fprintf(stderr,
                 "quillmere: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                 "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                 static_cast<unsigned long long>(now_cycle()), interrupts_get_cycles_since_vblank(), delay,
                 cd.mode_reg, g_disc_speed_divisor, cmd, msf_to_lba(cd.read_min, cd.read_sec, cd.read_sect),
                 cd.read_min, cd.read_sec, cd.read_sect, cd.irq_flag, cycles_until(cd.cdrom_irq_present_due));
    std::fflush(stderr);
}

}  // namespace cdrom_detail

using namespace cdrom_detail;

extern "C" {

// Hands out the ring itself, not a copy, so its contents change as the drive runs. The return
// value counts all events since the last clear and can exceed the ring's size.
u64 cdrom_debug_get_trace(const CdromTraceRecord **out) {
    if (out) *out = cdrom_trace;
    return cdrom_trace_seq;
}

void cdrom_debug_clear_trace(void) {
    platform_zero_static(cdrom_trace, sizeof cdrom_trace);
    cdrom_trace_seq = 0;
}

u64 cdrom_debug_get_command_history(const CdromCommandRecord **out) {
    if (out) *out = command_history;
    return command_history_seq;
}

void cdrom_debug_clear_command_history(void) {
    platform_zero_static(command_history, sizeof command_history);
    command_history_seq = 0;
}

u64 cdrom_debug_get_sector_history(const CdromSectorRecord **out) {
    if (out) *out = sector_history;
    return sector_history_seq;
}

void cdrom_debug_clear_sector_history(void) {
    platform_zero_static(sector_history, sizeof sector_history);
    sector_history_seq = 0;
}

void cdrom_debug_snapshot(CdromDebugSnapshot *out) {
    // The drive is advanced lazily, so it must be brought up to the present cycle first, or the
    // snapshot would show an old state. This happens even when out is null.
    psx_device_catch_up(PSX_LAZY_CDROM);
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    const SectorSlot &slot = current_slot();
    out->trace_seq = cdrom_trace_seq;
    out->index_reg = cd.index_reg;
    out->stat_reg = cd.stat_reg;
    out->request_reg = cd.request_reg;
    out->irq_enable = cd.irq_enable;
    out->irq_flag = cd.irq_flag;
    out->mode_reg = cd.mode_reg;
    out->seek_min = cd.seek_min;
    out->seek_sec = cd.seek_sec;
    out->seek_sect = cd.seek_sect;
    out->pending_cmd = cd.pending.cmd;
    out->queued_cmd = cd.queued_cmd.cmd;
    out->queued_valid = static_cast<u8>(cd.queued_cmd.valid);
    out->queued_count = static_cast<u8>(cd.queued_cmd.count);
    out->disc_present = cdrom_has_disc();
    out->param_count = cd.param_count;
    out->response_read = cd.response_read;
    out->response_count = cd.response_count;
    out->slot_pos = slot.pos;
    out->data_available = slot_has_data() ? 1 : 0;
    out->slot_size = slot.size;
    out->reading = cd.reading;
    out->read_min = cd.read_min;
    out->read_sec = cd.read_sec;
    out->read_sect = cd.read_sect;
    out->read_cmd = cd.read_cmd;
    out->filter_file = cd.filter_file;
    out->filter_channel = cd.filter_channel;
    out->cd_muted = cd.cd_muted;
    out->read_delay = cd.read_delay;
    out->irq_present_in = cycles_until(cd.cdrom_irq_present_due);
    out->pending_active = cd.pending.active;
    // Relative to the present cycle, and 0 with nothing pending, because the due time then has no
    // meaning.
    out->pending_in = cd.pending.active ? cycles_until(cd.pending.due) : 0;
    out->pending_scheduled = cd.pending.scheduled;
    out->disc_speed_divisor = g_disc_speed_divisor;
    out->i_stat = i_stat;
    out->last_sector_lba = cd.last_sector_lba;
    out->last_sector_size = cd.last_sector_size;
    out->last_sector_frame = cd.last_sector_frame;
    out->last_sector_mode = cd.last_sector_mode;
    out->last_sector_have_raw = cd.last_sector_have_raw;
    out->int1_pended = s_int1_pended;
    out->int1_lost = s_int1_lost;
    out->ring_starved = s_ring_starved;
    out->ring_dropped = s_ring_dropped;
    out->accel_consumer_waits = s_accel_consumer_waits;
    out->accel_consumer_wait_cycles = s_accel_consumer_wait_cycles;
    out->pending_dataready = cd.pending_dataready;
}

// Copies up to len bytes of the last sector from offset pos and returns how many. info is filled
// first, so it is valid even when the answer is 0.
int cdrom_debug_copy_last_sector(int pos, int len, u8 *dst, CdromSectorInfo *info) {
    psx_device_catch_up(PSX_LAZY_CDROM);
    if (info) {
        std::memset(info, 0, sizeof *info);
        const SectorSlot &slot = current_slot();
        info->data_available = slot_has_data() ? 1 : 0;
        info->slot_pos = slot.pos;
        info->slot_size = slot.size;
        info->last_sector_lba = cd.last_sector_lba;
        info->last_sector_size = cd.last_sector_size;
        info->last_sector_frame = cd.last_sector_frame;
        info->last_sector_mode = cd.last_sector_mode;
        info->last_sector_have_raw = cd.last_sector_have_raw;
    }
    // Limits the size to kSlotBytes, so that a larger recorded size cannot carry the copy further
    // into the buffer.
    const s32 size = cd.last_sector_size > static_cast<s32>(kSlotBytes) ? static_cast<s32>(kSlotBytes)
                                                                         : cd.last_sector_size;
    if (!dst || size <= 0 || pos < 0 || pos >= size || len <= 0) return 0;
    // Shortens a request that runs past the end: a sector of 2048 bytes read at 2000 for 100 bytes
    // gives 48. The test above has made sure that size - pos is positive.
    const int n = len < size - pos ? len : size - pos;
    std::memcpy(dst, cd.last_sector_buffer + pos, static_cast<size_t>(n));
    return n;
}

// Fills out with the newest burst first and returns how many were written: the least of n, the
// ring's size and the bursts begun so far. With three bursts recorded and n of 10 it writes three,
// and out[0] is the third.
int cdrom_get_bursts(CdromBurstRecord *out, int n) {
    if (!out || n <= 0) return 0;
    u32 count = static_cast<u32>(n);
    if (count > CDROM_BURST_SIZE) count = CDROM_BURST_SIZE;
    if (count > s_burst_count) count = s_burst_count;
    for (u32 i = 0; i < count; ++i) out[i] = s_bursts[(s_burst_count - 1 - i) % CDROM_BURST_SIZE];
    return static_cast<int>(count);
}

u32 cdrom_get_burst_total(void) { return s_burst_count; }

u64 cdrom_timing_total(void) { return s_cd_timing_total; }

// Copies the record out, so the caller's version stays unchanged when the slot is reused. It
// returns 0 for a number not issued yet or already overwritten; the subtraction cannot wrap
// because seq is below the total.
int cdrom_timing_record(u64 seq, CdromTimingRecord *out) {
    if (!out || seq == ~0ull || seq >= s_cd_timing_total) return 0;
    if (s_cd_timing_total - seq > CDROM_TIMING_SIZE) return 0;
    const CdromTimingRecord &r = s_cd_timing[seq & (CDROM_TIMING_SIZE - 1)];
    if (r.seq != seq) return 0;
    *out = r;
    return 1;
}

// Begins a new statistics window. The sequence is not restarted, since the pending and interrupt
// sequence numbers still point into the ring; older records stay readable through
// cdrom_timing_record.
void cdrom_timing_reset(void) {
    s_cd_timing_reset_seq = s_cd_timing_total;
    s_cd_timing_stream_starts = 0;
    s_cd_timing_reset_cycle = now_cycle();
    std::memset(s_probe_count, 0, sizeof s_probe_count);
    std::memset(s_probe_cycles, 0, sizeof s_probe_cycles);
}

// Writes the summary as JSON members without the enclosing braces, so the caller has to place them
// inside an object. The return value is that of snprintf: the length the whole text needs, which
// is size or more when the text was cut off.
int cdrom_timing_stats_json(char *buffer, int size) {
    if (!buffer || size <= 0) return 0;
    const u64 total = s_cd_timing_total;
    const u64 kept_from = total > CDROM_TIMING_SIZE ? total - CDROM_TIMING_SIZE : 0;
    // The window begins at the reset or at the oldest record still held, whichever is later. If
    // the ring held 1024, a total of 5000 with a reset at 100 would start at 3976, with 4900
    // records of which 3876 are dropped.
    const u64 from = s_cd_timing_reset_seq > kept_from ? s_cd_timing_reset_seq : kept_from;
    const u64 records = total - s_cd_timing_reset_seq;
    const u64 dropped = records > CDROM_TIMING_SIZE ? records - CDROM_TIMING_SIZE : 0;

    u64 data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0;
    u64 bins[5] = {0, 0, 0, 0, 0};
    u64 armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, exp_over = 0;
    u64 pended = 0, lost = 0, dma = 0;
    u64 first_sched = ~0ull, last_actual = 0;
    for (u64 seq = from; seq < total; ++seq) {
        const CdromTimingRecord &r = s_cd_timing[seq & (CDROM_TIMING_SIZE - 1)];
        // Records not marked as data are left out of all the sums below, though they still count
        // in records and dropped.
        if (r.seq != seq || (r.flags & CDROM_TIMING_DATA) == 0) continue;
        ++data;
        if (r.scheduled < first_sched) first_sched = r.scheduled;
        if (r.actual > last_actual) last_actual = r.actual;
        // Tested first because the difference is unsigned: an early sector would otherwise show as
        // enormously late. Early sectors fall into none of the bins.
        if (r.actual < r.scheduled) {
            ++early;
        } else {
            const u64 d = r.actual - r.scheduled;
            if (d == 0) {
                ++exact;
                ++bins[0];
            } else {
                ++late;
                late_sum += d;
                if (d > late_max) late_max = d;
                // The bins hold 0, 1 to 64, 65 to 1024, 1025 to 5000, and more than 5000 cycles
                // late.
                ++bins[d <= 64 ? 1 : d <= 1024 ? 2 : d <= 5000 ? 3 : 4];
            }
        }
        if (r.flags & CDROM_TIMING_ARMED) {
            // Measured from the sector's actual time, so lateness against the schedule is not
            // counted twice. A time before it counts as 0 rather than wrapping.
            const u64 d = r.armed >= r.actual ? r.armed - r.actual : 0;
            ++armed;
            arm_sum += d;
            if (d > arm_max) arm_max = d;
        }
        if (r.flags & CDROM_TIMING_EXPOSED) {
            const u64 d = r.exposed >= r.actual ? r.exposed - r.actual : 0;
            ++exposed;
            exp_sum += d;
            if (d > exp_max) exp_max = d;
            // Counts sectors whose interrupt took longer to appear than one sector lasts at single
            // speed.
            if (d > static_cast<u64>(kIntervalSingle)) ++exp_over;
        }
        if (r.flags & CDROM_TIMING_PENDED) ++pended;
        if (r.flags & CDROM_TIMING_LOST) ++lost;
        if (r.flags & CDROM_TIMING_DMA) ++dma;
    }
    // From the earliest due time to the latest actual time among the data records kept. Without
    // data it is 0, which also keeps the all-ones starting value of first_sched out of the result.
    const u64 span = (data > 0 && last_actual > first_sched) ? last_actual - first_sched : 0;
    const u64 now = now_cycle();
    // The clock may stand before the reset cycle, for example after an earlier state is loaded;
    // the window is then 0 instead of a wrapped number.
    const u64 window = now > s_cd_timing_reset_cycle ? now - s_cd_timing_reset_cycle : 0;
    u64 upper = 0;
    // Sums the scheduled delays of all probe kinds. It is an upper figure, since a delay cut short
    // by another command is still included in full.
    for (u64 c : s_probe_cycles) upper += c;
    // An average over no records is 0, which avoids a division by zero.
    const auto avg = [](u64 sum, u64 n) { return n ? sum / n : 0; };

    // The arguments must follow the order of the format and each be 64 bits wide to match PRIu64;
    // a new field has to be added at the same place in both.
    return std::snprintf(
        buffer, static_cast<size_t>(size),
        "\"stream_starts\":%" PRIu64 ",\"records\":%" PRIu64 ",\"dropped\":%" PRIu64 ",\"data_sectors\":%" PRIu64
        ",\"schedule_exact\":%" PRIu64 ",\"schedule_early\":%" PRIu64 ",\"schedule_late\":%" PRIu64
        ",\"late_cycles_avg\":%" PRIu64 ",\"late_cycles_max\":%" PRIu64 ",\"late_bins\":[%" PRIu64 ",%" PRIu64
        ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 "],\"irq_armed\":%" PRIu64 ",\"arm_delay_avg\":%" PRIu64
        ",\"arm_delay_max\":%" PRIu64 ",\"intc_exposed\":%" PRIu64 ",\"exposure_delay_avg\":%" PRIu64
        ",\"exposure_delay_max\":%" PRIu64 ",\"exposure_over_1x_sector\":%" PRIu64 ",\"pended\":%" PRIu64
        ",\"lost\":%" PRIu64 ",\"dma_refills\":%" PRIu64 ",\"data_span_cycles\":%" PRIu64
        ",\"window_cycles\":%" PRIu64 ",\"read_start_count\":%" PRIu64 ",\"read_start_cycles\":%" PRIu64
        ",\"pause_count\":%" PRIu64 ",\"pause_cycles\":%" PRIu64 ",\"seek_count\":%" PRIu64
        ",\"seek_cycles\":%" PRIu64 ",\"motor_count\":%" PRIu64 ",\"motor_cycles\":%" PRIu64
        ",\"stop_count\":%" PRIu64 ",\"stop_cycles\":%" PRIu64 ",\"latency_upper_cycles\":%" PRIu64,
        s_cd_timing_stream_starts, records, dropped, data, exact, early, late, avg(late_sum, late), late_max,
        bins[0], bins[1], bins[2], bins[3], bins[4], armed, avg(arm_sum, armed), arm_max, exposed,
        avg(exp_sum, exposed), exp_max, exp_over, pended, lost, dma, span, window, s_probe_count[PROBE_READ_START],
        s_probe_cycles[PROBE_READ_START], s_probe_count[PROBE_PAUSE], s_probe_cycles[PROBE_PAUSE],
        s_probe_count[PROBE_SEEK], s_probe_cycles[PROBE_SEEK], s_probe_count[PROBE_MOTOR],
        s_probe_cycles[PROBE_MOTOR], s_probe_count[PROBE_STOP], s_probe_cycles[PROBE_STOP], upper);
}

u64 cdrom_get_dataready_fires(void) { return s_dataready_fires; }

// Prints one line for a command when it is issued and another when its second response is
// delivered. The second call passes no parameters, which print as "-".
void cd_bisect_cmd_log(const char *name, u8 cmd, const u8 *params, int n) {
    if (!psx_netplay_cd_bisect_active()) return;
    if (n < 0) n = 0;
    if (n > 16) n = 16;
    char ptext[64];
    char rtext[64];
    hex_list(ptext, sizeof ptext, params, n);
    const int rn = clamp_count(cd.response_count);
    hex_list(rtext, sizeof rtext, cd.response_fifo, rn);
    // The disc is asked for its track count only for command 0x13, and for a track position only
    // for 0x14 with a parameter. Other lines carry 0 and -1, which mean not asked.
    const int tracks = cmd == 0x13 ? iso_cdda_track_count(cd.iso_handle) : 0;
    const s32 td_lba = (cmd == 0x14 && params && n > 0) ? get_td_lba(params[0]) : -1;
    std::fprintf(stderr,
                 "quillmere: rb cd-cmd %s sim=%u cyc=%llu csv=%u cmd=%02x n=%d params=%s stat=%02x rn=%d resp=%s "
                 "irq_f=%02x mode=%02x reading=%d pend=%d/%d pend_cmd=%02x seek=%02d:%02d:%02d lba=%d "
                 "rMSF=%02d:%02d:%02d tracks=%d td_lba=%d resim=%d\n",
                 name ? name : "", psx_netplay_sim_tick(), static_cast<unsigned long long>(now_cycle()),
                 interrupts_get_cycles_since_vblank(), cmd, n, ptext, cd.stat_reg, rn, rtext, cd.irq_flag,
                 cd.mode_reg, cd.reading ? 1 : 0, cd.pending.active ? 1 : 0,
                 cd.pending.active ? cycles_until(cd.pending.due) : 0, cd.pending.active ? cd.pending.cmd : 0,
                 cd.seek_min, cd.seek_sec, cd.seek_sect, msf_to_lba(cd.seek_min, cd.seek_sec, cd.seek_sect),
                 cd.read_min, cd.read_sec, cd.read_sect, tracks, td_lba, psx_netplay_is_resimulating());
    std::fflush(stderr);
}

}  // extern "C"
