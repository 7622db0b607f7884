// Debug commands that inspect and steer the overlay loader while the game runs: the dirty RAM
// pages dumped as files named by their CRC-32, the loader's status and reports, its switches
// and block list, the capture store and the autocompile job. Reports of the loader are
// inserted into the replies as they come. Most replies end with a newline of their own, so an
// empty line follows them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>

#include "core/bus/bus.h"
#include "core/cpu/exceptions.h"
#include "core/dispatch/code_guard.h"
#include "core/time/cycles.h"
#include "util/debug_text.h"
#include "util/hash.h"
#include "diag/debug_commands.h"
#include "diag/debug_handlers_watch.h"
#include "overlays/autocompile.h"
#include "overlays/overlay_callbacks.h"
#include "overlays/overlay_capture.h"
#include "overlays/overlay_dumps.h"
#include "overlays/overlay_loader.h"
#include "overlays/overlay_loader_internal.h"
#include "platform/file_output.h"

namespace {

constexpr u32 kPage = 4096;
constexpr size_t kDumpBudget = 64 * 1024;

using ull = unsigned long long;

bool page_dirty(u32 page) { return (dirty_ram_get_bitmap_word(page / 32) >> (page % 32)) & 1u; }

// The family's text buffers, each reused by every call, so a report is produced whatever the
// heap has left. A page the loader's reports never reach is never touched.
char s_candidates_text[64 * 1024];
char s_native_ring_text[2u * 1024 * 1024];
char s_shadow_text[256 * 1024];
char s_shadow_detail_text[8 * 1024];

// A report of the loader wrapped as "key": report, ending with the family's empty line unless
// empty_line is false. It is written straight into the reply, so a report longer than a
// formatting buffer needs no heap copy of its own; a reply that cannot grow for it drops the
// line as it drops any other, and the answer is false.
bool send_report(int id, const char *key, const char *report, int length, bool empty_line = true) {
    char head[96];
    const int h = std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"%s\":", id, key);
    const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    const size_t tail = empty_line ? 2 : 1;
    char *at = debug_reply_space(static_cast<size_t>(h) + n + tail);
    if (!at) return false;
    std::memcpy(at, head, static_cast<size_t>(h));
    std::memcpy(at + h, report, n);
    std::memcpy(at + h + n, "}\n", tail);
    return true;
}

void send_switch(int id, const char *key, int value) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%d}\n", id, key, value);
}

}  // namespace

extern "C" {

void handle_overlay_dump(int id, const char *line) {
    u32 lo = 0x98000;
    json_get_auto32(line, "lo", &lo);
    std::string dir, error;
    const DebugText got = debug_request_path(line, "dir", 511, dir, error);
    if (got == DebugText::invalid) return send_error(id, error.c_str());
    if (got == DebugText::absent) dir = "overlays";
    // The folder is made directly: no text of the request reaches a command interpreter.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const u32 ram_pages = (g_psx_ram_size ? g_psx_ram_size : 0x200000u) / kPage;
    const u32 bitmap_pages = dirty_ram_get_bitmap_word_count() * 32;
    const u32 pages = g_psx_ram ? (ram_pages < bitmap_pages ? ram_pages : bitmap_pages) : 0;
    std::string text;
    char head[64];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"regions\":[", id);
    text = head;
    bool first = true;
    for (u64 page = lo / kPage; page < pages;) {
        if (!page_dirty(static_cast<u32>(page))) {
            ++page;
            continue;
        }
        u64 end = page;
        while (end < pages && page_dirty(static_cast<u32>(end))) ++end;
        const u32 addr = static_cast<u32>(page * kPage), size = static_cast<u32>((end - page) * kPage);
        const u32 crc = crc32_compute(g_psx_ram + addr, size);
        char name[16];
        std::snprintf(name, sizeof name, "%08X.bin", crc);
        // Published whole, never through a FIFO nobody reads; a file that cannot be written is
        // skipped (its region is still listed) and an earlier one of that name stays whole.
        (void)platform_write_output(std::filesystem::path(dir) / name,
                                    std::string_view(reinterpret_cast<const char *>(g_psx_ram + addr), size));
        char esc[64], region[160];
        std::snprintf(region, sizeof region, "%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}",
                      first ? "" : ",", addr, size, crc, debug_json_escape(name, esc, sizeof esc));
        if (text.size() + std::strlen(region) + 3 <= kDumpBudget) text += region;
        first = false;
        page = end;
    }
    text += "]}\n";
    debug_server_send_line(text.c_str());
}

