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

// Every field of the block in its order, as it is stored.
struct Block {
    u8 index_reg, stat_reg, request_reg, irq_enable, irq_flag;
    s32 intc_request_latched;
    u32 irq_generation, intc_latched_generation;
    s32 present_in;
    u8 param_fifo[16];
    s32 param_count;
    u8 response_fifo[16];
    s32 response_read, response_count;
    u8 slot_data[kSlotBytes];
    s32 slot_pos, slot_has_data, slot_size;
    u8 last_buffer[kSlotBytes];
    s32 last_lba, last_size;
    u8 reserved[16];
    s32 last_frame;
    u8 last_mode, last_have_raw, last_raw_mode, last_file, last_channel, last_submode, last_coding;
    u8 seek_min, seek_sec, seek_sect;
    s32 setloc_lba, setloc_seek_far, reading, read_min, read_sec, read_sect;
    u8 mode_reg, read_cmd;
    s32 read_delay;
    u8 filter_file, filter_channel, cd_muted;
    s32 cdda_playing, cdda_track, cdda_lba, cdda_delay, cdda_data_end_pending, xa_data_end_pending;
    u64 cdda_sectors_played;
    s32 hist_l[2], hist_r[2];
    u8 stream_file, stream_channel, stream_coding;
    s32 stream_active;
    s32 disc_divisor, game_divisor, instant_rate;
    u8 pending_cmd;
    s32 pending_active, pending_in, pending_scheduled;
    u8 queued_cmd;
    u8 queued_params[16];
    s32 queued_count, queued_valid;
    u8 pending_dataready, pending_dataready_stat;
};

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
};

// The one list of fields, for counting, writing and reading alike.
template <class IO>
void fields(IO &io, Block &b) {
    io.field(b.index_reg);
    io.field(b.stat_reg);
    io.field(b.request_reg);
    io.field(b.irq_enable);
    io.field(b.irq_flag);
    io.field(b.intc_request_latched);
    io.field(b.irq_generation);
    io.field(b.intc_latched_generation);
    io.field(b.present_in);
    io.field(b.param_fifo);
    io.field(b.param_count);
    io.field(b.response_fifo);
    io.field(b.response_read);
    io.field(b.response_count);
    io.field(b.slot_data);
    io.field(b.slot_pos);
    io.field(b.slot_has_data);
    io.field(b.slot_size);
    io.field(b.last_buffer);
    io.field(b.last_lba);
    io.field(b.last_size);
    io.field(b.reserved);
    io.field(b.last_frame);
    io.field(b.last_mode);
    io.field(b.last_have_raw);
    io.field(b.last_raw_mode);
    io.field(b.last_file);
    io.field(b.last_channel);
    io.field(b.last_submode);
    io.field(b.last_coding);
    io.field(b.seek_min);
    io.field(b.seek_sec);
    io.field(b.seek_sect);
    io.field(b.setloc_lba);
    io.field(b.setloc_seek_far);
    io.field(b.reading);
    io.field(b.read_min);
    io.field(b.read_sec);
    io.field(b.read_sect);
    io.field(b.mode_reg);
    io.field(b.read_cmd);
    io.field(b.read_delay);
    io.field(b.filter_file);
    io.field(b.filter_channel);
    io.field(b.cd_muted);
    io.field(b.cdda_playing);
    io.field(b.cdda_track);
    io.field(b.cdda_lba);
    io.field(b.cdda_delay);
    io.field(b.cdda_data_end_pending);
    io.field(b.xa_data_end_pending);
    io.field(b.cdda_sectors_played);
    io.field(b.hist_l[0]);
    io.field(b.hist_l[1]);
    io.field(b.hist_r[0]);
    io.field(b.hist_r[1]);
    io.field(b.stream_file);
    io.field(b.stream_channel);
    io.field(b.stream_coding);
    io.field(b.stream_active);
    io.field(b.disc_divisor);
    io.field(b.game_divisor);
    io.field(b.instant_rate);
    io.field(b.pending_cmd);
    io.field(b.pending_active);
    io.field(b.pending_in);
    io.field(b.pending_scheduled);
    io.field(b.queued_cmd);
    io.field(b.queued_params);
    io.field(b.queued_count);
    io.field(b.queued_valid);
    io.field(b.pending_dataready);
    io.field(b.pending_dataready_stat);
}

u32 block_bytes() {
    Block b{};
    Writer w{nullptr, 0};
    fields(w, b);
    return w.n;
}

