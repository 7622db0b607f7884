// Debug commands over the precision-geometry features: geometry and texture correction with the
// PGXP counters, the PGXP switches with the GL renderer's depth statistics, and the PGXP
// triangle, store and word-miss rings and shadows. Run on the emulation thread.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/gte/gte_precision.h"
#include "util/debug_text.h"
#include "diag/debug_commands.h"
#include "diag/debug_handlers_gpu.h"
#include "gl/batch/gl_pgxp.h"
#include "gpu/gp0_commands.h"
#include "gpu/gpu_diag.h"
#include "widescreen/pgxp.h"
#include "widescreen/pgxp_gpu.h"

namespace {

// Makes the argument type match %llu exactly; a variadic call does not convert between 64-bit
// types that merely have the same size.
unsigned long long ull(u64 v) { return static_cast<unsigned long long>(v); }

// Index of the first counter that belongs in the nested "word" object. The counters below it are
// written directly into "pgxp", so the order of the enumeration decides where each one appears.
constexpr int kWordStats = PGXP_STAT_WORD_LOOKUPS;
// Both the space reserved for a shadow reply and the measure by which its loop stops adding slots.
constexpr size_t kShadowText = 28800;

// The tolerance as the replies give it. One that is not finite (game.toml takes any number, inf
// and nan included) accepts every distance, as a negative one does, and JSON has no number for
// it: it reads as -1, the "no limit" a run without a configured tolerance shows.
double shown_tolerance() {
    const float t = pgxp_tolerance();
    return std::isfinite(t) ? static_cast<double>(t) : -1.0;
}

// Writes bare members with no braces and no comma at either end. The caller must have just opened
// an object or written a comma, and must start whatever follows with a comma, as both callers do.
void append_pgxp_settings(std::string &t) {
    debug_text_appendf(t,
                       "\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
                       "\"preserve_projection\":%d,\"culling\":%d",
                       pgxp_enabled(), pgxp_cpu_mode(), shown_tolerance(), pgxp_position_fallback(),
                       pgxp_preserve_projection(), pgxp_culling());
}

// "tolerance": blanks, quotes and colons after the key are skipped; a number starts with a digit,
// "." or "-". Absent (or no number): *given false. False for a value that is infinite or NaN.
bool read_tolerance(const char *line, float *out, bool *given) {
    *given = false;
    // The key is searched for as text, not parsed, so its first quoted occurrence anywhere in the
    // line counts. Since quotes are skipped as well, 0.5 and "0.5" are read alike.
    const char *p = std::strstr(line, "\"tolerance\"");
    if (!p) return true;
    p += std::strlen("\"tolerance\"");
    while (*p == ' ' || *p == '\t' || *p == '"' || *p == ':') ++p;
    // Something like null counts as no tolerance at all: the request is still accepted and the
    // current tolerance stays.
    if (!((*p >= '0' && *p <= '9') || *p == '.' || *p == '-')) return true;
    *given = true;
    // By now *given is already true, even if the number is refused, so the caller has to check the
    // result before it looks at given.
    return debug_read_real(p, out) != 0;
}

// The newest-first selection of a ring walk: sequences total-1 downwards over at most n
// records, at most count of them picked; answers how many were picked into seqs.
template <class Pick>
long select_newest(u64 total, u64 n, long count, u64 *seqs, Pick pick) {
    // Needs n <= total, or the subtraction wraps below zero, and room for count entries in seqs.
    // With total 10 and n 4 it visits 9, 8, 7 and 6; if count is 2 and all of them match, seqs
    // holds 9, 8. The callers print it backwards, so replies run from oldest to newest.
    long picked = 0;
    for (u64 k = 0; k < n && picked < count; ++k) {
        const u64 seq = total - 1 - k;
        if (pick(seq)) seqs[picked++] = seq;
    }
    return picked;
}

// The names are indexed by the reason code, so their order is part of the reply's meaning. Code 0
// and any code from 5 up give "?", which keeps an unexpected byte from reading past the table.
const char *miss_reason(u8 r) {
    static const char *const kNames[] = {"?", "untracked", "mismatch", "partial", "no_z"};
    return r < 5 ? kNames[r] : "?";
}

}  // namespace

