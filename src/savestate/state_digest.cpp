// State digests. Every value is a standard reflected CRC-32; "a CRC of A, then B" is one running
// register started at 0xFFFFFFFF over A and then B and inverted at the end, and a 32-bit value
// digested as a value contributes its four little-endian bytes.
//
// Device blocks come from the devices' own snapshot writers into file-scope scratch buffers
// that grow to the block size and are kept, so after the first frame a digest allocates
// nothing. Emulation thread only.
#include "savestate/state_digest.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom/cdrom.h"
#include "core/bus/bus.h"
#include "core/bus/mmio.h"
#include "core/dispatch/code_guard.h"
#include "core/time/cycles.h"
#include "core/time/cycles_inline.h"
#include "core/time/pipeline.h"
#include "core/time/scheduled_events.h"
#include "util/hash.h"
#include "devices/dma/dma.h"
#include "devices/mdec/mdec.h"
#include "devices/sio/sio.h"
#include "devices/spu/spu.h"
#include "devices/timers/timers.h"
#include "gpu/gpu.h"
#include "gpu/gpu_snapshot.h"
#include "platform/env.h"
#include "savestate/netplay/netplay_profile.h"
#include "savestate/savestate_test_seams.h"

namespace {

// A running CRC: begin, feed bytes or values, end.
struct Crc {
    u32 reg = 0xFFFFFFFFu;
    void bytes(const void *p, size_t n) { reg = crc32_update(reg, p, n); }
    void value(u32 v) {
        const u8 b[4] = {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16),
                         static_cast<u8>(v >> 24)};
        bytes(b, 4);
    }
    u32 done() const { return ~reg; }
};

struct Scratch {
    u8 *data = nullptr;
    size_t cap = 0;
    // The buffer at least n bytes long (n 0 counts as 1), or null when it cannot grow.
    u8 *grow(size_t n) {
        if (n == 0) n = 1;
        if (n <= cap) return data;
        u8 *p = static_cast<u8 *>(std::realloc(data, n));
        if (!p) return nullptr;
        data = p;
        cap = n;
        return p;
    }
};

Scratch s_cd, s_gpu, s_sio, s_sio_parts, s_shared;

int s_spu_regs_only = -1;  // -1 unread

bool spu_regs_only() {
    if (s_spu_regs_only < 0) {
        const char *v = platform_env_get("PSX_RB_SPU_DIG_REGS_ONLY");
        s_spu_regs_only = (v && std::strcmp(v, "1") == 0) ? 1 : 0;
        if (s_spu_regs_only) {
            std::fprintf(stderr, "quillmere: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 — skip SPU RAM in spu/aux)\n");
            std::fflush(stderr);
        }
    }
    return s_spu_regs_only != 0;
}

// CRC of one device block written into buf; 0 for an empty block or a buffer that cannot grow.
template <class Write>
u32 block_crc(Scratch &buf, u32 bytes, Write write) {
    if (bytes == 0) return 0;
    u8 *p = buf.grow(bytes);
    if (!p) return 0;
    write(p);
    return crc32_compute(p, bytes);
}

// The SIO block in s_sio and its five span ends; false when the block is empty or the buffer
// cannot grow.
bool sio_block(u32 *bytes, u32 ends[5]) {
    *bytes = sio_snapshot_bytes();
    if (*bytes == 0) return false;
    u8 *p = s_sio.grow(*bytes);
    if (!p) return false;
    sio_snapshot_write(p);
    sio_snapshot_section_ends(ends);
    return true;
}

bool sio_spans_ok(u32 bytes, const u32 ends[5]) {
    u32 at = 0;
    for (int i = 0; i < 5; ++i) {
        if (ends[i] < at || ends[i] > bytes) return false;
        at = ends[i];
    }
    return at == bytes;
}

}  // namespace

