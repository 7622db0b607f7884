// Data shards: memoised guest calls. A shard holds what one call of a function with given
// arguments read (the bytes and their values), what it wrote (the bytes it left), the registers
// it returned and the cycles it took. When the function is entered again with the same
// arguments and every byte it read still holds the same value, the writes and registers are
// applied, the cycles charged and the call returns at once. An unmatched entry records one
// execution through the bus hooks and saves it as a "PDS1" file for later runs.
//
// The per-byte tables (read flag, written flag, first-read value) cover RAM and the scratchpad
// (0x800400 offsets) and are allocated together on the first recording; only the 4 KiB pages a
// recording touched are walked or cleared. Files are checked completely before anything is
// allocated for them: counts, lengths and ranges must add up to the file's size and stay inside
// the tables, each range inside one memory. A replay writes guest memory, code included, so the
// shard folder is the player's alone, as the shard cache is: made 0700, its files 0600, and a
// file or folder someone else could have put there or changed is named and not read.
//
// Memory running out never leaves these entries as an exception: an entry that cannot have the
// tables arms nothing (a later one tries again), a key whose files cannot all be read is read
// again at its next entry, and a finished recording that cannot be kept is dropped. The bus
// hooks allocate nothing.
#include "overlays/data_shards.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/bus/bus.h"
#include "core/check/lockstep.h"
#include "core/cpu/exceptions.h"
#include "core/dispatch/code_guard.h"
#include "core/time/cycles.h"
#include "core/time/device_service.h"
#include "util/echo_text.h"
#include "util/hash.h"
#include "overlays/overlays_test_seams.h"
#include "platform/dir_reader.h"
#include "platform/file_publish.h"
#include "platform/file_trust.h"
#include "platform/file_read.h"

namespace fs = std::filesystem;

