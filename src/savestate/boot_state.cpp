// Save-state container. A write flushes the guest clock, brings every device up to now and
// emits a 36-byte header and the sections in a fixed order; payloads of 256 bytes and more are
// zlib-compressed unless the write is raw (the load backup, the self-check's snapshots). The
// last counted section, id 31, is the CRC-32 of every byte before its header.
//
// A load never applies anything it has not checked: the header first, then every section
// header (lengths, flags, a second game-started flag, the integrity CRC), then each compressed
// section's declared size against its id's rule before it is inflated (64 MiB in total at
// most), then each payload against its rule and its device's own pure check. Only a container
// that passes all of that is applied, in file order. Every refusal prints one
// "boot_state: reject — " line naming the reason.
#include "savestate/boot_state.h"

#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cdrom/cdrom.h"
#include "core/bios/mod_arenas.h"
#include "core/bus/bus.h"
#include "core/bus/mmio.h"
#include "core/check/cycle_scale.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/fntrace.h"
#include "core/dispatch/kernel_bless.h"
#include "core/gte/gte_api.h"
#include "core/time/cycles.h"
#include "core/time/cycles_inline.h"
#include "core/time/device_service.h"
#include "core/time/pipeline.h"
#include "core/time/scheduled_events.h"
#include "util/echo_text.h"
#include "util/hash.h"
#include "devices/dma/dma.h"
#include "devices/mdec/mdec.h"
#include "devices/sio/sio.h"
#include "devices/spu/spu.h"
#include "devices/timers/timers.h"
#include "gpu/gpu.h"
#include "gpu/gpu_snapshot.h"
#include "gpu/renderer.h"
#include "gpu/vram_dirty.h"
#include "platform/file_publish.h"
#include "platform/file_read.h"
#include "savestate/pst_format.h"
#include "savestate/savestate_test_seams.h"

