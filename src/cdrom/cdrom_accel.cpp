// Load acceleration: the speed divisor with its instant budget, warm routes (known Setloc
// sequences read at their own budget once the game starts down one), and the short boost after
// a save-state load that caps every pending CD-ROM wait. A divided delay never drops below 500
// cycles; the BIOS boot runs at normal speed until the game's code starts.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_internal.h"
#include "platform/env.h"

extern "C" {
// accelerated_delay divides by this; 0 switches it to the instant budget instead. g_game_divisor
// only waits until cdrom_notify_game_started copies it here.
s32 g_disc_speed_divisor = 1;
s32 g_game_divisor = 1;
s32 g_instant_max_per_frame = 32;
}

namespace cdrom_detail {

// Entries 0 to s_warm_routes_count - 1 are valid. Routes are appended in order and dropped only
// all together, so s_warm_route_active_index stays right while a route is followed.
CdromWarmRoute s_warm_routes[kWarmRoutesMax];
s32 s_warm_routes_count = 0;
u8 s_warm_route_configured = 0;
s32 s_warm_route_enabled = 0;
u8 s_warm_route_armed = 0;
s32 s_warm_route_armed_lba = -1;
u8 s_warm_route_active = 0;
s32 s_warm_route_active_index = -1;
// Index of the entry the next new Setloc must match. It starts at 1, since entry 0 is what
// activates the route, and equals the route's count once the last entry has been seen.
s32 s_warm_route_next = 0;
s32 s_warm_route_last_lba = -1;
u64 s_warm_route_matches = 0;
u64 s_warm_route_mismatches = 0;
u64 s_warm_route_sectors = 0;
u64 s_warm_route_consumer_waits = 0;
u64 s_warm_route_consumer_wait_cycles = 0;

namespace {

constexpr s32 kBoostVblanks = 180;
constexpr s32 kBoostCap = 4096;
constexpr s32 kMaxRate = 4096;

s32 s_savestate_cd_boost_vblanks = 0;

s32 clamp_rate(s32 rate) { return rate < 1 ? 1 : (rate > kMaxRate ? kMaxRate : rate); }

bool post_load_probe_on() {
    const char *v = platform_env_get("PSX_POST_LOAD_PROBE");
    return v && v[0] == '1';
}

// Only pulls waits closer: one that is due within kBoostCap cycles keeps its time, so repeating
// the call at every vblank does no harm. A command due in 20,000 cycles becomes due in 4,096; one
// due in 1,000 is left alone.
void apply_caps(bool print) {
    const u64 now = now_cycle();
    const u64 cap = now + kBoostCap;
    if (cd.pending.active && cd.pending.due > cap) {
        const s32 left = cycles_until(cd.pending.due);
        cd.pending.due = cap;
        if (print)
            std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", cd.pending.cmd, left,
                         kBoostCap);
    }
    // An XA stream keeps its own pace. For other reads the remaining count and the absolute due
    // time describe the same wait, so both must move together.
    if (cd.reading && !cd.xa_stream_active && cd.read_delay > kBoostCap) {
        const s32 old = cd.read_delay;
        cd.read_delay = kBoostCap;
        cd.s_cd_timing_next_due = cap;
        if (print) std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", old, kBoostCap);
    }
    if (cd.cdrom_irq_present_due > cap) cd.cdrom_irq_present_due = cap;
}

}  // namespace

// With a divisor of 0 the base is ignored and one frame's cycles are shared out over the budget,
// so 32 sectors per frame gives kFrameCycles / 32. The minimum holds on both paths: a base of
// 1,200 at divisor 4 gives 300 and is raised to 500. It also bounds the instant budget, as a
// higher rate changes nothing once the quotient falls below it.
s32 accelerated_delay(s32 base) {
    const s32 div = g_disc_speed_divisor;
    s32 d = 0;
    if (div != 0) {
        d = base / div;
    } else {
        d = kFrameCycles / clamp_rate(g_instant_max_per_frame);
    }
    return d < kMinAccelDelay ? kMinAccelDelay : d;
}

s32 warm_route_rate() {
    const s32 i = s_warm_route_active_index;
    // With no route active the index is -1, which yields the same 32 that the instant budget
    // starts with.
    if (i < 0 || i >= s_warm_routes_count || i >= kWarmRoutesMax) return 32;
    return clamp_rate(s_warm_routes[i].rate);
}

