// Overlay capture. The interpreter's executed-word, dispatch-entry and segment bitmaps say which
// RAM ran as code; this file snapshots RAM with those bitmaps and writes the executed windows as
// the capture JSON. Three triggers take snapshots: a CD-ROM DMA about to overwrite executed code
// (the outgoing overlay is preserved by the "overlay-preserve-write" thread), the periodic
// autocapture tick while the interpreter is busy (written by "overlay-capture-write", then the
// code provider is asked to compile), and shutdown. Snapshots are copied on the emulation
// thread; all file work, hashing and base64 happen on the writer threads. Commits of the store
// and its history files are serialised by one mutex; the store only moves forward in sequence.
#include "overlays/overlay_capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cdrom/cdrom.h"
#include "core/bus/bus.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/fntrace.h"
#include "core/dispatch/ram_dispatch.h"
#include "util/echo_text.h"
#include "util/answer_or.h"
#include "util/hash.h"
#include "util/json_out.h"
#include "overlays/autocompile.h"
#include "overlays/overlay_loader.h"
#include "overlays/overlays_test_seams.h"
#include "platform/clock.h"
#include "platform/file_publish.h"
#include "platform/file_read.h"
#include "platform/thread.h"

// One snapshot: RAM and the bitmaps as they were, the page bitmap of the windows to write, and
// how its write went.
struct CaptureSnapshot {
    std::vector<u8> ram;
    std::vector<u32> dispatch, seg, exec;  // seg: three planes one after the other
    u32 pages[PSX_DIRTY_RAM_PAGE_BITMAP_WORDS] = {};
    u32 page_words = 0;
    u64 signature = 0;
    u64 sequence = 0;
    u64 next_try_frame = 0;
    u32 retries = 0;
};

namespace {

constexpr u32 kWordBitmapWords = PSX_DIRTY_RAM_WORD_BITMAP_WORDS;
constexpr size_t kPathMax = 768;
constexpr u32 kDmaBlockCap = 4096;
// Outgoing overlays waiting for the preserve writer, besides the one it holds. Each is a copy of
// RAM and the bitmaps (3.25 MiB with 2 MiB of RAM, 9.25 MiB with 8): while writes keep failing
// (a full disk, a folder the process cannot write) every overlay the game replaces would add one
// for ever. A full queue sends the next one down the path of a snapshot that cannot be had.
constexpr size_t kPreserveWaitingMax = 4;
// The capture of no window.
constexpr std::string_view kEmptyCapture = "[\n\n]\n";

struct DmaBlock {
    u32 addr;
    std::vector<u8> bytes;
};

// Views of the data a snapshot is written from (live or a copy).
struct SnapshotView {
    const u8 *ram;
    u32 ram_size;
    const u32 *dispatch, *seg, *exec, *pages;
    u32 page_words;
};

bool s_enabled = false;
std::atomic<u8> s_active{0};
std::string s_path = "overlay_captures.json";
std::mutex s_commit;
u64 s_latest_committed = 0;
std::atomic<u64> s_snapshot_seq{0};

// History.
bool s_hist_on = false;
std::string s_persist_dir, s_addendum_path, s_hist_game = "UNKNOWN", s_session;
u32 s_hist_seq = 0;
u64 s_last_appended = 0;
bool s_appended = false;

std::vector<DmaBlock> s_dma;

// Preserve writer.
std::mutex s_pq_lock;
std::condition_variable s_pq_cv;
std::deque<std::unique_ptr<CaptureSnapshot>> s_pq;
std::thread s_preserve;
bool s_pq_stop = false;
bool s_pq_in_hand = false;  // the writer holds a job it took from the queue

// A failure of the store is reported once while it lasts: the preserve writer tries its jobs
// again every second, and a full disk would otherwise fill the log (often on that same disk)
// with the same lines. A write that succeeds ends the failure; the next one is reported again.
std::atomic<bool> s_history_fail_reported{false}, s_latest_fail_reported{false}, s_lost_reported{false};

// Autocapture.
int s_auto_enabled = 0;
u32 s_triggers = 0;
u64 s_last_disp_delta = 0, s_last_insn_delta = 0;
u32 s_futile = 0, s_backoff = 1;
int s_last_gate = 0;
u64 s_last_sample_ms = 0;
bool s_sampled = false;
std::atomic<int> s_writer_state{0};
std::unique_ptr<CaptureSnapshot> s_job;
std::thread s_writer;
u64 s_pending_sig = 0;
u32 s_attempts = 0;
u64 s_retry_frame = 0;
u64 s_last_check_frame = 0, s_last_check_ms = 0;
bool s_checked_once = false;
u64 s_prev_disp = 0, s_prev_insns = 0;
u64 s_next_frame = 0, s_next_ms = 0;
u64 s_accepted_sig = 0;
int s_accepted_count = -1;
u64 s_tick_frame = 0;
u64 s_now_ms = 0;

// At process exit the writers finish what they hold (a thread object still joinable at its
// destruction would end the process).
struct WriterThreadsAtExit {
    ~WriterThreadsAtExit() {
        if (s_writer.joinable()) s_writer.join();
        if (s_preserve.joinable()) {
            {
                std::lock_guard<std::mutex> g(s_pq_lock);
                s_pq_stop = true;
            }
            s_pq_cv.notify_all();
            s_preserve.join();
        }
    }
} s_threads_at_exit;

u32 ram_size() { return g_psx_ram_size ? g_psx_ram_size : 0x200000u; }

// The pieces of RAM that a CD-ROM block of len bytes from addr occupies, in order: DMA addresses
// wrap at the end of RAM, so a block that runs past it goes on at RAM's first byte. Calls
// f(offset in the block, bytes in RAM, count) for each piece; false from f ends the walk and is
// the answer.
template <class F>
bool each_block_piece(const u8 *ram, u32 addr, u32 len, F &&f) {
    const u32 size = ram_size();
    u32 at = addr & (size - 1u);
    for (u32 done = 0; done < len;) {
        const u32 n = std::min(len - done, size - at);
        if (!f(done, ram + at, n)) return false;
        done += n;
        at = 0;
    }
    return true;
}

bool bit(const u32 *bm, u32 word_index) { return (bm[word_index >> 5] >> (word_index & 31u)) & 1u; }

void build_pages(u32 *pages, u32 word_count, const u32 *exec, u32 start, u32 end, bool extend) {
    std::memset(pages, 0, word_count * sizeof(u32));
    end = std::min(end, ram_size());
    if (start >= end) return;
    u32 first = start / 4096u, last = (end - 1) / 4096u;
    if (extend && first > 0) --first;
    if (extend && last + 1 < ram_size() / 4096u) ++last;
    for (u32 p = first; p <= last && p < word_count * 32u; ++p) {
        bool any = false;
        for (u32 w = p * 32u; w < p * 32u + 32u && !any; ++w) any = exec[w] != 0;
        if (any) pages[p >> 5] |= 1u << (p & 31u);
    }
}

std::string hex8(u32 v) {
    char b[16];
    std::snprintf(b, sizeof b, "\"0x%08X\"", v);
    return b;
}

void base64(std::string &out, const u8 *p, size_t n) {
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const u32 v = (u32(p[i]) << 16) | (u32(p[i + 1]) << 8) | p[i + 2];
        out += k[v >> 18];
        out += k[(v >> 12) & 63];
        out += k[(v >> 6) & 63];
        out += k[v & 63];
    }
    if (i < n) {
        const u32 v = (u32(p[i]) << 16) | (i + 1 < n ? u32(p[i + 1]) << 8 : 0u);
        out += k[v >> 18];
        out += k[(v >> 12) & 63];
        out += i + 1 < n ? k[(v >> 6) & 63] : '=';
        out += '=';
    }
}