void handle_overlay_loader_status(int id, const char *) {
    int active = 0, valid = 0, nchecked = 0, ncopied = 0, found = 0;
    // The loader keeps its cache root whole (a root whose shard paths would not fit its tables is
    // refused and kept as none), so the folder shown is the one it reads, never a cut one.
    char root[OVERLAY_PATH_CAP] = {}, game[64] = {};
    u32 checked[8] = {}, last_crc = 0;
    overlay_loader_get_status(&active, &valid, &nchecked, root, sizeof root, game, sizeof game, checked, 8, &ncopied,
                              &last_crc, &found);
    char game_esc[140], msg_esc[1100];
    std::string s;
    char piece[2048];
    debug_text_appendf(s,
                       "{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,"
                       "\"last_crc\":\"0x%08X\",\"file_found\":%d,\"cache_dir\":\"",
                       id, active, valid, nchecked, last_crc, found);
    s += debug_json_text(root);
    debug_text_appendf(s, "\",\"game_id\":\"%s\",\"last_msg\":\"%s\"", debug_json_escape(game, game_esc, sizeof game_esc),
                       debug_json_escape(overlay_loader_last_msg(), msg_esc, 512));
    if (nchecked > 0) {
        s += ",\"checked\":[";
        for (int i = 0; i < ncopied && i < 8; ++i) {
            std::snprintf(piece, sizeof piece, "%s\"0x%08X\"", i ? "," : "", checked[i]);
            s += piece;
        }
        s += "]";
    }
    s32 dlls = 0, dlls_again = 0;
    u32 inval = 0, no_manifest = 0, wpc = 0, waddr = 0, wsize = 0, reval = 0;
    u64 native = 0, interp = 0, stale = 0;
    overlay_loader_get_counters(&dlls, &inval, &no_manifest, &native, &interp, &stale, &wpc, &waddr, &wsize, &dlls_again,
                                &reval);
    std::snprintf(piece, sizeof piece,
                  ",\"regions\":%d,\"loads\":%u,\"invalidations\":%u,\"revalidations\":%u,\"unregistered_funcs\":%u,"
                  "\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,"
                  "\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u",
                  dlls, static_cast<u32>(dlls_again), inval, reval, no_manifest, ull(native), ull(interp), ull(stale), wpc,
                  waddr, wsize);
    s += piece;
    s32 rvalid = 0, cands = 0, rdlls = 0;
    u32 selfmod = 0, crc = 0, rehash = 0, miss = 0, crc2 = 0;
    overlay_loader_get_reload_debug(&rvalid, &selfmod, &cands, &rdlls, &crc, &rehash, &miss, &crc2);
    std::snprintf(piece, sizeof piece,
                  ",\"r0_valid\":%d,\"r0_writes_since_invalid\":%u,\"r0_fn_lo\":%d,\"r0_fn_hi\":%d,\"r0_crc_live\":\"0x%08X\","
                  "\"reval_attempts\":%u,\"reval_crc_miss\":%u,\"last_reval_crc\":\"0x%08X\",\"gen_fastpath\":%llu,"
                  "\"range_links\":%d,\"range_index_overflow\":%d,\"lazy_manifests\":%d,\"lazy_manifest_overflow\":%d,"
                  "\"candidate_overflow\":%llu,\"pair_aliases\":%llu,\"segment_alias_interp\":%llu,\"segment_native\":%llu",
                  rvalid, selfmod, cands, rdlls, crc, rehash, miss, crc2, ull(overlay_loader_gen_fastpath()),
                  overlay_loader_range_link_count(), overlay_loader_range_index_overflow(),
                  overlay_loader_lazy_manifest_count(), overlay_loader_lazy_manifest_overflow(),
                  ull(overlay_loader_candidate_overflow()), ull(overlay_loader_pair_aliases()),
                  ull(overlay_loader_segment_alias_interp()), ull(overlay_loader_segment_native()));
    s += piece;
    u64 d[6] = {};
    psx_interrupt_delivery_diag(&d[0], &d[1], &d[2], &d[3], &d[4], &d[5]);
    std::snprintf(piece, sizeof piece,
                  ",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,"
                  "\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu,\"image_warm_loaded\":%ld,\"image_warm_pending\":%ld}\n",
                  ull(d[0]), ull(d[1]), ull(d[2]), ull(d[3]), ull(d[4]), ull(d[5]),
                  static_cast<long>(overlay_image_warm_loaded()), static_cast<long>(overlay_image_warm_pending()));
    s += piece;
    debug_server_send_line(s.c_str());
}