// Forgets only the progress along a route; the registered routes, the enable flag and the counters
// stay.
void warm_route_reset_arm() {
    s_warm_route_armed = 0;
    s_warm_route_armed_lba = -1;
    s_warm_route_active = 0;
    s_warm_route_active_index = -1;
    s_warm_route_next = 0;
    s_warm_route_last_lba = -1;
}

// Steps from idle to armed to active. With arm_lba 100 and entries 200, 300: Setloc 100 arms, 200
// activates the route with next = 1, 300 makes next 2, a second 300 changes nothing, and 400
// resets the progress and counts a mismatch.
void warm_route_track_setloc(s32 lba) {
    if (s_warm_route_configured != 1 || s_warm_route_enabled == 0) return;
    // Arm addresses are tested first, so one of them restarts the sequence even in the middle of
    // an active route, and no mismatch is counted for the route left behind.
    for (s32 i = 0; i < s_warm_routes_count; ++i) {
        if (s_warm_routes[i].arm_lba != lba) continue;
        warm_route_reset_arm();
        s_warm_route_armed = 1;
        s_warm_route_armed_lba = lba;
        s_warm_route_last_lba = lba;
        return;
    }
    if (s_warm_route_active) {
        if (lba == s_warm_route_last_lba) return;  // the same target again
        const s32 i = s_warm_route_active_index;
        const bool valid = i >= 0 && i < s_warm_routes_count;
        // The count must be tested before the entry is read: after the last entry next equals
        // count, and any new target then ends the route here.
        if (!valid || s_warm_route_next >= s_warm_routes[i].count || s_warm_route_next < 0 ||
            s_warm_routes[i].lbas[s_warm_route_next] != lba) {
            warm_route_reset_arm();
            ++s_warm_route_mismatches;
            return;
        }
        s_warm_route_last_lba = lba;
        ++s_warm_route_next;
        return;
    }
    if (s_warm_route_armed) {
        const s32 armed = s_warm_route_armed_lba;
        // Disarming before the search gives the route a single chance: the first Setloc after the
        // arm address either activates it or is a mismatch.
        s_warm_route_armed = 0;
        s_warm_route_armed_lba = -1;
        for (s32 i = 0; i < s_warm_routes_count; ++i) {
            // Several routes may share an arm address; their first entry tells them apart, and the
            // one registered first wins a tie.
            if (s_warm_routes[i].arm_lba != armed || s_warm_routes[i].lbas[0] != lba) continue;
            s_warm_route_active = 1;
            s_warm_route_active_index = i;
            s_warm_route_next = 1;
            s_warm_route_last_lba = lba;
            ++s_warm_route_matches;
            return;
        }
        ++s_warm_route_mismatches;
    }
}

void warm_routes_clear() {
    s_warm_routes_count = 0;
    s_warm_route_configured = 0;
    s_warm_route_enabled = 0;
    warm_route_reset_arm();
    s_warm_route_matches = 0;
    s_warm_route_mismatches = 0;
    s_warm_route_sectors = 0;
    s_warm_route_consumer_waits = 0;
    s_warm_route_consumer_wait_cycles = 0;
}

}  // namespace cdrom_detail

using namespace cdrom_detail;