namespace {

// Used when a writer starts with no buffer; writer_put then doubles from here until the data fits,
// so a first write of 300 KiB allocates 512 KiB.
constexpr size_t kFirstGrowth = 256u * 1024u;
// These two are starting sizes, not limits: writer_put grows past them. The raw one is larger
// because nothing is compressed there, and growing late would mean copying a large block.
constexpr size_t kBufferCapacity = 2u * 1024u * 1024u;
constexpr size_t kRawBufferCapacity = 12u * 1024u * 1024u;
// 512 rows of 2,048 bytes (1,024 pixels of 16 bits) make 1,048,576 bytes. The dirty mask has one
// bit for each of these rows.
constexpr u32 kVramRows = 512, kVramRowBytes = 2048;

// VRAM as of the last sync or load. While the valid flag is set, a row that is clean in the dirty
// mask must equal its row here, since an incremental save copies dirty rows only. Code that
// changes VRAM without marking rows has to drop the flag.
u8 s_vram_mirror[PST_VRAM_BYTES];
bool s_vram_mirror_valid = false;
u32 s_last_vram_dirty_rows = 512;
int s_last_vram_incremental = 0;

// An empty path means no capture is armed; the two words below have meaning only while it is not
// empty.
std::string s_capture_path;
u32 s_capture_checksum = 0, s_capture_entry_pc = 0;

// Written byte by byte, so the file is little-endian on any host and p needs no alignment; the
// timer record relies on that with 32-bit values at offset 6.
void put32(u8 *p, u32 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}
void put16(u8 *p, u16 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}
// Only the top byte is widened before its shift: as a plain int, a byte of 0x80 or more shifted by
// 24 would run into the sign bit.
u32 get32(const u8 *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }
u16 get16(const u8 *p) { return static_cast<u16>(p[0] | p[1] << 8); }
u64 get64(const u8 *p) { return get32(p) | static_cast<u64>(get32(p + 4)) << 32; }

// The part of the layout word that depends on the running configuration. The writer XORs it with
// PST_LAYOUT_TAG and the header check XORs it out again, so equal configurations cancel to the
// bare tag, and a difference in RAM size alone leaves the tag XOR PST_RAM_8MB_TAG, which the check
// can name.
u32 current_cookie_term() { return psx_mod_memory_layout_cookie() ^ (psx_ram_8mb_active() ? PST_RAM_8MB_TAG : 0u); }

// Appends len bytes and grows the buffer as needed. A failure sticks: w->failed makes later calls
// return at once, so a container never continues after a gap. The buffer stays with the caller
// even on failure. A null src is fine when len is 0.
bool writer_put(BootStateWriter *w, const void *src, size_t len) {
    if (w->failed) return false;
    if (len == 0) return true;
    // Tested before the sum, which could otherwise wrap and make need look small enough to fit.
    if (len > SIZE_MAX - w->used) {
        w->failed = 1;
        return false;
    }
    const size_t need = w->used + len;
    if (need > w->capacity) {
        size_t cap = w->capacity ? w->capacity : kFirstGrowth;
        // Doubling keeps the number of reallocations low. With 2 MiB allocated, 2,000,000 bytes
        // used and 524,288 more to come, need is 2,524,288 and one doubling to 4 MiB is enough.
        // The inner test stops before the doubling itself could wrap.
        while (cap < need) {
            if (cap > SIZE_MAX / 2) {
                w->failed = 1;
                return false;
            }
            cap *= 2;
        }
        // The block may move, so a pointer into w->data does not survive a write;
        // boot_state_save_to keeps an offset for this reason. The result goes to a separate
        // variable because a failed realloc leaves the old block allocated, and the caller still
        // has to free it.
        u8 *grown = static_cast<u8 *>(std::realloc(w->data, cap));
        if (!grown) {
            w->failed = 1;
            return false;
        }
        w->data = grown;
        w->capacity = cap;
    }
    std::memcpy(w->data + w->used, src, len);
    w->used = need;
    return true;
}

// Brings the mirror up to date for a raw write: only dirty rows while it is valid.
void sync_vram_mirror_for_save() {
    const u8 *vram = gpu_get_vram();
    if (gpu_vram_dirty_tracking()) {
        if (vram) {
            const u32 rows = gpu_vram_dirty_row_count();
            s_last_vram_dirty_rows = rows;
            // Copying rows one by one is right only on top of a mirror that was complete at the
            // last clear. Without one, or with all 512 rows dirty, the whole image is copied.
            if (rows < kVramRows && s_vram_mirror_valid) {
                const u64 *mask = gpu_vram_dirty_mask();
                // Row r is bit r % 64 of word r / 64: row 70 is bit 6 of word 1.
                for (u32 r = 0; r < kVramRows; ++r)
                    if (mask[r / 64] >> (r % 64) & 1u)
                        std::memcpy(s_vram_mirror + r * kVramRowBytes, vram + r * kVramRowBytes, kVramRowBytes);
                s_last_vram_incremental = 1;
            } else {
                std::memcpy(s_vram_mirror, vram, PST_VRAM_BYTES);
                s_last_vram_incremental = 0;
            }
            s_vram_mirror_valid = true;
            if (gpu_vram_dirty_verify_enabled()) {
                // Static to keep a whole VRAM image off the stack, which also makes this function
                // unfit for two threads at once.
                static u16 check[PST_VRAM_BYTES / 2];
                gr_vram_transfer_out(0, 0, 1024, 512, check);
                if (std::memcmp(check, s_vram_mirror, PST_VRAM_BYTES) != 0) {
                    std::fprintf(stderr, "quillmere: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d — forcing full mirror\n",
                                 s_last_vram_dirty_rows, s_last_vram_incremental);
                    std::fflush(stderr);
                    // The image read back through the renderer wins over the mirror, and the two
                    // statistics are set as if the full copy had been made from the start, so this
                    // save still stores what the renderer holds.
                    std::memcpy(s_vram_mirror, check, PST_VRAM_BYTES);
                    s_last_vram_incremental = 0;
                    s_last_vram_dirty_rows = kVramRows;
                }
            }
        } else {
            gr_vram_transfer_out(0, 0, 1024, 512, reinterpret_cast<u16 *>(s_vram_mirror));
            s_vram_mirror_valid = true;
            s_last_vram_dirty_rows = kVramRows;
            s_last_vram_incremental = 0;
        }
        // Cleared only once the mirror matches VRAM. From here the mask collects the rows changed
        // since this sync, which is what the next incremental save has to copy; clearing earlier
        // would lose rows.
        gpu_vram_dirty_clear();
        return;
    }
    if (vram)
        std::memcpy(s_vram_mirror, vram, PST_VRAM_BYTES);
    else
        gr_vram_transfer_out(0, 0, 1024, 512, reinterpret_cast<u16 *>(s_vram_mirror));
    s_vram_mirror_valid = true;
    s_last_vram_dirty_rows = kVramRows;
    s_last_vram_incremental = 0;
}

// Reads the image through the renderer into a temporary buffer. The mirror and the dirty mask stay
// as they were, so a compressed save between two raw ones does not disturb the incremental
// copying.
int write_vram_section_full(BootStateWriter *w) {
    u8 *full = static_cast<u8 *>(std::malloc(PST_VRAM_BYTES));
    if (!full) {
        w->failed = 1;
        return 0;
    }
    gr_vram_transfer_out(0, 0, 1024, 512, reinterpret_cast<u16 *>(full));
    const int ok = write_section(w, PST_SEC_VRAM, full, PST_VRAM_BYTES);
    std::free(full);
    s_last_vram_dirty_rows = kVramRows;
    s_last_vram_incremental = 0;
    return ok;
}

// A device block sized, filled and written through a temporary buffer (at least one byte).
template <class Fill>
int write_block(BootStateWriter *w, u32 id, u32 bytes, Fill fill) {
    // At least one byte, because calloc may answer null for a size of 0 and that would be taken
    // for a lack of memory. The zeroing means a byte the fill leaves alone is stored as 0 and not
    // as old heap contents.
    u8 *tmp = static_cast<u8 *>(std::calloc(bytes ? bytes : 1u, 1));
    if (!tmp) {
        w->failed = 1;
        return 0;
    }
    fill(tmp);
    const int ok = write_section(w, id, tmp, bytes);
    std::free(tmp);
    return ok;
}

// Packs the three timers by field, not by timer: values at 0, modes at 6, targets at 18, toggles
// at 24, remainders at 36, 48 bytes in all. Timer 1 thus has its value at 2, mode at 10, target at
// 20, toggle at 28 and remainder at 40. apply_section reads the same offsets, so the two must
// change together.
int write_timer_section(BootStateWriter *w) {
    u16 values[3], targets[3];
    u32 modes[3], toggles[3], rems[3];
    timers_get_snapshot(values, modes, targets, toggles, rems);
    u8 rec[PST_TIMERS_BYTES];
    for (int i = 0; i < 3; ++i) {
        put16(rec + 2 * i, values[i]);
        put32(rec + 6 + 4 * i, modes[i]);
        put16(rec + 18 + 2 * i, targets[i]);
        put32(rec + 24 + 4 * i, toggles[i]);
        put32(rec + 36 + 4 * i, rems[i]);
    }
    return write_section_raw(w, PST_SEC_TIMERS, PST_FLAG_RAW, rec, sizeof rec);
}

// The header carries this number before any section is written, so it has to equal what
// boot_state_save_to then emits, under the same two conditions: 20, or 22 with both optional
// sections. A wrong count makes the reader stop early, run past the end or find section 31 out of
// place. A new section needs a change here too.
u32 section_count() {
    u32 n = 20;  // 18 always, section 20 from the CPU context and the integrity section
    if (psx_mod_memory_snapshot_bytes() != 0) ++n;
    if (psx_guest_cycle_scale_config() != 1) ++n;
    return n;
}

// ---- reading ----------------------------------------------------------------------------

struct Section {
    u32 id = 0;
    u32 flags = 0;
    // Offset of the section's header from the start of the container. For the integrity section it
    // is also where the range covered by the CRC ends.
    size_t header_at = 0;
    const u8 *stored = nullptr;  // payload as stored
    size_t stored_len = 0;
    // Points into the caller's buffer for a raw section and into the inflate arena for a
    // compressed one, so it is good only while that buffer lives and until the next parse. It
    // stays null for skipped ids.
    const u8 *data = nullptr;  // payload after inflating
    size_t len = 0;
};

// The result of parse_and_check. It holds pointers and no copies of payloads, so the container's
// bytes must outlive it.
struct Parsed {
    Section sec[PST_MAX_SECTIONS];
    u32 count = 0;
    u32 version = 0;
};

// Inflated payloads of the load in progress: one buffer kept between loads (loads run one at a
// time on the emulation thread), so a load costs no fresh pages once the first has run.
u8 *s_inflate_arena = nullptr;
size_t s_inflate_arena_cap = 0;

// The arena only grows. Growing may move it and leave older pointers dangling, so parse_and_check
// asks once for the total before it hands out any piece. If the request fails, the old block and
// its capacity remain in use.
u8 *inflate_arena(size_t bytes) {
    if (bytes <= s_inflate_arena_cap) return s_inflate_arena;
    u8 *grown = static_cast<u8 *>(std::realloc(s_inflate_arena, bytes));
    if (!grown) return nullptr;
    s_inflate_arena = grown;
    s_inflate_arena_cap = bytes;
    return grown;
}

// Returns 0 in every case, so a caller can print and refuse in one statement. Text beyond 255
// characters is cut.
[[gnu::format(printf, 1, 2)]] int reject(const char *fmt, ...) {
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "boot_state: reject — %s\n", text[0] ? text : "unknown");
    return 0;
}