void list(std::string &out, const std::vector<u32> &v) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += ", ";
        out += hex8(v[i]);
    }
    out += ']';
}

void write_window(std::string &out, bool &first, const SnapshotView &s, u32 start, u32 size) {
    const u32 guard = start + size <= s.ram_size - 4u ? 4u : 0u;
    size += guard;
    std::vector<u32> exec, disp, seg[3];
    for (u32 a = start; a < start + size; a += 4) {
        const u32 w = a >> 2;
        if (bit(s.exec, w)) exec.push_back(a | 0x80000000u);
        if (bit(s.dispatch, w)) {
            disp.push_back(a | 0x80000000u);
            static const u32 k_seg[3] = {0u, 0x80000000u, 0xA0000000u};
            for (int p = 0; p < 3; ++p)
                if (bit(s.seg + size_t(p) * kWordBitmapWords, w)) seg[p].push_back(a | k_seg[p]);
        }
    }
    if (exec.empty() && disp.empty()) return;
    if (!first) out += ",\n";
    first = false;
    char head[256];
    std::snprintf(head, sizeof head,
                  "  {\n    \"schema\": \"quillmere overlay capture v3\",\n    \"load_addr\": \"0x%08X\",\n"
                  "    \"size\": %u,\n    \"guard_bytes\": %u,\n    \"bytes_b64\": \"",
                  (start & 0x7FF000u) | 0x80000000u, size, guard);
    out += head;
    base64(out, s.ram + start, size);
    out += "\",\n    \"executed_pcs\": ";
    list(out, exec);
    out += ",\n    \"dispatch_entry_pcs\": ";
    list(out, disp);
    out += ",\n    \"dispatch_entry_segments\": {\"kuseg\": ";
    list(out, seg[0]);
    out += ", \"kseg0\": ";
    list(out, seg[1]);
    out += ", \"kseg1\": ";
    list(out, seg[2]);
    out += "},\n    \"function_entry_pcs\": [],\n    \"seeds\": ";
    list(out, disp);
    out += "\n  }";
}

void write_range(std::string &out, bool &first, const SnapshotView &s, u32 page_lo, u32 page_hi) {
    const u32 npages = std::min(s.page_words * 32u, s.ram_size / 4096u);
    page_hi = std::min(page_hi, npages);
    for (u32 p = page_lo; p < page_hi;) {
        if (!bit(s.pages, p)) {
            ++p;
            continue;
        }
        u32 e = p;
        while (e < page_hi && bit(s.pages, e)) ++e;
        write_window(out, first, s, p * 4096u, (e - p) * 4096u);
        p = e;
    }
}