extern "C" {

// A divisor outside 0..1024 is ignored: it is no speed, and a save state must be able to
// carry every value in force.
void cdrom_set_speed(s32 divisor) {
    // Catching up comes before the change so that cycles already passed are still timed with the
    // old divisor. The other setters keep the same order.
    psx_device_catch_up(PSX_LAZY_CDROM);
    if (divisor_valid(divisor)) g_disc_speed_divisor = divisor;
}

void cdrom_set_game_speed(s32 divisor) {
    psx_device_catch_up(PSX_LAZY_CDROM);
    if (divisor_valid(divisor)) g_game_divisor = divisor;
}

void cdrom_notify_game_started(void) {
    psx_device_catch_up(PSX_LAZY_CDROM);
    g_disc_speed_divisor = g_game_divisor;
}

void cdrom_set_instant_rate(s32 rate) {
    psx_device_catch_up(PSX_LAZY_CDROM);
    g_instant_max_per_frame = clamp_rate(rate);
}
s32 cdrom_get_instant_rate(void) { return g_instant_max_per_frame; }

void cdrom_register_warm_route(s32 arm_lba, const s32 *lbas, s32 count, s32 rate) {
    psx_device_catch_up(PSX_LAZY_CDROM);
    if (s_warm_routes_count >= kWarmRoutesMax || count < 1 || count > kWarmRouteEntries || arm_lba < 0 || !lbas)
        return;
    CdromWarmRoute &r = s_warm_routes[s_warm_routes_count];
    // Clears the slot first, so entries beyond count read as 0.
    r = CdromWarmRoute{};
    r.arm_lba = arm_lba;
    std::memcpy(r.lbas, lbas, sizeof(s32) * static_cast<size_t>(count));
    r.count = count;
    r.rate = clamp_rate(rate);
    ++s_warm_routes_count;
    // Registering also turns tracking on, even after an earlier disable, and drops the progress of
    // a route being followed.
    s_warm_route_configured = 1;
    s_warm_route_enabled = 1;
    warm_route_reset_arm();
}

void cdrom_warm_route_set_enabled(int flag) {
    psx_device_catch_up(PSX_LAZY_CDROM);
    s_warm_route_enabled = flag != 0 ? 1 : 0;
    if (!flag) warm_route_reset_arm();
}

int cdrom_warm_route_stats_json(char *buffer, int size) {
    if (!buffer || size <= 0) return 0;
    // The consumer waits are counted as the drive advances.
    psx_device_catch_up_to_read(PSX_LAZY_CDROM);
    const CdromWarmRoute *shown = nullptr;
    const s32 i = s_warm_route_active_index;
    if (s_warm_route_active && i >= 0 && i < s_warm_routes_count) {
        shown = &s_warm_routes[i];
    } else if (s_warm_routes_count > 0) {
        // With no route active the first registered one is described; with none registered the
        // output holds -1, 0 and 0.
        shown = &s_warm_routes[0];
    }
    // A result of size or more means that the text was cut to fit.
    return std::snprintf(buffer, static_cast<size_t>(size),
                         "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,"
                         "\"active_route\":%d,\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,"
                         "\"matches\":%llu,\"mismatches\":%llu,\"sectors\":%llu,\"consumer_waits\":%llu,"
                         "\"consumer_wait_cycles\":%llu",
                         static_cast<int>(s_warm_route_configured), s_warm_route_enabled,
                         static_cast<int>(s_warm_route_armed), static_cast<int>(s_warm_route_active),
                         s_warm_routes_count, s_warm_route_active_index, shown ? shown->arm_lba : -1,
                         shown ? shown->count : 0, s_warm_route_next, shown ? shown->rate : 0,
                         static_cast<unsigned long long>(s_warm_route_matches),
                         static_cast<unsigned long long>(s_warm_route_mismatches),
                         static_cast<unsigned long long>(s_warm_route_sectors),
                         static_cast<unsigned long long>(s_warm_route_consumer_waits),
                         static_cast<unsigned long long>(s_warm_route_consumer_wait_cycles));
}

void cdrom_apply_savestate_delay_caps(int print) {
    psx_device_catch_up(PSX_LAZY_CDROM);
    apply_caps(print != 0);
}

void cdrom_accelerate_after_savestate(void) {
    psx_device_catch_up(PSX_LAZY_CDROM);
    // One pass is not enough, because the game issues new commands after the load. The count makes
    // cdrom_savestate_boost_vblank repeat the caps for the next 180 vblanks, about 3 seconds at 60
    // Hz.
    s_savestate_cd_boost_vblanks = kBoostVblanks;
    const bool probe = post_load_probe_on();
    apply_caps(probe);
    if (probe)
        std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", kBoostVblanks, kBoostCap);
}

void cdrom_savestate_boost_vblank(void) {
    psx_device_catch_up(PSX_LAZY_CDROM);
    if (s_savestate_cd_boost_vblanks <= 0) return;
    apply_caps(false);
    --s_savestate_cd_boost_vblanks;
}

int cdrom_savestate_cd_wait_active(void) {
    psx_device_catch_up(PSX_LAZY_CDROM);
    if (s_savestate_cd_boost_vblanks <= 0) return 0;
    // A pending command counts only while its due time lies ahead; a data read counts for as long
    // as it runs.
    if (cd.pending.active && cd.pending.due > now_cycle()) return 1;
    return cd.reading && !cd.xa_stream_active ? 1 : 0;
}

s32 cdrom_savestate_boost_vblanks_remaining(void) { return s_savestate_cd_boost_vblanks; }

}  // extern "C"