extern "C" {

// Joins three sources in one reply: the geometry counters, the texture correction counters and the
// PGXP statistics. It changes no setting; handle_pgxp is the command that does.
void handle_geom_correction(int id, const char *line) {
    (void)line;
    u32 lookups = 0, hits = 0, unrecorded = 0, ambiguous = 0;
    gte_geometry_correction_stats(&lookups, &hits, &unrecorded, &ambiguous);
    u64 tc[5] = {};
    gpu_texture_correction_stats(&tc[0], &tc[1], &tc[2], &tc[3], &tc[4]);
    PGXPStats st{};
    pgxp_get_stats(&st);
    std::string t;
    debug_text_appendf(t,
                       "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,\"geometry_vertex_hits\":%u,"
                       "\"perspective_triangles\":%u,\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,"
                       "\"no_source\":%llu,\"no_depth\":%llu},\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,"
                       "\"pgxp\":{",
                       id, gte_geometry_correction_enabled(), static_cast<int>(gpu_texture_correction_enabled()), hits,
                       static_cast<u32>(gpu_texture_correction_hits()), ull(tc[0]), ull(tc[1]), ull(tc[2]), ull(tc[3]),
                       ull(tc[4]), lookups, unrecorded, ambiguous);
    append_pgxp_settings(t);
    // Every key here takes a leading comma, because the settings have already been written into
    // the same object.
    for (int i = 0; i < kWordStats; ++i) debug_text_appendf(t, ",\"%s\":%llu", pgxp_stat_key(i), ull(st.v[i]));
    t += ",\"word\":{";
    // "word" has only just been opened, so its first counter, at index kWordStats, goes without a
    // comma. The three braces after the loop close "word", "pgxp" and the reply.
    for (int i = kWordStats; i < PGXP_STAT_COUNT; ++i)
        debug_text_appendf(t, "%s\"%s\":%llu", i == kWordStats ? "" : ",", pgxp_stat_key(i), ull(st.v[i]));
    t += "}}}";
    debug_server_send_line(t.c_str());
}

// Applies the switches that the request names, then reports the state as it stands afterwards. A
// request without any switch is therefore a plain query.
void handle_pgxp(int id, const char *line) {
    // Refused before anything is applied.
    float tolerance = 0.0f;
    bool tolerance_given = false;
    if (!read_tolerance(line, &tolerance, &tolerance_given)) return send_error(id, "tolerance must be a finite number");
    // For every switch, -1 stands for a missing key and leaves the setting as it is, as any
    // negative number does; 0 turns it off and any positive number turns it on.
    const long geometry = json_get_int(line, "geometry", -1), texture = json_get_int(line, "texture", -1);
    if (geometry >= 0) gte_geometry_correction_set(geometry != 0);
    // When only geometry is given, the texture setter is still called with the value it already
    // has, so that it runs after each change of the geometry switch. The geometry call must
    // therefore stay first.
    if (texture >= 0) gpu_texture_correction_set(texture != 0);
    else if (geometry >= 0) gpu_texture_correction_set(static_cast<int>(gpu_texture_correction_enabled()));
    const long cpu_mode = json_get_int(line, "cpu_mode", -1), fallback = json_get_int(line, "position_fallback", -1),
               preserve = json_get_int(line, "preserve_projection", -1), culling = json_get_int(line, "culling", -1);
    if (cpu_mode >= 0) pgxp_set_cpu_mode(cpu_mode != 0);
    if (fallback >= 0) pgxp_set_position_fallback(fallback != 0);
    if (preserve >= 0) pgxp_set_preserve_projection(preserve != 0);
    if (culling >= 0) pgxp_set_culling(culling != 0);
    // The flag is needed because no number is free to mean "absent": a negative tolerance is a
    // valid setting that accepts every distance.
    if (tolerance_given) pgxp_set_tolerance(tolerance);

    u64 depth_tris = 0, clears = 0, seam_tris = 0, reasons[5] = {};
    gl_renderer_pgxp_render_stats(&depth_tris, &clears, &seam_tris);
    // The five reasons are told apart by position alone: 0 config, 1 area, 2 fill, 3 threshold, 4
    // present, the order in which they are printed below.
    gl_renderer_pgxp_depth_clear_reasons(reasons);
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,", id);
    append_pgxp_settings(t);
    debug_text_appendf(t,
                       ",\"suppress\":%u,\"active\":%d,\"depth_buffer\":%d,\"depth_tris\":%llu,\"depth_clears\":%llu,"
                       "\"seam_tris\":%llu,\"depth_clear_reasons\":{\"config\":%llu,\"area\":%llu,\"fill\":%llu,"
                       "\"threshold\":%llu,\"present\":%llu}}",
                       static_cast<u32>(pgxp_test_suppress_depth()), pgxp_test_active(), gl_renderer_get_pgxp_depth(),
                       ull(depth_tris), ull(clears), ull(seam_tris), ull(reasons[0]), ull(reasons[1]), ull(reasons[2]),
                       ull(reasons[3]), ull(reasons[4]));
    debug_server_send_line(t.c_str());
}

// Works in two passes: select_newest first notes the sequence numbers that match, then the text is
// built from those records. This way the count limit keeps the newest matches, while the reply
// still lists them oldest first.
void handle_pgxp_tri_ring(int id, const char *line) {
    // A negative frame or pass means no filter on it.
    const long frame = json_get_int(line, "frame", -1), pass = json_get_int(line, "pass", -1);
    const long x0 = json_get_int(line, "x0", -2048), y0 = json_get_int(line, "y0", -2048);
    const long x1 = json_get_int(line, "x1", 2047), y1 = json_get_int(line, "y1", 2047);
    // The box filter is switched on by the "x0" key alone. A request with only y0, x1 or y1 is not
    // filtered by position, while one with only x0 uses the defaults for the other three sides.
    const bool boxed = std::strstr(line, "\"x0\"") != nullptr;
    const long count = debug_clamp_count(json_get_int(line, "count", 4096), 16384);
    PGXPTriangleDetail *ring = nullptr;
    u32 cap = 0;
    const u64 total = pgxp_tri_ring(&ring, &cap);
    // At most 16384 entries of 8 bytes, 128 KiB. The non-throwing form gives a null pointer on
    // failure, which is answered as "oom".
    std::unique_ptr<u64[]> seqs(new (std::nothrow) u64[count]);
    if (!seqs) return send_error(id, "oom");
    // Only the last cap records still exist: with total 10 and cap 4 these are sequences 6 to 9,
    // in slots 2, 3, 0 and 1. Without a ring or a capacity n is 0, so the picker never runs and
    // never divides by a zero cap; the reply is then an empty list.
    const u64 n = ring && cap ? (total < cap ? total : cap) : 0;
    const long picked = select_newest(total, n, count, seqs.get(), [&](u64 seq) {
        const PGXPTriangleDetail &r = ring[seq % cap];
        if (frame >= 0 && r.frame != static_cast<u32>(frame)) return false;
        // Only the low byte of the requested pass is compared, so 257 selects the same triangles
        // as 1.
        if (pass >= 0 && r.pass != static_cast<u8>(pass & 0xFF)) return false;
        if (!boxed) return true;
        // One vertex inside the box, edges included, is enough. A triangle that covers the box
        // with all three corners outside it is not picked.
        for (int v = 0; v < 3; ++v)
            if (r.ix[v] >= x0 && r.ix[v] <= x1 && r.iy[v] >= y0 && r.iy[v] <= y1) return true;
        return false;
    });
    std::string t;
    try {
        // Reserves about 400 bytes per triangle, roughly 6.5 MB for 16384 of them, so that a
        // shortage of memory normally shows here, where it can be answered, and the string rarely
        // has to move while it grows.
        t.reserve(static_cast<size_t>(picked) * 400 + 256);
    } catch (const std::bad_alloc &) {
        return send_error(id, "oom");
    }
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%ld,\"tris\":[", id, ull(total), picked);
    // seqs is newest first, so walking it backwards gives rising sequence numbers. The first entry
    // printed is therefore picked - 1, and that is the one without a comma.
    for (long i = picked - 1; i >= 0; --i) {
        const PGXPTriangleDetail &r = ring[seqs[i] % cap];
        debug_text_appendf(t, "%s{\"seq\":%llu,\"f\":%u,\"a\":\"0x%08X\",\"op\":\"0x%02X\",\"pass\":%u,\"v\":[",
                           i == picked - 1 ? "" : ",", ull(r.seq), r.frame, r.packet, r.opcode, r.pass);
        // Each vertex is an array without names, so a reader depends on the order: word index,
        // word, ix, iy, px, py, result, z.
        for (int v = 0; v < 3; ++v)
            debug_text_appendf(t, "%s[%u,\"0x%08X\",%d,%d,%d,%d,%u,%u]", v ? "," : "", r.word_index[v], r.word[v], r.ix[v],
                               r.iy[v], r.px[v], r.py[v], r.result[v], r.z[v]);
        t += "]}";
    }
    t += "]}";
    debug_server_send_line(t.c_str());
}

