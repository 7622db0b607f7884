// Render-pass transactions: a stretch of guest code run once more inside a checkpoint, with
// guest time frozen under a cycle watchdog, stores routed by the pass guards and reads of
// uncheckpointed devices aborting the pass; afterwards the whole machine is put back.
//
// The GL side (targets, generations, stereo pairs, local views) is reached through one table of
// entry points; until the OpenGL renderer provides them it answers "unavailable".
#pragma once
#include <cstddef>

#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {

struct PSXRenderPassRequest {
    u32 struct_size;  // at least 16
    u32 alpha_q16;    // render pass: 1..65535
    u16 x, y, w, h;   // pass rectangle, 1x VRAM pixels
};

// The GL side's record of a begin (what last_failure prints as "gl" when it refused).
struct PSXRenderPassBeginDiag {
    const char *reason;    // null when the begin succeeded
    const char *resource;  // the GL object being made when it failed
    u32 status;            // availability of the pass kind
    u32 fbo_status, gl_error_before, gl_error;
    s32 active, open_gen, generation, valid, promoted, hr_scale, out_scale, source_path, wide;
    s32 requested_w, requested_h, capture_w, capture_h;
    s32 generation_rect[4];
};

struct PSXRenderPassAttempt {
    const char *reason;  // null while it runs
    u64 attempt;
    u64 plan;
    u64 guest_cycle;
    u32 status;
    u32 alpha_q16;
    u32 struct_size;
    u16 x, y, w, h;
    PSXRenderPassBeginDiag gl;
};

struct PSXRenderPassStats {
    u64 plans, planned, wanted, refused;
    u64 pass_attempts, argument_refused, status_refused, begin_refused, checkpoint_refused;
    PSXRenderPassAttempt last_failure;
    u64 passes, local_views, local_attempts, aborted, discarded, watchdog, vram_leaks, device_reads;
    u32 last_device_read, last_device_read_width;
    u64 nesting_repairs;
    char last_abort_detail[192];
    u64 verify_checks, verify_mismatch;
    u64 spans, span_failures;
    u64 dropped[6];  // spu, cd, timer, dma, gpu, other
    double last_pass_ms, avg_pass_ms, avg_begin_ms, avg_guest_ms, avg_end_ms, avg_restore_ms;
    u64 guest_cycles_last;
    s32 disabled;
    s32 watchdog_fired;
};

// The GL entry points a transaction calls.
struct RenderPassGlOps {
    int (*pass_begin)(u16 x, u16 y, u16 w, u16 h, int open_generation, u32 period, int reuse);
    int (*pass_end)(u32 alpha_q16, int commit);
    int (*stereo_begin)(u16 x, u16 y, u16 w, u16 h, int reuse);
    int (*stereo_end)(int eye, int commit);
    int (*local_view_begin)(u16 x, u16 y, u16 w, u16 h);
    int (*local_view_end)(int commit);
    int (*pass_unavailable)(void);
    int (*stereo_unavailable)(void);
    int (*local_view_unavailable)(void);
    u64 (*pass_leaks)(void);
    int (*verify_vram)(void);
    void (*begin_diag)(PSXRenderPassBeginDiag *out);
    void (*note_cost)(u64 ticks);
    void (*service_presents)(void);
};
// Installs the GL entry points (copied); null restores the built-in "unavailable" answers.
void render_pass_set_gl_ops(const RenderPassGlOps *ops);

typedef int (*PSXRenderPassCallback)(CPUState *cpu, void *user, u32 alpha_q16);

// kind: -1 render pass, -2 local view, 0/1 stereo eye; 1 when the pass committed.
int render_transaction(CPUState *cpu, const PSXRenderPassRequest *request, PSXRenderPassCallback callback, void *user,
                       int kind);
// 0 when a pass of the status kind (0 render pass, 1 stereo, 2 local view) may run now.
int transaction_status(int status_kind);
void render_pass_get_stats(PSXRenderPassStats *out);
void render_pass_reset_session(void);
// The planning side's record of a plan (serial, period, an open generation).
void render_pass_note_plan(u32 period);
// Closes the generation a plan left open (before planning again).
void render_pass_clear_open_generation(void);
// Adds a plan's passes wanted and planned to the statistics: a plan of at least one pass counts
// in plans and planned, one that wanted passes but got none in refused.
void render_pass_note_plan_counts(u32 wanted, u32 planned);

// What the transaction records for the eyes of the stereo pair being drawn: the guest cycle
// count and state hash (0 without verification) at the start of each eye's pass, the GTE view
// offset after it, and the reason an eye failed (null while none did).
struct RenderPassStereoEyes {
    u64 eye_cycles[2];
    u64 eye_hashes[2];
    s32 eye_view[2][3];
    const char *last_failure;
};
RenderPassStereoEyes *render_pass_stereo_eyes(void);
// A stereo pair starts: the plan serial moves on (no backup of another plan is reused) and the
// eye record is cleared.
void render_pass_stereo_pair_begin(void);
// 1 when verification after the restore is on (PSX_RENDER_PASS_VERIFY).
int render_pass_verify_on(void);
// Clears the stereo pair statistics and marks (called by render_pass_reset_session).
void render_stereo_reset(void);

// The local-view entry's own accounting: an attempt, a refusal of its arguments (recorded as
// the transaction records one, with the local view's status).
void render_pass_note_local_attempt(void);
void render_pass_refuse_local_arguments(const PSXRenderPassRequest *request);
// A guest span run inside a pass: counted in spans (ok) or span_failures.
void render_pass_note_span(int ok);

// Passes of kinds 0 and 1 during a netplay session: allowed with on != 0; answers 1.
int psx_mod_set_render_pass_netplay(int on);
int render_pass_netplay_enabled(void);
// 1 while a local-view pass runs.
int psx_mod_local_view_scope(void);

// The checkpoint, state hash and nesting checks of a pass.
int checkpoint_save(CPUState *cpu);
void checkpoint_restore(CPUState *cpu);
u64 state_hash(const CPUState *cpu);
int nesting_balanced(void);
int nesting_describe(s32 saved_cycle_deferral);
// The failed step of the last checkpoint_save, or null; the last nesting description.
const char *render_pass_checkpoint_failure(void);
const char *render_pass_abort_detail(void);
void render_pass_abort_detail_clear(void);

// Pass store classification of the I/O page (same table as render_pass_store_to).
int render_pass_mmio_class(u32 address, u32 value, u32 width);

// The CPU side of the VRAM journal: regions outside the pass rectangle saved before a write.
struct RenderPassJournalEntry {
    s32 x, y, w, h;
    u16 *pixels;
    size_t capacity;
};
struct RenderPassJournal {
    s32 count;
    RenderPassJournalEntry entries[64];
};
// 0 allow, 1 journal then allow, 2 refuse; clips *x, *y, *w, *h to the surface first.
int render_pass_vram_policy(const RenderPassJournal *journal, s32 px, s32 py, s32 pw, s32 ph, s32 surface_w,
                            s32 surface_h, int journal_allowed, s32 *x, s32 *y, s32 *w, s32 *h);
int render_pass_journal_add(RenderPassJournal *journal, const u16 *pixels, s32 stride, s32 x, s32 y, s32 w, s32 h);
void render_pass_journal_rollback(RenderPassJournal *journal, u16 *pixels, s32 stride);
void render_pass_journal_free(RenderPassJournal *journal);
}