// The length rule of an id; unknown ids (outside 1 to 21) never reach it.
bool length_ok(u32 id, size_t n) {
    switch (id) {
    case PST_SEC_CPU: return n == PST_CPU_BYTES;
    // Compared with the RAM size of the running machine, because apply_section copies n bytes
    // straight into guest RAM.
    case PST_SEC_RAM: return n == memory_get_ram_bytes();
    case PST_SEC_SCRATCHPAD: return n == PST_SCRATCHPAD_BYTES;
    // Two lengths are accepted; the shorter one has no cycles-since-vblank word, and apply_section
    // then uses 0.
    case PST_SEC_IRQ: return n == PST_IRQ_BYTES || n == PST_IRQ_BYTES_OLD;
    case PST_SEC_TIMERS: return n == PST_TIMERS_BYTES;
    case PST_SEC_CYCLES: return n == PST_CYCLES_BYTES;
    case PST_SEC_GPU: return n == gpu_snapshot_bytes();
    case PST_SEC_VRAM: return n == PST_VRAM_BYTES;
    // The range is tested before the narrowing cast, which would turn 0x100000001 into 1.
    case PST_SEC_SPU: return n <= 0xFFFFFFFFu && spu_snapshot_len_ok(static_cast<u32>(n));
    case PST_SEC_SPU_RAM: return n == spu_get_ram_bytes();
    case PST_SEC_CDROM: return n == cdrom_snapshot_bytes();
    case PST_SEC_DMA: return n == dma_snapshot_bytes();
    case PST_SEC_SIO: return n > 0 && n <= 0x100000u;
    // Whole 32-bit words, no more than the running machine's bitmap has. A shorter bitmap passes,
    // even an empty one.
    case PST_SEC_DIRTY_RAM: return n % 4 == 0 && n / 4 <= dirty_ram_get_bitmap_word_count();
    case PST_SEC_MDEC: return n > 0 && n <= 0x100000u;
    case PST_SEC_ICACHE: return n == PST_ICACHE_BYTES;
    // With no mod memory configured the expected size is 0; the second test then refuses the
    // section instead of accepting an empty one.
    case PST_SEC_MOD_MEMORY: return n == psx_mod_memory_snapshot_bytes() && n != 0;
    case PST_SEC_GAME_STARTED: return n == PST_GAME_STARTED_BYTES;
    case PST_SEC_CYCLE_SCALE: return n == PST_CYCLE_SCALE_BYTES;
    case PST_SEC_CPU_TIMING: return n == PST_CPU_TIMING_BYTES;
    case PST_SEC_SPU_CD: return n >= 4 && n % 4 == 0 && n <= PST_MAX_BYTES;
    default: return false;
    }
}

// The content check of a payload of the right length: the device's own pure check.
bool content_ok(u32 id, const u8 *p, size_t n) {
    const u32 n32 = static_cast<u32>(n);
    switch (id) {
    // Reading four bytes needs no test here because length_ok has already passed. The limit of 1
    // also lets apply_section use the first byte alone.
    case PST_SEC_GAME_STARTED: return get32(p) <= 1;
    case PST_SEC_GPU: return gpu_snapshot_validate(p, n32) != 0;
    case PST_SEC_SPU: return spu_snapshot_validate(p, n32) != 0;
    case PST_SEC_CDROM: return cdrom_snapshot_validate(p, n32) != 0;
    case PST_SEC_DMA: return dma_snapshot_validate(p, n32) != 0;
    case PST_SEC_SIO: return sio_snapshot_validate(p, n32) != 0;
    case PST_SEC_MDEC: return mdec_snapshot_validate(p, n32) != 0;
    case PST_SEC_MOD_MEMORY: return psx_mod_memory_snapshot_validate(p, n32) != 0;
    case PST_SEC_SPU_CD: return spu_cd_snapshot_validate(p, n32) != 0;
    // The remaining ids hold plain values or memory, for which any bytes of the right length are
    // accepted.
    default: return true;
    }
}

// Kept outside the parser so that boot_state_load_buffer can print it in its timing line.
double s_inflate_ms = 0;
int s_load_touched = 0;  // the last load began changing the machine

