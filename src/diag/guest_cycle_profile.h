// The guest cycle profile: a sample every PSX_GCP_PERIOD guest cycles (4,096 by default) with
// the guest code that was running, in a ring of 524,288 samples.
#pragma once
#include "util/types.h"

extern "C" {
struct GuestCycleSample {
    u64 cycle;
    u32 frame;   // low 32 bits of the host frame counter
    u32 block;   // latest guest block entered
    u32 fn;      // latest static function entered
    u32 ra;
    u32 native;  // native overlay function in progress
    u32 disp;    // guest function being dispatched
    u32 weight;  // sample periods this sample stands for
    u8 phase;    // 1 interpreter, 2 native overlay, 3 static, 4 GPU
    u8 flags;    // 1 while the guest handles an exception
};

// Reads the period and makes gcp_record the guest cycle sample hook; returns the period.
u32 guest_cycle_profile_install(void);
void gcp_record(u64 cycle, u32 weight);
u32 guest_cycle_profile_period(void);
u64 guest_cycle_profile_total(void);
u64 guest_cycle_profile_capacity(void);
u64 guest_cycle_profile_oldest(void);
int guest_cycle_profile_get(u64 seq, GuestCycleSample *out);
// Writes the held samples whose frame lies in [frame_lo, frame_hi] as CSV, whole or not at all
// (platform/file_output.h); 1, 0 when the file cannot be opened, -1 when it could not be
// written whole, or -2 when its text could not be had for want of memory (an earlier file at
// the path is then as it was). rows and weight (optional)
// receive the rows written and their weight sum; on failure why, when given, holds the reason.
int guest_cycle_profile_write_csv(const char *path, u32 frame_lo, u32 frame_hi, u64 *rows, u64 *weight,
                                  char *why = nullptr, size_t why_size = 0);
}
