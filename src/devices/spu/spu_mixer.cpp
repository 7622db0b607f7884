// The mixer: turns the SPU's state into 44.1 kHz stereo frames, lazily, whenever something
// needs it current. It produces one sample per 768 guest cycles in batches of at most 2,048
// into a static buffer and appends them to the output ring that the host pump drains. Also
// the SPU event ring and the diagnostic records.
#include <cstring>

#include "core/debug_hooks.h"
#include "core/time/cycles.h"
#include "core/trace/audio_trace.h"
#include "core/trace/ring_storage.h"
#include "util/debug_rings.h"
#include "devices/spu/spu.h"
#include "devices/spu/spu_internal.h"
#include "devices/spu/spu_shadow.h"

using namespace spu_internal;

namespace {

struct MixerState {
    u64 clock;  // cycle up to which samples exist, in whole 768-cycle steps
    u8 clock_valid;
    // Set while spu_catch_up is mixing, so that a nested call returns instead of starting a second
    // run over the same static buffers.
    u8 catching_up;
    // A non-zero answer means the frames are still rendered, with all their effects on SPU state,
    // but not queued for output.
    int (*gate)(void);
    u32 out_head;
    u32 out_count;
    u64 out_drops;  // survives spu_init
    u64 render_frames;
    u64 nonzero_frames;
    u32 last_peak;
    u32 peak;
    u32 event_idx;
    u64 event_seq;
    u64 events_kept;  // records written into s_events (the count goes on without them)
};

MixerState s_mix;
// One frame per word: left in the low 16 bits, right in the high 16.
u32 s_out[SPU_OUT_RING_FRAMES];
s16 s_block[SPU_BATCH_FRAMES * 2];
// The clamped sum of the voices before CD, reverb and main volume. It feeds only the audio trace.
s16 s_voice_block[SPU_BATCH_FRAMES * 2];
// 32 MiB of zero pages until records land: it is never cleared wholesale, since no reader
// looks past the sequence counter.
RingStorage<SpuEventRecord, SPU_EVENT_RING_RECORDS> s_events;

inline u32 level_of(s32 s) { return static_cast<u32>(s < 0 ? -s : s); }

inline u32 mask24(u32 lo_reg) {
    return (g_spu.regs[lo_reg] | (static_cast<u32>(g_spu.regs[lo_reg + 1]) << 16)) & 0xFFFFFFu;
}

// One batch of c samples. Without voices the per-voice work is compiled out; that path is
// otherwise the same code, so it produces exactly what the full path would. With the tap the
// shadow mix's inputs are recorded as well; nothing the guest sees depends on it.
template <bool kVoices, bool kTap>
u32 mix_batch(u32 c, u16 ctrl, u32 nslots, SpuShadowTap *tap) {
    // These masks and the CD volumes are read once and hold for the whole batch, while main and
    // voice volumes are looked up again for each sample because their sweeps move.
    const u32 non = mask24(R_NON_LO);
    const u32 eon = mask24(R_EON_LO);
    const s32 cd_vol_l = static_cast<s16>(g_spu.regs[R_CD_VOL_L]);
    const s32 cd_vol_r = static_cast<s16>(g_spu.regs[R_CD_VOL_R]);
    const bool cd_on = (ctrl & CNT_CD_ENABLE) != 0;
    const bool cd_rev = cd_on && (ctrl & CNT_CD_REVERB) != 0;
    u32 batch_peak = 0;
    for (u32 k = 0; k < c; ++k) {
        // The main volume is read before its sweep steps, so a sample uses the level left by the
        // previous one. Voice volumes below work the other way round: step first, then read.
        const s32 main_l = current_volume(g_spu.regs[R_MAIN_VOL_L], g_spu.sweep_main_env[0]);
        const s32 main_r = current_volume(g_spu.regs[R_MAIN_VOL_R], g_spu.sweep_main_env[1]);
        sweep_env_step(&g_spu.sweep_main_env[0], g_spu.regs[R_MAIN_VOL_L]);
        sweep_env_step(&g_spu.sweep_main_env[1], g_spu.regs[R_MAIN_VOL_R]);
        if constexpr (kTap) {
            // current_volume returns twice the register value, so the shift brings it back to
            // register scale: 0x3FFF becomes 0x7FFE and then 0x3FFF again. The shadow mix divides
            // by 16384 to match.
            tap[k].main_l = static_cast<s16>(main_l >> 1);
            tap[k].main_r = static_cast<s16>(main_r >> 1);
            tap[k].spu_on = 1;
        }

        s32 dry_l = 0, dry_r = 0, rev_l = 0, rev_r = 0;
        s16 cap1 = 0, cap3 = 0;
        if constexpr (kVoices) {
            for (u32 slot = 0; slot < nslots; ++slot) {
                const u16 *r = voice_regs(slot);
                SpuSweepEnv *sw = g_spu.sweep_voice_env[slot];
                // The sweeps step before the active test, so an idle slot's sweep keeps moving as
                // long as this voice loop runs at all.
                sweep_env_step(&sw[0], r[VR_VOL_L]);
                sweep_env_step(&sw[1], r[VR_VOL_R]);
                SpuShadowVoiceTap *vt = nullptr;
                if constexpr (kTap) {
                    vt = &tap[k].v[slot];
                    vt->vol_l = static_cast<s16>(current_volume(r[VR_VOL_L], sw[0]) >> 1);
                    vt->vol_r = static_cast<s16>(current_volume(r[VR_VOL_R], sw[1]) >> 1);
                }
                if (!g_spu.voices[slot].active) continue;
                const bool hw = slot < SPU_HW_VOICES;
                // Hardware voices take noise and reverb routing from the NON and EON masks.
                // Private voices have their own mode byte, with bit 0 for noise and bit 1 for
                // reverb.
                const u32 mode = hw ? 0u : g_spu.private_modes[slot - SPU_HW_VOICES];
                const bool noise = hw ? ((non >> slot) & 1u) != 0 : (mode & 1u) != 0;
                const s32 s = voice_render<kTap>(slot, noise, vt);
                // Captured before the zero test and before the voice volume, so the capture
                // buffers get the enveloped sample itself. An inactive voice leaves its capture
                // value at 0.
                if (slot == 1) cap1 = static_cast<s16>(s);
                if (slot == 3) cap3 = static_cast<s16>(s);
                if (s == 0) continue;
                // Volumes are 15-bit fractions. A register of 0x3FFF gives 32766, and with a
                // sample of 16384 the product shifted down by 15 is 16383.
                const s32 a = (current_volume(r[VR_VOL_L], sw[0]) * s) >> 15;
                const s32 b = (current_volume(r[VR_VOL_R], sw[1]) * s) >> 15;
                dry_l += a;
                dry_r += b;
                if (hw ? ((eon >> slot) & 1u) != 0 : (mode & 2u) != 0) {
                    rev_l += a;
                    rev_r += b;
                }
            }
        }
        s_voice_block[2 * k] = clamp16(dry_l);
        s_voice_block[2 * k + 1] = clamp16(dry_r);

        s16 cd_l, cd_r;
        // Taken whether or not CD is enabled, so the ring drains at the sample rate while the CD
        // is muted. The capture below also gets these raw values, before the CD volume.
        cd_take(ctrl, &cd_l, &cd_r);
        if (cd_on) {
            const s32 a = (cd_l * cd_vol_l) >> 15;
            const s32 b = (cd_r * cd_vol_r) >> 15;
            dry_l += a;
            dry_r += b;
            if (cd_rev) {
                rev_l += a;
                rev_r += b;
            }
        }

        // Four 1 KiB buffers lie at the start of sound RAM: CD left, CD right, voice 1 and voice
        // 3. At position 0x10 the writes go to 0x10, 0x410, 0x810 and 0xC10. The position moves 2
        // bytes per sample and wraps from 0x3FE to 0.
        const u32 cp = g_spu.capture_pos;
        const s16 cap[4] = {cd_l, cd_r, cap1, cap3};
        for (u32 q = 0; q < 4; ++q) {
            const u32 a = cp + q * 0x400u;
            irq_test(a, 2);
            wr16(&g_spu_ram[a], static_cast<u16>(cap[q]));
        }
        g_spu.capture_pos = (cp + 2u) & 0x3FFu;

        noise_step(ctrl);

        s32 out_l, out_r;
        // This must run for each sample, even with zero input: reverb_sample alternates between
        // holding and stepping, and the tail goes on sounding after its sources stop.
        reverb_sample(rev_l, rev_r, ctrl, &out_l, &out_r);

        s32 left = (clamp16(static_cast<s64>(out_l) + dry_l) * main_l) >> 15;
        s32 right = (clamp16(static_cast<s64>(out_r) + dry_r) * main_r) >> 15;
        // Only the top needs a limit. A main volume of -32768 times a sample of -32768 gives 32768
        // after the shift, one too many for s16, while the lowest possible product is -32767.
        if (left > 0x7FFF) left = 0x7FFF;
        if (right > 0x7FFF) right = 0x7FFF;
        s_block[2 * k] = static_cast<s16>(left);
        s_block[2 * k + 1] = static_cast<s16>(right);
        if (left | right) ++s_mix.nonzero_frames;
        const u32 lv = level_of(left) > level_of(right) ? level_of(left) : level_of(right);
        if (lv > batch_peak) batch_peak = lv;
    }
    return batch_peak;
}

void queue_block(u32 c) {
    // The ring drops its oldest frames to make room; c never exceeds the ring.
    const u32 total = s_mix.out_count + c;
    if (total > SPU_OUT_RING_FRAMES) {
        // With 100 places free and c = 300, drop is 200: the head skips the 200 oldest frames. The
        // write index is worked out after this, from the new head and count.
        const u32 drop = total - SPU_OUT_RING_FRAMES;
        s_mix.out_head = (s_mix.out_head + drop) % SPU_OUT_RING_FRAMES;
        s_mix.out_count -= drop;
        s_mix.out_drops += drop;
    }
    u32 w = (s_mix.out_head + s_mix.out_count) % SPU_OUT_RING_FRAMES;
    for (u32 k = 0; k < c; ++k) {
        s_out[w] = static_cast<u16>(s_block[2 * k]) | (static_cast<u32>(static_cast<u16>(s_block[2 * k + 1])) << 16);
        w = (w + 1u) % SPU_OUT_RING_FRAMES;
    }
    s_mix.out_count += c;
}

void run_batch(u32 c, bool queue) {
    const u16 ctrl = g_spu.regs[R_SPUCNT];
    const u32 nslots = g_spu.private_enabled ? SPU_ALL_VOICES : SPU_HW_VOICES;
    bool voices_on = false;
    // One active slot is enough to choose the full path for the whole batch. Private slots are
    // looked at only while private voices are enabled.
    for (u32 s = 0; s < nslots && !voices_on; ++s) voices_on = g_spu.voices[s].active != 0;
    const bool shadow_on = spu_shadow_enabled() != 0;
    SpuShadowTap *tap = shadow_tap_begin(c, shadow_on);

    const bool enabled = (ctrl & CNT_ENABLE) != 0;
    u32 batch_peak = 0;
    if (!enabled) {
        // The clock has already moved on in spu_catch_up, so a disabled SPU still yields frames,
        // all silent. Queued CD frames, sweeps, noise, capture position and reverb stay where they
        // are.
        std::memset(s_block, 0, c * 2u * sizeof(s16));
        // Nothing advances; the shadow only learns that these frames are silent.
        if (tap) {
            // spu_on keeps the 0 it was cleared to, which makes render_frame output silence; only
            // the volumes are filled in.
            const s16 ml = static_cast<s16>(current_volume(g_spu.regs[R_MAIN_VOL_L], g_spu.sweep_main_env[0]) >> 1);
            const s16 mr = static_cast<s16>(current_volume(g_spu.regs[R_MAIN_VOL_R], g_spu.sweep_main_env[1]) >> 1);
            for (u32 k = 0; k < c; ++k) {
                tap[k].main_l = ml;
                tap[k].main_r = mr;
            }
        }
    } else if (voices_on) {
        batch_peak = tap ? mix_batch<true, true>(c, ctrl, nslots, tap) : mix_batch<true, false>(c, ctrl, nslots, tap);
    } else {
        // Voice sweeps stand still while no voice is active, shadow or not.
        batch_peak = tap ? mix_batch<false, true>(c, ctrl, nslots, tap) : mix_batch<false, false>(c, ctrl, nslots, tap);
    }
    // This must come before spu_shadow_process, which does nothing while the recorded count is 0.
    if (tap) shadow_tap_set_count(c);

    // A disabled batch does not write s_voice_block, which would still hold samples from an
    // earlier one.
    if (enabled) audio_trace_pcm(3, s_voice_block, static_cast<int>(c));
    s_mix.render_frames += c;
    s_mix.last_peak = batch_peak;
    if (batch_peak > s_mix.peak) s_mix.peak = batch_peak;
    // This may replace s_block in place, so the trace and the queue after it see the final output.
    // The peak and non-zero counts were taken earlier, from the canonical mix.
    spu_shadow_process(s_block, static_cast<int>(c));
    audio_trace_pcm(0, s_block, static_cast<int>(c));
    if (queue) queue_block(c);
}

}  // namespace

