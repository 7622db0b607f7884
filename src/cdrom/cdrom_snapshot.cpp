// The controller's save-state block: 4,935 bytes, little-endian, no header. Times are stored
// as cycles remaining, so a block restores at any guest time. Only the ring slot the guest
// reads is kept (it comes back as slot 0); the lid is derived from the status byte. A block is
// parsed into a temporary and checked whole, so a block with a count, index or rate that the
// controller could not run with is refused without touching anything.
#include <cstring>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_internal.h"

namespace cdrom_detail {

namespace {

constexpr u64 kLidOpenCycles = 67737600;

using Bytes16 = u8[16];
using SlotBytes = u8[kSlotBytes];
using Samples2 = s32[2];

// Every field of the block in its stored order: the one list the block's layout, its counting,
// writing and reading, its capture and its application come from. S(type, name, state): copied
// as it stands from the controller's state and back. H(type, name): captured and applied by
// hand below (times kept as cycles remaining, the ring slot the guest reads, zero fields).
#define CD_SNAP_FIELDS(S, H)                                                                                  \
    S(u8, index_reg, cd.index_reg) S(u8, stat_reg, cd.stat_reg) S(u8, request_reg, cd.request_reg)             \
    S(u8, irq_enable, cd.irq_enable) S(u8, irq_flag, cd.irq_flag)                                              \
    S(s32, intc_request_latched, cd.cdrom_intc_request_latched) S(u32, irq_generation, cd.cdrom_irq_generation) \
    S(u32, intc_latched_generation, cd.cdrom_intc_latched_generation) H(s32, present_in)                       \
    S(Bytes16, param_fifo, cd.param_fifo) S(s32, param_count, cd.param_count)                                  \
    S(Bytes16, response_fifo, cd.response_fifo) S(s32, response_read, cd.response_read)                        \
    S(s32, response_count, cd.response_count) H(SlotBytes, slot_data) H(s32, slot_pos)                         \
    H(s32, slot_has_data) H(s32, slot_size) S(SlotBytes, last_buffer, cd.last_sector_buffer)                   \
    S(s32, last_lba, cd.last_sector_lba) S(s32, last_size, cd.last_sector_size) H(Bytes16, reserved)           \
    H(s32, last_frame) S(u8, last_mode, cd.last_sector_mode) S(u8, last_have_raw, cd.last_sector_have_raw)     \
    S(u8, last_raw_mode, cd.last_sector_raw_mode) S(u8, last_file, cd.last_sector_xa_file)                     \
    S(u8, last_channel, cd.last_sector_xa_channel) S(u8, last_submode, cd.last_sector_xa_submode)              \
    S(u8, last_coding, cd.last_sector_xa_coding) S(u8, seek_min, cd.seek_min) S(u8, seek_sec, cd.seek_sec)     \
    S(u8, seek_sect, cd.seek_sect) S(s32, setloc_lba, cd.s_setloc_lba)                                         \
    S(s32, setloc_seek_far, cd.setloc_seek_far) S(s32, reading, cd.reading) S(s32, read_min, cd.read_min)      \
    S(s32, read_sec, cd.read_sec) S(s32, read_sect, cd.read_sect) S(u8, mode_reg, cd.mode_reg)                 \
    S(u8, read_cmd, cd.read_cmd) S(s32, read_delay, cd.read_delay) S(u8, filter_file, cd.filter_file)          \
    S(u8, filter_channel, cd.filter_channel) S(u8, cd_muted, cd.cd_muted) S(s32, cdda_playing, cd.cdda_playing) \
    S(s32, cdda_track, cd.cdda_track) S(s32, cdda_lba, cd.cdda_lba) S(s32, cdda_delay, cd.cdda_delay)          \
    S(s32, cdda_data_end_pending, cd.cdda_data_end_pending) S(s32, xa_data_end_pending, cd.xa_data_end_pending) \
    S(u64, cdda_sectors_played, cd.cdda_sectors_played) S(Samples2, hist_l, cd.xa_hist_l)                      \
    S(Samples2, hist_r, cd.xa_hist_r) S(u8, stream_file, cd.xa_stream_file)                                    \
    S(u8, stream_channel, cd.xa_stream_channel) S(u8, stream_coding, cd.xa_stream_coding)                      \
    S(s32, stream_active, cd.xa_stream_active) S(s32, disc_divisor, g_disc_speed_divisor)                      \
    S(s32, game_divisor, g_game_divisor) S(s32, instant_rate, g_instant_max_per_frame)                         \
    S(u8, pending_cmd, cd.pending.cmd) S(s32, pending_active, cd.pending.active) H(s32, pending_in)            \
    S(s32, pending_scheduled, cd.pending.scheduled) S(u8, queued_cmd, cd.queued_cmd.cmd)                       \
    S(Bytes16, queued_params, cd.queued_cmd.params) S(s32, queued_count, cd.queued_cmd.count)                  \
    S(s32, queued_valid, cd.queued_cmd.valid) S(u8, pending_dataready, cd.pending_dataready)                   \
    S(u8, pending_dataready_stat, cd.pending_dataready_stat)

#define CD_SNAP_DECLARE_S(T, name, state) T name;
#define CD_SNAP_DECLARE_H(T, name) T name;
struct Block {
    CD_SNAP_FIELDS(CD_SNAP_DECLARE_S, CD_SNAP_DECLARE_H)
};

// A copy between the block and the controller's state, field by field or array by array.
template <class To, class From>
void copy(To &to, const From &from) {
    to = static_cast<To>(from);
}
template <class T, size_t N>
void copy(T (&to)[N], const T (&from)[N]) {
    std::memcpy(to, from, sizeof to);
}

// Writes fields up to the end position; with no buffer it only counts.
struct Writer {
    u8 *p;
    u32 end;
    u32 n = 0;
    bool stopped = false;
    void raw(const void *src, u32 len) {
        if (stopped) return;
        if (p && n + len > end) {
            stopped = true;
            return;
        }
        if (p) std::memcpy(p + n, src, len);
        n += len;
    }
    void field(u8 &v) { raw(&v, 1); }
    void field(u8 (&v)[16]) { raw(v, 16); }
    void field(u8 (&v)[kSlotBytes]) { raw(v, kSlotBytes); }
    void field(u32 &v) {
        const u8 b[4] = {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)};
        raw(b, 4);
    }
    void field(s32 &v) {
        u32 u = static_cast<u32>(v);
        field(u);
    }
    void field(u64 &v) {
        u32 lo = static_cast<u32>(v), hi = static_cast<u32>(v >> 32);
        field(lo);
        field(hi);
    }
    void field(Samples2 &v) {
        for (s32 &x : v) field(x);
    }
};

struct Reader {
    const u8 *p;
    u32 n = 0;
    void raw(void *dst, u32 len) {
        std::memcpy(dst, p + n, len);
        n += len;
    }
    void field(u8 &v) { raw(&v, 1); }
    void field(u8 (&v)[16]) { raw(v, 16); }
    void field(u8 (&v)[kSlotBytes]) { raw(v, kSlotBytes); }
    void field(u32 &v) {
        v = static_cast<u32>(p[n]) | static_cast<u32>(p[n + 1]) << 8 | static_cast<u32>(p[n + 2]) << 16 |
            static_cast<u32>(p[n + 3]) << 24;
        n += 4;
    }
    void field(s32 &v) {
        u32 u = 0;
        field(u);
        v = static_cast<s32>(u);
    }
    void field(u64 &v) {
        u32 lo = 0, hi = 0;
        field(lo);
        field(hi);
        v = static_cast<u64>(hi) << 32 | lo;
    }
    void field(Samples2 &v) {
        for (s32 &x : v) field(x);
    }
};

#define CD_SNAP_IO_S(T, name, state) io.field(b.name);
#define CD_SNAP_IO_H(T, name) io.field(b.name);
template <class IO>
void fields(IO &io, Block &b) {
    CD_SNAP_FIELDS(CD_SNAP_IO_S, CD_SNAP_IO_H)
}

u32 block_bytes() {
    Block b{};
    Writer w{nullptr, 0};
    fields(w, b);
    return w.n;
}

#define CD_SNAP_CAPTURE_S(T, name, state) copy(b.name, state);
#define CD_SNAP_APPLY_S(T, name, state) copy(state, b.name);
#define CD_SNAP_BY_HAND(T, name)

void capture(Block &b) {
    b = Block{};
    CD_SNAP_FIELDS(CD_SNAP_CAPTURE_S, CD_SNAP_BY_HAND)
    b.present_in = cycles_until(cd.cdrom_irq_present_due);
    const SectorSlot &slot = cd.s_sector_ring[cd.s_ring_read & (kRingSlots - 1)];
    std::memcpy(b.slot_data, slot.data, kSlotBytes);
    b.slot_pos = slot.pos;
    b.slot_has_data = slot.size > 0 && slot.pos < slot.size ? 1 : 0;
    b.slot_size = slot.size;
    b.last_frame = 0;
    b.pending_in = cd.pending.active && cd.pending.due > now_cycle() ? cycles_until(cd.pending.due) : 0;
}

bool in_range(s32 v, s32 lo, s32 hi) { return v >= lo && v <= hi; }
bool is_flag(s32 v) { return v == 0 || v == 1; }
bool is_sample(s32 v) { return in_range(v, -32768, 32767); }

// Everything the controller indexes, divides by or feeds back into the decoder must be in
// range, and positions and delays must leave room for the arithmetic done on them; anything
// else is restored as it stands.
constexpr s32 kDelayLimit = 0x3FFFFFFF;

bool block_valid(const Block &b) {
    return b.index_reg <= 3 && (b.irq_flag & ~0x1F) == 0 && in_range(b.param_count, 0, 16) &&
           in_range(b.response_count, 0, 16) && in_range(b.response_read, 0, b.response_count) &&
           in_range(b.queued_count, 0, 16) && in_range(b.last_size, 0, static_cast<s32>(kSlotBytes)) &&
           divisor_valid(b.disc_divisor) && divisor_valid(b.game_divisor) && in_range(b.instant_rate, 1, 4096) &&
           is_sample(b.hist_l[0]) && is_sample(b.hist_l[1]) && is_sample(b.hist_r[0]) && is_sample(b.hist_r[1]) &&
           in_range(b.read_min, 0, 0xFFFF) && in_range(b.read_sec, 0, 0xFFFF) && in_range(b.read_sect, 0, 0xFFFF) &&
           in_range(b.read_delay, -kDelayLimit, kDelayLimit) && in_range(b.cdda_delay, -kDelayLimit, kDelayLimit) &&
           in_range(b.cdda_track, 0, 99) && in_range(b.cdda_lba, 0, 0xFFFFFF) &&
           is_flag(b.intc_request_latched) && is_flag(b.setloc_seek_far) && is_flag(b.reading) &&
           is_flag(b.cd_muted) && is_flag(b.cdda_playing) && is_flag(b.cdda_data_end_pending) &&
           is_flag(b.xa_data_end_pending) && is_flag(b.stream_active) && is_flag(b.pending_active) &&
           is_flag(b.pending_scheduled) && is_flag(b.queued_valid) && is_flag(b.pending_dataready) &&
           is_flag(b.last_have_raw);
}

void apply(const Block &b) {
    const u64 now = now_cycle();
    CD_SNAP_FIELDS(CD_SNAP_APPLY_S, CD_SNAP_BY_HAND)
    cd.cdrom_irq_present_due = b.present_in > 0 ? now + static_cast<u64>(b.present_in) : 0;

    std::memset(cd.s_sector_ring, 0, sizeof cd.s_sector_ring);
    SectorSlot &slot0 = cd.s_sector_ring[0];
    std::memcpy(slot0.data, b.slot_data, kSlotBytes);
    slot0.size = b.slot_size;
    slot0.pos = b.slot_pos;
    if (slot0.size < 0 || slot0.size > static_cast<s32>(kSlotBytes)) {
        slot0.size = 0;
        slot0.pos = 0;
    }
    if (slot0.pos < 0 || slot0.pos > slot0.size) slot0.pos = 0;
    cd.s_ring_read = 0;
    cd.s_ring_write = 0;
    cd.pending_dataready_slot = 0;
    cd.pending_present_due = 0;
    cd.last_sector_frame = b.last_frame;
    cd.setloc_pending = 0;
    cd.pending.due = b.pending_active ? now + static_cast<u64>(b.pending_in < 0 ? 0 : b.pending_in) : 0;

    if (cd.reading && cd.read_delay > 0) {
        cd.s_cd_timing_next_due = now + static_cast<u64>(cd.read_delay);
    } else if (!cd.reading) {
        cd.s_cd_timing_next_due = 0;
    }

    // The lid: an open one (status 0x11) closes two seconds from now; either way a set
    // shell-open bit is still to be reported once.
    cd.s_lid = LidState{};
    cd.s_lid_irq_pending = 0;
    if (cd.iso_handle) {
        if ((cd.stat_reg & (STAT_SHELL_OPEN | STAT_ERROR)) == (STAT_SHELL_OPEN | STAT_ERROR)) {
            cd.s_lid.open = 1;
            cd.s_lid.close_cycle = now + kLidOpenCycles;
            cd.s_lid.shell_report = 1;
        } else if (cd.stat_reg & STAT_SHELL_OPEN) {
            cd.s_lid.shell_report = 1;
        }
    }
}

}  // namespace

}  // namespace cdrom_detail

using namespace cdrom_detail;

extern "C" {

u32 cdrom_snapshot_bytes(void) { return block_bytes(); }

void cdrom_snapshot_write(u8 *buffer) {
    psx_device_catch_up(PSX_LAZY_CDROM);
    if (!buffer) return;
    Block b;
    capture(b);
    Writer w{buffer, block_bytes()};
    fields(w, b);
}

int cdrom_snapshot_validate(const u8 *buffer, u32 size) {
    if (!buffer || size == 0 || size != block_bytes()) return 0;
    Block b{};
    Reader r{buffer};
    fields(r, b);
    return block_valid(b) ? 1 : 0;
}

int cdrom_snapshot_read(const u8 *buffer, u32 size) {
    psx_device_catch_up(PSX_LAZY_CDROM);
    if (!cdrom_snapshot_validate(buffer, size)) return 0;
    Block b{};
    Reader r{buffer};
    fields(r, b);
    apply(b);
    last_read_at_most_now();
    return 1;
}

}  // extern "C"
