// Netplay frame scheduler interface: the wire tick is the simulation tick and nothing stalls.
#pragma once
#include <cstddef>

#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {
// Declares the scheduler's C entry points around the admission of a tick: events noted on the way,
// a stall that can be set and cleared, and the tick mapping. np_sched_on_remote_miss can hand back
// a text through its last argument.
void np_sched_bind(void);
void np_sched_reset_session(void);
void np_sched_sync_delay_from_session(void);
void np_sched_note_remote_hit(void);
void np_sched_post_admit(void);
void np_sched_set_admit_stall(void);
void np_sched_clear_admit_stall(void);
void np_sched_note_mispredict(void);
void np_sched_note_episode_boundary(void);
void psx_netplay_timesync_on_episode_boundary(void);
void np_sched_arm_absurd_invent_catchup(void);
int np_sched_pre_admit(void);
u32 np_sched_wire_for_sim(u32 sim_tick);
int np_sched_real_delay_enabled(void);
int np_sched_on_remote_miss(u32, u32, u32, u32, u32, const char **reason);
const char *np_sched_admit_stall_tag(void);
}
