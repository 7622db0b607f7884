// Load acceleration as the drive's timing sees it: the speed divisor, the instant budget and
// the warm-route table. A divided delay never drops below 500 cycles.
#include "cdrom/cdrom.h"
#include "cdrom/cdrom_internal.h"

extern "C" {
s32 g_disc_speed_divisor = 1;
s32 g_game_divisor = 1;
s32 g_instant_max_per_frame = 32;
}

namespace cdrom_detail {

CdromWarmRoute s_warm_routes[kWarmRoutesMax];
s32 s_warm_routes_count = 0;
u8 s_warm_route_configured = 0;
s32 s_warm_route_enabled = 0;
u8 s_warm_route_armed = 0;
s32 s_warm_route_armed_lba = -1;
u8 s_warm_route_active = 0;
s32 s_warm_route_active_index = -1;
s32 s_warm_route_next = 0;
s32 s_warm_route_last_lba = -1;
u64 s_warm_route_matches = 0;
u64 s_warm_route_mismatches = 0;
u64 s_warm_route_sectors = 0;
u64 s_warm_route_consumer_waits = 0;
u64 s_warm_route_consumer_wait_cycles = 0;

s32 accelerated_delay(s32 base) {
    const s32 div = g_disc_speed_divisor;
    s32 d = 0;
    if (div != 0) {
        d = base / div;
    } else {
        const s32 rate = g_instant_max_per_frame < 1 ? 1 : g_instant_max_per_frame;
        d = kFrameCycles / rate;
    }
    return d < kMinAccelDelay ? kMinAccelDelay : d;
}

s32 warm_route_rate() {
    const s32 i = s_warm_route_active_index;
    if (i < 0 || i >= s_warm_routes_count || i >= kWarmRoutesMax) return 32;
    const s32 rate = s_warm_routes[i].rate;
    return rate < 1 ? 1 : rate;
}

// Routes are registered by the load-acceleration configuration; none is yet, so no Setloc
// arms or follows one.
void warm_route_track_setloc(s32) {}

void warm_routes_clear() {
    s_warm_routes_count = 0;
    s_warm_route_configured = 0;
    s_warm_route_enabled = 0;
    s_warm_route_armed = 0;
    s_warm_route_armed_lba = -1;
    s_warm_route_active = 0;
    s_warm_route_active_index = -1;
    s_warm_route_next = 0;
    s_warm_route_last_lba = -1;
    s_warm_route_matches = 0;
    s_warm_route_mismatches = 0;
    s_warm_route_sectors = 0;
    s_warm_route_consumer_waits = 0;
    s_warm_route_consumer_wait_cycles = 0;
}

}  // namespace cdrom_detail