// Everything but the application. 0 after printing the reason.
int parse_and_check(const u8 *data, size_t len, u32 bios_checksum, u32 entry_pc, Parsed &out) {
    char reason[256] = {};
    // This also establishes that the full header is present, which the two reads below depend on.
    if (!boot_state_check_buffer(data, len, bios_checksum, entry_pc, reason, sizeof reason))
        return reject("%s", reason);
    out.version = get32(data + 4);
    const u32 count = get32(data + 28);
    // Checked before the loop, as the count from the file becomes an index into the fixed array
    // out.sec.
    if (count < 1 || count > PST_MAX_SECTIONS) return reject("section count %u", count);

    // Section headers first: nothing is inflated before the whole layout is known.
    size_t at = PST_HEADER_BYTES;
    // One bit for each id below 32 that was met. The test on s.id before the shift matters, since
    // shifting a 32-bit value by 32 or more is undefined.
    u32 seen = 0;
    for (u32 i = 0; i < count; ++i) {
        // The subtraction cannot wrap: at starts within len, and every step below is first
        // compared with what is left.
        if (len - at < PST_SECTION_HEADER_BYTES) return reject("section %u truncated", i + 1);
        Section &s = out.sec[i];
        s.id = get32(data + at);
        s.flags = get32(data + at + 4);
        const u64 stored = get64(data + at + 8);
        s.header_at = at;
        at += PST_SECTION_HEADER_BYTES;
        // Compared with the bytes left and not by adding to at, because a 64-bit length from the
        // file could make the sum wrap to a small number. Past this test the cast to size_t loses
        // nothing.
        if (stored > PST_MAX_BYTES || stored > len - at) return reject("section %u truncated", s.id);
        if (s.flags != PST_FLAG_RAW && s.flags != PST_FLAG_ZLIB) return reject("section %u flags=%u", s.id, s.flags);
        if (s.id < 32) {
            // Of the others a later copy simply applies after the earlier one.
            if (s.id == PST_SEC_GAME_STARTED && (seen >> s.id & 1u)) return reject("section %u twice", s.id);
            seen |= 1u << s.id;
        }
        s.stored = data + at;
        s.stored_len = static_cast<size_t>(stored);
        at += s.stored_len;
        out.count = i + 1;
        if (s.id == PST_SEC_INTEGRITY && i + 1 != count) return reject("section 31 not last");
    }

    // Integrity: version 9 files carry the CRC of everything before its header.
    if (out.version >= 9) {
        const Section &last = out.sec[out.count - 1];
        if (last.id != PST_SEC_INTEGRITY) return reject("integrity=missing");
        if (last.flags != PST_FLAG_RAW || last.stored_len != PST_INTEGRITY_BYTES) return reject("integrity=malformed");
        // Covers the file header and every section header and payload up to the integrity
        // section's own header, the same range boot_state_save_to sums. It is compared before any
        // payload is inflated or given to a device check.
        const u32 want = crc32_compute(data, last.header_at);
        const u32 got = get32(last.stored);
        if (got != want) return reject("integrity=%08X(want %08X)", got, want);
    }

    // Sizes before inflating: a compressed section declares its size in front of the stream.
    size_t inflated_total = 0;
    for (u32 i = 0; i < out.count; ++i) {
        Section &s = out.sec[i];
        if (s.id < 1 || s.id > PST_SEC_LAST_KNOWN) continue;  // skipped unchecked, never inflated
        // n is the size the payload will have when applied: the stored length for a raw section,
        // the first four stored bytes for a compressed one.
        size_t n = s.stored_len;
        if (s.flags == PST_FLAG_ZLIB) {
            if (s.stored_len < 4) return reject("section %u truncated", s.id);
            n = get32(s.stored);
        }
        // A compressed section may not declare 0 bytes, even for an id whose length rule would
        // accept 0, such as the dirty-RAM bitmap.
        if (n < 1 && s.flags == PST_FLAG_ZLIB) return reject("section %u length %zu", s.id, n);
        if (!length_ok(s.id, n)) return reject("section %u length %zu", s.id, n);
        if (s.flags == PST_FLAG_ZLIB) {
            // Written as a subtraction so that it cannot overflow; inflated_total never exceeds
            // PST_MAX_BYTES. Raw sections do not count, as they take no arena space.
            if (n > PST_MAX_BYTES - inflated_total) return reject("inflated total too large");
            inflated_total += n;
        }
    }

    const auto t0 = std::chrono::steady_clock::now();
    u8 *arena = inflated_total ? inflate_arena(inflated_total) : nullptr;
    if (inflated_total && !arena) return reject("no memory to inflate %zu bytes", inflated_total);
    size_t arena_used = 0;
    for (u32 i = 0; i < out.count; ++i) {
        Section &s = out.sec[i];
        if (s.id < 1 || s.id > PST_SEC_LAST_KNOWN) continue;
        if (s.flags == PST_FLAG_ZLIB) {
            const u32 want = get32(s.stored);
            u8 *dst = arena + arena_used;
            arena_used += want;
            // zlib takes got as the room available and returns the bytes produced. A stream longer
            // than declared runs out of room and fails; a shorter one succeeds with got below
            // want. Both are refused, so no section keeps leftover arena bytes from an earlier
            // load.
            uLongf got = want;
            const int rc = uncompress(dst, &got, s.stored + 4, static_cast<uLong>(s.stored_len - 4));
            if (rc != Z_OK || got != want) return reject("section %u inflate", s.id);
            s.data = dst;
            s.len = want;
        } else {
            s.data = s.stored;
            s.len = s.stored_len;
        }
        if (!content_ok(s.id, s.data, s.len)) return reject("section %u invalid", s.id);
    }
    s_inflate_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();

    // Ids 1 to 15 are needed in every version, 17 only when the running machine has mod memory, 18
    // from version 9 on. Ids 16 and 19 to 21 may be absent, and whatever they would restore is
    // then left untouched by the load.
    for (u32 id = 1; id <= 15; ++id)
        if (!(seen >> id & 1u)) return reject("section %u missing", id);
    if (psx_mod_memory_snapshot_bytes() != 0 && !(seen >> PST_SEC_MOD_MEMORY & 1u)) return reject("section 17 missing");
    if (out.version >= 9 && !(seen >> PST_SEC_GAME_STARTED & 1u)) return reject("section 18 missing");
    return 1;
}

