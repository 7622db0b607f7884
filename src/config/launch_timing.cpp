/*
 * Times nested stages per thread and collects the finished records in a fixed ring. A scope's
 * constructor takes an id from the ring and becomes the thread's current scope; its destructor
 * reinstates the previous one and copies the record in. One mutex guards the counters and slots,
 * while the parent link is thread-local and needs no lock. Records are written when scopes end, so
 * a nested stage comes before its parent, and a snapshot does not show stages still open.
 */
#include "config/launch_timing.h"

#include <chrono>
#include <cstring>
#include <mutex>

namespace QuillmereV4 {

struct HostLaunchTimingRing {
    std::mutex mutex;
    HostLaunchTimingRecord slots[k_launch_timing_capacity];
    // Advances when a scope starts, whereas total advances when one ends, so ids and write order
    // can differ.
    u64 last_scope_id;
    u64 total;  // records ever written; record k (1-based) sits in slot (k - 1) % 256
};

namespace {

static_assert((k_launch_timing_capacity & (k_launch_timing_capacity - 1)) == 0, "ring size is a power of two");

// The process-wide ring, zero- and constant-initialised (no start-up code runs for it),
// never cleared.
HostLaunchTimingRing &host_launch_timing_ring() {
    static HostLaunchTimingRing ring;
    return ring;
}

// The innermost open scope of the calling thread.
struct CurrentScope {
    HostLaunchTimingRing *ring;
    u64 scope_id;
};
CurrentScope &host_launch_timing_parent() {
    // Each thread starts without a parent, so a scope opened on a new worker thread gets parent_id
    // 0 even if its creator has one open.
    thread_local CurrentScope parent{nullptr, 0};
    return parent;
}

u64 steady_now_us() {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<u64>(ns.count()) / 1000u;
}

// Copies at most 63 bytes; reports whether the label was longer.
bool copy_label(char (&dst)[k_launch_timing_label_bytes], const char *src) {
    if (!src) return false;
    size_t len = 0;  // counted only as far as the field needs
    while (len < k_launch_timing_label_bytes && src[len] != '\0') ++len;
    // A 63-byte label fits whole; at 64 bytes or more the count stops at 64, 63 bytes are kept and
    // the cut is reported.
    const size_t keep = len < k_launch_timing_label_bytes ? len : k_launch_timing_label_bytes - 1;
    std::memcpy(dst, src, keep);
    dst[keep] = '\0';
    return len >= k_launch_timing_label_bytes;
}

// Printed names of the stages, by number.
const char *const k_stage_names[] = {
    "provider_commit", "runtime_commit", "commit", "disc_hash",
    "prepare_resources", "media_provider", "resolve", "overlay_verify",
    "derived_disc", "save_state", "build_disc_index", "overlay_worker",
    "overlay_join", "plugin_activation", "plugin_callback", "provider_netplay_commit",
};

}  // namespace

HostLaunchTimingScope::HostLaunchTimingScope(u32 stage, const char *package, const char *feature)
    : ring_(&host_launch_timing_ring()), record_{} {
    const CurrentScope saved = host_launch_timing_parent();
    saved_ring_ = saved.ring;
    saved_scope_id_ = saved.scope_id;
    {
        std::lock_guard<std::mutex> lock(ring_->mutex);
        record_.scope_id = ++ring_->last_scope_id;
    }
    record_.parent_id = saved.ring == ring_ ? saved.scope_id : 0;
    record_.stage = stage;
    const bool cut_package = copy_label(record_.package, package);
    const bool cut_feature = copy_label(record_.feature, feature);
    record_.labels_truncated = (cut_package || cut_feature) ? 1u : 0u;
    // Read after the lock and the label copies, so their cost stays out of the duration.
    record_.start_us = steady_now_us();
    host_launch_timing_parent() = CurrentScope{ring_, record_.scope_id};
}

HostLaunchTimingScope::~HostLaunchTimingScope() {
    // Read before taking the lock, so waiting for other threads is not counted.
    record_.duration_us = steady_now_us() - record_.start_us;
    host_launch_timing_parent() = CurrentScope{saved_ring_, saved_scope_id_};
    std::lock_guard<std::mutex> lock(ring_->mutex);
    const u64 n = ring_->total;
    ring_->total = n + 1;
    HostLaunchTimingRecord &slot = ring_->slots[n % k_launch_timing_capacity];
    slot = record_;
    // Set after the copy, which would overwrite it with the scope's own zero. With n = 256 the
    // record reuses slot 0 as seq 257.
    slot.seq = n + 1;
}

u32 host_launch_timing_snapshot(HostLaunchTimingRecord *out, u32 capacity, u64 *total, u64 *overwritten) {
    HostLaunchTimingRing &ring = host_launch_timing_ring();
    std::lock_guard<std::mutex> lock(ring.mutex);
    const u64 written = ring.total;
    if (total) *total = written;
    if (overwritten) *overwritten = written > k_launch_timing_capacity ? written - k_launch_timing_capacity : 0;
    if (!out) return 0;
    u64 n = capacity;
    if (n > k_launch_timing_capacity) n = k_launch_timing_capacity;
    if (n > written) n = written;
    // With 300 written and n = 256, copying starts at slot 44, which holds seq 45, and wraps round
    // to seq 300 in slot 43.
    for (u64 i = 0; i < n; ++i) out[i] = ring.slots[(written - n + i) % k_launch_timing_capacity];
    return static_cast<u32>(n);
}

const char *host_launch_timing_stage_name(u32 stage) {
    return stage < sizeof k_stage_names / sizeof k_stage_names[0] ? k_stage_names[stage] : "unknown";
}

}  // namespace QuillmereV4