extern "C" {

void netplay_core_digest_parts(const CPUState *cpu, StateDigestParts *out) {
    if (out) std::memset(out, 0, sizeof *out);
    if (!cpu || !out) return;
    const u8 *ctx = reinterpret_cast<const u8 *>(cpu);

    Crc c;
    c.bytes(ctx + offsetof(CPUState, gpr), offsetof(CPUState, cop0));  // gpr, pc, hi, lo
    c.bytes(&cpu->cop0[12], 3 * sizeof(u32));
    c.bytes(ctx + offsetof(CPUState, cop2_data), 2 * 32 * sizeof(u32));
    out->cpu = c.done();

    psx_cyc_batch_flush();
    const u64 now = psx_get_cycle_count();
    Crc k;
    k.value(static_cast<u32>(now));
    k.value(static_cast<u32>(now >> 32));
    k.value(i_stat);
    k.value(i_mask);
    k.value(interrupts_get_cycles_since_vblank());
    k.bytes(g_psx_icache_tv, sizeof g_psx_icache_tv);
    out->clock = k.done();

    u16 values[3], targets[3];
    u32 modes[3], toggles[3], rems[3];
    timers_get_snapshot(values, modes, targets, toggles, rems);
    Crc t;
    t.bytes(values, sizeof values);
    t.bytes(modes, sizeof modes);
    t.bytes(targets, sizeof targets);
    t.bytes(toggles, sizeof toggles);
    t.bytes(rems, sizeof rems);
    out->timers = t.done();

    const u8 *ram = memory_get_ram_ptr();
    out->ram = ram ? crc32_compute(ram, memory_get_ram_bytes()) : 0;

    Crc d;
    const u32 words = dirty_ram_get_bitmap_word_count();
    for (u32 i = 0; i < words; ++i) d.value(dirty_ram_get_bitmap_word(i));
    out->dirty = d.done();

    const bool has_mod = psx_mod_netplay_has_state_digest() != 0;
    out->mod = has_mod ? static_cast<u32>(psx_mod_netplay_state_digest()) : 0;

    Crc all;
    all.value(out->cpu);
    all.value(out->clock);
    all.value(out->timers);
    all.value(out->ram);
    all.value(out->dirty);
    if (has_mod) all.value(out->mod);
    out->combined = all.done();
}

u32 netplay_core_digest(const CPUState *cpu) {
    StateDigestParts p;
    netplay_core_digest_parts(cpu, &p);
    return p.combined;
}

u32 netplay_av_digest(void) {
    const u32 bytes = gpu_snapshot_bytes();
    u8 *p = s_gpu.grow(bytes);
    if (!p) return 0;
    Crc c;
    if (bytes) {
        gpu_snapshot_write(p);
        // The tail of the block is presentation bookkeeping that does not make the picture.
        if (bytes > 11) std::memset(p + bytes - 12, 0, 12);
        c.bytes(p, bytes);
    }
    if (const u8 *vram = gpu_get_vram()) c.bytes(vram, 1024u * 512u * 2u);
    return c.done();
}

u32 netplay_cdrom_digest(void) {
    return block_crc(s_cd, cdrom_snapshot_bytes(), [](u8 *b) { cdrom_snapshot_write(b); });
}

u32 netplay_spu_regs_digest(void) {
    return block_crc(s_shared, spu_snapshot_bytes(), [](u8 *b) { spu_snapshot_write(b); });
}

u32 netplay_spu_digest(void) {
    Crc c;
    c.value(netplay_spu_regs_digest());
    if (!spu_regs_only())
        if (const u8 *sram = spu_get_ram()) c.bytes(sram, spu_get_ram_bytes());
    return c.done();
}

u32 netplay_mdec_digest(void) {
    return block_crc(s_shared, mdec_snapshot_bytes(), [](u8 *b) { mdec_snapshot_write(b); });
}

u32 netplay_aux_digest(void) {
    Crc c;
    c.value(netplay_spu_digest());
    c.value(netplay_mdec_digest());
    return c.done();
}

u32 netplay_spad_digest(void) {
    const u8 *spad = memory_get_scratchpad_ptr();
    return spad ? crc32_compute(spad, 1024) : 0;
}

u32 netplay_dma_digest(void) {
    return block_crc(s_shared, dma_snapshot_bytes(), [](u8 *b) { dma_snapshot_write(b); });
}

u32 netplay_sio_digest(void) {
    u32 bytes = 0, ends[5] = {};
    if (!sio_block(&bytes, ends)) return 0;
    if (!sio_spans_ok(bytes, ends)) return crc32_compute(s_sio.data, bytes);
    return crc32_compute(s_sio.data, ends[3]);
}

void state_digest_sio_parts(const u8 *block, u32 bytes, const u32 ends[5], u32 out[5]) {
    if (!out) return;
    for (int i = 0; i < 5; ++i) out[i] = 0;
    if (!block || !ends || bytes == 0 || !sio_spans_ok(bytes, ends)) return;
    u32 at = 0;
    for (int i = 0; i < 5; ++i) {
        out[i] = crc32_compute(block + at, ends[i] - at);
        at = ends[i];
    }
}

void netplay_sio_digest_parts(u32 out[5]) {
    if (!out) return;
    for (int i = 0; i < 5; ++i) out[i] = 0;
    const u32 bytes = sio_snapshot_bytes();
    u8 *p = bytes ? s_sio_parts.grow(bytes) : nullptr;
    if (!p) return;
    sio_snapshot_write(p);
    u32 ends[5] = {};
    sio_snapshot_section_ends(ends);
    state_digest_sio_parts(p, bytes, ends, out);
}

u32 netplay_baseline_ext_digest(void) {
    Crc c;
    c.value(netplay_aux_digest());
    c.value(netplay_cdrom_digest());
    c.value(netplay_spad_digest());
    c.value(netplay_dma_digest());
    c.value(netplay_sio_digest());
    return c.done();
}

u32 netplay_master_digest(const CPUState *cpu) {
    if (!cpu) return 0;
    Crc c;
    c.value(netplay_core_digest(cpu));
    c.value(netplay_cdrom_digest());
    return c.done();
}

void state_digest_reset_switches(void) { s_spu_regs_only = -1; }
}