// Follows the same two passes as the triangle ring, with filters on address range, exact PC and
// frame. All the filters given must match.
void handle_pgxp_store_ring(int id, const char *line) {
    // The range is half open: addr_lo is included and addr_hi is not. To see the stores to the
    // word at 0x1000, ask for 0x1000 to 0x1004.
    u32 lo = 0, hi = 0xFFFFFFFFu, pc = 0;
    json_get_hex(line, "addr_lo", &lo);
    json_get_hex(line, "addr_hi", &hi);
    const int pc_key = json_get_hex(line, "pc", &pc);
    // An exact PC past 32 bits would pick the stores at 0xFFFFFFFF.
    if (pc_key == DEBUG_WORD_PAST) return debug_send_past_error(id, "pc");
    const bool by_pc = pc_key != DEBUG_WORD_ABSENT;
    const long frame = json_get_int(line, "frame", -1);
    const long count = debug_clamp_count(json_get_int(line, "count", 1024), 65536);
    PGXPStoreRecord *ring = nullptr;
    u32 cap = 0;
    const u64 total = pgxp_store_ring(&ring, &cap);
    // Unlike the triangle ring, a ring that does not exist is reported as an error, so an empty
    // list means that nothing matched. Leaving here also keeps the modulo below from dividing by
    // zero.
    if (!ring || !cap) return send_error(id, "pgxp store ring not allocated (engine never armed)");
    std::unique_ptr<u64[]> seqs(new (std::nothrow) u64[count]);
    if (!seqs) return send_error(id, "oom");
    const long picked = select_newest(total, total < cap ? total : cap, count, seqs.get(), [&](u64 seq) {
        const PGXPStoreRecord &r = ring[seq % cap];
        return r.address >= lo && r.address < hi && (!by_pc || r.pc == pc) &&
               (frame < 0 || r.frame == static_cast<u32>(frame));
    });
    std::string t;
    try {
        // At 200 bytes per store, the largest count of 65536 asks for about 13 MB in one piece, so
        // failure is a real case and gets an answer of its own.
        t.reserve(static_cast<size_t>(picked) * 200 + 256);
    } catch (const std::bad_alloc &) {
        return send_error(id, "oom");
    }
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%ld,\"stores\":[", id, ull(total), picked);
    for (long i = picked - 1; i >= 0; --i) {
        const PGXPStoreRecord &r = ring[seqs[i] % cap];
        debug_text_appendf(t,
                           "%s{\"seq\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":\"0x%02X\","
                           "\"reg\":%u,\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
                           i == picked - 1 ? "" : ",", ull(r.seq), r.frame, r.pc, r.address, r.value, r.op, r.reg, r.src_live,
                           r.src_flags, r.dst_flags, r.x, r.y);
    }
    t += "]}";
    debug_server_send_line(t.c_str());
}

