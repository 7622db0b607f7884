// CD audio and XA-ADPCM: decoding of 4-bit XA sectors with the channel histories carried
// across the sectors of one stream, per-sector resampling to 44,100 Hz, the volume matrix, and
// CD-DA playback at 75 sectors a second with position reports and track changes. Both push
// into the SPU's CD input; neither waits for the SPU.
#include <cstdlib>
#include <cstring>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_diag.h"
#include "cdrom/cdrom_internal.h"
#include "cdrom/iso_interface.h"
#include "core/trace/audio_trace.h"
#include "devices/spu/spu.h"

namespace cdrom_detail {

namespace {

// Weights of the newest and the second newest sample in units of 1/64, which the shift by 6 in
// decode_sample takes out again.
constexpr s32 kK0[4] = {0, 60, 115, 98};
constexpr s32 kK1[4] = {0, 0, -52, -55};
constexpr int kGroups = 18;
constexpr int kGroupBytes = 128;
// The mono case is the largest: 18 groups of 8 units with 28 samples make 4,032 frames. Stereo
// pairs the units and gives 2,016.
constexpr int kMaxDecoded = 4032;
// 4,032 frames at 18,900 Hz become 4,032 * 44,100 / 18,900 = 9,408, the longest result of
// resample.
constexpr int kMaxResampled = 9408;
constexpr int kOutRate = 44100;
constexpr int kSilentRun = 64;
constexpr int kCddaFrames = 588;

// Work space of one call (stereo, interleaved); static so that no sector allocates.
s16 s_decoded[kMaxDecoded * 2];
s16 s_resampled[kMaxResampled * 2];
s16 s_cdda[kCddaFrames * 2];
u8 s_cdda_raw[2352];

// One ADPCM sample through a channel's history (hist[0] newest).
s16 decode_sample(u8 nibble, int shift, int filter, s32 hist[2]) {
    const s32 n = nibble >= 8 ? static_cast<s32>(nibble) - 16 : static_cast<s32>(nibble);
    const s32 pred = (hist[0] * kK0[filter] + hist[1] * kK1[filter] + 32) >> 6;
    const s16 out = clamp16(n * (1 << shift) + pred);
    hist[1] = hist[0];
    hist[0] = out;
    return out;
}

// The parameter byte holds the range in its low nibble and the filter in bits 4-5: 0x23 gives
// shift 9 and filter 2. Ranges of 13 to 15 would make the shift negative and are taken as 0.
void unit_params(const u8 *group, int unit, int &shift, int &filter) {
    const u8 p = group[4 + unit];
    shift = 12 - (p & 0x0F);
    if (shift < 0) shift = 0;
    filter = (p >> 4) & 3;
}

// Samples start at byte 16 of a group and are interleaved, four bytes holding one sample of all
// eight units. Unit 5, sample 2 is the high nibble of byte 16 + 2 + 8 = 26.
u8 unit_nibble(const u8 *group, int unit, int sample) {
    const u8 b = group[16 + unit / 2 + 4 * sample];
    return (unit & 1) ? static_cast<u8>(b >> 4) : static_cast<u8>(b & 0x0F);
}

int decode_mono(const u8 *audio) {
    int n = 0;
    for (int g = 0; g < kGroups; ++g) {
        const u8 *group = audio + g * kGroupBytes;
        for (int u = 0; u < 8; ++u) {
            int shift = 0, filter = 0;
            unit_params(group, u, shift, filter);
            for (int s = 0; s < 28; ++s) {
                const s16 v = decode_sample(unit_nibble(group, u, s), shift, filter, cd.xa_hist_l);
                s_decoded[2 * n] = v;
                s_decoded[2 * n + 1] = v;
                ++n;
            }
        }
    }
    // Mono runs on the left history alone; the copy keeps the right one equal to it.
    cd.xa_hist_r[0] = cd.xa_hist_l[0];
    cd.xa_hist_r[1] = cd.xa_hist_l[1];
    return n;
}

int decode_stereo(const u8 *audio) {
    int n = 0;
    for (int g = 0; g < kGroups; ++g) {
        const u8 *group = audio + g * kGroupBytes;
        for (int c = 0; c < 4; ++c) {
            int shift_l = 0, filter_l = 0, shift_r = 0, filter_r = 0;
            unit_params(group, 2 * c, shift_l, filter_l);
            unit_params(group, 2 * c + 1, shift_r, filter_r);
            for (int s = 0; s < 28; ++s) {
                s_decoded[2 * n] = decode_sample(unit_nibble(group, 2 * c, s), shift_l, filter_l, cd.xa_hist_l);
                s_decoded[2 * n + 1] = decode_sample(unit_nibble(group, 2 * c + 1, s), shift_r, filter_r, cd.xa_hist_r);
                ++n;
            }
        }
    }
    return n;
}

// Reports every run of kSilentRun or more all-zero frames to the audio trace.
void report_silence(const s16 *frames, int count, s32 lba, u32 tag) {
    int run = 0;
    // The extra turn at i == count closes a run that reaches the end of the buffer.
    for (int i = 0; i <= count; ++i) {
        if (i < count && frames[2 * i] == 0 && frames[2 * i + 1] == 0) {
            ++run;
            continue;
        }
        if (run >= kSilentRun) {
            const u32 len = run > 0x3FFF ? 0x3FFFu : static_cast<u32>(run);
            // The length takes bits 0-13 and the first frame bits 14-27, which holds any index up
            // to 9,408 and leaves bit 28 free for the tag.
            audio_trace_event(9, lba, len + (static_cast<u32>(i - run) << 14) + tag);
        }
        run = 0;
    }
}

// Linear interpolation from the source rate to 44,100 Hz; each sector starts at phase 0.
int resample(int count, s32 rate) {
    int out = 0;
    int p = 0;
    s32 phase = 0;
    while (p < count && out < kMaxResampled) {
        // The last frame has no successor in this sector and is interpolated with itself.
        const int q = p + 1 < count ? p + 1 : p;
        for (int ch = 0; ch < 2; ++ch) {
            const s64 a = s_decoded[2 * p + ch];
            const s64 b = s_decoded[2 * q + ch];
            // 64-bit: a full-scale step times the phase does not fit 32 bits.
            s_resampled[2 * out + ch] = static_cast<s16>(a + ((b - a) * phase) / kOutRate);
        }
        ++out;
        phase += rate;
        // One step is enough as both rates are below 44,100. At 37,800 Hz the phase runs 0,
        // 37,800, then 75,600 - 44,100 = 31,500 on the next source frame, so six frames become
        // seven.
        if (phase >= kOutRate) {
            ++p;
            phase -= kOutRate;
        }
    }
    return out;
}

bool unity_volume() {
    return cd.cd_decode_vol[0] == 0x80 && cd.cd_decode_vol[1] == 0 && cd.cd_decode_vol[2] == 0 &&
           cd.cd_decode_vol[3] == 0x80;
}

// The left/right matrix; each product is shifted on its own, as the mixer does.
void apply_volume(s16 *frames, int count) {
    // At these volumes the matrix would return each sample unchanged, since 0x80 shifted right by
    // 7 is 1.
    if (unity_volume()) return;
    const s32 ll = cd.cd_decode_vol[0], lr = cd.cd_decode_vol[1], rl = cd.cd_decode_vol[2], rr = cd.cd_decode_vol[3];
    for (int i = 0; i < count; ++i) {
        const s32 l = frames[2 * i], r = frames[2 * i + 1];
        frames[2 * i] = clamp16(((l * ll) >> 7) + ((r * rl) >> 7));
        frames[2 * i + 1] = clamp16(((l * lr) >> 7) + ((r * rr) >> 7));
    }
}

u32 xa_id(u8 file, u8 channel, u8 coding) {
    return static_cast<u32>(file) << 16 | static_cast<u32>(channel) << 8 | coding;
}

// Builds the eight-byte position report from the sector's samples. It is sent only for every tenth
// frame of a second, and it is dropped, not queued, while an earlier interrupt is still set.
void set_cdda_report(const s16 *frames) {
    PS1::ISOReader *iso = cd.iso_handle;
    const s32 lba = cd.cdda_lba;
    const s32 abs = (lba < -150 ? -150 : lba) + 150;
    const s32 f = abs % 75;
    if (f % 10 != 0 || cd.irq_flag != 0) return;
    const u32 start = iso_cdda_track_start_lba(iso, cd.cdda_track);
    u8 r[8];
    r[0] = cd.stat_reg;
    r[1] = bin_to_bcd(static_cast<u32>(cd.cdda_track));
    r[2] = static_cast<u32>(lba) >= start ? 1 : 0;
    // Frames 0, 20, 40 and 60 report the disc position, 10, 30, 50 and 70 the distance from the
    // track start, marked by bit 7 of the seconds. LBA 9,910 is frame 10 of its second; with a
    // track start of 5,335 the distance is 4,575 sectors, sent as 0x01, 0x81, 0x00.
    if ((f / 10) % 2 == 0) {
        lba_to_bcd_msf(lba, r + 3);
    } else {
        // The distance is absolute, so it counts down to the start while r[2] is still 0.
        const s64 d = std::llabs(static_cast<s64>(lba) - static_cast<s64>(start));
        r[3] = bin_to_bcd(static_cast<u32>(d / 4500));
        r[4] = static_cast<u8>(bin_to_bcd(static_cast<u32>((d % 4500) / 75)) | 0x80);
        r[5] = bin_to_bcd(static_cast<u32>(d % 75));
    }
    s32 peak = 0;
    // Only the left channel is measured. A sample of -32,768 gives 32,768, which the cap below
    // brings back into 15 bits.
    for (int i = 0; i < kCddaFrames; ++i) {
        const s32 v = frames[2 * i] < 0 ? -static_cast<s32>(frames[2 * i]) : frames[2 * i];
        if (v > peak) peak = v;
    }
    if (peak > 0x7FFF) peak = 0x7FFF;
    r[6] = static_cast<u8>(peak);
    r[7] = static_cast<u8>(peak >> 8);
    respond(INT_DATA_READY, r, 8);
    trace_if_masked();
    present_cdrom_irq();
}

// Whether play goes on after the current track's sector that was just played.
bool cdda_track_goes_on() {
    PS1::ISOReader *iso = cd.iso_handle;
    if (!iso) return false;
    const int count = iso_cdda_track_count(iso);
    // The caller has already moved cdda_lba on, so this is the next sector to play. A track ends
    // where the next one's pregap begins, the last one at the disc's sector count; a limit of 0
    // ends play.
    const u32 lba = static_cast<u32>(cd.cdda_lba);
    if (cd.cdda_track >= 1 && cd.cdda_track <= count - 1) {
        const u32 next = iso_cdda_track_pregap_lba(iso, cd.cdda_track + 1);
        return next != 0 && lba < next;
    }
    const u32 end = iso_cdda_sector_count(iso);
    return end != 0 && lba < end;
}

void cdda_track_end() {
    PS1::ISOReader *iso = cd.iso_handle;
    const int count = iso ? iso_cdda_track_count(iso) : 0;
    const bool last = cd.cdda_track >= count;
    // The test for the last track must precede the query about the track after it.
    if ((cd.mode_reg & MODE_AUTOPAUSE) || last || !iso_cdda_track_is_audio(iso, cd.cdda_track + 1)) {
        stop_cdda();
        // The end is noted before delivery is tried: if an interrupt is still set, the note stays
        // pending for a later call of deliver_cdda_data_end.
        cd.cdda_data_end_pending = 1;
        deliver_cdda_data_end();
    } else {
        // The address needs no change here, because play simply runs on into the next track.
        ++cd.cdda_track;
    }
}

void cdda_play_one_sector() {
    const s32 lba = cd.cdda_lba;
    // A sector that cannot be read plays as silence, and time and position still move on.
    if (lba < 0 || !cd.iso_handle || !iso_read_cdda_sector(cd.iso_handle, static_cast<u32>(lba), s_cdda_raw, 2352))
        std::memset(s_cdda_raw, 0, sizeof s_cdda_raw);
    for (int i = 0; i < kCddaFrames * 2; ++i)
        s_cdda[i] = static_cast<s16>(static_cast<u16>(s_cdda_raw[2 * i] | s_cdda_raw[2 * i + 1] << 8));
    // The report comes before muting and volume, so its peak is that of the disc's data, not of
    // what is heard.
    if (cd.mode_reg & MODE_REPORT) set_cdda_report(s_cdda);
    if (cd.cd_muted == 1) std::memset(s_cdda, 0, sizeof s_cdda);
    apply_volume(s_cdda, kCddaFrames);
    spu_cd_audio_push(s_cdda, kCddaFrames);
    ++cd.cdda_sectors_played;
    trace_cdrom(TR_CDDA_SECTOR, 0, lba, static_cast<u8>(cd.cdda_track));
    // Adding keeps an overshoot: a delay of -100 leaves the next sector 100 cycles early, so the
    // rate does not drift.
    cd.cdda_delay += kIntervalSingle;
    ++cd.cdda_lba;
    if (!cdda_track_goes_on()) cdda_track_end();
}

}  // namespace

void xa_reset_decoder() {
    cd.xa_hist_l[0] = cd.xa_hist_l[1] = 0;
    cd.xa_hist_r[0] = cd.xa_hist_r[1] = 0;
    cd.xa_stream_file = 0xFF;
    cd.xa_stream_channel = 0xFF;
    cd.xa_stream_coding = 0xFF;
    cd.xa_stream_active = 0;
}

// Returns 1 when the sector's sound was pushed to the SPU and 0 when it was skipped. A skipped
// sector leaves the running stream and its histories untouched, so sectors of other channels in
// between do not disturb it.
int xa_decode_sector(const u8 *raw, s32 lba, u8 file, u8 channel, u8, u8 coding) {
    if ((cd.mode_reg & MODE_XA_FILTER) && (file != cd.filter_file || channel != cd.filter_channel)) {
        trace_cdrom(TR_XA_FILTERED, 0, static_cast<s32>(xa_id(file, channel, coding)), 0);
        return 0;
    }
    // Bit 0 of the coding selects stereo, bits 2-3 the rate and bits 4-5 the sample width: 0x01 is
    // 4-bit stereo at 37,800 Hz, 0x04 is 4-bit mono at 18,900 Hz.
    const u8 rate_code = (coding >> 2) & 3;
    const u8 width = (coding >> 4) & 3;
    if (rate_code > 1 || width != 0) {
        trace_cdrom(TR_XA_UNSUPPORTED, 0, static_cast<s32>(xa_id(file, channel, coding)), 0);
        return 0;
    }
    const s32 rate = rate_code == 0 ? 37800 : 18900;

    // Each prediction builds on the samples before it, so the histories must survive from sector
    // to sector of one stream and start from zero when file, channel or coding changes.
    if (!cd.xa_stream_active || file != cd.xa_stream_file || channel != cd.xa_stream_channel ||
        coding != cd.xa_stream_coding) {
        cd.xa_hist_l[0] = cd.xa_hist_l[1] = 0;
        cd.xa_hist_r[0] = cd.xa_hist_r[1] = 0;
        cd.xa_stream_file = file;
        cd.xa_stream_channel = channel;
        cd.xa_stream_coding = coding;
        cd.xa_stream_active = 1;
    }

    // Skips the 12 sync bytes, the 4-byte header and the 8-byte subheader of the raw sector.
    const u8 *audio = raw + 24;
    const int decoded = (coding & 1) ? decode_stereo(audio) : decode_mono(audio);
    report_silence(s_decoded, decoded, lba, 0);
    const int frames = resample(decoded, rate);
    // Silence is reported once as decoded and once as resampled; the tag in bit 28 tells the two
    // apart.
    report_silence(s_resampled, frames, lba, 0x10000000u);
    apply_volume(s_resampled, frames);
    spu_cd_audio_push(s_resampled, frames);
    trace_cdrom(TR_XA_DECODED, 0,
                static_cast<s32>(static_cast<u32>(file) << 24 | static_cast<u32>(channel) << 16 |
                                 static_cast<u32>(coding) << 8 | static_cast<u32>((frames / 32) & 0xFF)),
                0);
    return 1;
}

void cdda_step(u32 cycles) {
    if (!cd.cdda_playing) return;
    // A step can exceed the 32-bit signed range, so the difference is taken in 64 bits and limited
    // before it is stored.
    const s64 left = static_cast<s64>(cd.cdda_delay) - cycles;
    cd.cdda_delay = static_cast<s32>(left < -0x7FFFFFFFll ? -0x7FFFFFFFll : left);
    if (cd.cdda_delay > 0) return;
    int played = 0;
    // The playing flag is tested again on each turn, as the end of a track can stop play inside
    // the loop.
    while (cd.cdda_playing && cd.cdda_delay <= 0 && played < 16) {
        cdda_play_one_sector();
        ++played;
    }
    // A long step plays at most 16 sectors; the rest of the backlog is dropped.
    if (played == 16 && cd.cdda_playing && cd.cdda_delay <= 0) cd.cdda_delay = kIntervalSingle;
}

// Clears the note before it responds, so each track end is announced once; while an interrupt is
// set it returns with the note kept.
void deliver_cdda_data_end() {
    if (cd.cdda_data_end_pending != 1 || cd.irq_flag != 0) return;
    cd.cdda_data_end_pending = 0;
    respond1(INT_DATA_END, cd.stat_reg);
    trace_if_masked();
    present_cdrom_irq();
}

}  // namespace cdrom_detail

using cdrom_detail::cd;

extern "C" {

int cdrom_xa_stream_active(void) {
    psx_device_catch_up(PSX_LAZY_CDROM);
    return cd.xa_stream_active;
}

int cdrom_fmv_stream_pending(void) {
    psx_device_catch_up(PSX_LAZY_CDROM);
    if (cd.xa_stream_active) return 1;
    // Any one of these modes is enough, so a stream counts from the start of its read, before its
    // first XA sector has been decoded.
    const u8 streaming_modes = cdrom_detail::MODE_XA_ADPCM | cdrom_detail::MODE_WHOLE_SECTOR | cdrom_detail::MODE_XA_FILTER;
    return cd.reading && (cd.mode_reg & streaming_modes) != 0 ? 1 : 0;
}
}