std::string json_of(const SnapshotView &s) {
    std::string out = "[\n";
    bool first = true;
    const u32 floor_page = std::max<u32>(g_overlay_region_floor, 0x10000u) / 4096u;
    write_range(out, first, s, 0, 16);
    write_range(out, first, s, 16, floor_page);
    write_range(out, first, s, floor_page, s.ram_size / 4096u);
    out += "\n]\n";
    return out;
}

// A history file's bytes, when it is a regular file of at most max bytes (the snapshot it is
// compared with). Opened as a file: a FIFO or a device put under a history name is refused at
// once instead of holding the commit, and a larger file is not read (it cannot be equal).
bool read_file(const std::string &path, size_t max, std::string &out) {
    return platform_read_file(path, max, out);
}

bool file_exists(const std::string &p) {
    struct stat st{};
    return stat(p.c_str(), &st) == 0;
}

std::string dir_of(const std::string &p) {
    const size_t s = p.find_last_of('/');
    return s == std::string::npos ? std::string(".") : p.substr(0, s);
}

// The snapshot array without white space outside string literals.
std::string compact(const std::string &json) {
    std::string out;
    out.reserve(json.size());
    bool in_str = false, esc = false;
    for (char c : json) {
        if (in_str) {
            out += c;
            if (esc) esc = false;
            else if (c == '\\') esc = true;
            else if (c == '"') in_str = false;
        } else if (c == '"') {
            in_str = true;
            out += c;
        } else if (!(c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v')) {
            out += c;
        }
    }
    return out;
}

// The path as JSON string contents: a quote and a backslash escaped, control characters and
// bytes of no UTF-8 character as \u00XX, so the log line stays JSON whatever the folder's name.
std::string json_path(const std::string &p) {
    std::string out;
    json_append_escaped(out, p.data(), p.size());
    return out;
}

// A file committed under a temporary name of this process and snapshot beside it: another run
// sharing the store writes under names of its own, so neither ever writes into the other's file.
// The builder compiles what the store holds: its files are the player's alone (0600), whatever
// the umask.
// Each step of a commit that runs out of memory fails as the step itself fails, with the step's
// own message and answer: once the snapshot is in the store, memory can no longer take it back.
bool commit_file(const std::string &target, const std::string &bytes, u64 sequence) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%lu.%llu.tmp", static_cast<unsigned long>(getpid()),
                  static_cast<unsigned long long>(sequence));
    return answer_or(false, [&] { return platform_publish_private_file(target, target + suffix, {bytes}); });
}

// The history log opened for reading its end and appending, when it is a regular file (made
// when missing): a FIFO there is never waited on (nor filled until a write blocks), a folder or a
// device is refused, and *why says what stands there. Null when it cannot be had.
std::FILE *open_log(const std::string &log, std::string *why) {
    PlatformReadFailure failure;
    const int fd = platform_open_output(log, O_RDWR | O_CREAT | O_APPEND, 0600, &failure);
    if (fd < 0) {
        *why = " (" + failure.what + ")";
        return nullptr;
    }
    struct stat st{};
    std::FILE *f = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::fdopen(fd, "a+b") : nullptr;
    if (!f) {
        ::close(fd);
        *why = S_ISFIFO(st.st_mode) ? " (is a FIFO)" : S_ISREG(st.st_mode) ? "" : " (is a device)";
    }
    return f;
}

// Appends line to the log, after a line feed when its last line was cut; *why says what stood at
// the log's name when it was not a file.
bool append_line(const std::string &log, const std::string &line, std::string *why) {
    std::FILE *f = open_log(log, why);
    if (!f) return false;
    bool ok = true;
    if (std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) > 0) {
        std::fseek(f, -1, SEEK_END);
        const int last = std::fgetc(f);
        std::fseek(f, 0, SEEK_END);
        if (last != '\n') ok = std::fputc('\n', f) != EOF;
    }
    ok = ok && std::fwrite(line.data(), 1, line.size(), f) == line.size() && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    return std::fclose(f) == 0 && ok;
}

// The persist copy of a history file, whose bytes are the snapshot's (it was just committed or
// found equal to it); false when it could not be made, memory included.
bool persist_copy(const char *persist, const std::string &json) {
    return answer_or(false, [&] {
        return platform_publish_private_file(persist, std::string(persist) + ".tmp-p" + std::to_string(getpid()),
                                             {json});
    });
}