namespace {

constexpr u32 kSpace = 0x800400;  // RAM (0..0x7FFFFF) and the scratchpad (0x800000..0x8003FF)
constexpr u32 kScratch = 0x800000;
constexpr u32 kPage = 4096;
constexpr u32 kPages = (kSpace + kPage - 1) / kPage;
constexpr u32 kBudget = 0x400000;  // touched bytes a recording may have
constexpr u32 kBuckets = 64;
constexpr u32 kMaxKeys = 256;
constexpr u32 kHeader = 124;
constexpr u32 kMagic = 0x31534450;  // "PDS1"
constexpr u32 kRegs = 19;           // r1..r15, r24, r25, HI, LO
// The largest file that can pass the checks: every count and length at most the space.
constexpr u64 kMaxFileBytes = kHeader + 2 * (8ull * kSpace + kSpace);

struct Range {
    u32 offset, length;
};

struct DataShard {
    u32 key = 0;
    u32 args[4] = {};
    u32 read_crc = 0;
    std::vector<Range> reads, writes;
    std::vector<u8> read_bytes, write_bytes;
    u32 regs[kRegs] = {};
    u64 cycles = 0;
    u64 hits = 0;
};

enum Poison { POISON_MMIO, POISON_DMA, POISON_THREAD, POISON_BUDGET, POISON_STALE, POISON_KINDS };

struct Stats {
    int enabled = 0;
    u64 enters = 0, replays = 0, armed = 0, ok = 0, poisoned = 0, verify_fail = 0;
    u32 shards = 0;
    u64 bytes_replayed = 0, cyc_credited = 0;
    u32 last_key = 0, last_poison_key = 0;
    u32 poison[POISON_KINDS] = {};
};

// The per-byte tables of a recording, had all at once or not at all.
struct Tables {
    u8 read_flag[kSpace];
    u8 write_flag[kSpace];
    u8 first_value[kSpace];
};

struct State {
    std::vector<std::unique_ptr<DataShard>> buckets[kBuckets];  // newest last
    u32 loaded_keys[kMaxKeys] = {};
    u32 loaded_count = 0;
    std::string dir;
    bool dir_judged = false;        // the folder was judged by the trust rule (at its first use)
    std::set<std::string> refused;  // the untrusted files named this run
    Stats stats;
    // Recording.
    bool poisoned = false;
    const CPUState *cpu = nullptr;
    u32 key = 0, sp = 0, ra = 0, args[4] = {};
    u64 start_cycles = 0;
    std::unique_ptr<Tables> tables;
    u8 page_touched[kPages] = {};
    u32 pages[kPages] = {};  // the touched pages, in the order first touched
    u32 page_count = 0;
    u32 touched = 0;
};

State &st() {
    static State s;
    return s;
}

std::vector<std::unique_ptr<DataShard>> &bucket(u32 key) { return st().buckets[(key >> 2) & (kBuckets - 1)]; }

// The table offset of a guest address: RAM or scratchpad; -1 for ROM (ignored); -2 for any other
// address (device registers: the call is not memoisable).
s64 offset_of(u32 address) {
    const u32 phys = address & 0x1FFFFFFFu;
    if (phys <= 0x7FFFFF) return phys & g_psx_ram_mask;
    if ((address & 0x1FFFFC00u) == 0x1F800000u) return static_cast<s64>(phys) - 0x1F000000;
    return phys < 0x1FC00000u ? -2 : -1;
}

u8 *memory_at(u32 offset) {
    return offset >= kScratch ? memory_get_scratchpad_ptr() + (offset - kScratch) : memory_get_ram_ptr() + offset;
}

void poison(Poison why) {
    State &s = st();
    if (!g_ds_recording || s.poisoned) return;
    s.poisoned = true;
    ++s.stats.poisoned;
    s.stats.last_poison_key = s.key;
    ++s.stats.poison[why];
}

void touch_page(u32 offset) {
    State &s = st();
    const u32 page = offset / kPage;
    if (s.page_touched[page]) return;
    s.page_touched[page] = 1;
    s.pages[s.page_count++] = page;
}

void clear_touched() {
    State &s = st();
    for (u32 i = 0; i < s.page_count; ++i) {
        const u32 page = s.pages[i];
        const u32 begin = page * kPage, end = std::min(begin + kPage, kSpace);
        std::fill(s.tables->read_flag + begin, s.tables->read_flag + end, 0);
        std::fill(s.tables->write_flag + begin, s.tables->write_flag + end, 0);
        s.page_touched[page] = 0;
    }
    s.page_count = 0;
    s.touched = 0;
    s.poisoned = false;
}

// Maximal runs of flagged bytes over the touched pages (ascending), with their bytes from
// source, or from memory when source is null. A run never goes on from RAM into the scratchpad:
// with 8 MiB of RAM their pages are neighbours in the tables, but a range is compared and written
// back in one memory.
void build_ranges(const u8 *flags, const u8 *source, std::vector<Range> *ranges, std::vector<u8> *bytes) {
    State &s = st();
    std::sort(s.pages, s.pages + s.page_count);
    ranges->clear();
    ranges->reserve(64);
    bool open = false;
    u32 prev_page = 0;
    for (u32 p = 0; p < s.page_count; ++p) {
        const u32 page = s.pages[p];
        if (open && (page != prev_page + 1 || page * kPage == kScratch)) open = false;
        prev_page = page;
        const u32 begin = page * kPage, end = std::min(begin + kPage, kSpace);
        for (u32 o = begin; o < end; ++o) {
            if (!flags[o]) {
                open = false;
                continue;
            }
            if (open) ++ranges->back().length;
            else ranges->push_back({o, 1});
            open = true;
        }
    }
    bytes->clear();
    for (const Range &r : *ranges)
        for (u32 i = 0; i < r.length; ++i) bytes->push_back(source ? source[r.offset + i] : *memory_at(r.offset + i));
}

void note(u32 address, u32 length, bool write) {
    State &s = st();
    if (!g_ds_recording || s.poisoned || !s.tables) return;
    const s64 at = offset_of(address);
    if (at == -1) return;
    if (at < 0) return poison(POISON_MMIO);
    for (u32 i = 0; i < length; ++i) {
        const u32 o = static_cast<u32>(at) + i;
        if (o >= kSpace) break;
        Tables &t = *s.tables;
        if (write) {
            if (t.write_flag[o]) continue;
            t.write_flag[o] = 1;
        } else {
            if (t.write_flag[o] || t.read_flag[o]) continue;
            t.read_flag[o] = 1;
            t.first_value[o] = *memory_at(o);
        }
        touch_page(o);
        if (++s.touched > kBudget) return poison(POISON_BUDGET);
    }
}

u32 get32(const u8 *p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}
u64 get64(const u8 *p) {
    u64 v;
    std::memcpy(&v, p, 8);
    return v;
}
void put32(std::vector<u8> &out, u32 v) {
    const u8 *b = reinterpret_cast<const u8 *>(&v);
    out.insert(out.end(), b, b + 4);
}

// Ranges of a file part: each inside the tables without overflow and inside one memory (RAM or
// the scratchpad), their lengths summing to total.
bool read_ranges(const u8 *p, u32 count, u32 total, std::vector<Range> *out) {
    u64 sum = 0;
    out->resize(count);
    for (u32 i = 0; i < count; ++i) {
        const u32 offset = get32(p + 8 * i), length = get32(p + 8 * i + 4);
        if (u64{offset} + length > kSpace) return false;
        if (offset < kScratch && offset + length > kScratch) return false;
        sum += length;
        (*out)[i] = {offset, length};
    }
    return sum == total;
}

// A replayed shard writes what it holds into guest memory, code included: a file someone other
// than the player or root could have put there or changed is not read (file_trust.h), and is
// named once a run, however often its key is looked up.
bool trusted(std::FILE *file, const fs::path &path) {
    std::string why;
    if (platform_loaded_file_trusted(fileno(file), path, &why)) return true;
    bool first = true;
    try {
        first = st().refused.insert(path.string()).second;
    } catch (const std::bad_alloc &) {
        // Said again, should it come up again: better than not at all.
    }
    if (first)
        std::fprintf(stderr, "quillmere: data shard %s refused: it %s; it is not replayed\n", echo_path(path.string()).c_str(),
                     why.c_str());
    return false;
}

// A "PDS1" file for key, checked completely; null when it is not usable. Opened as a file and
// judged on what was opened (a FIFO under a shard's name is never waited on, a device never read
// without end), no larger than a shard can be, and read to the size measured at the open.
std::unique_ptr<DataShard> load_file(const fs::path &path, u32 key) {
    u64 size = 0;
    std::FILE *file = platform_fopen_regular(path, kMaxFileBytes, nullptr, "rb", &size);
    if (!file) return nullptr;
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> in(file, std::fclose);
    if (!trusted(file, path)) return nullptr;
    if (size < kHeader) return nullptr;
    u8 head[kHeader];
    if (std::fread(head, 1, kHeader, in.get()) != kHeader) return nullptr;
    const u32 r = get32(head + 16), w = get32(head + 20), rl = get32(head + 24), wl = get32(head + 28);
    if (get32(head) != kMagic || get32(head + 4) != key) return nullptr;
    // Every byte can be in at most one range and one value: anything larger cannot be genuine.
    if (r > kSpace || w > kSpace || rl > kSpace || wl > kSpace) return nullptr;
    if (size != u64{kHeader} + 8ull * r + rl + 8ull * w + wl) return nullptr;
    std::vector<u8> body(size - kHeader);
    if (!body.empty() && std::fread(body.data(), 1, body.size(), in.get()) != body.size()) return nullptr;
    auto shard = std::make_unique<DataShard>();
    shard->key = key;
    for (int i = 0; i < 4; ++i) shard->args[i] = get32(head + 32 + 4 * i);
    for (u32 i = 0; i < kRegs; ++i) shard->regs[i] = get32(head + 48 + 4 * i);
    shard->cycles = get64(head + 8);
    const u8 *p = body.data();
    if (!read_ranges(p, r, rl, &shard->reads)) return nullptr;
    p += 8ull * r;
    shard->read_bytes.assign(p, p + rl);
    p += rl;
    if (!read_ranges(p, w, wl, &shard->writes)) return nullptr;
    p += 8ull * w;
    shard->write_bytes.assign(p, p + wl);
    shard->read_crc = crc32_compute(shard->read_bytes.data(), shard->read_bytes.size());
    return shard;
}

// A shard folder someone other than the player or root owns or could write may hold anything
// under a shard's name: judged at its first use (only a run that uses data shards hears of it),
// it is then named in one line and neither read nor written, shards kept for the run only.
// Allocates nothing unless it refuses.
bool dir_usable() {
    State &s = st();
    if (s.dir.empty()) return false;
    if (s.dir_judged) return true;
    s.dir_judged = true;
    struct stat folder{};
    if (::stat(s.dir.c_str(), &folder) != 0 || platform_folder_trusted(s.dir.c_str(), nullptr)) return true;
    std::string why;
    try {
        platform_folder_trusted(s.dir.c_str(), &why);
    } catch (const std::bad_alloc &) {
        // Named without its reason.
    }
    std::fprintf(stderr, "quillmere: data shard folder %s refused: it %s; shards are kept for this run only\n",
                 echo_path(s.dir).c_str(), why.c_str());
    s.dir.clear();
    return false;
}

// The listing is read with the platform's folder reader, whose memory failing is an answer
// rather than an end of the program (the standard directory iterator may terminate there).
void scan_files(u32 key) {
    State &s = st();
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%08X_", key);
    PlatformDirEntry e;
    for (PlatformDirReader listing(s.dir.c_str()); listing.next(e);) {
        const std::string_view name = e.name;
        if (name.size() < 13 || name.compare(0, 9, prefix) != 0 || name.compare(name.size() - 4, 4, ".dss") != 0) continue;
        auto shard = load_file(fs::path(s.dir) / name, key);
        if (!shard) continue;
        // Keys past the first 256 are scanned on every entry: a file already taken stays single.
        auto &b = bucket(key);
        const bool known = std::any_of(b.begin(), b.end(), [&](const std::unique_ptr<DataShard> &d) {
            return d->key == key && d->read_crc == shard->read_crc && d->cycles == shard->cycles &&
                   std::memcmp(d->args, shard->args, sizeof d->args) == 0 && d->write_bytes == shard->write_bytes;
        });
        if (known) continue;
        b.push_back(std::move(shard));
        ++s.stats.shards;
    }
}

void load_key(u32 key) {
    State &s = st();
    u32 *const keys_end = s.loaded_keys + s.loaded_count;
    if (std::find(s.loaded_keys, keys_end, key) != keys_end) return;
    const bool listed = s.loaded_count < kMaxKeys;
    if (listed) s.loaded_keys[s.loaded_count++] = key;
    if (!dir_usable()) return;
    try {
        scan_files(key);
    } catch (const std::bad_alloc &) {
        // A file left unread for want of memory is read at the key's next entry; the shards
        // already taken are known then and stay single.
        if (listed) --s.loaded_count;
    }
}

bool reads_match(const DataShard &d) {
    const u8 *value = d.read_bytes.data();
    for (const Range &r : d.reads) {
        if (std::memcmp(memory_at(r.offset), value, r.length) != 0) return false;
        value += r.length;
    }
    return true;
}

void save(const DataShard &d) {
    State &s = st();
    if (!dir_usable()) return;
    std::vector<u8> out;
    put32(out, kMagic);
    put32(out, d.key);
    put32(out, static_cast<u32>(d.cycles));
    put32(out, static_cast<u32>(d.cycles >> 32));
    put32(out, static_cast<u32>(d.reads.size()));
    put32(out, static_cast<u32>(d.writes.size()));
    put32(out, static_cast<u32>(d.read_bytes.size()));
    put32(out, static_cast<u32>(d.write_bytes.size()));
    for (u32 a : d.args) put32(out, a);
    for (u32 r : d.regs) put32(out, r);
    for (const Range &r : d.reads) {
        put32(out, r.offset);
        put32(out, r.length);
    }
    out.insert(out.end(), d.read_bytes.begin(), d.read_bytes.end());
    for (const Range &r : d.writes) {
        put32(out, r.offset);
        put32(out, r.length);
    }
    out.insert(out.end(), d.write_bytes.begin(), d.write_bytes.end());
    char name[32];
    std::snprintf(name, sizeof name, "%08X_%08X.dss", d.key, d.read_crc);
    // Published whole under a temporary name of its own and renamed into place: a kill or a full
    // disk mid-save leaves no file or the whole one, and two copies saving one shard never mix
    // their bytes in one file. A failed save is ignored, as the shard stays in memory.
    (void)platform_publish_private_file((fs::path(s.dir) / name).string(), {},
                                        {std::string_view(reinterpret_cast<const char *>(out.data()), out.size())});
}

// The shard of the finished recording, pushed on its bucket and saved; dropped when memory runs
// out before it is pushed.
void keep(const CPUState *cpu) {
    State &s = st();
    DataShard *kept = nullptr;
    try {
        auto d = std::make_unique<DataShard>();
        d->key = s.key;
        std::memcpy(d->args, s.args, sizeof d->args);
        build_ranges(s.tables->read_flag, s.tables->first_value, &d->reads, &d->read_bytes);
        build_ranges(s.tables->write_flag, nullptr, &d->writes, &d->write_bytes);
        d->read_crc = crc32_compute(d->read_bytes.data(), d->read_bytes.size());
        for (u32 i = 0; i < 15; ++i) d->regs[i] = cpu->gpr[i + 1];
        d->regs[15] = cpu->gpr[24];
        d->regs[16] = cpu->gpr[25];
        d->regs[17] = cpu->hi;
        d->regs[18] = cpu->lo;
        d->cycles = psx_get_cycle_count() - s.start_cycles;
        kept = d.get();
        bucket(s.key).push_back(std::move(d));
    } catch (const std::bad_alloc &) {
        return;
    }
    ++s.stats.ok;
    ++s.stats.shards;
    try {
        save(*kept);
    } catch (const std::bad_alloc &) {
        // As any write error: the shard is kept for this run only.
    }
}

void charge(CPUState *cpu, u64 cycles, u32 resume) {
    u64 left = cycles;
    bool first = true;
    while (left > 0) {
        u32 step = static_cast<u32>(std::min<u64>(left, 2048));
        left -= step;
        if (first) {
            step += g_psx_cyc_batch;  // cycles already batched are committed with the first step
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
            first = false;
        }
        if (g_event_step_conservative || g_ls_replay_active) {
            psx_advance_cycles_slow(step);
        } else {
            psx_cycle_count += step;
            if ((psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle) && !psx_in_device_service)
                psx_devices_service_to_now();
        }
        psx_check_interrupts_at(cpu, resume);
    }
    st().stats.cyc_credited += cycles;
}

void apply(CPUState *cpu, const DataShard &d) {
    const u8 *value = d.write_bytes.data();
    for (const Range &r : d.writes) {
        const u32 base = r.offset >= kScratch ? 0x1F000000u + r.offset : 0x80000000u + r.offset;
        for (u32 i = 0; i < r.length; ++i) psx_write_byte(base + i, value[i]);
        if (r.offset < kScratch) dirty_ram_mark_executable_range(r.offset, r.length);
        value += r.length;
    }
    for (u32 i = 0; i < 15; ++i) cpu->gpr[i + 1] = d.regs[i];
    cpu->gpr[24] = d.regs[15];
    cpu->gpr[25] = d.regs[16];
    cpu->hi = d.regs[17];
    cpu->lo = d.regs[18];
    st().stats.bytes_replayed += d.write_bytes.size();
    charge(cpu, d.cycles, cpu->gpr[31]);
}

}  // namespace

