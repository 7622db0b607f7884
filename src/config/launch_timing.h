// Launch timing: start-up measures its slow stages with a scoped timer whose records go
// to one process-wide ring of the last 256, read back for diagnostics. The scope, the
// ring and both readers live here and are shared by every subsystem that times a stage.
#pragma once
#include "util/types.h"

namespace QuillmereV4 {

// Stage numbers; host_launch_timing_stage_name gives their printed names.
enum HostLaunchTimingStage : u32 {
    k_launch_stage_provider_commit = 0,
    k_launch_stage_runtime_commit = 1,
    k_launch_stage_commit = 2,
    k_launch_stage_disc_hash = 3,
    k_launch_stage_prepare_resources = 4,
    k_launch_stage_media_provider = 5,
    k_launch_stage_resolve = 6,
    k_launch_stage_overlay_verify = 7,
    k_launch_stage_derived_disc = 8,
    k_launch_stage_save_state = 9,
    k_launch_stage_build_disc_index = 10,
    k_launch_stage_overlay_worker = 11,
    k_launch_stage_overlay_join = 12,
    k_launch_stage_plugin_activation = 13,
    k_launch_stage_plugin_callback = 14,
    k_launch_stage_provider_netplay_commit = 15,
};

inline constexpr u32 k_launch_timing_capacity = 256;
inline constexpr u32 k_launch_timing_label_bytes = 64;

struct HostLaunchTimingRecord {
    u64 seq;          // 1-based write order in the ring
    u64 scope_id;     // unique per process, from 1
    u64 parent_id;    // enclosing scope on the same thread, 0 for none
    u64 start_us;     // steady clock, microseconds
    u64 duration_us;
    u32 stage;
    u32 ok;                // 1 when the owner marked the stage successful
    u32 labels_truncated;  // 1 when a label had to be cut
    char package[k_launch_timing_label_bytes];
    char feature[k_launch_timing_label_bytes];
};

struct HostLaunchTimingRing;

// Times one stage from construction to destruction and then appends its record. Scopes
// on one thread must end in reverse order of their start (lexical nesting). Neither
// construction nor destruction allocates; a scope left by an exception is still recorded,
// with ok 0 unless the owner marked it before.
class HostLaunchTimingScope {
public:
    // Labels are optional (null for none); each keeps at most 63 bytes.
    explicit HostLaunchTimingScope(u32 stage, const char *package = nullptr, const char *feature = nullptr);
    ~HostLaunchTimingScope();
    HostLaunchTimingScope(const HostLaunchTimingScope &) = delete;
    HostLaunchTimingScope &operator=(const HostLaunchTimingScope &) = delete;

    // Marks the stage as successful (or not) before it ends.
    void set_ok(bool ok = true) { record_.ok = ok ? 1u : 0u; }
    u64 scope_id() const { return record_.scope_id; }
    u64 parent_id() const { return record_.parent_id; }

private:
    HostLaunchTimingRing *ring_;
    HostLaunchTimingRecord record_;
    HostLaunchTimingRing *saved_ring_;
    u64 saved_scope_id_;
};

// Copies the newest min(capacity, 256, total) records into out, oldest first, and
// returns their number; 0 when out is null. total and overwritten (each optional) receive
// the number of records ever written and the number no longer held.
u32 host_launch_timing_snapshot(HostLaunchTimingRecord *out, u32 capacity, u64 *total, u64 *overwritten);

// The printed name of a stage; "unknown" above 15.
const char *host_launch_timing_stage_name(u32 stage);

}  // namespace QuillmereV4
