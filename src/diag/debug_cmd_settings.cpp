// Debug commands that change display and widescreen projection settings at run time through
// their owners' setters and report what they changed: the widescreen projection ratio, the
// scanline overlay, the far-depth threshold, the dome expansion and its probe; the debug-key
// forwarder; and synth_recurse, which answers nothing. Run on the emulation thread.
#include <cmath>
#include <cstring>
#include <string>

#include "core/gte/gte_projection.h"
#include "util/debug_text.h"
#include "diag/debug_commands.h"
#include "diag/debug_handlers_devices.h"
#include "host/debug_toggle.h"
#include "host/frontend_video.h"

namespace {
// Stands for a request without "t" in handle_ws_far_threshold. A default of -1 would not do there,
// because any int, negative ones included, can be given as a threshold.
constexpr long kAbsent = -123456789;
}

extern "C" {

void handle_ws_aspect(int id, const char *line) {
    // A term past the 32-bit range is not the ratio asked: held at INT_MAX it would squash by
    // some other ratio (4294967312:1 answered 12:2147483647).
    constexpr const char *kNeed = "need num>0 den>0 (4 3 = squash off)";
    // A true result ends the command with no further reply from here, and the || stops at the
    // first refusal, so one request gets one answer.
    if (debug_refuse_int_past(id, line, "num", kNeed) || debug_refuse_int_past(id, line, "den", kNeed)) return;
    const long num = json_get_int(line, "num", -1), den = json_get_int(line, "den", -1);
    // A missing term was read as -1, so it falls under the same refusal as zero or a negative one,
    // and the setter is reached with two positive terms only.
    if (num <= 0 || den <= 0) return send_error(id, kNeed);
    gte_set_display_aspect(static_cast<int>(num), static_cast<int>(den));
    // The answer is the horizontal ratio the projection now applies (16:9 squashes by 3:4).
    s32 xnum = 1, xden = 1;
    gte_get_display_ratio(&xnum, &xden);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, xnum, xden);
}

void handle_debug_key(int id, const char *line) {
    const long key = json_get_int(line, "key", -1);
    char state[256];
    std::memset(state, 0, sizeof state);
    int ok = 0;
    // Keys 0 to 9 go over as the characters '0' to '9'; 110 to 112 go over less 12, as 98 to 100.
    // Any other key leaves ok at 0 and the state empty, which is answered as "ok":false with an
    // empty state rather than as an error.
    if (key >= 0 && key <= 9) ok = psx_debug_toggle_key('0' + static_cast<int>(key), state, sizeof state);
    else if (key >= 110 && key <= 112) ok = psx_debug_toggle_key(static_cast<int>(key) - 12, state, sizeof state);
    // Ends the text inside the array whatever the callee wrote there, since building the reply
    // reads up to the first zero byte.
    state[sizeof state - 1] = '\0';
    for (char &c : state)
        if (c == '"' || c == '\\') c = '\'';
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"state\":\"%s\"}", id, ok ? "true" : "false", debug_json_text(state).c_str());
}

void handle_scanline(int id, const char *line) {
    const long on = json_get_int(line, "on", -1), pct = json_get_int(line, "pct", -1);
    float strength = 0;
    const int cur = psx_video_get_scanlines(&strength);
    // Without "on" the present flag is kept, so "pct" can be changed alone; any other non-zero
    // value counts as 1.
    const int flag = on < 0 ? cur : on != 0;
    // A percentage outside 0 to 100, the -1 of a missing one included, keeps the strength just
    // read; 40 becomes 0.4.
    if (pct >= 0 && pct <= 100) strength = static_cast<float>(pct) / 100.0f;
    psx_video_set_scanlines(flag, strength);
    float after = 0;
    // The settings are read back, so the answer shows what their owner holds after the call and
    // not what was asked.
    const int now = psx_video_get_scanlines(&after);
    // Adding 0.5 before floor rounds to the nearest percent: a strength a hair under 0.29 is
    // reported as 29, where a plain cast would give 28.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, now,
                          static_cast<int>(std::floor(after * 100.0f + 0.5f)));
}

void handle_ws_far_threshold(int id, const char *line) {
    if (debug_refuse_int_past(id, line, "t")) return;
    const long t = json_get_int(line, "t", kAbsent);
    // With no "t" nothing is set and the command only reports the threshold and the depth
    // statistics.
    if (t != kAbsent) gte_ws_set_far_threshold(static_cast<int>(t));
    u32 mn = 0;
    s32 mx = 0, n = 0, far = 0;
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%u,\"sz_far\":%u}", id,
                          gte_ws_get_far_threshold(), static_cast<int>(mn), mx, static_cast<u32>(n), static_cast<u32>(far));
}

void handle_ws_dome(int id, const char *line) {
    if (debug_refuse_int_past(id, line, "num") || debug_refuse_int_past(id, line, "den")) return;
    // A request with no keys switches the expansion on at 16:9. With "on":0 the ratio is still
    // handed over, and the answer repeats these parsed values.
    const int on = json_get_int(line, "on", 1) != 0 ? 1 : 0;
    const int num = static_cast<int>(json_get_int(line, "num", 16)), den = static_cast<int>(json_get_int(line, "den", 9));
    gte_ws_set_dome_expand(on, num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on, num, den);
}

void handle_ws_dome_probe(int id, const char *line) {
    if (debug_refuse_int_past(id, line, "thr")) return;
    const long on = json_get_int(line, "on", -1), thr = json_get_int(line, "thr", -1);
    // Without "on" the probe is left as it is, "thr" is ignored and the command only dumps what
    // has been gathered.
    if (on >= 0) gte_dome_probe(static_cast<int>(on), static_cast<int>(thr));
    u32 sites[48], counts[48], max_sz[48];
    const int got = gte_dome_probe_dump(sites, counts, max_sz, 48);
    // Held to 0 to 48 because the loops below index arrays of that size with it.
    const int n = got < 0 ? 0 : got > 48 ? 48 : got;
    int order[48];
    // Insertion sort of indexes by falling count, leaving the three arrays in place. The strict
    // comparison keeps equal counts in dump order: counts 5, 9, 5 give the order 1, 0, 2.
    for (int i = 0; i < n; ++i) {
        int j = i;
        while (j > 0 && counts[order[j - 1]] < counts[i]) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = i;
    }
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
    // An entry takes at most 56 characters, so the 48 of a full dump come to about 2700 and fit
    // below this limit. Longer entries or larger arrays would need it looked at again, as "n" is
    // written before the loop.
    for (int k = 0; k < n && t.size() < 4016; ++k) {
        const int i = order[k];
        debug_text_appendf(t, "%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}", k ? "," : "", sites[i], counts[i],
                           static_cast<int>(max_sz[i]));
    }
    t += "]}";
    debug_server_send_line(t.c_str());
}

void handle_synth_recurse(int id, const char *line) {
    (void)id;
    (void)line;
}

}  // extern "C"
