// The command table, the request readers and the reply buffer. The readers look for a quoted
// key anywhere in the line (the first occurrence wins, even inside another key's value); a
// quoted value is read as the JSON string it is, every escape undone, so a path sent by any
// JSON encoder names the file it names. The reply of the running command grows from 64 KiB by
// doubling up to 64 MiB; a line that would pass that is dropped.
#include "diag/debug_commands.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include <strings.h>

#include "util/json_out.h"
#include "diag/debug_handlers.h"
#include "diag/debug_handlers_devices.h"
#include "diag/debug_handlers_gpu.h"
#include "diag/debug_handlers_watch.h"
#include "diag/debug_server.h"

namespace {

// Room reserved before a command runs. Every out-of-memory answer below is far shorter than this,
// so it can be appended without asking for more memory.
constexpr size_t kReplyStart = 64 * 1024;
// Both ways of adding to the reply test size + n + 2 against this. Counting one byte more than the
// text and its line feed need, they let the reply reach at most 67108863 bytes.
constexpr size_t kReplyLimit = 64u * 1024 * 1024;

// The one reply buffer shared by every command. The order is debug_reply_begin, then
// debug_run_line, whose handler fills the buffer through the send functions, then debug_reply_end,
// after which debug_reply_text or debug_reply_take hands the text over. Nothing here takes a lock,
// so these steps must not overlap between threads.
std::string s_reply;
// True only between debug_reply_begin and debug_reply_end. While it is false,
// debug_server_send_raw drops its text and debug_reply_space returns null, so output made outside
// a command cannot slip into a finished reply.
bool s_in_command = false;

// The reply so far is dropped for the command's answer, which fits the reply buffer's reserve.
void answer_out_of_memory(int id, DebugOomAnswer answer) {
    // Lines the handler had already sent go too, so a client never sees half a result followed by
    // an error. clear() keeps the capacity in practice, which is what lets the answer below fit
    // without an allocation.
    s_reply.clear();
    switch (answer) {
        // The reply stays empty for such a row: the client gets no line at all for this request.
        case DEBUG_OOM_NONE: break;
        case DEBUG_OOM_ERROR: send_error(id, "oom"); break;
        // This text carries its own line feed and the send adds another, so an empty line follows
        // the answer. The other cases end in a single one.
        case DEBUG_OOM_ERROR_LINE: debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id); break;
        case DEBUG_OOM_ALLOC_FAILED: send_error(id, "alloc failed"); break;
        // This form names its field "err" where the others say "error". Clients may match on these
        // texts, so the cases are not interchangeable.
        case DEBUG_OOM_ALLOC_ERR: debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"alloc\"}", id); break;
        case DEBUG_OOM_ERROR_CAPS: send_error(id, "OOM"); break;
    }
}

// The position just after "key" and the separator that follows, or null.
const char *value_start(const char *line, const char *key) {
    // Plain text search, no JSON parsing. Null means the key is absent, and each reader below
    // builds on that answer. The pointer returned lies inside the line and is good only as long as
    // the line is.
    if (!line || !key) return nullptr;
    char quoted[128];
    const int n = std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
    // snprintf returns the length it wanted, so a result of 128 or more means the key was cut.
    // Searching for a cut key could find the wrong one, so it counts as absent; the longest usable
    // key has 125 characters.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof quoted) return nullptr;
    const char *p = std::strstr(line, quoted);
    if (!p) return nullptr;
    p += n;
    // Steps over the one character after the closing quote, normally the colon, unless the line
    // ends there. The loop below then takes further blanks and colons, so "id":5, "id" : 5 and
    // "id": 5 all leave p on the 5.
    if (*p) ++p;
    while (*p == ' ' || *p == ':') ++p;
    return p;
}

// The four hexadecimal digits of a \u escape at p.
bool hex4(const char *p, unsigned *v) {
    // Each digit shifts the result left by four bits, so 00E9 gives 0xE9. The output is written
    // only once all four digits have been accepted, and either letter case will do.
    unsigned r = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = p[i];
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else return false;  // a NUL ends the text here, before anything past it is read
        r = r << 4 | d;
    }
    *v = r;
    return true;
}