// Lists consecutive shadow slots from one of three spaces: general registers (kind 1), GTE
// registers (kind 2) or, by default, addresses (kind 0).
void handle_pgxp_shadow(int id, const char *line) {
    char space[16] = "";
    json_get_str(line, "space", space, sizeof space);
    // A missing or unknown space falls back to 0, so a misspelt name is not refused but read as a
    // request by address.
    const int kind = std::strcmp(space, "gpr") == 0 ? 1 : std::strcmp(space, "gte") == 0 ? 2 : 0;
    u32 key = 0;
    // Registers are chosen by the integer "index", addresses by the hexadecimal "addr". Either one
    // is refused when it is out of range, so that a clipped value does not show a slot nobody
    // asked for.
    if (kind) {
        if (debug_refuse_int_past(id, line, "index")) return;
        key = static_cast<u32>(json_get_int(line, "index", 0));
    } else if (json_get_hex(line, "addr", &key) == DEBUG_WORD_PAST) {
        return debug_send_past_error(id, "addr");
    }
    const long count = debug_clamp_count(json_get_int(line, "count", 1), 256);
    std::string t;
    t.reserve(kShadowText);
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"slots\":[", id);
    // Stops once fewer than 129 bytes of the reserved text are left, so the reply may hold fewer
    // slots than were requested.
    for (long i = 0; i < count && t.size() <= kShadowText - 129; ++i) {
        // Registers advance by one and addresses by a word of four bytes: slot 3 from index 5 is
        // 8, and slot 3 from 0x1000 is 0x100C. The key is printed with each slot, so a reader need
        // not repeat this.
        const u32 k = kind ? key + static_cast<u32>(i) : key + 4u * static_cast<u32>(i);
        int live = 0, flags = 0;
        u32 raw = 0;
        s32 x = 0, y = 0;
        s16 z = 0;
        // The first key without a shadow ends the list instead of being skipped. The slots before
        // it are still sent, and if the very first one fails the reply is ok with an empty list.
        if (!pgxp_debug_shadow(kind, k, &live, &raw, &flags, &x, &y, &z)) break;
        // z is signed, so it passes through u16 to keep its 16 bits: -1 prints as 65535, where a
        // direct cast to u32 would give 4294967295.
        debug_text_appendf(t, "%s{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\",\"flags\":%u,\"x16\":%d,\"y16\":%d,\"z\":%u}",
                           i ? "," : "", k, live, raw, static_cast<u32>(flags), x, y, static_cast<u32>(static_cast<u16>(z)));
    }
    t += "]}";
    debug_server_send_line(t.c_str());
}

