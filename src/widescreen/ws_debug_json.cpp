// The widescreen JSON fragments, written through the bounded PsxJsonOut; the writers stop
// adding entries while a fixed margin still leaves room for the brackets that close them.
#include "widescreen/ws_debug_json.h"

#include <algorithm>

#include "util/json_out.h"
#include "gpu/gpu_display.h"
#include "widescreen/gpu_hooks.h"
#include "widescreen/ws_backdrop_sites.h"
#include "widescreen/ws_config.h"
#include "widescreen/ws_linked_list.h"

namespace {

// Turns the backdrop evaluation ring and the auto-UI grouping state into JSON members, reading the
// shared state as it stands. Both writers print their counts first, then loop over entries while
// enough room is left, then close the array. The counts therefore tell how many entries exist, not
// how many were printed, and a reader must take the array's own length. The two writers are
// independent of each other.
int ot_rank_or_minus_one() { return ws_ui_prepass_rank == 0xFFFF ? -1 : ws_ui_prepass_rank; }

}  // namespace

extern "C" {

int psx_ws_backdrop_ring_json(char *buffer, int size) {
    PsxJsonOut w{buffer, size};
    const u32 seq = s_bd_ring_seq;
    const u32 n = std::min<u32>(seq, WS_BD_RING);
    w.put("\"seq\":%u,\"n\":%d,\"ents\":[", seq, static_cast<int>(n));
    // The sequence number counts every entry ever noted, so the oldest one kept is seq - n;
    // masking turns it into a slot, which needs a ring size that is a power of two. With seq = 5
    // and a larger ring, slots 0 to 4 are printed.
    for (u32 i = seq - n; seq != 0 && i != seq && w.room() > 200; ++i) {
        const WsBackdropRingEntry &e = s_bd_ring[i & (WS_BD_RING - 1)];
        // Only the low halves of o and fin are printed, as signed numbers: 0xFFC0 shows as -64.
        w.put("%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,\"cnt\":%d,"
              "\"base\":\"%08x\",\"dl\":\"%08x\"}",
              i == seq - n ? "" : ",", e.frame, e.pc, e.k, e.wc, static_cast<s16>(e.o), static_cast<s16>(e.fin), e.ext,
              e.cam, e.cnt, e.base, e.dl);
    }
    w.put("]");
    return w.length();
}

int psx_ws_ui_groups_json(char *buffer, int size) {
    PsxJsonOut w{buffer, size};
    const int active = ws_mode == 1 && ws_xnum != ws_xden && !gpu_ws_present_native_43();
    s32 disp_x = 0, disp_w = 0;
    // Without a local viewport the groups are measured against the whole display from x = 0, taken
    // as 320 wide when no width is reported.
    if (!ws_local_viewport_layout(&disp_x, &disp_w, nullptr, nullptr)) {
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        disp_x = 0;
        disp_w = d.width > 0 ? d.width : 320;
    }
    // Here n is only floored at zero, while the item loop below also stops at the table size.
    // Reason 0 is left out of stale_why, whose first element is reason 1.
    w.put("\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":%d,"
          "\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,\"rank\":%u,"
          "\"stale\":%u},\"stale_why\":[%u,%u,%u,%u,%u],\"stale_addr\":\"0x%08X\",\"backing_panels\":%u,"
          "\"enclosed_parts\":%u,\"n\":%u,",
          active, ws_auto_ui_squash, ws_auto_ui_dense, ot_rank_or_minus_one(), disp_x, disp_w, 24,
          ws_ui_reject[WS_UI_REJECT_OPCODE], ws_ui_reject[WS_UI_REJECT_NOT_AXIS], ws_ui_reject[WS_UI_REJECT_DEGENERATE],
          ws_ui_reject[WS_UI_REJECT_TOO_BIG], ws_ui_reject[WS_UI_REJECT_CAP], ws_ui_reject[WS_UI_REJECT_RANK],
          ws_ui_reject[WS_UI_REJECT_STALE], ws_ui_stale_why[1], ws_ui_stale_why[2], ws_ui_stale_why[3],
          ws_ui_stale_why[4], ws_ui_stale_why[5], ws_ui_stale_addr, ws_ui_reject[WS_UI_REJECT_BACKING_PANELS],
          ws_ui_reject[WS_UI_REJECT_ENCLOSED_PARTS], static_cast<u32>(std::max(ws_ui_prepass_count, 0)));
    w.put("\"rank_dropped\":[");
    const int drops = std::clamp(ws_ui_rankdrop_count, 0, 8);
    for (int i = 0; i < drops && w.room() > 120; ++i) {
        const WsUiRankDrop &d = ws_ui_rankdrop[i];
        w.put("%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", i ? "," : "", d.op, d.rank, d.x,
              d.w, d.y, d.h);
    }
    w.put("],\"items\":[");
    const int items = std::clamp(ws_ui_prepass_count, 0, static_cast<int>(WS_UI_ITEMS));
    for (int i = 0; i < items && w.room() > 220; ++i) {
        const WsUiItem &it = ws_ui_prepass[i];
        // The band is the 24-line strip holding the item's vertical centre: y = 100 and h = 20
        // give 110 / 24 = 4. Centres above the screen fall in band 0, and the number wraps after
        // 32 bands.
        const u32 band = static_cast<u32>(std::max(it.y + it.h / 2, 0) / 24) & 31u;
        // Family 2 starts at opcode 0x60, where the GPU's rectangle commands begin; polygons and
        // lines are family 1.
        w.put("%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,"
              "\"band\":%u,\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
              i ? "," : "", static_cast<u32>(i), it.op, it.group_key, it.root, it.x, it.w, it.y, it.h, band,
              it.op < 0x60 ? 1u : 2u, it.anchor_x, it.packet_key);
    }
    w.put("]");
    return w.length();
}
}
