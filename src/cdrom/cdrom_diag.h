// CD-ROM diagnostics: the event trace, the command and sector histories, the status record,
// the last sector, read bursts and read-timing records. Written by the emulation thread without
// locks; readers elsewhere compare each record's own sequence number.
#pragma once
#include "util/types.h"

extern "C" {

enum : u32 {
    CDROM_TRACE_SIZE = 65536u,
    CDROM_HISTORY_SIZE = 8192u,
    CDROM_BURST_SIZE = 128u,
    CDROM_TIMING_SIZE = 4096u,
};

struct CdromTraceRecord {
    u64 seq;
    s32 a;
    s32 b;
    u32 func;        // current guest function
    u32 store_pc;    // last guest store PC
    u32 frame;       // host frame, low 32 bits
    u32 i_stat;
    u8 kind;         // a letter's code
    u8 extra;
    u8 index_reg;
    u8 stat_reg;
    u8 irq_enable;
    u8 irq_flag;
    u8 param_count;
    u8 response_read;
    u8 response_count;
    u8 data_available;
    u8 request_reg;
    u8 mode_reg;
    u8 pending_cmd;
    u8 pending_active;
    u8 reading;
    u8 read_cmd;
    s32 slot_pos;
    s32 slot_size;
    s32 pending_in;  // cycles until the scheduled second response, 0 when none or past
    s32 read_delay;
};

struct CdromCommandRecord {
    u64 seq;
    u64 cycle;
    u32 frame;
    u32 func;
    u32 store_pc;
    u32 i_stat;
    u8 kind;  // 'C' executed, 'Q' queued
    u8 cmd;
    u8 param_count;
    u8 params[16];
    u8 stat_reg;
    u8 request_reg;
    u8 irq_enable;
    u8 irq_flag;
    u8 mode_reg;
    u8 seek_min, seek_sec, seek_sect;
    u8 read_min, read_sec, read_sect;
    u8 read_cmd;
    u8 reading;
    u8 pending_cmd;
    u8 pending_active;
    u8 queued_cmd;
    u8 queued;
    u8 response_count;
    u8 response[16];
};

struct CdromSectorRecord {
    u64 seq;
    s32 lba;
    s32 size;  // slot size, or 2048 for a sector not delivered
    u32 frame;
    u8 mode_reg;
    u8 raw;
    u8 header_mode;
    u8 subheader[4];  // file, channel, submode, coding
    u8 delivered;
    u8 xa_decoded;
    u8 xa_filtered;
    u16 preview_len;  // always 128
    u8 preview[128];
};

struct CdromDebugSnapshot {
    u64 trace_seq;
    u8 index_reg, stat_reg, request_reg, irq_enable, irq_flag, mode_reg;
    u8 seek_min, seek_sec, seek_sect;
    u8 pending_cmd, queued_cmd, queued_valid, queued_count;
    s32 disc_present;
    s32 param_count, response_read, response_count;
    s32 slot_pos, data_available, slot_size;
    s32 reading, read_min, read_sec, read_sect;
    u8 read_cmd, filter_file, filter_channel, cd_muted;
    s32 read_delay;
    s32 irq_present_in;
    s32 pending_active;
    s32 pending_in;
    s32 pending_scheduled;
    s32 disc_speed_divisor;
    u32 i_stat;
    s32 last_sector_lba;
    s32 last_sector_size;
    s32 last_sector_frame;
    u8 last_sector_mode, last_sector_have_raw;
    u64 reserved0, reserved1;
    u64 int1_pended, int1_lost, ring_starved, ring_dropped, accel_consumer_waits, accel_consumer_wait_cycles;
    u8 pending_dataready;
};

struct CdromSectorInfo {
    s32 data_available;
    s32 slot_pos;
    s32 slot_size;
    s32 last_sector_lba;
    s32 last_sector_size;
    s32 last_sector_frame;
    u8 last_sector_mode;
    u8 last_sector_have_raw;
};

struct CdromBurstRecord {
    u32 first_frame;
    u32 last_frame;
    u64 first_tick_ms;
    u64 last_tick_ms;
    u32 sectors;
    u32 rate;     // the warm route's rate, else the instant rate
    u32 divisor;  // 0 under a warm route, else the speed divisor
};

enum : u8 {
    CDROM_TIMING_DATA = 0x01,       // handled with an interrupt path
    CDROM_TIMING_DMA = 0x02,        // delivered while a DMA was in flight
    CDROM_TIMING_PENDED = 0x04,     // data-ready held back
    CDROM_TIMING_LOST = 0x08,       // held-back interrupt lost
    CDROM_TIMING_ARMED = 0x10,      // interrupt set
    CDROM_TIMING_EXPOSED = 0x20,    // line 2 raised
};

struct CdromTimingRecord {
    u64 seq;
    u64 scheduled;
    u64 actual;
    u64 armed;
    u64 exposed;
    u32 frame;
    s32 lba;
    u8 flags;
};

// Counters kept for the whole process.
extern u64 s_dataready_fires;
extern u64 s_int1_pended;
extern u64 s_int1_lost;
extern u64 s_ring_starved;
extern u64 s_ring_dropped;
extern u64 s_accel_consumer_waits;
extern u64 s_accel_consumer_wait_cycles;

// Interrupt-overwrite counters the debug server shows; nothing advances them.
extern u32 g_cd_overwrite_count;
extern u8 g_cd_overwrite_first_prev;
extern u8 g_cd_overwrite_first_new;
extern u32 g_cd_overwrite_first_frame;
extern u8 g_cd_overwrite_last_prev;
extern u8 g_cd_overwrite_last_new;
extern u32 g_cd_overwrite_last_frame;

// The rings: out (may be null) receives the array; the result is the running sequence.
u64 cdrom_debug_get_trace(const CdromTraceRecord **out);
void cdrom_debug_clear_trace(void);
u64 cdrom_debug_get_command_history(const CdromCommandRecord **out);
void cdrom_debug_clear_command_history(void);
u64 cdrom_debug_get_sector_history(const CdromSectorRecord **out);
void cdrom_debug_clear_sector_history(void);

void cdrom_debug_snapshot(CdromDebugSnapshot *out);
// Copies up to len bytes of the last sector from pos; info (optional) is filled either way.
int cdrom_debug_copy_last_sector(int pos, int len, u8 *dst, CdromSectorInfo *info);

// Newest first, at most n and 128.
int cdrom_get_bursts(CdromBurstRecord *out, int n);
u32 cdrom_get_burst_total(void);

u64 cdrom_timing_total(void);
int cdrom_timing_record(u64 seq, CdromTimingRecord *out);
void cdrom_timing_reset(void);
int cdrom_timing_stats_json(char *buffer, int size);

u64 cdrom_get_dataready_fires(void);

// The command line of the netplay bisect diagnostic; prints only while that is armed.
void cd_bisect_cmd_log(const char *name, u8 cmd, const u8 *params, int n);
}