extern "C" {

void ds_set_enabled(int on) { st().stats.enabled = on != 0; }

void ds_init(const char *cache_root, const char *game_id) {
    // An empty root is none: its folder would be made at the file system's root.
    if (cache_root == nullptr || game_id == nullptr || *cache_root == '\0') return;
    State &s = st();
    s.dir.clear();
    try {
        // Whole, however long: a cut path would make a folder somewhere beside the cache. The
        // cache's folders are the player's alone, whatever the umask, those an older version
        // left open to their group included.
        std::string path = std::string(cache_root) + "/" + game_id + "/datashards";
        std::error_code ec;
        platform_make_private_folders(path, ec);
        platform_tighten_cache_folders(cache_root, path.c_str());
        s.dir.swap(path);
        s.dir_judged = false;
    } catch (const std::bad_alloc &) {
        // No directory: shards are kept for this run only.
    }
}

int psx_datashard_enter(CPUState *cpu, u32 key) {
    State &s = st();
    if (!s.stats.enabled || cpu == nullptr) return 0;
    ++s.stats.enters;
    s.stats.last_key = key;
    if (g_ds_recording) {
        if (cpu == s.cpu && key != s.key) return 0;  // a nested call belongs to the recording
        poison(POISON_STALE);
        return 0;
    }
    load_key(key);
    for (auto it = bucket(key).rbegin(); it != bucket(key).rend(); ++it) {
        DataShard &d = **it;
        if (d.key != key || std::memcmp(d.args, &cpu->gpr[4], sizeof d.args) != 0) continue;
        if (!reads_match(d)) {
            ++s.stats.verify_fail;
            continue;
        }
        ++s.stats.replays;
        ++d.hits;
        apply(cpu, d);
        cpu->pc = cpu->gpr[31];
        return 1;
    }
    if (!s.tables) {
        try {
            s.tables = std::make_unique<Tables>();
        } catch (const std::bad_alloc &) {
            return 0;  // nothing armed: a later entry tries again
        }
    }
    clear_touched();
    s.cpu = cpu;
    s.key = key;
    s.sp = cpu->gpr[29];
    s.ra = cpu->gpr[31];
    std::memcpy(s.args, &cpu->gpr[4], sizeof s.args);
    s.start_cycles = psx_get_cycle_count();
    g_ds_recording = 1;
    ++s.stats.armed;
    return 0;
}

void psx_datashard_ret(CPUState *cpu) {
    State &s = st();
    if (!g_ds_recording || cpu != s.cpu || cpu->gpr[29] != s.sp || cpu->gpr[31] != s.ra) return;
    // A clock behind the entry's was taken back by a load or a replay in between: the recording
    // spans two histories of the machine and its cycle count would wrap.
    if (psx_get_cycle_count() < s.start_cycles) poison(POISON_STALE);
    g_ds_recording = 0;
    if (!s.poisoned) keep(cpu);
    clear_touched();
}

void ds_note_read(u32 address, u32 length) { note(address, length, false); }
void ds_note_write(u32 address, u32 length) { note(address, length, true); }
void ds_note_dma_write(void) { poison(POISON_DMA); }
void ds_note_thread_switch(void) { poison(POISON_THREAD); }
void ds_note_mmio(void) { poison(POISON_MMIO); }

int ds_stats_json(char *buf, size_t size) {
    if (buf == nullptr && size != 0) return 0;  // a size with no buffer to write it into
    const Stats &t = st().stats;
    using ull = unsigned long long;
    return std::snprintf(
        buf, size,
        "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
        "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,\"cyc_credited\":%llu,"
        "\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%u,\"poison_dma\":%u,"
        "\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
        t.enabled, ull(t.enters), ull(t.replays), ull(t.armed), ull(t.ok), ull(t.poisoned), ull(t.verify_fail),
        t.shards, ull(t.bytes_replayed), ull(t.cyc_credited), static_cast<int>(g_ds_recording), t.last_key,
        t.last_poison_key, t.poison[POISON_MMIO], t.poison[POISON_DMA], t.poison[POISON_THREAD],
        t.poison[POISON_BUDGET], t.poison[POISON_STALE]);
}

void ds_reset_for_tests(void) {
    State &s = st();
    for (auto &b : s.buckets) b.clear();
    s.loaded_count = 0;
    s.dir.clear();
    s.dir_judged = false;
    s.refused.clear();
    s.stats = Stats{};
    if (s.tables) clear_touched();
    s.tables.reset();
    s.cpu = nullptr;
    g_ds_recording = 0;
}

}  // extern "C"
