// CD audio input: the 8-second ring of 44.1 kHz stereo frames between the CD-ROM drive and
// the mixer, which consumes one frame per output sample while the SPU is enabled.
#include <cstring>

#include "core/time/cycles.h"
#include "core/trace/audio_trace.h"
#include "devices/spu/spu.h"
#include "devices/spu/spu_internal.h"

using namespace spu_internal;

namespace {

// write_pos stays equal to (read_pos + frame_count) modulo SPU_CD_RING_FRAMES. An empty and a full
// ring have equal positions, so only frame_count tells them apart.
struct CdRing {
    u32 read_pos;
    u32 write_pos;
    u32 frame_count;
    u64 push_frames;
    u64 overflow_frames;
    u64 underflow_frames;
};

CdRing s_cd;
s16 s_cd_frames[SPU_CD_RING_FRAMES * 2];  // left, right

}  // namespace

namespace spu_internal {

// A queued frame is consumed even when ctrl has the CD bit off. An empty ring gives silence,
// counted as an underflow only with CD on and something pushed since the last clear.
void cd_take(u16 ctrl, s16 *l, s16 *r) {
    if (s_cd.frame_count > 0) {
        *l = s_cd_frames[2 * s_cd.read_pos];
        *r = s_cd_frames[2 * s_cd.read_pos + 1];
        s_cd.read_pos = s_cd.read_pos + 1 == SPU_CD_RING_FRAMES ? 0 : s_cd.read_pos + 1;
        --s_cd.frame_count;
        return;
    }
    *l = 0;
    *r = 0;
    if ((ctrl & CNT_CD_ENABLE) && s_cd.push_frames != 0) ++s_cd.underflow_frames;
}

void cd_clear_all(void) { s_cd = CdRing{}; }

u32 cd_frames_queued(void) { return s_cd.frame_count; }

void cd_counters(u64 *push, u64 *overflow, u64 *underflow) {
    *push = s_cd.push_frames;
    *overflow = s_cd.overflow_frames;
    *underflow = s_cd.underflow_frames;
}

}  // namespace spu_internal

extern "C" {

void spu_cd_audio_push(const s16 *frames, int count) {
    // Samples already owed must be mixed from the frames queued before this push; otherwise they
    // could take the new ones or lose old ones to the overflow below.
    spu_catch_up();
    if (!frames || count <= 0) return;
    u32 n = static_cast<u32>(count);
    if (n > SPU_CD_RING_FRAMES) {
        const u32 skip = n - SPU_CD_RING_FRAMES;
        frames += 2u * skip;
        s_cd.overflow_frames += skip;
        n = SPU_CD_RING_FRAMES;
    }
    if (s_cd.frame_count + n > SPU_CD_RING_FRAMES) {
        // The oldest queued frames give way. With 10 places free and n = 15, excess is 5: the read
        // position moves on by 5 and the ring ends exactly full.
        const u32 excess = s_cd.frame_count + n - SPU_CD_RING_FRAMES;
        s_cd.read_pos = (s_cd.read_pos + excess) % SPU_CD_RING_FRAMES;
        s_cd.frame_count -= excess;
        s_cd.overflow_frames += excess;
    }
    const u32 first = n < SPU_CD_RING_FRAMES - s_cd.write_pos ? n : SPU_CD_RING_FRAMES - s_cd.write_pos;
    // A frame is 4 bytes. The first copy stops at the end of the array; the second puts the rest
    // at its start, and copies nothing when the push does not wrap.
    std::memcpy(&s_cd_frames[2 * s_cd.write_pos], frames, first * 4u);
    std::memcpy(&s_cd_frames[0], frames + 2u * first, (n - first) * 4u);
    s_cd.write_pos = (s_cd.write_pos + n) % SPU_CD_RING_FRAMES;
    s_cd.frame_count += n;
    s_cd.push_frames += n;
    audio_trace_pcm(1, frames, static_cast<int>(n));
    audio_trace_event(7, static_cast<int>(static_cast<u32>(psx_get_cycle_count())), s_cd.frame_count);
}

void spu_cd_audio_reset(void) { s_cd = CdRing{}; }

// Three queued frames need 4 + 12 = 16 bytes. The writer emits exactly this many, so the ring must
// not change between the two calls.
u32 spu_cd_snapshot_bytes(void) { return 4u + 4u * s_cd.frame_count; }

void spu_cd_snapshot_write(void *buffer) {
    if (!buffer) return;
    u8 *p = static_cast<u8 *>(buffer);
    const u32 n = s_cd.frame_count;
    for (u32 b = 0; b < 4; ++b) p[b] = static_cast<u8>(n >> (8 * b));
    p += 4;
    u32 pos = s_cd.read_pos;
    for (u32 k = 0; k < n; ++k) {
        wr16(p, static_cast<u16>(s_cd_frames[2 * pos]));
        wr16(p + 2, static_cast<u16>(s_cd_frames[2 * pos + 1]));
        p += 4;
        pos = pos + 1 == SPU_CD_RING_FRAMES ? 0 : pos + 1;
    }
}

int spu_cd_snapshot_validate(const void *data, u32 size) {
    if (!data || size < 4) return 0;
    const u8 *p = static_cast<const u8 *>(data);
    const u32 n = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24);
    if (n > SPU_CD_RING_FRAMES) return 0;
    return size == 4u + 4u * n ? 1 : 0;
}

int spu_cd_snapshot_read(const void *data, u32 size) {
    // Checking before the first store means a rejected snapshot leaves the ring as it was.
    if (!spu_cd_snapshot_validate(data, size)) return 0;
    const u8 *p = static_cast<const u8 *>(data);
    const u32 n = (size - 4u) / 4u;
    p += 4;
    for (u32 k = 0; k < n; ++k, p += 4) {
        s_cd_frames[2 * k] = static_cast<s16>(rd16(p));
        s_cd_frames[2 * k + 1] = static_cast<s16>(rd16(p + 2));
    }
    s_cd.read_pos = 0;
    // A full ring wraps to 0, since write_pos must stay a valid index.
    s_cd.write_pos = n == SPU_CD_RING_FRAMES ? 0 : n;
    s_cd.frame_count = n;
    return 1;
}

}  // extern "C"
