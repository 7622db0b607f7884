// Overlay capture: overlay code that the disc loads at run time is first interpreted; the
// interpreter marks every executed word and every dispatch entry. This service turns those
// marks into the capture JSON ("quillmere overlay capture v3") that the outside shard builder
// reads: snapshots of RAM and the bitmaps, written by background threads into the capture store,
// its history folder and an optional durable log. It also keeps each block the CD-ROM DMA
// delivered.
#pragma once
#include <cstddef>

#include "util/types.h"

extern "C" {
// Before a CD-ROM transfer writes RAM outside 0x1C0000-0x1FFFFF: preserves executed code there.
void overlay_capture_before_dma(u32 addr, u32 len);
// After such a transfer completed; ram is the host RAM image.
void overlay_capture_on_dma(u32 addr, u32 len, const u8 *ram);

// Set-up. The path: null or empty means "overlay_captures.json"; 768 bytes or more is refused (0).
int overlay_capture_set_path(const char *path);
// The store "overlay_captures.json" in a folder ("." for null), taken as above.
int overlay_capture_set_out_dir(const char *dir);
int overlay_capture_init(const char *dir);
void overlay_capture_set_enabled(int on);
void overlay_capture_configure_history(int enabled, const char *persist_dir, const char *game_id);
void overlay_autocapture_set_enabled(int on);

// Writes the executed windows of [start, end) now; the signature, or 0.
u64 overlay_capture_write_current(const char *reason, u32 start, u32 end, int extend);
void overlay_capture_write_json(void);
int overlay_capture_count(void);
u32 overlay_capture_get_region_crc(u32 addr, u32 size);

// Once per vblank on the emulation thread, before the code provider's poll.
void overlay_autocapture_tick(void);
// The same with an explicit frame number and millisecond clock (tests).
void overlay_autocapture_tick_at(u64 frame, u64 now_ms);
void overlay_autocapture_get_status(int *enabled, u32 *triggers, u64 *last_dispatch_delta);
u64 overlay_autocapture_last_insns_delta(void);
void overlay_autocapture_get_futility(u32 *backoff, u32 *futile);
const char *overlay_autocapture_gate_name(int gate);
int overlay_autocapture_last_gate(void);
u64 overlay_autocapture_ms_since_sample(void);
void overlay_autocapture_get_gates(int *active, int *writer_state, int *job, u32 *job_retries, int *pending,
                                   u32 *attempts);

// Shutdown, in this order.
void overlay_autocapture_shutdown(void);
void overlay_capture_wait_pending(void);

// The content signature of the capture files: FNV-1a 64 with the system's seed.
u64 overlay_capture_signature(const void *data, size_t len);
}