// Applies one checked section. Device readers refusing here means their pure check and their
// reader disagree; the caller's backup then puts the machine back.
int apply_section(const Section &s, CPUState *cpu, double *bucket) {
    // Returns the device reader's answer, or 1 for sections that are plain copies. The elapsed
    // time is added to one of four buckets for the caller's timing line.
    const u8 *p = s.data;
    const u32 n = static_cast<u32>(s.len);
    const auto t0 = std::chrono::steady_clock::now();
    int ok = 1;
    switch (s.id) {
    case PST_SEC_CPU:
        std::memcpy(static_cast<void *>(cpu), p, PST_CPU_BYTES);
        gte_canonicalize_cpu_state(cpu);
        break;
    case PST_SEC_RAM:
        std::memcpy(memory_get_ram_ptr(), p, n);
        // The copy writes guest RAM directly and not through guest stores, so the new contents of
        // the whole range are reported separately.
        psx_kernel_bless_note_range(0, n);
        break;
    case PST_SEC_SCRATCHPAD: std::memcpy(memory_get_scratchpad_ptr(), p, n); break;
    case PST_SEC_IRQ:
        i_stat = get32(p);
        i_mask = get32(p + 4);
        interrupts_set_cycles_since_vblank(n >= PST_IRQ_BYTES ? get32(p + 8) : 0u);
        break;
    case PST_SEC_TIMERS: {
        u16 values[3], targets[3];
        u32 modes[3], toggles[3], rems[3];
        for (int i = 0; i < 3; ++i) {
            values[i] = get16(p + 2 * i);
            modes[i] = get32(p + 6 + 4 * i);
            targets[i] = get16(p + 18 + 2 * i);
            toggles[i] = get32(p + 24 + 4 * i);
            rems[i] = get32(p + 36 + 4 * i);
        }
        timers_set_snapshot(values, modes, targets, toggles, rems);
        break;
    }
    case PST_SEC_CYCLES:
        psx_cycle_count = get64(p);
        // Cycles still batched belong to the machine being replaced; left in place, they would be
        // added on top of the restored count. The writer flushes its batch first, so the saved
        // count needs nothing added.
        g_psx_cyc_batch = 0;
        g_psx_gcs_frac = 0;
        break;
    case PST_SEC_GPU: ok = gpu_snapshot_read(p, n); break;
    case PST_SEC_VRAM:
        gr_vram_transfer_in(0, 0, 1024, 512, reinterpret_cast<const u16 *>(p));
        if (gpu_vram_dirty_tracking()) {
            // The loaded image becomes the mirror, and the mask is cleared after the transfer, so
            // the next raw save copies only rows changed since the load. Without tracking the
            // mirror no longer matches VRAM and is marked invalid.
            std::memcpy(s_vram_mirror, p, PST_VRAM_BYTES);
            s_vram_mirror_valid = true;
            gpu_vram_dirty_clear();
        } else {
            s_vram_mirror_valid = false;
        }
        break;
    case PST_SEC_SPU: ok = spu_snapshot_read(p, n); break;
    case PST_SEC_SPU_RAM: std::memcpy(spu_get_ram(), p, n); break;
    case PST_SEC_CDROM: ok = cdrom_snapshot_read(p, n); break;
    case PST_SEC_DMA: ok = dma_snapshot_read(p, n); break;
    case PST_SEC_SIO: ok = sio_snapshot_read(p, n); break;
    case PST_SEC_DIRTY_RAM: {
        u32 words[64] = {};
        const u32 count = n / 4;
        for (u32 i = 0; i < count; ++i) words[i] = get32(p + 4 * i);
        dirty_ram_set_bitmap_words(words, count);
        break;
    }
    case PST_SEC_MDEC: ok = mdec_snapshot_read(p, n); break;
    case PST_SEC_ICACHE:
        for (u32 i = 0; i < PST_ICACHE_BYTES / 4; ++i) g_psx_icache_tv[i] = get32(p + 4 * i);
        break;
    case PST_SEC_MOD_MEMORY: ok = psx_mod_memory_snapshot_read(p, n); break;
    case PST_SEC_GAME_STARTED: fntrace_restore_game_started(p[0]); break;
    case PST_SEC_CYCLE_SCALE: {
        PSXCycleScaleSnapshot snap{get32(p), get32(p + 4), get32(p + 8)};
        psx_guest_cycle_scale_restore(&snap);
        break;
    }
    case PST_SEC_SPU_CD: ok = spu_cd_snapshot_read(p, n); break;
    case PST_SEC_CPU_TIMING:
        // Works from the restored cycle count, so the cycles section must be applied first. The
        // writer's order guarantees that, and moving the timing section ahead of it would break
        // the restored timing.
        psx_cpu_timing_load(cpu, psx_cycle_count, p);
        g_boot_state_cpu_timing_restored = 1;
        break;
    default: break;  // unknown ids and the integrity section
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // Bucket 0 is RAM, 1 VRAM, 2 SPU RAM and 3 everything else.
    const int b = s.id == PST_SEC_RAM ? 0 : s.id == PST_SEC_VRAM ? 1 : s.id == PST_SEC_SPU_RAM ? 2 : 3;
    bucket[b] += ms;
    return ok;
}

// Joins reasons with commas. A token is added whole or not at all: with 20 characters in a buffer
// of 32, a token of 10 just fits (20, comma, 10, terminator), and one of 11 is dropped. The buffer
// must already be terminated, and a null or empty one is ignored.
void append_reason(char *reason, size_t size, const char *fmt, ...) {
    if (!reason || size == 0) return;
    char token[96];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(token, sizeof token, fmt, ap);
    va_end(ap);
    const size_t have = std::strlen(reason);
    const size_t need = have + (have ? 1 : 0) + std::strlen(token);
    if (need + 1 > size) return;  // dropped when it does not fit
    if (have) reason[have] = ',';
    std::memcpy(reason + have + (have ? 1 : 0), token, std::strlen(token) + 1);
}

// On success the caller owns *out and releases it with free. On failure, once both out pointers
// are given, *out is null and *out_len is 0.
int save_into(const CPUState *cpu, u32 bios_checksum, u32 entry_pc, size_t capacity, int raw, u8 **out,
              size_t *out_len) {
    if (!out || !out_len) return 0;
    *out = nullptr;
    *out_len = 0;
    BootStateWriter w{static_cast<u8 *>(std::malloc(capacity)), 0, capacity, raw, 0};
    if (!w.data) return 0;
    if (!boot_state_save_to(&w, cpu, bios_checksum, entry_pc)) {
        // Frees w.data and not the block first allocated, since writer_put may have moved it.
        std::free(w.data);
        return 0;
    }
    *out = w.data;
    *out_len = w.used;
    return 1;
}

}  // namespace