void capture(Block &b) {
    b = Block{};
    b.index_reg = cd.index_reg;
    b.stat_reg = cd.stat_reg;
    b.request_reg = cd.request_reg;
    b.irq_enable = cd.irq_enable;
    b.irq_flag = cd.irq_flag;
    b.intc_request_latched = cd.cdrom_intc_request_latched;
    b.irq_generation = cd.cdrom_irq_generation;
    b.intc_latched_generation = cd.cdrom_intc_latched_generation;
    b.present_in = cycles_until(cd.cdrom_irq_present_due);
    std::memcpy(b.param_fifo, cd.param_fifo, 16);
    b.param_count = cd.param_count;
    std::memcpy(b.response_fifo, cd.response_fifo, 16);
    b.response_read = cd.response_read;
    b.response_count = cd.response_count;
    const SectorSlot &slot = cd.s_sector_ring[cd.s_ring_read & (kRingSlots - 1)];
    std::memcpy(b.slot_data, slot.data, kSlotBytes);
    b.slot_pos = slot.pos;
    b.slot_has_data = slot.size > 0 && slot.pos < slot.size ? 1 : 0;
    b.slot_size = slot.size;
    std::memcpy(b.last_buffer, cd.last_sector_buffer, kSlotBytes);
    b.last_lba = cd.last_sector_lba;
    b.last_size = cd.last_sector_size;
    b.last_frame = 0;
    b.last_mode = cd.last_sector_mode;
    b.last_have_raw = cd.last_sector_have_raw;
    b.last_raw_mode = cd.last_sector_raw_mode;
    b.last_file = cd.last_sector_xa_file;
    b.last_channel = cd.last_sector_xa_channel;
    b.last_submode = cd.last_sector_xa_submode;
    b.last_coding = cd.last_sector_xa_coding;
    b.seek_min = cd.seek_min;
    b.seek_sec = cd.seek_sec;
    b.seek_sect = cd.seek_sect;
    b.setloc_lba = cd.s_setloc_lba;
    b.setloc_seek_far = cd.setloc_seek_far;
    b.reading = cd.reading;
    b.read_min = cd.read_min;
    b.read_sec = cd.read_sec;
    b.read_sect = cd.read_sect;
    b.mode_reg = cd.mode_reg;
    b.read_cmd = cd.read_cmd;
    b.read_delay = cd.read_delay;
    b.filter_file = cd.filter_file;
    b.filter_channel = cd.filter_channel;
    b.cd_muted = cd.cd_muted;
    b.cdda_playing = cd.cdda_playing;
    b.cdda_track = cd.cdda_track;
    b.cdda_lba = cd.cdda_lba;
    b.cdda_delay = cd.cdda_delay;
    b.cdda_data_end_pending = cd.cdda_data_end_pending;
    b.xa_data_end_pending = cd.xa_data_end_pending;
    b.cdda_sectors_played = cd.cdda_sectors_played;
    b.hist_l[0] = cd.xa_hist_l[0];
    b.hist_l[1] = cd.xa_hist_l[1];
    b.hist_r[0] = cd.xa_hist_r[0];
    b.hist_r[1] = cd.xa_hist_r[1];
    b.stream_file = cd.xa_stream_file;
    b.stream_channel = cd.xa_stream_channel;
    b.stream_coding = cd.xa_stream_coding;
    b.stream_active = cd.xa_stream_active;
    b.disc_divisor = g_disc_speed_divisor;
    b.game_divisor = g_game_divisor;
    b.instant_rate = g_instant_max_per_frame;
    b.pending_cmd = cd.pending.cmd;
    b.pending_active = cd.pending.active;
    b.pending_in = cd.pending.active && cd.pending.due > now_cycle() ? cycles_until(cd.pending.due) : 0;
    b.pending_scheduled = cd.pending.scheduled;
    b.queued_cmd = cd.queued_cmd.cmd;
    std::memcpy(b.queued_params, cd.queued_cmd.params, 16);
    b.queued_count = cd.queued_cmd.count;
    b.queued_valid = cd.queued_cmd.valid;
    b.pending_dataready = cd.pending_dataready;
    b.pending_dataready_stat = cd.pending_dataready_stat;
}

bool in_range(s32 v, s32 lo, s32 hi) { return v >= lo && v <= hi; }
bool is_flag(s32 v) { return v == 0 || v == 1; }
bool is_divisor(s32 v) { return v == 0 || v == 1 || v == 2 || v == 4; }
bool is_sample(s32 v) { return in_range(v, -32768, 32767); }

// Everything the controller indexes, divides by or feeds back into the decoder must be in
// range, and positions and delays must leave room for the arithmetic done on them; anything
// else is restored as it stands.
constexpr s32 kDelayLimit = 0x3FFFFFFF;