namespace cdrom_detail {

void trace_cdrom(u8 kind, s32 a, s32 b, u8 extra);
void record_command_history(u8 kind, u8 cmd, const u8 *params, int count);
void trace_clear_for_init();
void sector_history_clear();

struct SectorHistoryEntry {
    s32 lba;
    s32 size;
    u8 raw;
    u8 header_mode;
    u8 subheader[4];
    u8 delivered;
    u8 xa_decoded;
    u8 xa_filtered;
    const u8 *preview;  // 128 bytes
};
void record_sector_history(const SectorHistoryEntry &e);
void burst_note_sector();
// Whether the newest read burst begun at or before the host frame ended at most 30 frames before
// it (the load detector's answer at that frame).
int burst_recent_at(u32 frame);
u32 host_frame();

// Read-timing records.
extern u64 s_cd_timing_total;
extern u64 s_cd_timing_pending_seq;  // all ones when none
extern u64 s_cd_timing_irq_seq;      // all ones when none
extern u64 s_cd_timing_stream_starts;
// Opens the record of a sector due now; returns its sequence number.
u64 timing_open(u64 scheduled, s32 lba);
// The record when its slot still holds it, else null.
CdromTimingRecord *timing_find(u64 seq);
void timing_mark_exposed();

// Probe counters: one per kind of drive wait.
enum ProbeKind { PROBE_READ_START, PROBE_PAUSE, PROBE_SEEK, PROBE_MOTOR, PROBE_STOP, PROBE_COUNT };
void probe_note(ProbeKind kind, s32 cycles);

// The read-start line of the bisect diagnostic (PSX_RB_CD_BISECT).
void bisect_read_start(s32 delay, u8 cmd);
// PSX_CD_DMA_TRACE.
bool dma_trace_on();

}  // namespace cdrom_detail