extern "C" {

// Writes the 16-byte header (id, flags, 64-bit length) and then the bytes as given. The flags only
// describe the payload; for PST_FLAG_ZLIB the caller has already packed it. If the payload fails
// after its header went in, w->failed is set and the whole save is refused.
int write_section_raw(BootStateWriter *w, u32 id, u32 flags, const void *data, size_t len) {
    if (!w || (!data && len)) return 0;
    u8 head[PST_SECTION_HEADER_BYTES];
    put32(head, id);
    put32(head + 4, flags);
    put32(head + 8, static_cast<u32>(static_cast<u64>(len)));
    put32(head + 12, static_cast<u32>(static_cast<u64>(len) >> 32));
    return writer_put(w, head, sizeof head) && writer_put(w, data, len) ? 1 : 0;
}

// Chooses between packed and plain storage. Running out of memory for packing, or a zlib error, is
// no failure: the section is then stored raw, which the reader accepts for any id.
int write_section(BootStateWriter *w, u32 id, const void *data, size_t len) {
    if (!w || (!data && len)) return 0;
    // The upper limit exists because a packed section declares its size in 32 bits.
    if (!w->raw && len >= PST_COMPRESS_MIN && len <= 0xFFFFFFFFu) {
        const uLong bound = compressBound(static_cast<uLong>(len));
        // Four extra bytes in front hold the uncompressed size, which the reader needs before it
        // inflates. Level 1 below favors speed over size.
        u8 *packed = static_cast<u8 *>(std::malloc(4 + bound));
        if (packed) {
            uLongf packed_len = bound;
            if (compress2(packed + 4, &packed_len, static_cast<const Bytef *>(data), static_cast<uLong>(len), 1) == Z_OK) {
                put32(packed, static_cast<u32>(len));
                const int ok = write_section_raw(w, id, PST_FLAG_ZLIB, packed, 4 + packed_len);
                std::free(packed);
                return ok;
            }
            std::free(packed);
        }
    }
    return write_section_raw(w, id, PST_FLAG_RAW, data, len);
}

int boot_state_save_to(BootStateWriter *w, const CPUState *cpu, u32 bios_checksum, u32 entry_pc) {
    if (!w || !cpu) return 0;
    const u32 cookie = current_cookie_term() ^ PST_LAYOUT_TAG;
    const u32 count = section_count();
    // All three run before the first section, so that the sections describe the same moment; a
    // device serviced later could change RAM or interrupt state that is already written.
    psx_cyc_batch_flush();
    psx_devices_service_to_now();
    spu_catch_up();

    // An offset, as the buffer can move. It also lets a container follow data already in the
    // writer: the CRC starts here and not at the buffer's start.
    const size_t start = w->used;
    u8 header[PST_HEADER_BYTES];
    const u32 words[9] = {PST_MAGIC,  PST_VERSION,         bios_checksum, entry_pc, PST_CODEGEN_HASH,
                          PST_ABI_TAG, PST_CODEGEN_VERSION, count,         cookie};
    for (int i = 0; i < 9; ++i) put32(header + 4 * i, words[i]);
    if (!writer_put(w, header, sizeof header)) return 0;

    u8 cpu_rec[PST_CPU_BYTES];
    // The record is a copy, so the correction on the next line leaves the live CPU state alone.
    // LZCR is derived from LZCS at save time because the field in the context may not be current.
    std::memcpy(cpu_rec, static_cast<const void *>(cpu), PST_CPU_BYTES);
    put32(cpu_rec + PST_LZCR_OFFSET, boot_state_leading_sign_count(get32(cpu_rec + PST_LZCS_OFFSET)));
    if (!write_section(w, PST_SEC_CPU, cpu_rec, sizeof cpu_rec)) return 0;
    if (!write_section(w, PST_SEC_RAM, memory_get_ram_ptr(), memory_get_ram_bytes())) return 0;
    if (!write_section(w, PST_SEC_SCRATCHPAD, memory_get_scratchpad_ptr(), PST_SCRATCHPAD_BYTES)) return 0;
    // The condition has to match the one in section_count.
    if (const u32 mod_bytes = psx_mod_memory_snapshot_bytes())
        if (!write_block(w, PST_SEC_MOD_MEMORY, mod_bytes, [](u8 *b) { psx_mod_memory_snapshot_write(b); })) return 0;

    u8 irq[PST_IRQ_BYTES];
    put32(irq, i_stat);
    put32(irq + 4, i_mask);
    put32(irq + 8, interrupts_get_cycles_since_vblank());
    if (!write_section_raw(w, PST_SEC_IRQ, PST_FLAG_RAW, irq, sizeof irq)) return 0;
    if (!write_timer_section(w)) return 0;
    // Flushed again so that the stored count includes anything batched since the first flush. The
    // same value, now, is given to psx_cpu_timing_save below, which keeps the timing record and
    // the cycles section on one time base.
    psx_cyc_batch_flush();
    const u64 now = psx_get_cycle_count();
    u8 cyc[PST_CYCLES_BYTES];
    put32(cyc, static_cast<u32>(now));
    put32(cyc + 4, static_cast<u32>(now >> 32));
    if (!write_section_raw(w, PST_SEC_CYCLES, PST_FLAG_RAW, cyc, sizeof cyc)) return 0;

    if (!write_block(w, PST_SEC_GPU, gpu_snapshot_bytes(), [](u8 *b) { gpu_snapshot_write(b); })) return 0;
    // Only raw writes with tracking on use the mirror, where copying the dirty rows can replace a
    // full read back from the renderer.
    if (w->raw && gpu_vram_dirty_tracking()) {
        sync_vram_mirror_for_save();
        if (!write_section(w, PST_SEC_VRAM, s_vram_mirror, PST_VRAM_BYTES)) return 0;
    } else if (!write_vram_section_full(w)) {
        return 0;
    }
    if (!write_block(w, PST_SEC_SPU, spu_snapshot_bytes(), [](u8 *b) { spu_snapshot_write(b); })) return 0;
    if (!write_section(w, PST_SEC_SPU_RAM, spu_get_ram(), spu_get_ram_bytes())) return 0;
    if (!write_block(w, PST_SEC_CDROM, cdrom_snapshot_bytes(), [](u8 *b) { cdrom_snapshot_write(b); })) return 0;
    if (!write_block(w, PST_SEC_DMA, dma_snapshot_bytes(), [](u8 *b) { dma_snapshot_write(b); })) return 0;
    if (!write_block(w, PST_SEC_SIO, sio_snapshot_bytes(), [](u8 *b) { sio_snapshot_write(b); })) return 0;
    if (!write_block(w, PST_SEC_MDEC, mdec_snapshot_bytes(), [](u8 *b) { mdec_snapshot_write(b); })) return 0;

    u8 tags[PST_ICACHE_BYTES];
    for (u32 i = 0; i < PST_ICACHE_BYTES / 4; ++i) put32(tags + 4 * i, g_psx_icache_tv[i]);
    if (!write_section(w, PST_SEC_ICACHE, tags, sizeof tags)) return 0;
    const u32 dirty_words = dirty_ram_get_bitmap_word_count();
    // Room for 64 bitmap words; the loop and the length written are both held to that number.
    u8 dirty[64 * 4];
    for (u32 i = 0; i < dirty_words && i < 64; ++i) put32(dirty + 4 * i, dirty_ram_get_bitmap_word(i));
    if (!write_section(w, PST_SEC_DIRTY_RAM, dirty, 4u * (dirty_words < 64 ? dirty_words : 64))) return 0;
    u8 started[4];
    put32(started, fntrace_is_game_started() ? 1u : 0u);
    if (!write_section_raw(w, PST_SEC_GAME_STARTED, PST_FLAG_RAW, started, sizeof started)) return 0;
    if (!write_block(w, PST_SEC_SPU_CD, spu_cd_snapshot_bytes(), [](u8 *b) { spu_cd_snapshot_write(b); })) return 0;
    u8 timing[PST_CPU_TIMING_BYTES];
    psx_cpu_timing_save(cpu, now, timing);
    if (!write_section_raw(w, PST_SEC_CPU_TIMING, PST_FLAG_RAW, timing, sizeof timing)) return 0;
    if (psx_guest_cycle_scale_config() != 1) {
        PSXCycleScaleSnapshot snap{};
        psx_guest_cycle_scale_snapshot(&snap);
        u8 rec[PST_CYCLE_SCALE_BYTES];
        put32(rec, snap.frac);
        put32(rec + 4, snap.gate_open);
        put32(rec + 8, snap.ram_gate_open);
        if (!write_section_raw(w, PST_SEC_CYCLE_SCALE, PST_FLAG_RAW, rec, sizeof rec)) return 0;
    }
    if (w->failed) return 0;
    u8 crc[PST_INTEGRITY_BYTES];
    // Computed before the integrity section is appended, so its own header and payload stay
    // outside the sum, as the reader expects.
    put32(crc, crc32_compute(w->data + start, w->used - start));
    if (!write_section_raw(w, PST_SEC_INTEGRITY, PST_FLAG_RAW, crc, sizeof crc)) return 0;
    return w->failed ? 0 : 1;
}

// Counts how many leading bits equal the sign bit. Negative values are inverted first, so
// 0xFFFF0000 becomes 0x0000FFFF and gives 16. Both 0 and 0xFFFFFFFF end as 0 and give 32, handled
// apart because __builtin_clz(0) is undefined.
u32 boot_state_leading_sign_count(u32 v) {
    const u32 x = (v & 0x80000000u) ? ~v : v;
    return x == 0 ? 32u : static_cast<u32>(__builtin_clz(x));
}

int boot_state_save_buffer(const CPUState *cpu, u32 bios_checksum, u32 entry_pc, u8 **out, size_t *out_len) {
    return save_into(cpu, bios_checksum, entry_pc, kBufferCapacity, 0, out, out_len);
}

int boot_state_save_buffer_raw(const CPUState *cpu, u32 bios_checksum, u32 entry_pc, u8 **out, size_t *out_len) {
    return save_into(cpu, bios_checksum, entry_pc, kRawBufferCapacity, 1, out, out_len);
}

// On failure errno tells the caller the cause: 0 when an argument was missing or the state could
// not be built, otherwise the error from writing the file.
int boot_state_save(const CPUState *cpu, u32 bios_checksum, u32 entry_pc, const char *path) {
    errno = 0;
    if (!cpu || !path || !path[0]) return 0;
    u8 *buf = nullptr;
    size_t len = 0;
    if (!boot_state_save_buffer(cpu, bios_checksum, entry_pc, &buf, &len)) {
        errno = 0;  // the state itself could not be built: no system cause
        return 0;
    }
    PlatformPublishFailure failure;
    bool ok = false;
    try {
        ok = platform_publish_file(path, std::string_view(reinterpret_cast<const char *>(buf), len), &failure);
    } catch (const std::bad_alloc &) {
        // The file's names could not be had: nothing was written, the old file stands.
        failure = {"create", ENOMEM};
    }
    std::free(buf);
    if (!ok) {
        std::fprintf(stderr, "boot_state: write '%s' failed at %s: %s\n", echo_path(path).c_str(),
                     failure.step ? failure.step : "?", std::strerror(failure.error));
        // Set after the message, since printing may change errno.
        errno = failure.error;
    }
    return ok ? 1 : 0;
}

int boot_state_check_buffer(const u8 *data, size_t len, u32 bios_checksum, u32 entry_pc, char *reason,
                            size_t reason_size) {
    return boot_state_check_file_header(data, len, len, bios_checksum, entry_pc, reason, reason_size);
}

// Needs only the first bytes in memory: have is how many there are, len the size of the whole
// file. A caller can therefore judge a file without reading it all. Mismatches are collected into
// one comma-separated reason, except that a wrong layout word ends the check early.
int boot_state_check_file_header(const u8 *data, size_t have, u64 len, u32 bios_checksum, u32 entry_pc, char *reason,
                                 size_t reason_size) {
    if (reason && reason_size) reason[0] = '\0';
    if (!data || len < PST_HEADER_BYTES || have < PST_HEADER_BYTES) {
        append_reason(reason, reason_size, "missing_or_truncated");
        return 0;
    }
    if (len > PST_MAX_BYTES) {
        append_reason(reason, reason_size, "too_large");
        return 0;
    }
    bool ok = true;
    const u32 magic = get32(data), version = get32(data + 4);
    if (magic != PST_MAGIC) {
        append_reason(reason, reason_size, "magic=%08X(want %08X)", magic, PST_MAGIC);
        ok = false;
    }
    // Removes the running configuration's part; a file made under the same configuration leaves
    // exactly PST_LAYOUT_TAG.
    const u32 layout = get32(data + 32) ^ current_cookie_term();
    if (layout != PST_LAYOUT_TAG) {
        if (layout == (PST_LAYOUT_TAG ^ PST_RAM_8MB_TAG)) {
            const unsigned want = psx_ram_8mb_active() ? 8u : 2u;
            // Only the RAM bit differs, so the file has the other size: with 8 MiB active, want is
            // 8 and the text reads main_ram=2MiB(want 8MiB).
            append_reason(reason, reason_size, "main_ram=%uMiB(want %uMiB)", want == 8 ? 2u : 8u, want);
        } else {
            append_reason(reason, reason_size, "enhancement_memory_layout_or_execution_profile");
        }
        // A newer release may give the layout word another meaning: its version is what says
        // why the file cannot be read.
        if (magic == PST_MAGIC && (version < PST_VERSION_MIN || version > PST_VERSION))
            append_reason(reason, reason_size, "version=%u(want %u..%u)", version, PST_VERSION_MIN, PST_VERSION);
        return 0;
    }
    if (version < PST_VERSION_MIN || version > PST_VERSION) {
        append_reason(reason, reason_size, "version=%u(want %u..%u)", version, PST_VERSION_MIN, PST_VERSION);
        ok = false;
    }
    if (get32(data + 8) != bios_checksum) {
        append_reason(reason, reason_size, "bios=%08X(want %08X)", get32(data + 8), bios_checksum);
        ok = false;
    }
    if (get32(data + 12) != entry_pc) {
        append_reason(reason, reason_size, "entry=%08X(want %08X)", get32(data + 12), entry_pc);
        ok = false;
    }
    if (get32(data + 16) != PST_CODEGEN_HASH) {
        append_reason(reason, reason_size, "codegen_hash=%08X(want %08X)", get32(data + 16), PST_CODEGEN_HASH);
        ok = false;
    }
    if (get32(data + 20) != PST_ABI_TAG) {
        append_reason(reason, reason_size, "abi_tag=%d(want %d)", static_cast<int>(get32(data + 20)),
                      static_cast<int>(PST_ABI_TAG));
        ok = false;
    }
    if (get32(data + 24) != PST_CODEGEN_VERSION) {
        append_reason(reason, reason_size, "codegen_ver=%u(want %u)", get32(data + 24), PST_CODEGEN_VERSION);
        ok = false;
    }
    return ok ? 1 : 0;
}

// Runs every check of a load and changes nothing in the machine. It prints the same refusals and
// uses the shared inflate arena, so pointers from an earlier parse end here.
int boot_state_validate_buffer(const u8 *data, size_t len, u32 bios_checksum, u32 entry_pc) {
    Parsed parsed;
    return parse_and_check(data, len, bios_checksum, entry_pc, parsed);
}

int boot_state_load_buffer(const u8 *data, size_t len, u32 bios_checksum, u32 entry_pc, CPUState *cpu) {
    const double t0 = boot_state_mono_ms();
    s_load_touched = 0;
    if (!cpu) return reject("no CPU context");
    Parsed parsed;
    if (!parse_and_check(data, len, bios_checksum, entry_pc, parsed)) return 0;
    double bucket[4] = {};
    // Set just before the first section is applied. A refusal before this point leaves the machine
    // as it was; a failure after it leaves a mix of old and new state that is not undone here, and
    // boot_state_last_load_touched lets the caller tell the two apart.
    s_load_touched = 1;
    for (u32 i = 0; i < parsed.count; ++i) {
        const Section &s = parsed.sec[i];
        // The same ids the parser skipped; their data pointer is null and must not be used.
        if (s.id < 1 || s.id > PST_SEC_LAST_KNOWN) continue;
        if (!apply_section(s, cpu, bucket)) {
            std::fprintf(stderr, "boot_state: section %u refused while applying\n", s.id);
            return 0;
        }
    }
    // The RAM copy bypassed guest stores, so whatever the overlay watch knew about the old
    // contents no longer holds.
    overlay_watch_invalidate_after_ram_restore();
    std::fprintf(stderr,
                 "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
                 "apply_other=%.1f total=%.1f ms (file=%zu)\n",
                 s_inflate_ms, bucket[0], bucket[1], bucket[2], bucket[3], boot_state_mono_ms() - t0, len);
    return 1;
}

int boot_state_load(const char *path, u32 bios_checksum, u32 entry_pc, CPUState *cpu) {
    // Reset here as well as in boot_state_load_buffer, because a missing or unreadable file
    // returns before that call and would otherwise report the previous load's answer.
    s_load_touched = 0;
    if (!path) return reject("missing (null)");
    // Opened as a file: a FIFO, a folder or a device at the path is refused at once by what it
    // is, never waited on or read without end; the size is held to the container's limit.
    std::vector<u8> buf;
    PlatformReadFailure failure;
    bool read = false;
    try {
        read = platform_read_file(path, PST_MAX_BYTES, buf, &failure);
    } catch (const std::bad_alloc &) {
        return 0;  // no memory for the file: a short read, which fails quietly
    }
    if (!read) {
        if (failure.too_large) return reject("bad size %llu for %s", static_cast<unsigned long long>(failure.size), path);
        if (failure.not_regular) return reject("'%s' %s", path, failure.what.c_str());
        if (failure.read_failed) return 0;
        return reject("missing %s", path);
    }
    // A file that shrank while it was read ends at its end and is measured as it was read.
    if (buf.size() < PST_HEADER_BYTES) return reject("bad size %zu for %s", buf.size(), path);
    return boot_state_load_buffer(buf.data(), buf.size(), bios_checksum, entry_pc, cpu);
}

// The steady clock's zero point is arbitrary, so only differences between two readings mean
// anything.
double boot_state_mono_ms(void) {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double, std::milli>(clock::now().time_since_epoch()).count();
}

}  // extern "C"

