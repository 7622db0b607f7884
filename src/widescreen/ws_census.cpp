// The primitive census. Row i of all rows ever recorded lives at i mod 2,097,152, so a dump
// examines the newest rows oldest first.
#include "widescreen/ws_census.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "core/bus/bus.h"
#include "core/debug_hooks.h"
#include "gpu/gpu.h"
#include "platform/file_output.h"
#include "util/debug_text.h"
#include "widescreen/gpu_hooks.h"

static_assert(sizeof(WsCensusRow) == 24);

namespace {

// A scratchpad halfword read without the bus's hooks: a diagnostics row must never show up in a
// lockstep recording, be served from a replay's log or be noted by a data-shard recording, or
// the census being on would change what the guest's own accesses are compared with.
s16 peek_half(u32 addr) {
    u32 w = 0;
    if (!psx_peek_word(addr & ~3u, &w)) return 0;
    return static_cast<s16>(w >> ((addr & 2u) * 8u));
}

}  // namespace

extern "C" {
WsCensusRow *ws_census = nullptr;
u64 ws_census_seq = 0;

void ws_census_record(u8 opcode) {
    if (!ws_census) {
        ws_census = static_cast<WsCensusRow *>(std::calloc(WS_CENSUS_ROWS, sizeof(WsCensusRow)));
        if (!ws_census) {
            ws_census_on = 0;
            return;
        }
    }
    WsCensusRow &r = ws_census[ws_census_seq++ & (WS_CENSUS_ROWS - 1)];
    s32 x = 0, y = 0, xmin = 0, xmax = 0;
    parse_vertex(static_cast<s32>(gp0_cmd_buf[1]), &x, &y);
    prim_sx_extent(opcode, &xmin, &xmax);
    r.frame = static_cast<u32>(s_frame_count);
    r.src_addr = gp0_cmd_source_addr;
    r.cam_x = peek_half(0x1F800176u);
    r.cam_y = peek_half(0x1F800186u);
    r.x = static_cast<s16>(x);
    r.y = static_cast<s16>(y);
    r.xmin = static_cast<s16>(xmin);
    r.xmax = static_cast<s16>(xmax);
    r.base_x = static_cast<s16>(draw_area_left);
    r.opcode = opcode;
    r.tagged = psx_ws_prim_is_tagged() ? 1 : 0;
}

void gpu_ws_census_set(int on) { ws_census_on = on != 0; }
u64 gpu_ws_census_seq(void) { return ws_census_seq; }

int gpu_ws_census_dump(u32 first, u32 last, const char *path, char *why, size_t why_size) {
    if (!ws_census) return 0;
    if (!path || !*path) return -1;
    PlatformWriteFailure failure;
    try {
        // Built whole first: the file is published complete or not at all.
        std::string text = "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n";
        const u64 n = std::min<u64>(ws_census_seq, WS_CENSUS_ROWS);
        int written = 0;
        for (u64 i = ws_census_seq - n; i < ws_census_seq; ++i) {
            const WsCensusRow &r = ws_census[i & (WS_CENSUS_ROWS - 1)];
            if (r.frame < first || r.frame > last) continue;
            debug_text_appendf(text, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", r.frame, r.src_addr, r.cam_x, r.cam_y,
                               r.x, r.y, r.xmin, r.xmax, r.base_x, r.opcode, r.tagged);
            ++written;
        }
        if (platform_write_output(path, text, &failure)) return written;
    } catch (const std::bad_alloc &) {
        failure = {true, ENOMEM, "was not written: no memory for its text"};
    }
    if (why && why_size > 0) std::snprintf(why, why_size, "%s", platform_write_failure_text(path, failure).c_str());
    return failure.opened ? -2 : -1;
}
}