namespace spu_internal {

void log_event(u8 kind, u8 v, u16 pitch, u32 addr, u16 adsr_lo, u16 adsr_hi, u16 vol_l, u16 vol_r) {
    // Counted always; the record is kept only while the rings are recorded.
    if (!g_psx_debug_rings) {
        ++s_mix.event_seq;
        return;
    }
    // event_idx moves only when a record is kept, so the ring has no holes, while seq shows the
    // gaps. If five events pass unrecorded after a clear, the next kept one has seq 5 and sits in
    // slot 0.
    SpuEventRecord &e = s_events[s_mix.event_idx % SPU_EVENT_RING_RECORDS];
    e.seq = s_mix.event_seq;
    e.frame = static_cast<u32>(s_frame_count);
    e.kind = kind;
    e.v = v;
    e.pitch = pitch;
    e.addr = addr;
    e.adsr_lo = adsr_lo;
    e.adsr_hi = adsr_hi;
    e.vol_l = vol_l;
    e.vol_r = vol_r;
    ++s_mix.event_seq;
    ++s_mix.event_idx;
    ++s_mix.events_kept;
}

// The records can stay in place, because spu_event_get reads no more than events_kept of them.
void event_ring_clear(void) {
    s_mix.event_seq = 0;
    s_mix.event_idx = 0;
    s_mix.events_kept = 0;
}

// Everything but the drop total and the gate goes back to zero, including queued output and the
// event counters. With clock_valid cleared, the next spu_catch_up only sets the clock and produces
// nothing.
void mixer_reset(void) {
    const u64 drops = s_mix.out_drops;
    int (*gate)(void) = s_mix.gate;
    s_mix = MixerState{};
    s_mix.out_drops = drops;
    s_mix.gate = gate;
}

void mixer_anchor(u32 phase) {
    const u64 now = psx_get_cycle_count();
    // phase is the number of cycles already spent towards the next sample. At cycle 10,000 with
    // phase 300 the clock becomes 9,700, so the next sample is due at 10,468. The comparison keeps
    // the unsigned subtraction from wrapping.
    s_mix.clock = now < phase ? now : now - phase;
    s_mix.clock_valid = 1;
    s_mix.out_head = 0;
    s_mix.out_count = 0;
}

u64 mixer_clock(void) { return s_mix.clock; }

}  // namespace spu_internal