namespace {

// The game-start hook: writes a boot state to the armed capture path, then disarms.
void capture_on_game_start(CPUState *cpu) {
    if (s_capture_path.empty() || !cpu) return;
    const std::string path = std::move(s_capture_path);  // disarmed, and nothing to allocate
    // A moved-from string has an unspecified value, so it is cleared explicitly. This happens
    // before the save, which means a failed capture is not tried again.
    s_capture_path.clear();
    if (boot_state_save(cpu, s_capture_checksum, s_capture_entry_pc, path.c_str()))
        std::fprintf(stderr, "boot_state: captured %s\n", echo_path(path).c_str());
}

}  // namespace

extern "C" {

// Copies the path, so the caller's string may go away afterwards; more than 511 characters are
// cut. Null or an empty path disarms a pending capture. The hook stays installed and does nothing
// while the path is empty.
void boot_state_set_capture(const char *path, u32 bios_checksum, u32 entry_pc) {
    s_capture_path = path ? std::string(path).substr(0, 511) : std::string();
    s_capture_checksum = bios_checksum;
    s_capture_entry_pc = entry_pc;
    g_psx_state_hooks.game_started = capture_on_game_start;
}

int boot_state_last_load_touched(void) { return s_load_touched; }

u32 boot_state_last_vram_dirty_rows(void) { return s_last_vram_dirty_rows; }
int boot_state_last_vram_incremental(void) { return s_last_vram_incremental; }
// After this the next raw save with tracking on copies the full image, whatever the dirty mask
// says.
void boot_state_vram_mirror_reset(void) {
    s_vram_mirror_valid = false;
    s_last_vram_dirty_rows = kVramRows;
    s_last_vram_incremental = 0;
}

}  // extern "C"
