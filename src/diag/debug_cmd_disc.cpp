// Debug commands for the game's disc activity: the CD-ROM DMA log, the instant-load budget and
// the event ring.
#include <cstdio>
#include <string>

#include "cdrom/cdrom.h"
#include "core/trace/event_ring.h"
#include "devices/dma/dma.h"
#include "diag/debug_commands.h"
#include "diag/debug_handlers_watch.h"

extern "C" {

// Walks the newest tail entries of the log from old to new and sends those whose tag lies between
// the two bounds. The count in the reply is the size of that window before filtering, so it can
// exceed the number of entries sent.
void handle_cd_read_log(int id, const char *line) {
    long tail = json_get_int(line, "tail", 256);
    const long lba_lo = json_get_int(line, "lba_lo", -0x7FFFFFFFL - 1);
    const long lba_hi_raw = json_get_int(line, "lba_hi", -1);
    const long max_entries = json_get_int(line, "max_entries", 65536);
    const u32 total = cd_dma_log_get_total();
    if (tail < 0) tail = 0;
    u32 n = static_cast<u32>(tail < 65536 ? tail : 65536);
    // Keeps total - n from wrapping below zero: with 100 entries logged and the default tail of
    // 256, n becomes 100 and the walk starts at entry 0.
    if (n > total) n = total;
    // lba_hi compares unsigned: a negative bound is no bound.
    const u32 lba_hi = static_cast<u32>(lba_hi_raw);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", id, total, n);
    long emitted = 0;
    // max_entries counts the entries sent, not those looked at, so a small value keeps the oldest
    // matches of the window.
    for (u32 i = total - n; i < total && emitted < max_entries; ++i) {
        s32 tag = -1;
        u32 addr = 0, len = 0;
        cd_dma_log_get_entry(i, &tag, &addr, &len);
        if (tag < 0 || tag < lba_lo || static_cast<u32>(tag) > lba_hi) continue;
        debug_server_send_fmt("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", emitted ? "," : "", tag, addr, len);
        ++emitted;
    }
    debug_server_send_line("]}");
    debug_server_send_line("");
}

void handle_cdrom_instant_rate(int id, const char *line) {
    if (debug_refuse_int_past(id, line, "n")) return;
    const long n = json_get_int(line, "n", 0);
    // An n that is absent, zero or negative changes nothing, which makes the command a plain
    // query. A long can be wider than 32 bits, hence the cut before the cast.
    if (n > 0) cdrom_set_instant_rate(static_cast<s32>(n > 0x7FFFFFFF ? 0x7FFFFFFF : n));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}\n", id, cdrom_get_instant_rate());
}

void handle_event_ring_dump(int id, const char *line) {
    std::string path, error;
    const DebugText got = debug_request_path(line, "path", 255, path, error);
    if (got == DebugText::invalid) return send_error(id, error.c_str());
    if (got == DebugText::absent) path = "event_ring.json";
    char why[1024];
    const int entries = event_ring_dump_file(path.c_str(), why, sizeof why);
    // A negative result is a failure: -1 has a fixed message, and other negative values take their
    // text from why.
    if (entries < 0) {
        // A file that opened but could not be written whole (a full disk) says why; the
        // earlier file at the path is as it was.
        send_error(id, entries == -1 ? "event_ring file open failed" : why);
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, debug_json_text(path).c_str(),
                          entries);
}

void handle_event_ring_tail(int id, const char *line) {
    long n = json_get_int(line, "n", 64);
    n = n < 1 ? 1 : n > 4000 ? 4000 : n;
    // Allows 256 bytes for an event and 512 for the rest: the default 64 events get 16896 bytes,
    // the limit of 4000 gets 1024512.
    std::string buf(static_cast<size_t>(n) * 256 + 512, '\0');
    const int len = event_ring_dump_json(buf.data(), static_cast<int>(buf.size()), static_cast<int>(n));
    buf.resize(len > 0 ? static_cast<size_t>(len) : 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ring\":%s}", id, buf.c_str());
}

void handle_event_ring_clear(int id, const char *) {
    event_ring_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}\n", id);
}

}  // extern "C"