void handle_overlay_candidates(int id, const char *line) {
    u32 pc = 0;
    char *buf = s_candidates_text;
    const size_t size = sizeof s_candidates_text;
    int n;
    const int pc_key = json_get_hex(line, "pc", &pc);
    if (pc_key == DEBUG_WORD_PAST) return debug_send_past_error(id, "pc");
    if (pc_key == DEBUG_WORD_ABSENT) n = overlay_loader_dump_candidates(buf, size);
    else if (json_get_int(line, "lazy", 0) == 0) n = overlay_loader_dump_candidates_at(pc, buf, size);
    else n = overlay_loader_dump_lazy_at(pc, buf, size);
    send_report(id, "candidates", buf, n);
}

void handle_overlay_static_entries(int id, const char *) {
    send_error(id, "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

void handle_overlay_native_ring(int id, const char *) {
    const int n = overlay_loader_dump_native_ring(s_native_ring_text, sizeof s_native_ring_text);
    // A ring of many calls outgrows the reply's first 64 KiB; when the reply cannot grow for it
    // the row answers "oom" rather than nothing.
    if (!send_report(id, "ring", s_native_ring_text, n, false)) throw std::bad_alloc();
}

void handle_overlay_irq_suppress_on(int id, const char *) {
    overlay_loader_set_irq_suppress(1, 0);
    send_switch(id, "irq_suppress", 1);
}

void handle_overlay_irq_suppress_off(int id, const char *) {
    u64 suppressed = 0;
    overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
    overlay_loader_set_irq_suppress(0, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}\n", id, ull(suppressed));
}

void handle_overlay_irq_ratelimit(int id, const char *line) {
    if (debug_refuse_int_past(id, line, "n")) return;
    long n = json_get_int(line, "n", 1);
    if (n < 1) n = 1;
    overlay_loader_set_irq_suppress(1, static_cast<u32>(n));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%ld}\n", id, n);
}

void handle_overlay_native_event_granularity(int id, const char *line) {
    char mode[32];
    if (!json_get_str(line, "mode", mode, sizeof mode)) {
        send_error(id, "missing mode (conservative|normal)");
        return;
    }
    g_event_step_conservative = std::strcmp(mode, "conservative") == 0 ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}\n", id,
                          g_event_step_conservative ? "conservative" : "normal");
}

void handle_overlay_diff_on(int id, const char *) { send_switch(id, "diff_mode", overlay_loader_set_diff_mode(1)); }
void handle_overlay_diff_off(int id, const char *) { send_switch(id, "diff_mode", overlay_loader_set_diff_mode(0)); }

void handle_overlay_shadow_dump(int id, const char *) {
    send_report(id, "shadow", s_shadow_text, overlay_loader_dump_shadow(s_shadow_text, sizeof s_shadow_text));
}

void handle_overlay_shadow_detail(int id, const char *) {
    send_report(id, "detail", s_shadow_detail_text,
                overlay_loader_dump_shadow_detail(s_shadow_detail_text, sizeof s_shadow_detail_text));
}

void handle_overlay_fp_dump(int id, const char *line) {
    std::string path, error;
    const DebugText got = debug_request_path(line, "path", 511, path, error);
    if (got == DebugText::invalid) return send_error(id, error.c_str());
    if (got == DebugText::absent) path = "overlay_fp.json";
    char why[1024];
    const int entries = overlay_loader_write_fp_file(path.c_str(), why, sizeof why);
    // A file that could not be opened or written whole is no dump: say why, rather than answer
    // success with a count of -1 or a cut file.
    if (entries < 0) return send_error(id, why);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id,
                          debug_json_text(path).c_str(), entries);
}