// A code point (below 0x110000, no surrogate) as UTF-8.
template <class Put>
void put_utf8(Put &put, unsigned cp) {
    // The lead byte tells how many bytes follow, and each later byte carries six bits under 0x80.
    // U+00E9 becomes C3 A9, U+20AC becomes E2 82 AC and U+1F600 becomes F0 9F 98 80. The ranges
    // are tested from the smallest up, so the shortest form is always chosen.
    if (cp < 0x80) {
        put(static_cast<char>(cp));
    } else if (cp < 0x800) {
        put(static_cast<char>(0xC0 | cp >> 6));
        put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        put(static_cast<char>(0xE0 | cp >> 12));
        put(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        put(static_cast<char>(0xF0 | cp >> 18));
        put(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
        put(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        put(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Reads the JSON string whose opening quote is just before p, giving each byte of its value to
// put: the escapes \" \\ \/ \b \f \n \r \t and \uXXXX undone (a surrogate pair joined into one
// character), as UTF-8. Bytes from 0x80 are taken as they stand, so a client can name a file
// whose name is no UTF-8. Null when the string is whole, else why it is no JSON string (or
// holds a NUL, which no file name or C text can).
template <class Put>
const char *read_json_string(const char *p, Put put) {
    // Bytes reach put as they are read, so when an error is returned the sink already holds the
    // part before it. The callers have to discard that part themselves, as json_get_str_fit and
    // debug_request_text do.
    for (;;) {
        // Read as unsigned because a plain char may be signed: a byte from 0x80 up would then be
        // negative and fail the control character test below.
        const unsigned char c = static_cast<unsigned char>(*p);
        // Tested before p moves on, so the scan cannot run past the end of the line when a quote
        // is left open.
        if (c == '\0') return "it has no closing quote";
        if (c == '"') return nullptr;
        if (c < 0x20) return "a control character stands in it unescaped";
        ++p;
        if (c != '\\') {
            put(static_cast<char>(c));
            continue;
        }
        const char e = *p++;
        // The continue in these cases goes to the next turn of the outer for loop. Only the 'u'
        // case breaks out of the switch and reaches the code point handling below it.
        switch (e) {
            case '"':
            case '\\':
            case '/': put(e); continue;
            case 'b': put('\b'); continue;
            case 'f': put('\f'); continue;
            case 'n': put('\n'); continue;
            case 'r': put('\r'); continue;
            case 't': put('\t'); continue;
            case 'u': break;
            // The line ended right after a backslash. p already stands past the terminating NUL
            // here, so this must return without reading again.
            case '\0': return "it has no closing quote";
            default: return "a backslash starts no escape JSON has";
        }
        unsigned cp = 0;
        if (!hex4(p, &cp)) return "a \\u escape lacks its four hexadecimal digits";
        p += 4;
        // A low half may only come second. One met here has no high half before it, and by itself
        // it is no character that UTF-8 can carry.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return "a \\u escape holds half a surrogate pair";
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low = 0;
            // The order of the tests matters: p[1] is looked at only when p[0] is a backslash, and
            // the digits only when p[1] is a 'u', so a line that ends early is never read past its
            // NUL.
            if (p[0] != '\\' || p[1] != 'u' || !hex4(p + 2, &low) || low < 0xDC00 || low > 0xDFFF)
                return "a \\u escape holds half a surrogate pair";
            // Skips the whole second escape: backslash, 'u' and four digits.
            p += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        // Refused because the value ends up as C text in the buffer readers, where a NUL in the
        // middle would silently shorten it.
        if (cp == 0) return "it holds \\u0000, a NUL character";
        put_utf8(put, cp);
    }
}

// The value of key: a quoted one through read_json_string, a bare one up to a blank, a comma,
// a closing brace or the end, a bare run of decimal digits then rewritten as "0x%llX". Each
// byte goes to put; reset() drops what a rewrite replaces. Answers absent, ok or invalid (*why).
template <class Sink>
DebugText read_value(const char *line, const char *key, Sink &sink, const char **why) {
    // Both the fixed buffer readers and the std::string readers come through here, so a value is
    // understood the same way whichever sink collects it.
    const char *p = value_start(line, key);
    if (!p) return DebugText::absent;
    if (*p == '"') {
        // The lambda is copied into read_json_string but holds the sink by reference, so the bytes
        // land in the caller's sink and not in a copy.
        const char *err = read_json_string(p + 1, [&](char c) { sink.put(c); });
        if (!err) return DebugText::ok;
        // Set only for an invalid value. A caller that wants to tell absent from ok must look at
        // the result, not at this pointer.
        if (why) *why = err;
        return DebugText::invalid;
    }
    // A bare value is not checked against JSON: words such as true, or 0x10 without quotes, pass
    // through as they stand. A value that is missing altogether, as in "key":, gives empty text
    // and still counts as ok.
    size_t n = 0;
    bool digits = true;
    for (; p[n] && p[n] != ' ' && p[n] != ',' && p[n] != '}'; ++n) {
        // Stays true only while each character so far is a digit, so -5, 1.5 and 0x10 are left
        // unchanged by the rewrite below.
        digits = digits && p[n] >= '0' && p[n] <= '9';
        sink.put(p[n]);
    }
    // Without the n > 0 test an empty value would count as all digits and turn into a number. The
    // rewrite makes a bare number mean the same to hexadecimal and automatic readers: 100 becomes
    // "0x64", which both take as one hundred.
    if (digits && n > 0) {
        // Past 64 bits the number reads as the largest one there is.
        char hex[24];
        // Read from the line and not from the sink, because a small buffer may already have cut
        // the digits short.
        const u64 v = num_saturate<u64>(std::string_view(p, n), kNumDec, 0);
        std::snprintf(hex, sizeof hex, "0x%llX", static_cast<unsigned long long>(v));
        // Also clears the note that the value was cut. Forty digits overflow a 32-byte buffer, but
        // their replacement 0xFFFFFFFFFFFFFFFF has 18 characters and fits, so the value then
        // counts as whole.
        sink.reset();
        for (const char *h = hex; *h; ++h) sink.put(*h);
    }
    return DebugText::ok;
}

// A caller's buffer: keeps what fits before its terminating NUL, and notes a value that did not.
struct BufferSink {
    // The memory is the caller's and size counts the terminating NUL. json_get_str_fit is what
    // writes that NUL, at index n, once the reading is over.
    char *buf;
    unsigned size;
    unsigned n = 0;
    bool cut = false;
    void put(char c) {
        // Keeps n at size - 1 or below, which leaves room for the NUL. Once a byte is refused n no
        // longer moves, so the later ones are refused too and the buffer holds an unbroken start
        // of the value.
        if (n + 1 < size) buf[n++] = c;
        else cut = true;
    }
    void reset() { n = 0, cut = false; }
};

// Collects into a string of the caller's without a length limit, so it never cuts. It may throw
// std::bad_alloc, which debug_run_line catches when a handler is running.
struct StringSink {
    std::string &out;
    void put(char c) { out.push_back(c); }
    void reset() { out.clear(); }
};

// The integer idiom's reading of key: "-" or a digit (after one opening quote) starts a base-0
// number in the 32-bit range; false when the key is absent or no number starts there.
bool read_int_key(const char *line, const char *key, NumRead<s32> *read) {
    // Works on the line directly and does not undo escapes, unlike the text readers. The number
    // may be quoted or bare, but a blank or a "+" in front of it inside the quotes makes it no
    // number here.
    const char *p = value_start(line, key);
    if (!p) return false;
    if (*p == '"') ++p;
    // Turns away words such as true or null, so json_get_int can give its default for them. The
    // output is left untouched on this path and on the absent one.
    if (*p != '-' && !(*p >= '0' && *p <= '9')) return false;
    *read = num_read<s32>(p, kNumAutoLeading);
    return true;
}

// A word key's answer from its text (fit: the whole value was read): a value cut short, or a
// magnitude past 32 bits, is DEBUG_WORD_PAST at 0xFFFFFFFF, never the number its start makes.
int word_answer(const char *text, bool fit, int base, u32 *out) {
    // A cut text is not parsed at all. If "123456789" were cut to "1234", parsing it would give a
    // believable but wrong address.
    bool past = !fit;
    const u32 v = fit ? debug_read_word(text, base, &past) : 0xFFFFFFFFu;
    // The word is stored even when it is past the range, so a caller that only tests for nonzero
    // works with 0xFFFFFFFF. One that cares has to compare the result with DEBUG_WORD_PAST.
    if (out) *out = v;
    return past ? DEBUG_WORD_PAST : DEBUG_WORD_OK;
}

}  // namespace

// An unsigned number read into a 32-bit word as clients of the protocol expect it: a magnitude
// past 32 bits reads as 0xFFFFFFFF, and a "-" negates the magnitude modulo 2^32 ("-4" is
// 0xFFFFFFFC), as a 32-bit strtoul reads it.
u32 debug_read_word(const char *p, int base, bool *past) {
    NumRule rule = kNumCUnsigned;
    // Only 16 and 10 select a fixed base. Any other value, such as the 0 that json_get_auto32
    // passes, lets the prefix of the text decide.
    rule.base = base == 16 ? NumBase::hex : base == 10 ? NumBase::dec : NumBase::c_auto;
    const NumRead<u32> r = num_read<u32>(p, rule);
    if (past) *past = r.out_of_range();
    // Text that holds no number reads as 0 and is not reported through past, so a caller cannot
    // tell it from a written zero.
    return r.is_number() ? r.value : 0u;
}

// Returns 0 for a refused value and leaves the output untouched, else 1. Text that holds no number
// is not refused: it stores 0.0 and returns 1.
int debug_read_real(const char *p, float *out) {
    // No setting is infinite or NaN, and neither is a number in a JSON reply.
    const char *word = p ? p : "";
    while (*word == ' ' || (*word >= '\t' && *word <= '\r')) ++word;
    // One sign is stepped over so that "-inf" and "+nan" are recognised as well.
    if (*word == '+' || *word == '-') ++word;
    // Compares just the first letters without regard to case, so "Infinity" and "NaN" with
    // anything after it are refused along with the short forms.
    const auto is = [word](const char *w) { return strncasecmp(word, w, std::strlen(w)) == 0; };
    if (is("inf") || is("nan")) return 0;
    const NumRead<float> r = num_read<float>(p, kNumCDec);
    if (r.out_of_range()) return 0;
    if (out) *out = r.is_number() ? r.value : 0.0f;
    return 1;
}

extern "C" {

// Each row pairs a protocol name with its handler and, where given, the answer sent when the
// handler runs out of memory; a row without a third entry takes that member's default. Several
// names may share one handler, as read_ram and dump_ram do. The array size is fixed by
// DEBUG_COMMAND_COUNT, so adding a row without raising the count does not compile, and the null
// row must stay last because the search stops there.
const DebugCommand s_commands[DEBUG_COMMAND_COUNT + 1] = {
    {"phase_profile", handle_phase_profile},  // 0
    {"starv_ring", handle_starv_ring, DEBUG_OOM_ERROR},  // 1
    {"data_shards", handle_data_shards},  // 2
    {"vsync_query_hle", handle_vsync_query_hle},  // 3
    {"warm_cd_route", handle_warm_cd_route},  // 4
    {"phase_hot", handle_phase_hot},  // 5
    {"gcp_ring", handle_gcp_ring, DEBUG_OOM_ERROR},  // 6
    {"idle_skip", handle_idle_skip},  // 7
    {"lockstep", handle_lockstep},  // 8
    {"lockstep_func", handle_lockstep_func},  // 9
    {"ping", handle_ping},  // 10
    {"xlate", handle_xlate},  // 11
    {"parity_dump", handle_parity_dump, DEBUG_OOM_ERROR},  // 12
    {"parity_ctl", handle_parity_ctl},  // 13
    {"devtrace_dump", handle_devtrace_dump, DEBUG_OOM_ERROR},  // 14
    {"devtrace_ctl", handle_devtrace_ctl},  // 15
    {"latency", handle_latency},  // 16
    {"vk_perf", handle_vk_perf},  // 17
    {"game_options", handle_game_options},  // 18
    {"stack_profile", handle_stack_profile},  // 19
    {"xprobe", handle_xprobe},  // 20
    {"xprobe_arm", handle_xprobe_arm},  // 21
    {"xprobe_watch", handle_xprobe_watch},  // 22
    {"ce_profile", handle_ce_profile},  // 23
    {"frame", handle_frame},  // 24
    {"frame_fingerprint", handle_frame_fingerprint, DEBUG_OOM_ERROR},  // 25
    {"record_frame", handle_record_frame},  // 26
    {"record_frame_dump", handle_record_frame_dump, DEBUG_OOM_ERROR},  // 27
    {"record_reads_dump", handle_record_reads_dump, DEBUG_OOM_ERROR},  // 28
    {"get_registers", handle_get_registers, DEBUG_OOM_ALLOC_FAILED},  // 29
    {"read_ram", handle_read_ram, DEBUG_OOM_ALLOC_FAILED},  // 30
    {"dump_ram", handle_read_ram, DEBUG_OOM_ALLOC_FAILED},  // 31
    {"write_ram", handle_write_ram},  // 32
    {"gpu_state", handle_gpu_state},  // 33
    {"geom_correction", handle_geom_correction},  // 34
    {"pgxp", handle_pgxp},  // 35
    {"pgxp_tri_ring", handle_pgxp_tri_ring, DEBUG_OOM_ERROR},  // 36
    {"pgxp_store_ring", handle_pgxp_store_ring, DEBUG_OOM_ERROR},  // 37
    {"pgxp_shadow", handle_pgxp_shadow},  // 38
    {"host_profile", handle_host_profile, DEBUG_OOM_ERROR},  // 39
    {"pgxp_miss_ring", handle_pgxp_miss_ring, DEBUG_OOM_ERROR},  // 40
    {"ws_aspect_cone_site", handle_ws_aspect_cone_site},  // 41
    {"ws_margin", handle_ws_margin},  // 42
    {"ws_hud_mode", handle_ws_hud_mode},  // 43
    {"ws_tag_stats", handle_ws_tag_stats},  // 44
    {"mod_counters", handle_mod_counters, DEBUG_OOM_ALLOC_FAILED},  // 45
    {"host_launch_timings", handle_host_launch_timings, DEBUG_OOM_ALLOC_FAILED},  // 46
    {"resident_status", handle_resident_status, DEBUG_OOM_ALLOC_FAILED},  // 47
    {"netplay_status", handle_netplay_status},  // 48
    {"resident_events", handle_resident_events, DEBUG_OOM_ALLOC_FAILED},  // 49
    {"capture_mark", handle_capture_mark},  // 50
    {"present_image_ring_stats", handle_present_image_ring_stats},  // 51
    {"render_thread", handle_render_thread},  // 52
    {"frame_gen", handle_frame_gen},  // 53
    {"present_image_ring_get", handle_present_image_ring_get},  // 54
    {"kernel_bless", handle_kernel_bless},  // 55
    {"ws_aspect", handle_ws_aspect},  // 56
    {"display_aspect", handle_display_aspect},  // 57
    {"window_size", handle_window_size},  // 58
    {"ws_nw", handle_ws_nw},  // 59
    {"debug_key", handle_debug_key},  // 60
    {"scanline", handle_scanline},  // 61
    {"ws_backdrop_ring", handle_ws_backdrop_ring, DEBUG_OOM_ALLOC_FAILED},  // 62
    {"ws_ui_groups", handle_ws_ui_groups, DEBUG_OOM_ALLOC_FAILED},  // 63
    {"ws_backdrop_margin", handle_ws_backdrop_margin},  // 64
    {"ws_backdrop_stretch", handle_ws_backdrop_stretch},  // 65
    {"ws_dbg_stretch", handle_ws_dbg_stretch},  // 66
    {"ws_far_threshold", handle_ws_far_threshold},  // 67
    {"ws_dome", handle_ws_dome},  // 68
    {"ws_dome_probe", handle_ws_dome_probe},  // 69
    {"ws_census", handle_ws_census},  // 70
    {"vessat_freshfix", handle_vessat_freshfix},  // 71
    {"mem_words", handle_mem_words, DEBUG_OOM_ERROR},  // 72
    {"vram_peek", handle_vram_peek, DEBUG_OOM_ALLOC_FAILED},  // 73
    {"gl_coh_ring", handle_gl_coh_ring, DEBUG_OOM_ALLOC_FAILED},  // 74
    {"gl_present_ring", handle_gl_present_ring, DEBUG_OOM_ALLOC_FAILED},  // 75
    {"present_ring", handle_present_ring, DEBUG_OOM_ALLOC_FAILED},  // 76
    {"gpu_timeline", handle_gpu_timeline, DEBUG_OOM_ALLOC_FAILED},  // 77
    {"nclip_stats", handle_nclip_stats, DEBUG_OOM_ALLOC_FAILED},  // 78
    {"frame_perf", handle_frame_perf},  // 79
    {"batch_sites", handle_batch_sites},  // 80
    {"post_aa", handle_post_aa},  // 81
    {"fmv_chroma", handle_fmv_chroma},  // 82
    {"texture_lod", handle_texture_lod},  // 83
    {"accurate_blending", handle_accurate_blending},  // 84
    {"texture_filter", handle_texture_filter},  // 85
    {"bloom", handle_bloom},  // 86
    {"dithering", handle_dithering},  // 87
    {"gl_ws_ablate", handle_gl_ws_ablate},  // 88
    {"gl_interp", handle_gl_interp},  // 89
    {"render_pass_stats", handle_render_pass_stats},  // 90
    {"openxr_stats", handle_openxr_stats},  // 91
    {"openxr_views", handle_openxr_views},  // 92
    {"openxr_control", handle_openxr_control},  // 93
    {"openxr_input", handle_openxr_input},  // 94
    {"openxr_hands", handle_openxr_hands},  // 95
    {"stereo_stats", handle_stereo_stats},  // 96
    {"stereo_dump", handle_stereo_dump},  // 97
    {"render_pass_dump", handle_render_pass_dump},  // 98
    {"render_pass_refuse", handle_render_pass_refuse},  // 99
    {"gl_wide_fast", handle_gl_wide_fast},  // 100
    {"gl_texwin_batch", handle_gl_texwin_batch},  // 101
    {"synth_recurse", handle_synth_recurse},  // 102
    {"gl_fbo_peek", handle_gl_fbo_peek, DEBUG_OOM_ALLOC_FAILED},  // 103
    {"gl_vram_diff", handle_gl_vram_diff},  // 104
    {"irq_state", handle_irq_state},  // 105
    {"vblank_rate", handle_vblank_rate},  // 106
    {"cycles_to_next_event", handle_cycles_to_next_event},  // 107
    {"timers_state", handle_timers_state, DEBUG_OOM_ERROR},  // 108
    {"cdrom_state", handle_cdrom_state},  // 109
    {"cdrom_sector_dump", handle_cdrom_sector_dump, DEBUG_OOM_ERROR},  // 110
    {"cdrom_sector_history", handle_cdrom_sector_history, DEBUG_OOM_ERROR},  // 111
    {"cdrom_sector_history_clear", handle_cdrom_sector_history_clear},  // 112
    {"cdrom_command_history", handle_cdrom_command_history, DEBUG_OOM_ERROR},  // 113
    {"cdrom_command_history_clear", handle_cdrom_command_history_clear},  // 114
    {"cdrom_trace_dump", handle_cdrom_trace_dump, DEBUG_OOM_ERROR},  // 115
    {"cdrom_trace_clear", handle_cdrom_trace_clear},  // 116
    {"dma_state", handle_dma_state, DEBUG_OOM_ERROR},  // 117
    {"dma_trace_dump", handle_dma_trace_dump, DEBUG_OOM_ERROR},  // 118
    {"dma_trace_clear", handle_dma_trace_clear},  // 119
    {"dma_cdrom_history", handle_dma_cdrom_history, DEBUG_OOM_ERROR},  // 120
    {"sio_state", handle_sio_state},  // 121
    {"mc_status", handle_mc_status},  // 122
    {"spu_status", handle_spu_status},  // 123
    {"spu_voices", handle_spu_voices, DEBUG_OOM_ALLOC_ERR},  // 124
    {"spu_ram", handle_spu_ram, DEBUG_OOM_ALLOC_ERR},  // 125
    {"spu_events", handle_spu_events, DEBUG_OOM_ALLOC_ERR},  // 126
    {"spu_events_reset", handle_spu_events_reset},  // 127
    {"audio_stats", handle_audio_stats},  // 128
    {"audio_wav", handle_audio_wav},  // 129
    {"audio_events", handle_audio_events, DEBUG_OOM_ALLOC_ERR},  // 130
    {"card_buffer_dump", handle_card_buffer_dump, DEBUG_OOM_ALLOC_FAILED},  // 131
    {"sio_arm_audit", handle_sio_arm_audit},  // 132
    {"sio_burst_stats", handle_sio_burst_stats},  // 133
    {"pace_state", handle_pace_state},  // 134
    {"chain_trace", handle_chain_trace},  // 135
    {"sio_trace", handle_sio_trace},  // 136
    {"sio_trace_window", handle_sio_trace_window},  // 137
    {"sio_pc_trace", handle_sio_pc_trace},  // 138
    {"sio_pc_window", handle_sio_pc_window},  // 139
    {"sio_ctrl_reg_trace", handle_sio_ctrl_reg_trace},  // 140
    {"sio_ctrl_reg_window", handle_sio_pc_window},  // 141
    {"sio_ctrl_reg_clear", handle_bare_ok},  // 142
    {"restore_trace", handle_restore_trace, DEBUG_OOM_ERROR},  // 143
    {"restore_trace_window", handle_restore_trace_window, DEBUG_OOM_ERROR},  // 144
    {"restore_trace_clear", handle_bare_ok},  // 145
    {"thread_trace", handle_thread_trace, DEBUG_OOM_ERROR},  // 146
    {"thread_trace_clear", handle_bare_ok},  // 147
    {"thread_ctx_ring", handle_thread_ctx_ring, DEBUG_OOM_ERROR},  // 148
    {"sreg_trace_dump", handle_sreg_trace_dump, DEBUG_OOM_ERROR},  // 149
    {"sreg_trace_find", handle_sreg_trace_find},  // 150
    {"sreg_trace_stats", handle_sreg_trace_stats},  // 151
    {"sreg_trace_clear", handle_bare_ok},  // 152
    {"probe_trace", handle_sio_ctrl_reg_trace},  // 153
    {"probe_clear", handle_bare_ok},  // 154
    {"dirty_ram_stats", handle_dirty_ram_stats},  // 155
    {"dirty_ram_unsupported", handle_dirty_ram_unsupported},  // 156
    {"dirty_block_log", handle_dirty_block_log, DEBUG_OOM_ERROR_LINE},  // 157
    {"dirty_flow_log", handle_dirty_flow_log, DEBUG_OOM_ERROR_LINE},  // 158
    {"dirty_insn_log", handle_dirty_insn_log, DEBUG_OOM_ERROR_LINE},  // 159
    {"dirty_insn_dump_file", handle_dirty_insn_dump_file},  // 160
    {"dirty_block_dump_file", handle_dirty_block_dump_file},  // 161
    {"fntrace_arm", handle_fntrace_arm},  // 162
    {"fntrace_arm_clear", handle_fntrace_arm_clear},  // 163
    {"fntrace_armed", handle_fntrace_armed, DEBUG_OOM_ERROR},  // 164
    {"fntrace_clear", handle_fntrace_clear},  // 165
    {"fntrace_dump", handle_fntrace_dump, DEBUG_OOM_ERROR},  // 166
    {"unknown_dispatch_log", handle_unknown_dispatch_log, DEBUG_OOM_ERROR},  // 167
    {"bioscall_dump", handle_bioscall_dump, DEBUG_OOM_ERROR},  // 168
    {"guest_tty_dump", handle_guest_tty_dump, DEBUG_OOM_ERROR},  // 169
    {"bios_info", handle_bios_info},  // 170
    {"hle_dump", handle_hle_dump, DEBUG_OOM_ERROR},  // 171
    {"card_trace_dump", handle_card_trace_dump, DEBUG_OOM_ERROR},  // 172
    {"card_txn_dump", handle_card_txn_dump},  // 173
    {"card_read_summary", handle_card_read_summary},  // 174
    {"card_read_summary_reset", handle_card_read_summary_reset},  // 175
    {"card_data_writes", handle_card_data_writes},  // 176
    {"card_data_writes_reset", handle_card_data_writes_reset},  // 177
    {"sio_irq_dump", handle_sio_irq_dump},  // 178
    {"sio_irq_window", handle_sio_irq_window},  // 179
    {"evcb_snapshot", handle_evcb_snapshot},  // 180
    {"evcb_walk_dump", handle_evcb_walk_dump},  // 181
    {"evcb_walk_stats", handle_evcb_walk_stats},  // 182
    {"imask_trace", handle_imask_trace},  // 183
    {"card_handoff", handle_card_handoff},  // 184
    {"watch", handle_watch},  // 185
    {"unwatch", handle_unwatch},  // 186
    {"wtrace_arm", handle_wtrace_arm},  // 187
    {"wtrace_disarm", handle_wtrace_disarm},  // 188
    {"wtrace_disarm_all", handle_wtrace_disarm_all},  // 189
    {"wtrace_reset", handle_wtrace_reset},  // 190
    {"wtrace_ranges", handle_wtrace_ranges, DEBUG_OOM_ERROR},  // 191
    {"wtrace_dump", handle_wtrace_dump, DEBUG_OOM_ERROR},  // 192
    {"cdrom_timing_dump", handle_cdrom_timing_dump},  // 193
    {"wtrace_stats", handle_wtrace_stats},  // 194
    {"wtrace_boot_dump", handle_wtrace_boot_dump, DEBUG_OOM_ERROR},  // 195
    {"wtrace_boot_summary", handle_wtrace_boot_summary, DEBUG_OOM_ERROR},  // 196
    {"wtrace_boot_stats", handle_wtrace_boot_stats},  // 197
    {"wtrace_boot_reset", handle_wtrace_boot_clear},  // 198
    {"wtrace_all_dump", handle_wtrace_all_dump, DEBUG_OOM_ERROR},  // 199
    {"wtrace_all_stats", handle_wtrace_all_stats},  // 200
    {"wtrace_all_reset", handle_wtrace_all_reset},  // 201
    {"wtrace_trans_dump", handle_wtrace_trans_dump, DEBUG_OOM_ERROR},  // 202
    {"wtrace_trans_stats", handle_wtrace_trans_stats},  // 203
    {"wtrace_trans_reset", handle_wtrace_trans_reset},  // 204
    {"call_focus_dump", handle_call_focus_dump, DEBUG_OOM_ERROR},  // 205
    {"call_focus_stats", handle_call_focus_stats},  // 206
    {"call_focus_reset", handle_call_focus_reset},  // 207
    {"wtrace_range", handle_wtrace_range},  // 208
    {"wtrace_add", handle_wtrace_arm},  // 209
    {"wtrace_del", handle_wtrace_disarm},  // 210
    {"wtrace_clear", handle_wtrace_reset},  // 211
    {"freeze_check", handle_freeze_check},  // 212
    {"d44_ring", handle_d44_ring},  // 213
    {"irqctx_ring", handle_irqctx_ring, DEBUG_OOM_ERROR},  // 214
    {"irq_exc_stats", handle_irq_exc_stats},  // 215
    {"dma_hold_stats", handle_dma_hold_stats},  // 216
    {"dma_hold_ring", handle_dma_hold_ring, DEBUG_OOM_ERROR},  // 217
    {"sp_ring", handle_sp_ring, DEBUG_OOM_ERROR},  // 218
    {"disp_ring", handle_disp_ring, DEBUG_OOM_ERROR},  // 219
    {"cyc_watch", handle_cyc_watch},  // 220
    {"cyc_watch_dump", handle_cyc_watch_dump},  // 221
    {"cyc_watch_clear", handle_cyc_watch_clear},  // 222
    {"pc_probe_arm", handle_pc_probe_arm},  // 223
    {"pc_probe_dump", handle_pc_probe_dump},  // 224
    {"pc_probe_clear", handle_pc_probe_clear},  // 225
    {"mmio_dump", handle_mmio_dump, DEBUG_OOM_ERROR},  // 226
    {"mmio_clear", handle_mmio_clear},  // 227
    {"capture_freeze", handle_capture_freeze},  // 228
    {"rtrace_dump", handle_rtrace_dump, DEBUG_OOM_ERROR},  // 229
    {"rtrace_clear", handle_rtrace_clear},  // 230
    {"rtrace_arm", handle_rtrace_arm},  // 231
    {"rtrace_ranges", handle_rtrace_ranges},  // 232
    {"rtrace_stats", handle_rtrace_stats},  // 233
    {"gp1_dump", handle_gp1_dump, DEBUG_OOM_ERROR},  // 234
    {"mdec_state", handle_mdec_state},  // 235
    {"mdec_trace", handle_mdec_trace, DEBUG_OOM_ERROR},  // 236
    {"fmv_state", handle_fmv_state},  // 237
    {"mdec_trace_clear", handle_mdec_trace_clear},  // 238
    {"set_input", handle_set_input},  // 239
    {"press", handle_press},  // 240
    {"pad_status", handle_pad_status},  // 241
    {"rewind_status", handle_rewind_status},  // 242
    {"clear_input", handle_clear_input},  // 243
    {"input_route_clear", handle_input_route_clear},  // 244
    {"input_route_append", handle_input_route_append},  // 245
    {"input_route_start", handle_input_route_start},  // 246
    {"input_route_stop", handle_input_route_stop},  // 247
    {"input_route_status", handle_input_route_status},  // 248
    {"savestate", handle_savestate},  // 249
    {"savestate_status", handle_savestate_status},  // 250
    {"snapshot_status", handle_snapshot_status},  // 251
    {"turbo", handle_turbo},  // 252
    {"turbo_state", handle_turbo_state},  // 253
    {"pause", handle_pause},  // 254
    {"continue", handle_continue},  // 255
    {"step", handle_step},  // 256
    {"run_to_frame", handle_run_to_frame},  // 257
    {"dirty_break_range", handle_dirty_break_range},  // 258
    {"dirty_break_clear", handle_dirty_break_clear},  // 259
    {"dirty_break_state", handle_dirty_break_state},  // 260
    {"history", handle_history},  // 261
    {"get_frame", handle_get_frame, DEBUG_OOM_ALLOC_FAILED},  // 262
    {"frame_range", handle_frame_range, DEBUG_OOM_ALLOC_FAILED},  // 263
    {"frame_timeseries", handle_frame_timeseries, DEBUG_OOM_ALLOC_FAILED},  // 264
    {"first_failure", handle_first_failure},  // 265
    {"read_frame_ram", handle_read_frame_ram},  // 266
    {"set_snapshot", handle_set_snapshot},  // 267
    {"get_snapshots", handle_get_snapshots},  // 268
    {"screenshot", handle_present_screenshot, DEBUG_OOM_ALLOC_FAILED},  // 269
    {"screenshot_file", handle_screenshot_file, DEBUG_OOM_ALLOC_FAILED},  // 270
    {"screenshot_hires", handle_screenshot_hires, DEBUG_OOM_ALLOC_FAILED},  // 271
    {"present_shot", handle_present_shot},  // 272
    {"present_shot_seq", handle_present_shot_seq},  // 273
    {"host_osd_shot", handle_host_osd_shot, DEBUG_OOM_ALLOC_FAILED},  // 274
    {"display_ring_get", handle_display_ring_get, DEBUG_OOM_ALLOC_FAILED},  // 275
    {"display_ring_aux", handle_display_ring_aux},  // 276
    {"display_ring_stats", handle_display_ring_stats},  // 277
    {"dump_buffer", handle_dump_buffer, DEBUG_OOM_ALLOC_FAILED},  // 278
    {"wide_full", handle_wide_full, DEBUG_OOM_ALLOC_FAILED},  // 279
    {"video_info", handle_video_info},  // 280
    {"hd_textures", handle_hd_textures},  // 281
    {"dynres", handle_dynres},  // 282
    {"dynres_force", handle_dynres_force},  // 283
    {"dynres_check", handle_dynres_check},  // 284
    {"screenshot_wide_hires", handle_screenshot_wide_hires, DEBUG_OOM_ALLOC_FAILED},  // 285
    {"wide_shot", handle_wide_shot, DEBUG_OOM_ALLOC_FAILED},  // 286
    {"gpu_opcodes", handle_gpu_opcodes},  // 287
    {"gpu_ring_stats", handle_gpu_ring_stats},  // 288
    {"gpu_frame_dump", handle_gpu_frame_dump, DEBUG_OOM_ALLOC_FAILED},  // 289
    {"a0_history", handle_a0_history, DEBUG_OOM_ERROR_CAPS},  // 290
    {"c0_history", handle_c0_history},  // 291
    {"capture_quads", handle_capture_quads},  // 292
    {"get_quads", handle_get_quads},  // 293
    {"gte_state", handle_gte_state},  // 294
    {"gte_ring_dump", handle_gte_ring_dump, DEBUG_OOM_ERROR},  // 295
    {"gte_intpl_dump", handle_gte_intpl_dump, DEBUG_OOM_ERROR},  // 296
    {"gte_frame_stats", handle_gte_frame_stats, DEBUG_OOM_ERROR},  // 297
    {"gte_latch_dump", handle_gte_latch_dump, DEBUG_OOM_ERROR},  // 298
    {"quit", handle_quit},  // 299
    {"dispatch_stats", handle_dispatch_stats},  // 300
    {"segment_misses", handle_segment_misses, DEBUG_OOM_ERROR},  // 301
    {"dispatch_check", handle_dispatch_check},  // 302
    {"dispatch_tail", handle_dispatch_tail},  // 303
    {"card_mgr_trace", handle_card_mgr_trace, DEBUG_OOM_ERROR},  // 304
    {"card_mgr_clear", handle_card_mgr_clear},  // 305
    {"fn_filter", handle_fn_filter},  // 306
    {"fn_disable", handle_fn_disable},  // 307
    {"fn_clear", handle_fn_clear},  // 308
    {"fn_stats", handle_fn_stats},  // 309
    {"fn_entry_dump", handle_fn_entry_dump, DEBUG_OOM_ERROR},  // 310
    {"fn_entry_tail", handle_fn_entry_tail, DEBUG_OOM_ERROR},  // 311
    {"fn_exit_dump", handle_fn_exit_dump, DEBUG_OOM_ERROR},  // 312
    {"overlay_dump", handle_overlay_dump},  // 313
    {"cd_read_log", handle_cd_read_log},  // 314
    {"disc_select", handle_disc_select},  // 315
    {"cd_reinsert", handle_cd_reinsert},  // 316
    {"overlay_loader_status", handle_overlay_loader_status},  // 317
    {"overlay_candidates", handle_overlay_candidates},  // 318
    {"overlay_static_entries", handle_overlay_static_entries},  // 319
    {"overlay_native_ring", handle_overlay_native_ring, DEBUG_OOM_ERROR_LINE},  // 320
    {"overlay_irq_suppress_on", handle_overlay_irq_suppress_on},  // 321
    {"overlay_irq_suppress_off", handle_overlay_irq_suppress_off},  // 322
    {"overlay_irq_ratelimit", handle_overlay_irq_ratelimit},  // 323
    {"overlay_native_event_granularity", handle_overlay_native_event_granularity},  // 324
    {"event_ring_dump", handle_event_ring_dump},  // 325
    {"event_ring_tail", handle_event_ring_tail, DEBUG_OOM_ALLOC_FAILED},  // 326
    {"event_ring_clear", handle_event_ring_clear},  // 327
    {"overlay_diff_on", handle_overlay_diff_on},  // 328
    {"overlay_diff_off", handle_overlay_diff_off},  // 329
    {"overlay_shadow_dump", handle_overlay_shadow_dump},  // 330
    {"overlay_shadow_detail", handle_overlay_shadow_detail},  // 331
    {"overlay_fp_dump", handle_overlay_fp_dump},  // 332
    {"dirty_insn_gate", handle_dirty_insn_gate},  // 333
    {"insn_freeze", handle_insn_freeze},  // 334
    {"insn_freeze_status", handle_insn_freeze_status},  // 335
    {"insn_freeze_target", handle_insn_freeze_target},  // 336
    {"s3_smear_watch", handle_s3_smear_watch},  // 337
    {"callret_watch", handle_callret_watch, DEBUG_OOM_ERROR},  // 338
    {"insn_freeze_snapshot", handle_insn_freeze_snapshot},  // 339
    {"ra_load_watch", handle_ra_load_watch},  // 340
    {"overlay_native_on", handle_overlay_native_on},  // 341
    {"overlay_native_off", handle_overlay_native_off},  // 342
    {"overlay_native_block", handle_overlay_native_block},  // 343
    {"overlay_cps_probe", handle_overlay_cps_probe},  // 344
    {"overlay_capture_dump", handle_overlay_capture_dump},  // 345
    {"cdrom_instant_rate", handle_cdrom_instant_rate},  // 346
    {"cd_overwrite", handle_cd_overwrite},  // 347
    {"cdrom_bursts", handle_cdrom_bursts},  // 348
    {"cdrom_timing", handle_cdrom_timing},  // 349
    {"turbo_loads", handle_turbo_loads},  // 350
    {"turbo_audio_sink", handle_turbo_audio_sink},  // 351
    {"load_transitions", handle_load_transitions},  // 352
    {"autocompile_status", handle_autocompile_status},  // 353
    {"autocompile_run", handle_autocompile_run},  // 354
    {"overlay_rescan", handle_overlay_rescan},  // 355
    {nullptr, nullptr},
};

// A linear search by exact, case-sensitive name. The index returned is the row debug_run_line
// calls, and the first match wins, so a second row with the same name would never run.
int debug_command_find(const char *name) {
    if (!name) return -1;
    for (int i = 0; s_commands[i].name; ++i)
        if (std::strcmp(s_commands[i].name, name) == 0) return i;
    return -1;
}

// For callers that accept a shortened value: it gives no sign that the buffer was too small. Use
// json_get_str_fit where a cut value would be mistaken for another one.
char *json_get_str(const char *line, const char *key, char *buf, unsigned size) {
    return json_get_str_fit(line, key, buf, size, nullptr);
}

// Returns buf, terminated, when the key is present, and null when it is absent or there is no
// buffer. On null the buffer is not written, so a caller must not read it then.
char *json_get_str_fit(const char *line, const char *key, char *buf, unsigned size, int *fit) {
    // Set before the early return, so the flag has a value even for an absent key.
    if (fit) *fit = 1;
    if (!buf || size == 0 || !value_start(line, key)) return nullptr;
    BufferSink sink{buf, size};
    // A value that is no JSON string reads as empty text: no name, mode or word a handler
    // compares it with, and nothing it would take for a file name.
    if (read_value(line, key, sink, nullptr) == DebugText::invalid) sink.reset();
    buf[sink.n] = '\0';
    // The reset of an invalid value clears the cut mark as well, so such a value reports as a
    // complete, empty text.
    if (fit) *fit = sink.cut ? 0 : 1;
    return buf;
}

// The default covers an absent key and a value that does not start like a number, for example
// "count":true. A number that is there but too large does not give the default; json_int_past is
// the way to notice it.
long json_get_int(const char *line, const char *key, long def) {
    NumRead<s32> r;
    if (!read_int_key(line, key, &r)) return def;
    // Handlers keep these numbers in 32-bit fields (frames, ports, sizes, offsets, ids): a
    // larger one would wrap into a small or negative value and pass the handler's range test,
    // where the nearest end is refused or clamped as the field's largest number is. A "-"
    // without digits after it reads as 0.
    return r.is_number() ? r.value : 0;
}

// Meant to be asked next to json_get_int, which limits a number without saying so. For 3000000000
// this returns 1, while an absent key or a word gives 0.
int json_int_past(const char *line, const char *key) {
    NumRead<s32> r;
    return read_int_key(line, key, &r) && r.out_of_range() ? 1 : 0;
}

// Quoted and bare values differ here: "100" in quotes is read as hexadecimal and gives 256, while
// a bare 100 was rewritten as "0x64" by read_value and gives 100.
int json_get_hex(const char *line, const char *key, u32 *out) { return json_get_hex_sized(line, key, out, 32); }

// The size limits how long the text may be, its NUL included, and anything longer answers
// DEBUG_WORD_PAST. With size 8, "0x123456" has eight characters and no longer fits, since the
// prefix counts too.
int json_get_hex_sized(const char *line, const char *key, u32 *out, unsigned size) {
    char buf[64];
    // The local buffer sets the upper bound, so asking for more than 64 has no effect. A size of 0
    // makes json_get_str_fit return null, and the key then counts as absent.
    if (size > sizeof buf) size = sizeof buf;
    int fit = 1;
    if (!json_get_str_fit(line, key, buf, size, &fit)) return 0;
    const char *p = buf;
    // Looking at p[1] is within bounds because p[0] is already known to be '0', so at least the
    // NUL comes after it.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    return word_answer(p, fit != 0, 16, out);
}

// The 64-bit reader has no separate answer for a number past its range: it returns 1 whenever the
// key is present and 0 otherwise, leaving the output alone in that case.
int json_get_auto(const char *line, const char *key, u64 *out) {
    char buf[32];
    int fit = 1;
    if (!json_get_str_fit(line, key, buf, sizeof buf, &fit)) return 0;
    // strtoull's reading: blanks before the number, a "-" negating it modulo 2^64, and a
    // magnitude past 64 bits as the largest number, as is a number too long for the buffer
    // (never the number its first characters make).
    if (out) *out = fit ? num_saturate<u64>(buf, kNumCUnsigned, 0) : ~u64{0};
    return 1;
}

// Same reading as json_get_auto but into 32 bits, with the three answers of the hexadecimal
// readers: 0 for an absent key, DEBUG_WORD_OK or DEBUG_WORD_PAST. Base 0 lets a prefix such as 0x
// choose the base.
int json_get_auto32(const char *line, const char *key, u32 *out) {
    char buf[32];
    int fit = 1;
    if (!json_get_str_fit(line, key, buf, sizeof buf, &fit)) return 0;
    return word_answer(buf, fit != 0, 0, out);
}

// Accepts two forms of request: a JSON line with a "cmd" key, or a bare command name such as ping.
// The caller must pass a line that is not null and a full 64 bytes for the name.
void debug_request_name(const char *line, char name[64]) {
    // A "cmd" that is present always decides, even when its string is malformed and reads as
    // empty; the search then finds no row. A name cut to 63 characters matches nothing either, as
    // every name in the table is shorter.
    if (json_get_str(line, "cmd", name, 64)) return;
    size_t n = std::strlen(line);
    // Leaves the last byte for the NUL. The cut comes before the trimming below, which takes
    // blanks and a carriage return off the end so that "ping\r" still finds its row.
    if (n > 63) n = 63;
    while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\r')) --n;
    std::memcpy(name, line, n);
    name[n] = '\0';
}

// A request without an id, bare command names included, is answered with id 0.
int debug_request_id(const char *line) { return static_cast<int>(json_get_int(line, "id", 0)); }

// A line the reply cannot grow for (past its limit, or no memory) is dropped; the reply keeps
// what it had, and later, shorter lines may still fit.
void debug_server_send_raw(const char *text, size_t n) {
    // Handlers and helpers may call this at any time; only text sent while a command is running is
    // kept.
    if (!s_in_command) return;
    if (s_reply.size() + n + 2 > kReplyLimit) return;
    try {
        if (s_reply.capacity() < kReplyStart) s_reply.reserve(kReplyStart);
        // All the memory needed is obtained before the first byte is written. The append and
        // push_back below then have nothing to allocate, so a line is either added whole with its
        // line feed or not at all.
        s_reply.reserve(s_reply.size() + n + 2);
    } catch (const std::bad_alloc &) {
        return;
    }
    s_reply.append(text, n);
    s_reply.push_back('\n');
}

// Lets a handler write a large line of exactly n bytes straight into the reply instead of building
// it elsewhere first. The pointer must be filled before anything else is sent, because the next
// growth may move the buffer. On null nothing was added.
char *debug_reply_space(size_t n) {
    if (!s_in_command || s_reply.size() + n + 2 > kReplyLimit) return nullptr;
    const size_t at = s_reply.size();
    try {
        s_reply.resize(at + n + 1);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    // The string was grown by n + 1 bytes, so this is its last one. With the line feed in place
    // the caller writes only its n bytes, and all of them: any it leaves out stay NUL in the
    // reply.
    s_reply[at + n] = '\n';
    return s_reply.data() + at;
}

void debug_server_send_line(const char *text) { debug_server_send_raw(text, std::strlen(text)); }

void debug_server_send_fmt(const char *format, ...) {
    // Most replies are formatted here without touching the heap. It takes 64 KiB of stack on each
    // call, which the calling thread has to have to spare.
    char local[64 * 1024];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(local, sizeof local, format, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the full length without the NUL, so 65535 still fits and 65536 does not.
    // Only in the second case is the text formatted again.
    if (static_cast<size_t>(n) < sizeof local) {
        debug_server_send_raw(local, static_cast<size_t>(n));
        return;
    }
    std::string big;
    try {
        // The extra byte takes the NUL that vsnprintf writes; the send below passes n, so it does
        // not become part of the reply.
        big.resize(static_cast<size_t>(n) + 1);
    } catch (const std::bad_alloc &) {
        return;
    }
    // The first pass used the argument list up, so it has to be started afresh for the second.
    va_start(ap, format);
    std::vsnprintf(big.data(), big.size(), format, ap);
    va_end(ap);
    debug_server_send_raw(big.data(), static_cast<size_t>(n));
}

void send_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

void send_error(int id, const char *message) {
    // Whole: a reason that names a long path (a file a dump could not write) keeps its end,
    // which says what went wrong. Without memory for it, as much as a fixed buffer holds.
    try {
        // The message is escaped before it goes between the quotes, so a quote or backslash in a
        // path cannot break the reply line. A null message becomes an empty one.
        const std::string text = debug_json_text(message ? message : "");
        // This call handles a lack of memory itself and does not throw it on, so the fallback
        // below is reached only when building the text failed and no error is sent twice.
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, text.c_str());
        return;
    } catch (const std::bad_alloc &) {
    }
    char esc[512];
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, debug_json_escape(message, esc, sizeof esc));
}

// Always leaves terminated text in a buffer of at least one byte and returns that buffer, so the
// call can stand directly among format arguments. Null text gives an empty string.
char *debug_json_escape(const char *text, char *buf, size_t size) {
    if (!buf || size == 0) return buf;
    size_t o = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : "");
    size_t left = std::strlen(reinterpret_cast<const char *>(p));
    while (left > 0) {
        char piece[8];
        size_t used = 0;
        const size_t n = json_escape_next(p, left, piece, &used);
        // Stops before a piece that would not fit whole with the NUL, so an escape is never split.
        // With size 8 and six bytes written, a two-byte \" is left out, since 6 + 2 reaches 8; a
        // lone backslash at the end would swallow the closing quote of the reply.
        if (o + n >= size) break;
        std::memcpy(buf + o, piece, n);
        o += n;
        p += used;
        left -= used;
    }
    buf[o] = '\0';
    return buf;
}

// Runs one request to its end on the calling thread. It does not open the reply itself: without
// debug_reply_begin before it, the handler still runs but what it sends is dropped.
void debug_run_line(const char *line) {
    if (!line || !*line) return;
    char name[64];
    debug_request_name(line, name);
    // Read before the name is looked up, so the error for an unknown command carries the client's
    // id too.
    const int id = debug_request_id(line);
    const int row = debug_command_find(name);
    if (row < 0) {
        send_error(id, "unknown command");
        return;
    }
    // A handler that runs out of memory gives its row's answer instead of ending the program.
    try {
        // The handler gets the raw line and picks out its own arguments with the readers above.
        // Only std::bad_alloc is caught here; another exception would pass through to the caller.
        s_commands[row].handler(id, line);
    } catch (const std::bad_alloc &) {
        answer_out_of_memory(id, s_commands[row].oom);
    }
}

// Discards whatever the last command left, so that reply must have been read or taken before this
// is called.
void debug_reply_begin(void) {
    s_reply.clear();
    // The reply starts with its first 64 KiB: an error answer then needs no memory of its own.
    try {
        // Asks for nothing when the buffer is already this large. A failure is ignored, since
        // debug_server_send_raw tries again for each line.
        s_reply.reserve(kReplyStart);
    } catch (const std::bad_alloc &) {
    }
    s_in_command = true;
}
// Closes the reply to further text but keeps what it holds, so it can still be read or taken
// afterwards.
void debug_reply_end(void) { s_in_command = false; }
int debug_reply_in_command(void) { return s_in_command ? 1 : 0; }

}  // extern "C"

// Refers to the live buffer, not a copy: its contents change with the next debug_reply_begin or
// debug_reply_take.
const std::string &debug_reply_text(void) { return s_reply; }

void debug_reply_take(std::string &out) {
    // A swap hands the text over without copying up to 64 MiB. The caller's old buffer becomes the
    // reply buffer, and whatever text it held is cleared on the next line.
    out.swap(s_reply);
    s_reply.clear();
}

// Reads a value of any length, so nothing is cut. A bare number arrives rewritten, for example 16
// as "0x10", just as it does in the buffer readers.
DebugText debug_request_text(const char *line, const char *key, std::string &out, const char **why) {
    out.clear();
    StringSink sink{out};
    const DebugText r = read_value(line, key, sink, why);
    // Removes the part of an invalid string that was read before the error, so a caller that
    // ignores the result sees empty text and not the beginning of a path.
    if (r != DebugText::ok) out.clear();
    return r;
}

std::string debug_json_text(const std::string &text) {
    std::string out;
    json_append_escaped(out, text.data(), text.size());
    return out;
}

// True means the error has already been sent, and the handler should return without a second
// answer. False covers an absent key as well as a number in range, so it does not show that the
// key was given.
bool debug_refuse_int_past(int id, const char *line, const char *key, const char *message) {
    if (!json_int_past(line, key)) return false;
    if (message) send_error(id, message);
    else debug_send_past_error(id, key);
    return true;
}

// The message names the key, so in a request with several numbers the client can tell which one
// was refused.
void debug_send_past_error(int id, const char *key) {
    send_error(id, (std::string(key) + " lies outside the 32-bit range").c_str());
}

// Three outcomes: ok with the path filled; absent with path and error both empty, for the handler
// to choose a default; invalid with an empty path and a reason in error. Nothing is sent from
// here, so reporting the reason is left to the caller.
DebugText debug_request_path(const char *line, const char *key, size_t limit, std::string &path, std::string &error) {
    error.clear();
    const char *why = nullptr;
    const DebugText r = debug_request_text(line, key, path, &why);
    if (r == DebugText::invalid) {
        // The reason is never null at this point, because read_value sets it each time it answers
        // invalid.
        error = std::string(key) + " is not a valid JSON string: " + why;
    } else if (r == DebugText::ok && path.size() > limit) {
        error = std::string(key) + " is " + std::to_string(path.size()) + " bytes long, over this command's limit of " +
                std::to_string(limit) + " bytes";
        // Emptied rather than cut, since a shortened path would name a different file.
        path.clear();
        return DebugText::invalid;
    }
    return r;
}