bool block_valid(const Block &b) {
    return b.index_reg <= 3 && (b.irq_flag & ~0x1F) == 0 && in_range(b.param_count, 0, 16) &&
           in_range(b.response_count, 0, 16) && in_range(b.response_read, 0, b.response_count) &&
           in_range(b.queued_count, 0, 16) && in_range(b.last_size, 0, static_cast<s32>(kSlotBytes)) &&
           is_divisor(b.disc_divisor) && is_divisor(b.game_divisor) && in_range(b.instant_rate, 1, 4096) &&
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
    cd.index_reg = b.index_reg;
    cd.stat_reg = b.stat_reg;
    cd.request_reg = b.request_reg;
    cd.irq_enable = b.irq_enable;
    cd.irq_flag = b.irq_flag;
    cd.cdrom_intc_request_latched = b.intc_request_latched;
    cd.cdrom_irq_generation = b.irq_generation;
    cd.cdrom_intc_latched_generation = b.intc_latched_generation;
    cd.cdrom_irq_present_due = b.present_in > 0 ? now + static_cast<u64>(b.present_in) : 0;
    std::memcpy(cd.param_fifo, b.param_fifo, 16);
    cd.param_count = b.param_count;
    std::memcpy(cd.response_fifo, b.response_fifo, 16);
    cd.response_read = b.response_read;
    cd.response_count = b.response_count;

    for (SectorSlot &s : cd.s_sector_ring) {
        s.size = 0;
        s.pos = 0;
    }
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

    std::memcpy(cd.last_sector_buffer, b.last_buffer, kSlotBytes);
    cd.last_sector_lba = b.last_lba;
    cd.last_sector_size = b.last_size;
    cd.last_sector_frame = b.last_frame;
    cd.last_sector_mode = b.last_mode;
    cd.last_sector_have_raw = b.last_have_raw;
    cd.last_sector_raw_mode = b.last_raw_mode;
    cd.last_sector_xa_file = b.last_file;
    cd.last_sector_xa_channel = b.last_channel;
    cd.last_sector_xa_submode = b.last_submode;
    cd.last_sector_xa_coding = b.last_coding;
    cd.seek_min = b.seek_min;
    cd.seek_sec = b.seek_sec;
    cd.seek_sect = b.seek_sect;
    cd.s_setloc_lba = b.setloc_lba;
    cd.setloc_seek_far = b.setloc_seek_far;
    cd.setloc_pending = 0;
    cd.reading = b.reading;
    cd.read_min = b.read_min;
    cd.read_sec = b.read_sec;
    cd.read_sect = b.read_sect;
    cd.mode_reg = b.mode_reg;
    cd.read_cmd = b.read_cmd;
    cd.read_delay = b.read_delay;
    cd.filter_file = b.filter_file;
    cd.filter_channel = b.filter_channel;
    cd.cd_muted = b.cd_muted;
    cd.cdda_playing = b.cdda_playing;
    cd.cdda_track = b.cdda_track;
    cd.cdda_lba = b.cdda_lba;
    cd.cdda_delay = b.cdda_delay;
    cd.cdda_data_end_pending = b.cdda_data_end_pending;
    cd.xa_data_end_pending = b.xa_data_end_pending;
    cd.cdda_sectors_played = b.cdda_sectors_played;
    cd.xa_hist_l[0] = b.hist_l[0];
    cd.xa_hist_l[1] = b.hist_l[1];
    cd.xa_hist_r[0] = b.hist_r[0];
    cd.xa_hist_r[1] = b.hist_r[1];
    cd.xa_stream_file = b.stream_file;
    cd.xa_stream_channel = b.stream_channel;
    cd.xa_stream_coding = b.stream_coding;
    cd.xa_stream_active = b.stream_active;
    g_disc_speed_divisor = b.disc_divisor;
    g_game_divisor = b.game_divisor;
    g_instant_max_per_frame = b.instant_rate;
    cd.pending.cmd = b.pending_cmd;
    cd.pending.active = b.pending_active;
    cd.pending.due = b.pending_active ? now + static_cast<u64>(b.pending_in < 0 ? 0 : b.pending_in) : 0;
    cd.pending.scheduled = b.pending_scheduled;
    cd.queued_cmd.cmd = b.queued_cmd;
    std::memcpy(cd.queued_cmd.params, b.queued_params, 16);
    cd.queued_cmd.count = b.queued_count;
    cd.queued_cmd.valid = b.queued_valid;
    cd.pending_dataready = b.pending_dataready;
    cd.pending_dataready_stat = b.pending_dataready_stat;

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
    if (!cdrom_snapshot_validate(buffer, size)) return 0;
    Block b{};
    Reader r{buffer};
    fields(r, b);
    apply(b);
    return 1;
}

}  // extern "C"