void handle_overlay_native_on(int id, const char *) { send_switch(id, "native_exec", overlay_loader_set_native_exec(1)); }
void handle_overlay_native_off(int id, const char *) { send_switch(id, "native_exec", overlay_loader_set_native_exec(0)); }

void handle_overlay_native_block(int id, const char *line) {
    // An address past 32 bits is refused before anything changes: 0xFFFFFFFF is not the one asked.
    u32 addr = 0;
    const int addr_key = json_get_hex(line, "addr", &addr);
    if (addr_key == DEBUG_WORD_PAST) return debug_send_past_error(id, "addr");
    if (json_get_int(line, "clear", 0) != 0) overlay_loader_native_block_clear();
    if (addr_key == DEBUG_WORD_OK) overlay_loader_native_block_add(addr);
    u32 list[64];
    const int count = overlay_loader_native_block_list(list, 64);
    std::string s;
    char piece[64];
    std::snprintf(piece, sizeof piece, "{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id, count,
                  ull(overlay_loader_native_block_hits()));
    s = piece;
    for (int i = 0; i < count && i < 64; ++i) {
        std::snprintf(piece, sizeof piece, "%s\"0x%08X\"", i ? "," : "", list[i]);
        s += piece;
    }
    s += "]}\n";
    debug_server_send_line(s.c_str());
}

void handle_overlay_cps_probe(int id, const char *line) {
    u32 addr = 0;
    const int addr_key = json_get_hex(line, "addr", &addr);
    if (addr_key == DEBUG_WORD_PAST) return debug_send_past_error(id, "addr");
    if (addr_key == DEBUG_WORD_OK) overlay_loader_cps_probe_set(addr);
    u32 pc = 0;
    u64 count = 0;
    s32 entry = 0, cand = -2, nranges = 0, matched = 0, outcome = -1, in_range = 0;
    overlay_loader_cps_probe_get(&pc, &count, &entry, &cand, &nranges, &matched, &outcome, &in_range);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\",\"ci\":%d,"
        "\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}\n",
        id, pc, ull(count), static_cast<u32>(entry), cand, nranges, in_range, matched, outcome);
}

void handle_overlay_capture_dump(int id, const char *) {
    overlay_capture_write_json();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}\n", id, overlay_capture_count());
}

void handle_autocompile_status(int id, const char *) {
    int enabled = 0, active = 0, writer = 0, job = 0, pending = 0;
    u32 triggers = 0, backoff = 0, futile = 0, job_retries = 0, attempts = 0;
    u64 pressure = 0;
    overlay_autocapture_get_status(&enabled, &triggers, &pressure);
    overlay_autocapture_get_futility(&backoff, &futile);
    overlay_autocapture_get_gates(&active, &writer, &job, &job_retries, &pending, &attempts);
    const u64 since = overlay_autocapture_ms_since_sample();
    const char *gate = overlay_autocapture_gate_name(overlay_autocapture_last_gate());
    char gate_esc[128];
    char compile[4096];
    if (autocompile_status_json(compile, sizeof compile) <= 0) std::snprintf(compile, sizeof compile, "{}");
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,\"backoff_mult\":%u,"
        "\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\","
        "\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,\"write_job_pending\":%d,"
        "\"write_job_attempts\":%u,\"provider_pending\":%d,\"provider_attempts\":%u},\"compile\":%s}\n",
        id, enabled, triggers, futile, backoff, ull(pressure), ull(overlay_autocapture_last_insns_delta()),
        enabled && since > 30000 ? 1 : 0, debug_json_escape(gate ? gate : "", gate_esc, sizeof gate_esc), ull(since),
        active, writer, job, job_retries, pending, attempts, compile);
}

void handle_autocompile_run(int id, const char *) {
    const CodeProvider *p = code_provider_active();
    const int started = p && p->request ? p->request() : 0;
    char esc[128];
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}\n", id, started,
                          debug_json_escape(p && p->name ? p->name : "gcc", esc, sizeof esc));
}

void handle_overlay_rescan(int id, const char *) {
    overlay_loader_rescan();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

}  // extern "C"
