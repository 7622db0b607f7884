// The CD-ROM controller's shared state and the operations its files call on each other. Only
// the controller's own files (and their tests) include this; everyone else goes through
// cdrom/cdrom.h and cdrom/cdrom_diag.h. All of it belongs to the emulation thread.
#pragma once
#include "core/time/device_service.h"  // psx_device_catch_up: the drive is advanced lazily
#include "util/types.h"

namespace PS1 {
class ISOReader;
}

namespace cdrom_detail {

// Drive status bits (stat_reg and the status byte of responses).
enum : u8 {
    STAT_ERROR = 0x01,
    STAT_MOTOR = 0x02,
    STAT_SEEK_ERROR = 0x04,
    STAT_ID_ERROR = 0x08,
    STAT_SHELL_OPEN = 0x10,
    STAT_READING = 0x20,
    STAT_SEEKING = 0x40,
    STAT_PLAYING = 0x80,
};

// Setmode bits.
enum : u8 {
    MODE_AUTOPAUSE = 0x02,
    MODE_REPORT = 0x04,
    MODE_XA_FILTER = 0x08,
    MODE_WHOLE_SECTOR = 0x20,
    MODE_XA_ADPCM = 0x40,
    MODE_DOUBLE_SPEED = 0x80,
};

// Interrupt types held in irq_flag.
enum : u8 {
    INT_DATA_READY = 1,
    INT_COMPLETE = 2,
    INT_ACKNOWLEDGE = 3,
    INT_DATA_END = 4,
    INT_ERROR = 5,
};

// Trace kinds: the letter each event is listed under.
enum : u8 {
    TR_XA_DECODED = 'A',
    TR_COMMAND = 'C',
    TR_DMA_WORD = 'D',
    TR_RAISED = 'F',
    TR_IRQ_SET = 'I',
    TR_DISC_SWAPPED = 'M',
    TR_INIT = 'N',
    TR_OVERRUN = 'O',
    TR_LID_OPENED = 'O',
    TR_PENDED_LOST = 'P',
    TR_QUEUED = 'Q',
    TR_REG_READ = 'R',
    TR_SECTOR = 'S',
    TR_REG_WRITE = 'W',
    TR_CANCELLED = 'X',
    TR_XA_UNSUPPORTED = 'X',
    TR_XA_FILTERED = 'a',
    TR_CDDA_SECTOR = 'd',
    TR_MASKED = 'f',
    TR_NOT_DATA = 's',
    TR_LID_CLOSED = 'w',
};

constexpr u32 kPresentDelay = 5000;          // an interrupt reaches line 2 this long after it is set
constexpr u32 kPendedDelay = 500;            // a held-back data-ready after the guest's acknowledge
constexpr s32 kIntervalDouble = 225792;      // one sector at 150 sectors a second
constexpr s32 kIntervalSingle = 451584;      // one sector at 75 sectors a second
constexpr s32 kFrameCycles = 564480;         // one 60 Hz guest frame
constexpr s32 kMinAccelDelay = 500;
constexpr s32 kMotorDelay = 30000;
constexpr s32 kInitDelay = 131072;
constexpr s32 kGetIdDelay = 33868;
constexpr s32 kReadTocDelay = 30000000;
constexpr s32 kSeekFarDelay = 1806336;
constexpr s32 kSeekNearDelay = 2048;
constexpr s32 kPauseIdleDelay = 5000;
constexpr u32 kSlotBytes = 2340;
constexpr u32 kRingSlots = 8;

struct SectorSlot {
    u8 data[kSlotBytes];
    s32 size;  // bytes loaded: 0 empty, else 2048, 2060 or 2340
    s32 pos;   // next byte handed out
};

struct QueuedCommand {
    u8 cmd;
    u8 params[16];
    s32 count;
    s32 valid;
};

struct PendingResponse {
    u8 cmd;
    s32 active;
    s32 scheduled;  // set with active, never cleared by delivery
    u64 due;
};

struct LidState {
    u64 close_cycle;
    u8 open;
    u8 shell_report;
};

struct Controller {
    // Registers.
    u8 index_reg;
    u8 stat_reg;
    u8 request_reg;
    u8 irq_enable;
    u8 irq_flag;  // the interrupt type that is set, 0 when none
    u8 mode_reg;

    // FIFOs.
    u8 param_fifo[16];
    s32 param_count;
    u8 response_fifo[16];
    s32 response_read;
    s32 response_count;

    // Sector data.
    SectorSlot s_sector_ring[kRingSlots];
    u32 s_ring_read;   // slot the data port and DMA read
    u32 s_ring_write;  // slot most recently filled

    // Interrupt latch.
    u32 cdrom_irq_generation;
    u64 cdrom_irq_present_due;  // 0: at once
    s32 cdrom_intc_request_latched;
    u32 cdrom_intc_latched_generation;
    u8 pending_dataready;
    u8 pending_dataready_stat;
    u32 pending_dataready_slot;
    u64 pending_present_due;  // 0: not scheduled

    // Command intake.
    QueuedCommand queued_cmd;
    PendingResponse pending;

    // Lid and disc.
    LidState s_lid;
    u8 s_lid_irq_pending;
    PS1::ISOReader *iso_handle;

    // CD audio volume: left-to-left, left-to-right, right-to-left, right-to-right.
    u8 cd_pending_vol[4];
    u8 cd_decode_vol[4];

    // Positions.
    u8 seek_min, seek_sec, seek_sect;
    s32 s_setloc_lba;  // -1 when none
    u8 setloc_pending;
    s32 setloc_seek_far;
    s32 read_min, read_sec, read_sect;