void history_append(u64 sig, const std::string &json, const char *reason) {
    if (!s_hist_on || (s_appended && sig == s_last_appended)) return;
    ++s_hist_seq;
    if (!reason) reason = "snapshot";
    char sigtext[20];
    std::snprintf(sigtext, sizeof sigtext, "%016llX", static_cast<unsigned long long>(sig));
    // The persist copy's path, whole however long its folder (a cut one would be another file).
    std::string persist;
    bool persisted = false, persist_failed = false;
    if (!s_persist_dir.empty()) {
        char name[192];  // game id and session at most 63 characters each
        std::snprintf(name, sizeof name, "/%s_%s_%04u_%s.json", s_hist_game.c_str(), s_session.c_str(), s_hist_seq,
                      sigtext);
        persisted = answer_or(false, [&] {
            persist = s_persist_dir + name;
            return persist_copy(persist.c_str(), json);
        });
        if (!persisted) {
            std::fprintf(stderr, "quillmere: failed to persist overlay capture snapshot %s%s\n",
                         echo_path(persist.empty() ? s_persist_dir : persist).c_str(), persist.empty() ? name : "");
            persist_failed = true;
        }
    }
    std::string why;
    const bool appended = answer_or(false, [&] {
        const std::string head = "{\"schema\":\"quillmere overlay capture addendum v";
        const std::string common = "\",\"game\":\"" + s_hist_game + "\",\"session\":\"" + s_session +
                                   "\",\"sequence\":" + std::to_string(s_hist_seq) + ",\"reason\":\"" + reason +
                                   "\",\"fnv64\":\"" + sigtext + "\"";
        const std::string line = persisted ? head + "2" + common + ",\"snapshot\":\"" + json_path(persist) + "\"}\n"
                                           : head + "1" + common + ",\"captures\":" + compact(json) + "}\n";
        return append_line(s_addendum_path, line, &why);
    });
    if (!appended) {
        std::fprintf(stderr, "quillmere: failed to append overlay capture history %s%s\n",
                     echo_path(s_addendum_path).c_str(), why.c_str());
        return;
    }
    if (!persist_failed) {
        s_last_appended = sig;
        s_appended = true;
    }
}

u64 write_and_commit_text(const SnapshotView &s, u64 sequence, const char *reason) {
    const std::string json = json_of(s);
    const u64 sig = overlay_capture_signature(json.data(), json.size());
    if (sig == 0) return 0;
    std::string hist_file;
    bool hist_ok = true;
    {
        std::lock_guard<std::mutex> g(s_commit);
        const std::string hdir = s_path + ".d";
        mkdir(hdir.c_str(), 0700);  // the player's alone, as the store
        for (u32 i = 0;; ++i) {
            char name[64];
            if (i == 0) std::snprintf(name, sizeof name, "/%016llX.json", static_cast<unsigned long long>(sig));
            else std::snprintf(name, sizeof name, "/%016llX-%u.json", static_cast<unsigned long long>(sig), i);
            hist_file = hdir + name;
            if (!file_exists(hist_file)) {
                if (!commit_file(hist_file, json, sequence)) {
                    if (!s_history_fail_reported.exchange(true))
                        std::fprintf(stderr, "quillmere: ERROR: additive capture history write failed: %s\n",
                                     echo_path(hist_file).c_str());
                    hist_ok = false;
                }
                break;
            }
            std::string have;
            if (read_file(hist_file, json.size(), have) && have == json) break;
        }
        // A snapshot without a window holds nothing the store lacks: it never replaces a store that
        // is there. Each snapshot clears the bitmaps it took, and once the overlays run from their
        // shards nothing marks them again, so the last snapshot of a long run (the one its end
        // writes) is often empty; it would leave the builder an empty list.
        const bool empty = json.size() == kEmptyCapture.size() && json == kEmptyCapture;
        bool latest_ok = true;
        if (sequence >= s_latest_committed && !(empty && file_exists(s_path))) {
            latest_ok = commit_file(s_path, json, sequence);
            if (latest_ok) s_latest_committed = sequence;
            else if (!s_latest_fail_reported.exchange(true))
                std::fprintf(stderr, "quillmere: ERROR: latest capture write failed: %s\n", echo_path(s_path).c_str());
        }
        if (hist_ok) history_append(sig, json, reason);
        if (hist_ok && latest_ok) {
            s_history_fail_reported = false;
            s_latest_fail_reported = false;
            s_lost_reported = false;
        }
    }
    return hist_ok ? sig : 0;
}