// Has no filter, so the wanted records are simply the last n in sequence; they need no selection
// array and are printed directly, oldest first.
void handle_pgxp_miss_ring(int id, const char *line) {
    long count = json_get_int(line, "count", 256);
    // Must come before the conversion to u64 below, where a negative count would turn into a huge
    // one and limit nothing.
    if (count < 0) count = 0;
    PGXPWordMiss *ring = nullptr;
    u32 cap = 0;
    const u64 total = pgxp_word_miss_ring(&ring, &cap);
    u64 n = total < cap ? total : cap;
    if (n > static_cast<u64>(count)) n = static_cast<u64>(count);
    // With n at 0 the loop below starts at its own end and never touches the null ring. A cap of 0
    // is covered already, since the smaller of total and cap is then 0.
    if (!ring) n = 0;
    std::string t;
    try {
        t.reserve(static_cast<size_t>(n) * 160 + 256);
    } catch (const std::bad_alloc &) {
        return send_error(id, "oom");
    }
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    // With total 10 and n 3 this visits 7, 8 and 9. Since n never exceeds total, the start cannot
    // wrap below zero, and since it never exceeds cap, no slot is shown twice.
    for (u64 seq = total - n; seq < total; ++seq) {
        const PGXPWordMiss &r = ring[seq % cap];
        debug_text_appendf(t,
                           "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"packet\":\"0x%08X\",\"shadow\":\"0x%08X\",\"flags\":%u,"
                           "\"live\":%u,\"reason\":\"%s\"}",
                           seq == total - n ? "" : ",", ull(r.seq), r.address, r.packet, r.shadow, r.flags, r.live,
                           miss_reason(r.reason));
    }
    t += "]}";
    debug_server_send_line(t.c_str());
}

}  // extern "C"