    // Data read.
    s32 reading;
    u8 read_cmd;
    s32 read_delay;
    u64 s_cd_timing_next_due;  // 0 when not reading
    s32 s_accel_block_accum;

    // XA filter and mute.
    u8 filter_file;
    u8 filter_channel;
    u8 cd_muted;

    // CD audio.
    s32 cdda_playing;
    s32 cdda_track;
    s32 cdda_lba;
    s32 cdda_delay;
    s32 cdda_data_end_pending;
    u64 cdda_sectors_played;

    // XA decoder.
    s32 xa_stream_active;
    u8 xa_stream_file, xa_stream_channel, xa_stream_coding;
    s32 xa_hist_l[2];
    s32 xa_hist_r[2];
    s32 xa_data_end_pending;

    // Last sector read.
    s32 last_sector_lba;  // -1 when none
    s32 last_sector_size;
    s32 last_sector_frame;
    u8 last_sector_mode;
    u8 last_sector_have_raw;
    u8 last_sector_raw_mode;
    u8 last_sector_xa_file;
    u8 last_sector_xa_channel;
    u8 last_sector_xa_submode;
    u8 last_sector_xa_coding;
    u8 last_sector_buffer[kSlotBytes];
};

extern Controller cd;

// Load acceleration: the warm-route table as far as the timing reads it.
constexpr int kWarmRoutesMax = 16;
constexpr int kWarmRouteEntries = 64;
struct CdromWarmRoute {
    s32 arm_lba;
    s32 lbas[kWarmRouteEntries];
    s32 count;
    s32 rate;  // sectors per 60 Hz frame
};
extern CdromWarmRoute s_warm_routes[kWarmRoutesMax];
extern s32 s_warm_routes_count;
extern u8 s_warm_route_configured;
extern s32 s_warm_route_enabled;
extern u8 s_warm_route_armed;
extern s32 s_warm_route_armed_lba;
extern u8 s_warm_route_active;
extern s32 s_warm_route_active_index;
extern s32 s_warm_route_next;
extern s32 s_warm_route_last_lba;
extern u64 s_warm_route_matches;
extern u64 s_warm_route_mismatches;
extern u64 s_warm_route_sectors;
extern u64 s_warm_route_consumer_waits;
extern u64 s_warm_route_consumer_wait_cycles;

// ---- helpers ---------------------------------------------------------------------------------

u64 now_cycle();
inline u8 bcd_to_bin(u8 b) { return static_cast<u8>(b - 6 * (b >> 4)); }
inline u8 bin_to_bcd(u32 x) { return static_cast<u8>((x / 10) * 16 + x % 10); }
inline s32 msf_to_lba(s32 mm, s32 ss, s32 ff) { return (mm * 60 + ss) * 75 + ff - 150; }
// BCD minute, second and sector of an LBA's absolute position (LBA + 150, at least 0).
void lba_to_bcd_msf(s32 lba, u8 out[3]);
// Cycles until a due cycle, 0 when none (0) or passed, at most 0x7FFFFFFF.
s32 cycles_until(u64 due);
// An image is mounted and the lid is closed.
bool disc_present();
// The current slot still has bytes to hand out.
bool slot_has_data();

// ---- registers and interrupts ------------------------------------------------------------------

// Sets the response bytes (response_read 0) without setting an interrupt.
void set_response(const u8 *bytes, int n);
void set_irq(u8 type);
// Sets the response and the interrupt in one go.
void respond(u8 type, const u8 *bytes, int n);
void respond1(u8 type, u8 b0);
// Trace kind "f" when the interrupt that is set cannot reach line 2.
void trace_if_masked();
void present_cdrom_irq();
void present_lid_open_irq_if_ready();
// Issues the queued command when no interrupt is set.
void issue_queued_command();

// ---- commands ----------------------------------------------------------------------------------

void exec_command(u8 cmd);
void process_pending();
void stop_data_read();
void stop_cdda();
void xa_reset_decoder();
// The LBA a GetTD parameter designates: 0xAA or track 0 is the end of the disc.
s32 get_td_lba(u8 t);

// ---- timing ------------------------------------------------------------------------------------

void start_read_stream(u8 cmd);
// Empties every sector slot, rewinds the ring and drops the data request.
void sector_ring_empty();
// A base delay under the speed divisor or the instant budget, at least 500 cycles.
s32 accelerated_delay(s32 base);
// The divisors the drive takes (and a snapshot carries): 0 instant, 1 normal speed, and up to
// 1024 times faster, the most a mod may ask for.
constexpr bool divisor_valid(s32 d) { return d >= 0 && d <= 1024; }
// The rate of the active warm route (32 when its index is not valid); only while one is active.
s32 warm_route_rate();
void warm_route_track_setloc(s32 lba);
// Drops the armed or active route; the routes and counters stay.
void warm_route_reset_arm();
void warm_routes_clear();
void advance_read_position();
void cdda_step(u32 cycles);
void deliver_cdda_data_end();

// ---- sectors -----------------------------------------------------------------------------------

// Reads one sector at a binary position; 1 when it reached the ring as data.
int read_sector_at(u32 mm, u32 ss, u32 ff);
// After the guest clock was set back (a state load): a sector read past the new clock counts as
// read at it, so the activity ages from the restored cycle.
void last_read_at_most_now();
// The XA-ADPCM decoder's share of a sector; 1 when the sector was decoded (then it is never
// delivered as data).
int xa_decode_sector(const u8 *raw, s32 lba, u8 file, u8 channel, u8 submode, u8 coding);

}  // namespace cdrom_detail