// A commit that runs out of memory is a failed write: the signature 0.
u64 write_and_commit(const SnapshotView &s, u64 sequence, const char *reason) {
    try {
        return write_and_commit_text(s, sequence, reason);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

// None when memory runs out: that snapshot is not taken.
std::unique_ptr<CaptureSnapshot> snapshot_create(u32 start, u32 end) try {
    auto s = std::make_unique<CaptureSnapshot>();
    const u32 size = ram_size();
    const u8 *ram = memory_get_ram_ptr();
    s->ram.assign(ram, ram + size);
    s->dispatch.assign(g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_dispatch_pc_bitmap + kWordBitmapWords);
    s->seg.resize(size_t(3) * kWordBitmapWords);
    for (int p = 0; p < 3; ++p)
        std::memcpy(s->seg.data() + size_t(p) * kWordBitmapWords, g_dirty_ram_dispatch_seg_bitmap[p], kWordBitmapWords * 4);
    s->exec.assign(g_dirty_ram_exec_pc_bitmap, g_dirty_ram_exec_pc_bitmap + kWordBitmapWords);
    s->page_words = std::min<u32>(dirty_ram_get_bitmap_word_count(), PSX_DIRTY_RAM_PAGE_BITMAP_WORDS);
    build_pages(s->pages, s->page_words, s->exec.data(), start, end, true);
    s->sequence = ++s_snapshot_seq;
    return s;
} catch (const std::bad_alloc &) {
    return nullptr;
}

SnapshotView view_of(const CaptureSnapshot &s) {
    return {s.ram.data(), static_cast<u32>(s.ram.size()), s.dispatch.data(), s.seg.data(), s.exec.data(), s.pages, s.page_words};
}

void clear_bitmaps(u32 lo, u32 hi) {  // [lo, hi) physical, page aligned
    const u32 w0 = lo >> 7, w1 = std::min<u32>(hi >> 7, kWordBitmapWords);
    for (u32 w = w0; w < w1; ++w) {
        g_dirty_ram_exec_pc_bitmap[w] = 0;
        g_dirty_ram_dispatch_pc_bitmap[w] = 0;
        for (auto &plane : g_dirty_ram_dispatch_seg_bitmap) plane[w] = 0;
    }
    for (u32 p = lo >> 12; p < (hi >> 12) && p < PSX_DIRTY_RAM_PAGE_BITMAP_WORDS * 32u; ++p)
        g_dirty_ram_exec_page_bitmap[p >> 5] &= ~(1u << (p & 31u));
}

void preserve_main() {
    platform_thread_set_name("overlay-preserve-write");
    platform_thread_lower_priority();
    std::unique_lock<std::mutex> lk(s_pq_lock);
    while (true) {
        s_pq_cv.wait(lk, [] { return !s_pq.empty() || s_pq_stop; });
        if (s_pq.empty()) return;
        std::unique_ptr<CaptureSnapshot> job = std::move(s_pq.front());
        s_pq.pop_front();
        s_pq_in_hand = true;
        lk.unlock();
        const u64 sig = write_and_commit(view_of(*job), job->sequence, "preserve-outgoing");
        lk.lock();
        s_pq_in_hand = false;
        if (sig != 0) continue;
        ++job->retries;
        if (s_pq_stop && job->retries > 4) {
            std::fprintf(stderr, "quillmere: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n");
            continue;
        }
        const u32 wait_ms = job->retries >= 4 ? 1000u : 100u * job->retries;
        try {
            s_pq.push_back(std::move(job));
        } catch (const std::bad_alloc &) {
            continue;  // no room to keep it for another try
        }
        lk.unlock();
        platform_sleep_ms(wait_ms);
        lk.lock();
    }
}

bool preserve_queue_has_room() {
    std::lock_guard<std::mutex> g(s_pq_lock);
    return s_pq.size() < kPreserveWaitingMax;
}

bool preserve_writer_start() {
    if (s_preserve.joinable()) return true;
    s_pq_stop = false;
    static bool said = false;
    return platform_thread_start_named(s_preserve, "overlay capture copy", preserve_main, &said);
}

void writer_main(CaptureSnapshot *job) {
    platform_thread_set_name("overlay-capture-write");
    platform_thread_lower_priority();
    job->signature = write_and_commit(view_of(*job), job->sequence, "autocap");
    s_writer_state.store(2);
}

bool writer_start() {
    if (s_writer.joinable()) s_writer.join();
    s_writer_state.store(1);
    CaptureSnapshot *job = s_job.get();
    bool started = false;
    try {
        static bool said = false;
        started = platform_thread_start_named(
            s_writer, "overlay capture writer", [job] { writer_main(job); }, &said);
    } catch (const std::bad_alloc &) {
    }
    if (!started) {
        s_writer_state.store(0);
        return false;
    }
    return true;
}

void provider_request_try(const CodeProvider *prov, u64 frame) {
    if (s_pending_sig == 0 || frame < s_retry_frame) return;
    if (prov && prov->busy && prov->busy()) return;
    const int n = overlay_loader_registered_count();
    if (s_pending_sig == s_accepted_sig && n == s_accepted_count) {
        ++s_futile;
        if (s_backoff <= 63) s_backoff *= 2;
        s_next_frame = frame + u64(s_backoff) * 300u;
        s_next_ms = s_now_ms + u64(s_backoff) * 5000u;
        s_pending_sig = 0;
        s_retry_frame = 0;
        s_attempts = 0;
        return;
    }
    if (prov && prov->request && prov->request()) {
        s_backoff = 1;
        s_accepted_sig = s_pending_sig;
        s_accepted_count = n;
        ++s_triggers;
        s_pending_sig = 0;
        return;
    }
    ++s_attempts;
    s_retry_frame = frame + std::min<u64>(6u * s_attempts, 60u);
}

const CodeProvider *s_provider_override = nullptr;

}  // namespace

extern "C" {

u64 overlay_capture_signature(const void *data, size_t len) {
    u64 h = 0x14650FB0739D0383ull;
    const u8 *p = static_cast<const u8 *>(data);
    for (size_t i = 0; i < len; ++i) {
        h ^= p[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

int overlay_capture_set_path(const char *path) {
    const std::string p = path && *path ? path : "overlay_captures.json";
    if (p.size() >= kPathMax) {
        std::fprintf(stderr, "quillmere: overlay capture path is too long (%zu bytes): %s; the limit is %zu bytes\n",
                     p.size(), echo_path(p).c_str(), kPathMax - 1);
        return 0;
    }
    {
        std::lock_guard<std::mutex> g(s_commit);
        s_path = p;
    }
    preserve_writer_start();
    return 1;
}

// A folder's store goes through the same length check: a cut path would name another file.
int overlay_capture_set_out_dir(const char *dir) {
    return overlay_capture_set_path((std::string(dir ? dir : ".") + "/overlay_captures.json").c_str());
}
int overlay_capture_init(const char *dir) { return overlay_capture_set_out_dir(dir); }

const char *overlay_capture_path(void) { return s_path.c_str(); }
void overlay_capture_set_enabled(int on) { s_enabled = on != 0; }
void overlay_capture_set_active(int on) { s_active.store(on ? 1 : 0); }
void overlay_autocapture_set_enabled(int on) { s_auto_enabled = on; }

void overlay_capture_configure_history(int enabled, const char *persist_dir, const char *game_id) {
    s_hist_on = enabled != 0;
    s_persist_dir.clear();
    s_hist_seq = 0;
    s_last_appended = 0;
    s_appended = false;
    s_hist_game.clear();
    for (const char *c = game_id ? game_id : ""; *c && s_hist_game.size() < 63; ++c)
        s_hist_game += (std::isalnum(static_cast<unsigned char>(*c)) || *c == '-') ? *c : '_';
    if (s_hist_game.empty()) s_hist_game = "UNKNOWN";
    if (persist_dir && *persist_dir) s_persist_dir = persist_dir;
    s_addendum_path = dir_of(s_path) + "/overlay_captures.addendum.jsonl";
    char t[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(t, sizeof t, "%Y%m%dT%H%M%SZ", &tm);
    s_session = std::string(t) + "-p" + std::to_string(getpid());
    if (s_hist_on)
        std::printf("quillmere: durable overlay capture history enabled (%s%s%s)\n", echo_path(s_addendum_path).c_str(),
                    s_persist_dir.empty() ? "" : "; immutable dir=", echo_path(s_persist_dir).c_str());
}

void overlay_capture_on_dma(u32 addr, u32 len, const u8 *ram) {
    if (len == 0 || !s_enabled) return;
    if (!s_active.load()) {
        if (!fntrace_is_game_started()) return;
        s_active.store(1);
    }
    const auto same = [&](const std::vector<u8> &bytes) {
        return bytes.size() == len && each_block_piece(ram, addr, len, [&](u32 off, const u8 *p, u32 n) {
                   return std::memcmp(bytes.data() + off, p, n) == 0;
               });
    };
    // The block's copy, or nothing when its memory cannot be had.
    const auto copy = [&]() -> std::vector<u8> {
        std::vector<u8> bytes;
        try {
            bytes.resize(len);
        } catch (const std::bad_alloc &) {
            return {};
        }
        each_block_piece(ram, addr, len, [&](u32 off, const u8 *p, u32 n) {
            std::memcpy(bytes.data() + off, p, n);
            return true;
        });
        return bytes;
    };
    for (DmaBlock &b : s_dma) {
        if (b.addr != addr) continue;
        if (same(b.bytes)) return;
        std::vector<u8> bytes = copy();
        if (bytes.empty()) return;  // the old copy stays
        b.bytes.swap(bytes);
        overlay_loader_check_cache();
        return;
    }
    if (s_dma.size() >= kDmaBlockCap) return;
    std::vector<u8> bytes = copy();
    if (bytes.empty()) return;  // the block is not kept
    try {
        s_dma.push_back({addr, std::move(bytes)});
    } catch (const std::bad_alloc &) {
        return;  // the block is not kept
    }
    overlay_loader_check_cache();
}

int overlay_capture_count(void) { return static_cast<int>(s_dma.size()); }

// 0 when the region's buffer cannot be had.
u32 overlay_capture_get_region_crc(u32 addr, u32 size) {
    std::vector<u8> buf;
    try {
        buf.assign(size, 0);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    for (const DmaBlock &b : s_dma) {
        if (b.addr < addr || b.addr >= addr + size) continue;
        const u32 off = b.addr - addr;
        std::memcpy(buf.data() + off, b.bytes.data(), std::min<size_t>(b.bytes.size(), size - off));
    }
    return crc32_compute(buf.data(), buf.size());
}

void overlay_capture_before_dma(u32 addr, u32 len) {
    if (len == 0 || !s_enabled || !s_active.load()) return;
    const u32 size = ram_size();
    const u32 a = addr & g_psx_ram_mask & 0x7FFFFFu;
    if (a >= size) return;
    const u64 end = std::min<u64>(u64(a) + len, size);
    const u32 last = static_cast<u32>(end) - 1u;
    const u32 lo = a & 0x7FF000u, hi = (last & ~0xFFFu) + 0x1000u;
    bool any = false;
    for (u32 w = lo >> 7; w < (hi >> 7) && !any; ++w) any = g_dirty_ram_exec_pc_bitmap[w] != 0;
    if (!any) return;
    // The outgoing code goes to the preserve writer when a thread, a snapshot and a queue entry
    // can be had; otherwise it is written here and now.
    bool queued = false;
    try {
        std::unique_ptr<CaptureSnapshot> snap;
        if (preserve_queue_has_room() && preserve_writer_start()) snap = snapshot_create(lo, hi);
        if (snap) {
            std::lock_guard<std::mutex> g(s_pq_lock);
            s_pq.push_back(std::move(snap));
            s_pq_cv.notify_one();
            queued = true;
        }
    } catch (const std::bad_alloc &) {
    }
    if (!queued && overlay_capture_write_current("preserve-sync-fallback", lo, hi, 1) == 0 && !s_lost_reported.exchange(true)) {
        std::fprintf(stderr, "quillmere: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n");
    }
    clear_bitmaps(lo, hi);
}

namespace {
u64 write_live(const char *reason, u32 start, u32 end, bool extend, u64 sequence) {
    u32 pages[PSX_DIRTY_RAM_PAGE_BITMAP_WORDS];
    const u32 words = std::min<u32>(dirty_ram_get_bitmap_word_count(), PSX_DIRTY_RAM_PAGE_BITMAP_WORDS);
    build_pages(pages, words, g_dirty_ram_exec_pc_bitmap, start, end, extend != 0);
    const SnapshotView v{memory_get_ram_ptr(), ram_size(), g_dirty_ram_dispatch_pc_bitmap, &g_dirty_ram_dispatch_seg_bitmap[0][0],
                         g_dirty_ram_exec_pc_bitmap, pages, words};
    return write_and_commit(v, sequence, reason);
}
}  // namespace

u64 overlay_capture_write_current(const char *reason, u32 start, u32 end, int extend) {
    if (s_active.load() != 1) return 0;
    return write_live(reason, start, end, extend != 0, ++s_snapshot_seq);
}

u64 overlay_capture_write_sequence(const char *reason, u64 sequence) {
    return write_live(reason, 0, ram_size(), false, sequence);
}

CaptureSnapshot *overlay_capture_snapshot_create(u32 start, u32 end) { return snapshot_create(start, end).release(); }
void overlay_capture_snapshot_free(CaptureSnapshot *snapshot) { std::unique_ptr<CaptureSnapshot> drop(snapshot); }

void overlay_capture_write_json(void) { overlay_capture_write_current("shutdown-or-manual", 0, ram_size(), 0); }

// ---- Autocapture ----------------------------------------------------------------------------

void overlay_autocapture_set_provider_for_tests(const CodeProvider *p) { s_provider_override = p; }

void overlay_autocapture_tick_at(u64 frame, u64 now_ms) {
    s_now_ms = now_ms;
    const CodeProvider *prov = s_provider_override ? s_provider_override : code_provider_active();
    if (s_writer_state.load() == 2) {
        s_last_gate = 1;
        if (s_writer.joinable()) s_writer.join();
        s_writer_state.store(0);
        if (!s_job) return;
        if (s_job->signature != 0) {
            s_pending_sig = s_job->signature;
            s_retry_frame = frame;
            s_attempts = 0;
            provider_request_try(prov, frame);
            s_job.reset();
        } else {
            ++s_job->retries;
            s_job->next_try_frame = frame + std::min<u64>(6u * s_job->retries, 60u);
        }
        return;
    }
    if (s_job) {
        s_last_gate = 2;
        if (s_writer_state.load() == 0 && frame >= s_job->next_try_frame) {
            s_job->signature = 0;
            if (!writer_start()) {
                ++s_job->retries;
                s_job->next_try_frame = frame + std::min<u64>(6u * s_job->retries, 60u);
            }
        }
        return;
    }
    if (s_pending_sig != 0) {
        s_last_gate = 3;
        provider_request_try(prov, frame);
        return;
    }
    if (!s_auto_enabled || !s_active.load()) {
        s_last_gate = 4;
        return;
    }
    if (s_writer_state.load() != 0) {
        s_last_gate = 5;
        return;
    }
    if (s_checked_once && frame - s_last_check_frame < 120u && now_ms - s_last_check_ms < 2000u) {
        s_last_gate = 6;
        return;
    }
    s_checked_once = true;
    s_last_check_frame = frame;
    s_last_check_ms = now_ms;
    s_last_sample_ms = now_ms;
    s_sampled = true;
    s_last_gate = 0;
    s_last_disp_delta = g_dirty_window_dispatches - s_prev_disp;
    s_last_insn_delta = g_dirty_ram_insns_run - s_prev_insns;
    s_prev_disp = g_dirty_window_dispatches;
    s_prev_insns = g_dirty_ram_insns_run;
    if (s_last_disp_delta < 128u && s_last_insn_delta < 100000u) return;
    if (cdrom_load_in_progress()) return;
    if (prov && prov->busy && prov->busy()) return;
    if (frame < s_next_frame && now_ms < s_next_ms) return;
    s_next_frame = frame + 300u;
    s_next_ms = now_ms + 5000u;
    s_job = snapshot_create(0, ram_size());
    if (!s_job || !writer_start()) {
        s_job.reset();
        return;
    }
    clear_bitmaps(0, PSX_DIRTY_RAM_WORD_BITMAP_WORDS * 128u);
}

void overlay_autocapture_tick(void) { overlay_autocapture_tick_at(++s_tick_frame, platform_mono_ms()); }

void overlay_autocapture_wait_writer(void) {
    if (s_writer.joinable()) s_writer.join();
}

void overlay_autocapture_get_status(int *enabled, u32 *triggers, u64 *last_dispatch_delta) {
    if (enabled) *enabled = s_auto_enabled;
    if (triggers) *triggers = s_triggers;
    if (last_dispatch_delta) *last_dispatch_delta = s_last_disp_delta;
}
u64 overlay_autocapture_last_insns_delta(void) { return s_last_insn_delta; }
void overlay_autocapture_get_futility(u32 *backoff, u32 *futile) {
    if (backoff) *backoff = s_backoff;
    if (futile) *futile = s_futile;
}
const char *overlay_autocapture_gate_name(int gate) {
    static const char *const k[] = {"none", "write-join", "write-retry", "provider-pending", "disabled", "write-busy", "interval"};
    return gate >= 1 && gate <= 6 ? k[gate] : "none";
}
int overlay_autocapture_last_gate(void) { return s_last_gate; }
u64 overlay_autocapture_ms_since_sample(void) {
    const u64 now = platform_mono_ms();
    return !s_sampled || now < s_last_sample_ms ? 0 : now - s_last_sample_ms;
}
void overlay_autocapture_get_gates(int *active, int *writer_state, int *job, u32 *job_retries, int *pending, u32 *attempts) {
    if (active) *active = s_active.load();
    if (writer_state) *writer_state = s_writer_state.load();
    if (job) *job = s_job ? 1 : 0;
    if (job_retries) *job_retries = s_job ? s_job->retries : 0;
    if (pending) *pending = s_pending_sig != 0;
    if (attempts) *attempts = s_attempts;
}

void overlay_autocapture_shutdown(void) {
    if (s_writer_state.load() != 0) {
        if (s_writer.joinable()) s_writer.join();
        s_job.reset();
        s_writer_state.store(0);
    }
}

void overlay_capture_reset_for_tests(void) {
    overlay_autocapture_shutdown();
    if (s_preserve.joinable()) {
        {
            std::lock_guard<std::mutex> g(s_pq_lock);
            s_pq_stop = true;
        }
        s_pq_cv.notify_all();
        s_preserve.join();
    }
    s_pq.clear();
    s_pq_stop = false;
    s_pq_in_hand = false;
    s_history_fail_reported = s_latest_fail_reported = s_lost_reported = false;
    s_job.reset();
    s_enabled = false;
    s_active.store(0);
    s_path = "overlay_captures.json";
    s_latest_committed = 0;
    s_snapshot_seq.store(0);
    s_hist_on = false;
    s_persist_dir.clear();
    s_addendum_path.clear();
    s_hist_game = "UNKNOWN";
    s_session.clear();
    s_hist_seq = 0;
    s_last_appended = 0;
    s_appended = false;
    s_dma.clear();
    s_auto_enabled = 0;
    s_triggers = 0;
    s_last_disp_delta = s_last_insn_delta = 0;
    s_futile = 0;
    s_backoff = 1;
    s_last_gate = 0;
    s_last_sample_ms = 0;
    s_sampled = false;
    s_writer_state.store(0);
    s_pending_sig = 0;
    s_attempts = 0;
    s_retry_frame = 0;
    s_last_check_frame = s_last_check_ms = 0;
    s_checked_once = false;
    s_prev_disp = s_prev_insns = 0;
    s_next_frame = s_next_ms = 0;
    s_accepted_sig = 0;
    s_accepted_count = -1;
    s_tick_frame = 0;
    s_now_ms = 0;
    s_provider_override = nullptr;
}

int overlay_capture_preserve_held(void) {
    std::lock_guard<std::mutex> g(s_pq_lock);
    return static_cast<int>(s_pq.size()) + (s_pq_in_hand ? 1 : 0);
}

void overlay_capture_wait_pending(void) {
    if (s_job) {
        if (s_writer.joinable()) s_writer.join();
        if (s_job->signature == 0) {
            bool queued = false;
            try {
                if (preserve_writer_start()) {
                    std::lock_guard<std::mutex> g(s_pq_lock);
                    s_pq.push_back(std::move(s_job));
                    s_pq_cv.notify_one();
                    queued = true;
                }
            } catch (const std::bad_alloc &) {
            }
            if (!queued) {
                std::fprintf(stderr, "quillmere: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
            }
        }
        s_job.reset();
    }
    if (s_preserve.joinable()) {
        {
            std::lock_guard<std::mutex> g(s_pq_lock);
            s_pq_stop = true;
        }
        s_pq_cv.notify_all();
        s_preserve.join();
    }
}

}  // extern "C"
