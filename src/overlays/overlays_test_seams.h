// Levers for the tests and benchmarks of overlays/: resets of the process-wide capture, loader,
// compile and data-shard state (for runs of many cases in one process), a replaced code provider,
// direct steps of the capture, and readings of internal state. The program never calls these;
// they are kept out of the subsystem's own headers, which declare only its interface.
#pragma once

#include "util/types.h"

extern "C" {

// Autocompile: the configured command (empty when none); the counters; lets the next request
// start now, whatever the back-off says; forgets the configuration and every counter.
const char *autocompile_command(void);
void autocompile_get_counters(u32 *runs, u32 *fails, u32 *consecutive, u32 *rescans, int *last_exit);
void autocompile_retry_clear(void);
void autocompile_reset_for_tests(void);
// Forgets whether the toolchain is there, so the next call looks again.
void autocompile_toolchain_forget(void);

// Forgets every data shard, the directory, the statistics, a recording and its tables.
void ds_reset_for_tests(void);

// The capture store's path.
const char *overlay_capture_path(void);
// Sets the capture's active latch directly (as the first DMA block after the game's start does).
void overlay_capture_set_active(int on);
// Writes the whole of RAM's executed windows as a snapshot of the given sequence (a snapshot
// that finished late).
u64 overlay_capture_write_sequence(const char *reason, u64 sequence);
// The emulation thread's part of a snapshot: RAM and the bitmaps copied for [start, end) (the
// page bitmap widened by a page either side). Freed with overlay_capture_snapshot_free.
struct CaptureSnapshot;
CaptureSnapshot *overlay_capture_snapshot_create(u32 start, u32 end);
void overlay_capture_snapshot_free(CaptureSnapshot *snapshot);
// Outgoing-overlay snapshots the preserve writer holds: waiting, and the one it is writing.
int overlay_capture_preserve_held(void);
// Replaces the code provider the autocapture tick asks (null restores the active one).
struct CodeProvider;
void overlay_autocapture_set_provider_for_tests(const CodeProvider *p);
// Joins a running autocapture writer.
void overlay_autocapture_wait_writer(void);
// Joins the capture writers without writing what they still hold and forgets every setting,
// snapshot and count, as before the first use.
void overlay_capture_reset_for_tests(void);

// Back to the state before the loader's first start: no shard, candidate, switch or count is
// left (the shard libraries stay mapped; the program never unloads one).
void overlay_loader_reset_for_tests(void);
// Entries of the shard cache index.
int overlay_loader_cache_index_count(void);

}  // extern "C"
