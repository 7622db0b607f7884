// The guest cycle profile. The cycle accounting calls gcp_record on the emulation thread
// whenever the guest clock passes the next sample point; the debug commands read the ring on
// the same thread.
#include "diag/guest_cycle_profile.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "core/cpu/exceptions.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/time/device_service.h"
#include "core/trace/ring_storage.h"
#include "util/debug_rings.h"
#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "overlays/overlay_loader.h"
#include "platform/env.h"
#include "platform/file_output.h"
#include "util/debug_text.h"

namespace {

constexpr u64 kCapacity = 524288;
constexpr u64 kSlotMask = kCapacity - 1;
constexpr u32 kDefaultPeriod = 4096;

RingStorage<GuestCycleSample, kCapacity> s_gcp;
u64 s_gcp_total = 0;
u32 s_period = kDefaultPeriod;

u64 oldest(u64 total) { return total > kCapacity ? total - kCapacity : 0; }

}  // namespace

extern "C" {

u32 guest_cycle_profile_install(void) {
    const char *v = platform_env_get("PSX_GCP_PERIOD");
    // A 32-bit word, as the debug requests read theirs: a period past 32 bits is the longest
    // there is, never its low bits (0x100000000 would have switched sampling off).
    s_period = (v && v[0]) ? debug_read_word(v, 0) : kDefaultPeriod;
    psx_cycle_sample_period = s_period;
    psx_cycle_sample_hook = gcp_record;
    return s_period;
}

void gcp_record(u64 cycle, u32 weight) {
    if (!g_psx_debug_rings) return;
    const u64 n = s_gcp_total;
    GuestCycleSample &s = s_gcp[n & kSlotMask];
    s.cycle = cycle;
    s.frame = static_cast<u32>(s_frame_count);
    s.block = g_psx_last_block;
    s.fn = g_psx_last_fn_entry;
    s.ra = debug_guest_ra();
    s.native = overlay_loader_native_inprogress();
    s.disp = g_debug_current_func_addr;
    s.weight = weight;
    s.phase = static_cast<u8>(psx_exec_phase());
    s.flags = psx_get_in_exception() ? 1 : 0;
    s_gcp_total = n + 1;
}

u32 guest_cycle_profile_period(void) { return s_period; }
u64 guest_cycle_profile_total(void) { return s_gcp_total; }
u64 guest_cycle_profile_capacity(void) { return kCapacity; }
u64 guest_cycle_profile_oldest(void) { return oldest(s_gcp_total); }

int guest_cycle_profile_get(u64 seq, GuestCycleSample *out) {
    if (!out || seq >= s_gcp_total || s_gcp_total - seq > kCapacity) return 0;
    *out = s_gcp[seq & kSlotMask];
    return 1;
}

int guest_cycle_profile_write_csv(const char *path, u32 frame_lo, u32 frame_hi, u64 *rows, u64 *weight, char *why,
                                  size_t why_size) {
    if (!path) return 0;
    u64 nrows = 0, wsum = 0;
    PlatformWriteFailure failure;
    try {
        // Built whole first: the file is published complete or not at all.
        std::string text = "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n";
        text.reserve(static_cast<size_t>(s_gcp_total - oldest(s_gcp_total)) * 80 + text.size());
        for (u64 seq = oldest(s_gcp_total); seq < s_gcp_total; ++seq) {
            const GuestCycleSample &s = s_gcp[seq & kSlotMask];
            if (s.frame < frame_lo || s.frame > frame_hi) continue;
            debug_text_appendf(text, "%llu,%llu,%u,%u,%u,%u,%08X,%08X,%08X,%08X,%08X\n",
                               static_cast<unsigned long long>(seq), static_cast<unsigned long long>(s.cycle), s.frame,
                               s.weight, static_cast<unsigned>(s.phase), static_cast<unsigned>(s.flags), s.block, s.fn,
                               s.ra, s.native, s.disp);
            ++nrows;
            wsum += s.weight;
        }
        if (platform_write_output(path, text, &failure)) {
            if (rows) *rows = nrows;
            if (weight) *weight = wsum;
            return 1;
        }
    } catch (const std::bad_alloc &) {
        return -2;  // no memory for the text: nothing was written, an earlier file stays
    }
    if (why && why_size > 0) std::snprintf(why, why_size, "%s", platform_write_failure_text(path, failure).c_str());
    return failure.opened ? -1 : 0;
}

}  // extern "C"
