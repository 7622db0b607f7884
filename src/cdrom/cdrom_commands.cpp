// CD-ROM commands: the first response of every command, the scheduled second responses, and
// the errors a drive without a disc gives.
#include <cstring>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_diag.h"
#include "cdrom/cdrom_internal.h"
#include "cdrom/iso_interface.h"
#include "core/trace/event_ring.h"
#include "devices/spu/spu.h"

namespace cdrom_detail {

namespace {

// Parameters of the command being run. exec_command copies them here and fills the rest with
// zeros, and each handler that uses a byte tests s_cmd_param_count first. The history record and
// the bisect line also read this copy, because cd.param_count has been cleared by then.
u8 s_cmd_params[16];
s32 s_cmd_param_count = 0;

// Sends cd.stat_reg as it stands at the call, so a handler that wants a status change seen in its
// first response must make the change before ack().
void ack() { respond1(INT_ACKNOWLEDGE, cd.stat_reg); }
// The error bits go into the response byte only. cd.stat_reg keeps its value, so later responses
// do not repeat the error.
void error1(u8 bits) { respond1(INT_ERROR, static_cast<u8>(cd.stat_reg | bits)); }
void error2(u8 bits, u8 code) {
    const u8 r[2] = {static_cast<u8>(cd.stat_reg | bits), code};
    respond(INT_ERROR, r, 2);
}

// Only one second response can be outstanding, and a new call overwrites it. The due time is an
// absolute cycle: at cycle 1000 a delay of 500 gives 1500, which process_pending compares with the
// clock.
void schedule_second(u8 cmd, s32 delay) {
    // Cast to u64, a negative delay would wrap the sum and put the due time in the past, or near
    // the top of the range early in a run.
    if (delay < 0) delay = 0;
    cd.pending.cmd = cmd;
    cd.pending.active = 1;
    cd.pending.scheduled = 1;
    cd.pending.due = now_cycle() + static_cast<u64>(delay);
}

// Setloc writes only the seek position; cmd_seek copies it into the read position. Until then the
// two may differ, so callers must pick the right one.
s32 read_position_lba() { return msf_to_lba(cd.read_min, cd.read_sec, cd.read_sect); }
s32 seek_target_lba() { return msf_to_lba(cd.seek_min, cd.seek_sec, cd.seek_sect); }

s32 motor_delay() { return accelerated_delay(kMotorDelay); }

// stop_data_read leaves cd.stat_reg alone and stop_cdda clears only STAT_PLAYING, so cmd_stop and
// cmd_pause mask the other activity bits themselves.
void stop_everything_for_seek_or_stop() {
    stop_data_read();
    stop_cdda();
    xa_reset_decoder();
    spu_cd_audio_reset();
}

void cmd_getstat() {
    cd.stat_reg |= disc_present() ? STAT_MOTOR : STAT_SHELL_OPEN;
    respond1(INT_ACKNOWLEDGE, cd.stat_reg);
    // The shell bit is dropped after the response has been built, so this Getstat can still report
    // it and the next one does not. While the lid is open the report stays armed.
    if (!cd.s_lid.open && cd.s_lid.shell_report) {
        cd.s_lid.shell_report = 0;
        cd.stat_reg &= static_cast<u8>(~STAT_SHELL_OPEN);
    }
}

void cmd_setloc() {
    // With fewer than three parameters the target stays as it was, but the command is still
    // acknowledged.
    if (s_cmd_param_count >= 3) {
        // Must be taken before the seek fields are overwritten: until a sector has been recorded,
        // the old target is the only place to measure the distance from.
        const s32 previous = cd.last_sector_lba >= 0 ? cd.last_sector_lba : seek_target_lba();
        cd.seek_min = bcd_to_bin(s_cmd_params[0]);
        cd.seek_sec = bcd_to_bin(s_cmd_params[1]);
        cd.seek_sect = bcd_to_bin(s_cmd_params[2]);
        cd.s_setloc_lba = seek_target_lba();
        cd.setloc_pending = 1;
        const s64 distance = static_cast<s64>(cd.s_setloc_lba) - previous;
        // From sector 1000, a target of 1016 is near and 1017 is far. cmd_seek picks its delay by
        // this flag.
        cd.setloc_seek_far = (distance > 16 || distance < -16) ? 1 : 0;
        warm_route_track_setloc(cd.s_setloc_lba);
    }
    ack();
}

void cmd_play() {
    if (!disc_present()) {
        error1(STAT_ERROR);
        return;
    }
    PS1::ISOReader *iso = cd.iso_handle;
    const int count = iso_cdda_track_count(iso);
    // Track 0 counts as no track given, so play then starts from the Setloc position.
    const bool explicit_track = s_cmd_param_count >= 1 && s_cmd_params[0] != 0;
    s32 track = 0;
    u32 start = 0;
    bool have_track = false;
    if (explicit_track) {
        track = bcd_to_bin(s_cmd_params[0]);
        start = iso_cdda_track_start_lba(iso, track);
        have_track = true;
    } else {
        s32 pos = cd.s_setloc_lba >= 0 ? cd.s_setloc_lba : seek_target_lba();
        // The position becomes unsigned next; -1 would turn into 4294967295 and lie beyond every
        // track.
        if (pos < 0) pos = 0;
        start = static_cast<u32>(pos);
        // Finds the last track whose pregap begins at or before start, so a position inside a
        // pregap belongs to the track after it. With pregaps at 0, 5000 and 9000, start 6000 gives
        // track 2. A start before the first pregap leaves have_track false.
        if (count >= 1 && start >= iso_cdda_track_pregap_lba(iso, 1)) {
            track = 1;
            while (track < count && iso_cdda_track_pregap_lba(iso, track + 1) <= start) ++track;
            have_track = true;
        }
    }
    if (have_track && track <= count && iso_cdda_track_is_audio(iso, track)) {
        stop_data_read();
        spu_cd_audio_reset();
        cd.cdda_data_end_pending = 0;
        cd.cdda_playing = 1;
        cd.cdda_track = track;
        cd.cdda_lba = static_cast<s32>(start);
        cd.cdda_delay = kIntervalSingle;
    } else if (explicit_track) {
        // An explicit track that is past the last one or holds no audio is refused before anything
        // is stopped, so a read in progress goes on.
        error2(STAT_ERROR, 0x10);
        return;
    } else {
        // A position in the data track: the drive reports play but there is nothing to play.
        stop_data_read();
        cd.cdda_data_end_pending = 0;
    }
    // 0x1D clears bits 1, 5, 6 and 7, then 0x82 sets bits 1 and 7: a status of 0x22 becomes 0x82.
    cd.stat_reg = static_cast<u8>((cd.stat_reg & 0x1D) | 0x82);
    ack();
}

void cmd_read(u8 cmd) {
    if (!disc_present()) {
        error1(STAT_ERROR);
        return;
    }
    const bool at_target = cd.seek_min == cd.read_min && cd.seek_sec == cd.read_sec && cd.seek_sect == cd.read_sect;
    // A read command during a running read does not restart the stream, unless a Setloc to some
    // other position is waiting. A Setloc to the current read position counts as already served.
    if (cd.reading && (!cd.setloc_pending || at_target)) {
        cd.setloc_pending = 0;
        ack();
        return;
    }
    // Started before ack(), so that the response carries the status as it is after the start.
    start_read_stream(cmd);
    ack();
}

void cmd_motor_on(u8 cmd) {
    // A motor that already runs is an error, and no second response is scheduled.
    if (cd.stat_reg & STAT_MOTOR) {
        error2(STAT_ERROR, 0x20);
        return;
    }
    ack();
    // While an XA stream is active the motor takes the full delay, without acceleration.
    const s32 delay = cd.xa_stream_active ? kMotorDelay : motor_delay();
    probe_note(PROBE_MOTOR, delay);
    schedule_second(cmd, delay);
}

void cmd_stop(u8 cmd) {
    stop_everything_for_seek_or_stop();
    // Clears bits 5 to 7 at once. STAT_MOTOR goes only when the second response reports the stop
    // as complete.
    cd.stat_reg &= 0x1F;
    ack();
    const s32 delay = motor_delay();
    probe_note(PROBE_STOP, delay);
    schedule_second(cmd, delay);
}

// The delay grows linearly with the disc position and doubles at single speed. Sector 4500 gives
// 42596 + 1124584 = 1167180 cycles at double speed and 2334360 at single speed.
s32 pause_delay_from(s32 lba) {
    // 64-bit: positions past about eleven minutes would overflow the product in 32 bits.
    const s64 l = lba < 0 ? 0 : lba;
    s64 d = (l * 42596) / 4500 + 1124584;
    if ((cd.mode_reg & MODE_DOUBLE_SPEED) == 0) d *= 2;
    return static_cast<s32>(d);
}

void cmd_pause(u8 cmd) {
    s32 delay = kPauseIdleDelay;
    // The delay has to be worked out before the stop below, which clears cd.reading and the play
    // bit that choose the case.
    if (cd.reading) {
        delay = pause_delay_from(read_position_lba());
    } else if (cd.stat_reg & (STAT_READING | STAT_PLAYING)) {
        delay = pause_delay_from(cd.last_sector_lba);
    }
    stop_everything_for_seek_or_stop();
    cd.stat_reg &= 0x5F;
    ack();
    if (delay < 0) delay = 0;
    probe_note(PROBE_PAUSE, delay);
    schedule_second(cmd, delay);
}

void cmd_init(u8 cmd) {
    stop_data_read();
    stop_cdda();
    spu_cd_audio_reset();
    xa_reset_decoder();
    // Assigned rather than or-ed, so bits left from earlier activity or errors do not survive an
    // Init.
    cd.stat_reg = disc_present() ? STAT_MOTOR : STAT_SHELL_OPEN;
    ack();
    schedule_second(cmd, kInitDelay);
}

void cmd_setfilter() {
    if (s_cmd_param_count >= 2) {
        cd.filter_file = s_cmd_params[0];
        cd.filter_channel = s_cmd_params[1];
        xa_reset_decoder();
    }
    ack();
}

void cmd_setmode() {
    if (s_cmd_param_count >= 1) {
        cd.mode_reg = s_cmd_params[0];
        if ((cd.mode_reg & MODE_XA_ADPCM) == 0) {
            xa_reset_decoder();
            spu_cd_audio_reset();
        }
    }
    ack();
}

void cmd_getparam() {
    const u8 r[5] = {cd.stat_reg, cd.mode_reg, 0x00, cd.filter_file, cd.filter_channel};
    respond(INT_ACKNOWLEDGE, r, 5);
}

void cmd_getloc_l() {
    // Reports the last recorded sector when there is one, since the read position may already be
    // elsewhere.
    const s32 l = cd.last_sector_lba >= 0 ? cd.last_sector_lba : read_position_lba();
    u8 r[8];
    lba_to_bcd_msf(l, r);
    r[3] = cd.last_sector_raw_mode == 0 ? 2 : cd.last_sector_raw_mode;
    r[4] = cd.last_sector_xa_file;
    r[5] = cd.last_sector_xa_channel;
    r[6] = cd.last_sector_xa_submode;
    r[7] = cd.last_sector_xa_coding;
    respond(INT_ACKNOWLEDGE, r, 8);
}

void cmd_getloc_p() {
    s32 l = 0;
    s32 track = 1;
    s32 start = 0;
    if (cd.cdda_playing) {
        l = cd.cdda_lba;
        track = cd.cdda_track;
        start = static_cast<s32>(iso_cdda_track_start_lba(cd.iso_handle, track));
    } else {
        l = read_position_lba();
    }
    s32 rel = l - start;
    // A position before the track's start would be negative and give meaningless BCD digits, so it
    // counts as 0.
    if (rel < 0) rel = 0;
    u8 r[8];
    r[0] = bin_to_bcd(static_cast<u32>(track));
    r[1] = 0x01;
    // Splits the offset at 75 sectors a second: position 10000 in a track starting at 5000 is
    // offset 5000, which gives 1 minute, 6 seconds, 50 sectors.
    r[2] = bin_to_bcd(static_cast<u32>(rel / 4500));
    r[3] = bin_to_bcd(static_cast<u32>((rel % 4500) / 75));
    r[4] = bin_to_bcd(static_cast<u32>(rel % 75));
    lba_to_bcd_msf(l, r + 5);
    respond(INT_ACKNOWLEDGE, r, 8);
}

void cmd_get_tn() {
    u8 last = 1;
    if (cd.iso_handle) {
        const int count = iso_cdda_track_count(cd.iso_handle);
        last = bin_to_bcd(static_cast<u32>(count < 1 ? 1 : count));
    }
    const u8 r[3] = {cd.stat_reg, 0x01, last};
    respond(INT_ACKNOWLEDGE, r, 3);
}

void cmd_get_td() {
    if (!disc_present()) {
        error2(STAT_ERROR, 0x80);
        return;
    }
    const u8 t = s_cmd_param_count >= 1 ? s_cmd_params[0] : 0;
    u8 msf[3];
    lba_to_bcd_msf(get_td_lba(t), msf);
    // Only minutes and seconds are sent; the sector part of the position is dropped.
    const u8 r[3] = {cd.stat_reg, msf[0], msf[1]};
    respond(INT_ACKNOWLEDGE, r, 3);
}

void cmd_seek(u8 cmd) {
    if (!disc_present()) {
        error1(STAT_ERROR | STAT_SEEK_ERROR);
        return;
    }
    stop_data_read();
    xa_reset_decoder();
    spu_cd_audio_reset();
    stop_cdda();
    cd.stat_reg = static_cast<u8>((cd.stat_reg & 0x3F) | STAT_SEEKING);
    // The read position moves at once, not when the seek completes, so a GetlocP sent during the
    // seek already reports the target.
    cd.read_min = cd.seek_min;
    cd.read_sec = cd.seek_sec;
    cd.read_sect = cd.seek_sect;
    ack();
    const s32 delay = accelerated_delay(cd.setloc_seek_far ? kSeekFarDelay : kSeekNearDelay);
    probe_note(PROBE_SEEK, delay);
    schedule_second(cmd, delay);
}

void cmd_test() {
    if (s_cmd_param_count >= 1 && s_cmd_params[0] == 0x20) {
        static constexpr u8 kVersion[4] = {0x94, 0x09, 0x19, 0xC0};
        respond(INT_ACKNOWLEDGE, kVersion, 4);
        return;
    }
    ack();
}

// Each path sets a first response. A command with a second one schedules it under its own number,
// which second_response switches on again.
void run_command(u8 cmd) {
    switch (cmd) {
    case 0x01: cmd_getstat(); break;
    case 0x02: cmd_setloc(); break;
    case 0x03: cmd_play(); break;
    case 0x06:
    case 0x1B: cmd_read(cmd); break;
    case 0x07: cmd_motor_on(cmd); break;
    case 0x08: cmd_stop(cmd); break;
    case 0x09: cmd_pause(cmd); break;
    case 0x0A: cmd_init(cmd); break;
    case 0x0B:
        cd.cd_muted = 1;
        ack();
        break;
    case 0x0C:
        cd.cd_muted = 0;
        ack();
        break;
    case 0x0D: cmd_setfilter(); break;
    case 0x0E: cmd_setmode(); break;
    case 0x0F: cmd_getparam(); break;
    case 0x10: cmd_getloc_l(); break;
    case 0x11: cmd_getloc_p(); break;
    case 0x13: cmd_get_tn(); break;
    case 0x14: cmd_get_td(); break;
    case 0x15:
    case 0x16: cmd_seek(cmd); break;
    case 0x19: cmd_test(); break;
    case 0x1A:
        ack();
        schedule_second(cmd, kGetIdDelay);
        break;
    case 0x1E:
        ack();
        schedule_second(cmd, kReadTocDelay);
        break;
    default: error1(STAT_ERROR); break;
    }
}

// Builds and sets the second response of cmd; commands without one set nothing.
void second_response(u8 cmd) {
    switch (cmd) {
    case 0x07:
        cd.stat_reg |= STAT_MOTOR;
        respond1(INT_COMPLETE, cd.stat_reg);
        break;
    case 0x08:
        cd.stat_reg &= static_cast<u8>(~STAT_MOTOR);
        respond1(INT_COMPLETE, cd.stat_reg);
        break;
    case 0x09:
        cd.stat_reg &= static_cast<u8>(~STAT_READING);
        respond1(INT_COMPLETE, cd.stat_reg);
        break;
    case 0x0A:
    case 0x1E: respond1(INT_COMPLETE, cd.stat_reg); break;
    case 0x15:
    case 0x16:
        cd.stat_reg = static_cast<u8>((cd.stat_reg & 0x9F) | STAT_READING);
        // The target has been reached, so another seek without a new Setloc is a near one.
        cd.setloc_seek_far = 0;
        cd.setloc_pending = 0;
        respond1(INT_COMPLETE, cd.stat_reg);
        break;
    case 0x1A:
        // The disc is tested again on delivery, so one removed since the command was issued gives
        // the error.
        if (!disc_present()) {
            error2(STAT_ID_ERROR, 0x80);
        } else {
            const u8 r[4] = {cd.stat_reg, 0x00, 0x20, 0x00};
            respond(INT_COMPLETE, r, 4);
        }
        break;
    case 0x06:
    case 0x1B:
        // Only a restored snapshot holds one of these: it delivers one data sector.
        if (cd.reading) {
            const int delivered = read_sector_at(static_cast<u32>(cd.read_min), static_cast<u32>(cd.read_sec),
                                                 static_cast<u32>(cd.read_sect));
            // The position moves on whether or not the sector was delivered; only a delivered one
            // raises data-ready.
            advance_read_position();
            if (delivered) {
                respond1(INT_DATA_READY, cd.stat_reg);
                cd.s_ring_read = cd.s_ring_write;
            }
        }
        break;
    default: break;
    }
}

}  // namespace

s32 get_td_lba(u8 t) {
    // Track 0 and 0xAA both ask for the end of the disc. The argument is BCD, so 0x12 means track
    // 12.
    if (t == 0xAA || bcd_to_bin(t) == 0) return static_cast<s32>(iso_cdda_sector_count(cd.iso_handle));
    return static_cast<s32>(iso_cdda_track_start_lba(cd.iso_handle, bcd_to_bin(t)));
}

void stop_data_read() {
    cd.reading = 0;
    cd.read_cmd = 0;
    cd.read_delay = 0;
    cd.s_cd_timing_next_due = 0;
    cd.pending_dataready = 0;
    cd.pending_dataready_stat = 0;
    cd.pending_present_due = 0;
}

void stop_cdda() {
    cd.cdda_playing = 0;
    cd.cdda_track = 0;
    cd.cdda_delay = 0;
    cd.cdda_data_end_pending = 0;
    cd.stat_reg &= static_cast<u8>(~STAT_PLAYING);
}

void exec_command(u8 cmd) {
    trace_cdrom(TR_COMMAND, 0, cmd, 0);
    event_ring_record_aux(9, 17, cmd);
    // A new command cancels the outstanding second response. This must come before run_command, or
    // it would cancel the one the new command schedules.
    if (cd.pending.active) {
        trace_cdrom(TR_CANCELLED, 0, cd.pending.cmd, 0);
        cd.pending.active = 0;
    }
    s_cmd_param_count = cd.param_count < 0 ? 0 : (cd.param_count > 16 ? 16 : cd.param_count);
    std::memset(s_cmd_params, 0, sizeof s_cmd_params);
    std::memcpy(s_cmd_params, cd.param_fifo, static_cast<size_t>(s_cmd_param_count));
    cd.response_read = 0;
    cd.response_count = 0;

    run_command(cmd);

    cd.param_count = 0;
    trace_if_masked();
    present_cdrom_irq();
    record_command_history(TR_COMMAND, cmd, s_cmd_params, s_cmd_param_count);
    cd_bisect_cmd_log("ISSUE", cmd, s_cmd_params, s_cmd_param_count);
}

void process_pending() {
    if (!cd.pending.active) return;
    const u64 now = now_cycle();
    // A due response waits until the interrupt flag is clear, so it cannot overwrite a response
    // the program has not acknowledged yet.
    if (now < cd.pending.due || cd.irq_flag != 0) return;
    const u8 cmd = cd.pending.cmd;
    cd.pending.active = 0;
    cd.pending.due = 0;
    cd.response_read = 0;
    cd.response_count = 0;
    second_response(cmd);
    trace_if_masked();
    present_cdrom_irq();
    cd_bisect_cmd_log("DONE", cmd, nullptr, 0);
}

}  // namespace cdrom_detail