extern "C" {

void spu_catch_up(void) {
    const u64 now = psx_get_cycle_count();
    // The first call has no earlier point to measure from, so it owes no samples.
    if (!s_mix.clock_valid) {
        s_mix.clock = now;
        s_mix.clock_valid = 1;
        return;
    }
    // If the cycle count has gone backwards, the subtraction below would wrap to a huge debt.
    // Starting again from now avoids that.
    if (now < s_mix.clock) {
        s_mix.clock = now;
        return;
    }
    const u64 elapsed = now - s_mix.clock;
    if (elapsed < SPU_CYCLES_PER_SAMPLE || s_mix.catching_up) return;
    s_mix.catching_up = 1;
    u64 owed = elapsed / SPU_CYCLES_PER_SAMPLE;
    // Only whole samples are paid for; the remainder waits for the next call. With 2,000 cycles
    // elapsed, owed is 2, the clock moves by 1,536 and 464 cycles stay pending.
    s_mix.clock += owed * SPU_CYCLES_PER_SAMPLE;
    // The gate is asked once per run, so either all batches of a catch-up are queued or none are.
    const bool queue = !(s_mix.gate && s_mix.gate() != 0);
    while (owed > 0) {
        // A debt of 5,000 samples runs as batches of 2,048, 2,048 and 904, which keeps each one
        // within the static buffers.
        const u32 c = owed < SPU_BATCH_FRAMES ? static_cast<u32>(owed) : SPU_BATCH_FRAMES;
        run_batch(c, queue);
        owed -= c;
    }
    s_mix.catching_up = 0;
}

void spu_set_output_gate(int (*gate)(void)) { s_mix.gate = gate; }

u32 spu_output_available(void) { return s_mix.out_count; }

// Hands over only what is already queued, without catching up first. The result may be less than
// n, and the rest of the caller's buffer is then left untouched.
int spu_output_pop(s16 *stereo_frames, int n) {
    if (!stereo_frames || n <= 0) return 0;
    const u32 m = static_cast<u32>(n) < s_mix.out_count ? static_cast<u32>(n) : s_mix.out_count;
    for (u32 k = 0; k < m; ++k) {
        const u32 f = s_out[s_mix.out_head];
        stereo_frames[2 * k] = static_cast<s16>(static_cast<u16>(f));
        stereo_frames[2 * k + 1] = static_cast<s16>(static_cast<u16>(f >> 16));
        s_mix.out_head = (s_mix.out_head + 1u) % SPU_OUT_RING_FRAMES;
    }
    s_mix.out_count -= m;
    return static_cast<int>(m);
}

// Frames thrown away here are the oldest ones and do not count in out_drops, which records only
// ring overflow.
void spu_output_drop(u32 n) {
    const u32 m = n < s_mix.out_count ? n : s_mix.out_count;
    s_mix.out_head = (s_mix.out_head + m) % SPU_OUT_RING_FRAMES;
    s_mix.out_count -= m;
}

void spu_output_flush(void) {
    s_mix.out_head = 0;
    s_mix.out_count = 0;
}

u64 spu_output_overflow_drops(void) { return s_mix.out_drops; }

// Includes events that were counted but not recorded, so it can exceed what spu_event_get is able
// to return.
u64 spu_event_total(void) { return s_mix.event_seq; }

u32 spu_event_get(SpuEventRecord *dst, u32 n) {
    if (!dst || n == 0) return 0;
    u64 m = s_mix.events_kept;
    if (n < m) m = n;
    if (m > SPU_EVENT_RING_RECORDS) m = SPU_EVENT_RING_RECORDS;
    // The newest m records are copied oldest first. With 10 kept and n = 4, start is 6 and records
    // 6 to 9 come out.
    const u32 start = s_mix.event_idx - static_cast<u32>(m);
    for (u32 k = 0; k < m; ++k) dst[k] = s_events[(start + k) % SPU_EVENT_RING_RECORDS];
    return static_cast<u32>(m);
}

void spu_event_reset(void) { event_ring_clear(); }

// Does not catch up first, so the figures are those of the last mixed batch.
void spu_debug_info(SpuDebugInfo *out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    out->ctrl = g_spu.regs[R_SPUCNT];
    for (u32 v = 0; v < SPU_HW_VOICES; ++v)
        if (g_spu.voices[v].active) out->active_mask |= 1u << v;
    out->main_l = static_cast<s16>(current_volume(g_spu.regs[R_MAIN_VOL_L], g_spu.sweep_main_env[0]) >> 1);
    out->main_r = static_cast<s16>(current_volume(g_spu.regs[R_MAIN_VOL_R], g_spu.sweep_main_env[1]) >> 1);
    out->cd_l = g_spu.regs[R_CD_VOL_L];
    out->cd_r = g_spu.regs[R_CD_VOL_R];
    out->key_on_count = g_spu.key_on_count;
    out->render_frames = s_mix.render_frames;
    out->nonzero_frames = s_mix.nonzero_frames;
    out->last_peak = s_mix.last_peak;
    out->peak = s_mix.peak;
    out->cd_frames = cd_frames_queued();
    cd_counters(&out->cd_push_frames, &out->cd_overflow_frames, &out->cd_underflow_frames);
}

void spu_get_global_state(SpuGlobalState *out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    const u16 *r = g_spu.regs;
    out->ctrl = r[R_SPUCNT];
    out->main_l = r[R_MAIN_VOL_L];
    out->main_r = r[R_MAIN_VOL_R];
    // The latches are cut to 24 bits, one per hardware voice.
    out->kon = g_spu.kon_latch & 0xFFFFFFu;
    out->koff = g_spu.koff_latch & 0xFFFFFFu;
    out->pmon = r[R_PMON_LO] | (static_cast<u32>(r[R_PMON_HI]) << 16);
    out->non = r[R_NON_LO] | (static_cast<u32>(r[R_NON_HI]) << 16);
    out->eon = r[R_EON_LO] | (static_cast<u32>(r[R_EON_HI]) << 16);
    out->endx = g_spu.endx_latch & 0xFFFFFFu;
    for (u32 v = 0; v < SPU_HW_VOICES; ++v) {
        if (g_spu.voices[v].active) out->active_mask |= 1u << v;
        if (r[v * 8u + VR_VOL_L] & 0x8000u) out->sweep_l_mask |= 1u << v;
        if (r[v * 8u + VR_VOL_R] & 0x8000u) out->sweep_r_mask |= 1u << v;
    }
    out->irq_flag = g_spu.irq_flag;
    out->reverb_on = (r[R_SPUCNT] >> 7) & 1u;
    // Both address registers count in 8-byte units, so 0x200 stands for byte address 0x1000.
    out->irq_addr = static_cast<u32>(r[R_IRQ_ADDR]) * 8u;
    out->reverb_mbase = static_cast<u32>(r[R_MBASE]) * 8u;
    out->reverb_cur = g_spu.rev_cur;
    out->capture_pos = g_spu.capture_pos;
    out->noise_lfsr = g_spu.noise_lfsr;
    out->sweep_main = ((r[R_MAIN_VOL_L] >> 15) & 1u) | (((r[R_MAIN_VOL_R] >> 15) & 1u) << 1);
}

void spu_get_voice_state(u32 voice, SpuVoiceState *out) {
    if (!out) return;
    // Cleared before the range check, so a voice number out of range gives an all-zero state.
    std::memset(out, 0, sizeof *out);
    if (voice >= SPU_HW_VOICES) return;
    const SpuVoice &v = g_spu.voices[voice];
    const u16 *r = &g_spu.regs[voice * 8u];
    out->active = static_cast<u32>(v.active);
    out->vol_l = r[VR_VOL_L];
    out->vol_r = r[VR_VOL_R];
    out->pitch = r[VR_PITCH];
    out->start = r[VR_START];
    out->adsr_lo = r[VR_ADSR_LO];
    out->adsr_hi = r[VR_ADSR_HI];
    out->loop = r[VR_REPEAT];
    out->cur_addr = v.cur_addr;
    out->repeat_addr = v.repeat_addr;
    out->flags = v.flags;
    out->sample_idx = static_cast<u8>(v.sample_idx);
    out->phase = static_cast<u16>(v.phase);
    out->env = static_cast<u16>(v.env);
    out->env_phase = v.env_phase;
    // These stay on the mixer's doubled scale, unlike the halved main volumes in spu_debug_info.
    out->vol_cur_l = current_volume(r[VR_VOL_L], g_spu.sweep_voice_env[voice][0]);
    out->vol_cur_r = current_volume(r[VR_VOL_R], g_spu.sweep_voice_env[voice][1]);
}

}  // extern "C"
