// The render-thread command ring and its thread.
//
// Positions: head (written by the producer) and tail (by the render thread) are monotonic byte
// counts; a position's ring offset is position AND mask. Both are published with sequentially
// consistent exchanges, so a payload written before a commit is visible before the new head and
// the consumer's reads of a record end before the tail moves past it.
//
// Sleeping: each side announces that it sleeps (render sleeping, producer waiting) with a
// sequentially consistent store under the lock and then re-checks its condition; the other side
// reads the announcement after publishing its position and, only when it is set, takes the lock
// to wake. So a wake-up is paid for only when the other side is, or is about to be, asleep, and
// none is lost. The producer wakes the render thread in batches (128 KiB or 256 records, every
// frame end, before each of its own waits, on acquire, release and stop).
//
// Context: current on exactly one thread at a time; the giving side calls ctx(arg, 0) before
// the taking side calls ctx(arg, 1).
#include "present/rt_ring.h"

#include <immintrin.h>
#include <x86intrin.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "platform/clock.h"

namespace {

constexpr u64 kMinRing = 1u << 20;
constexpr u32 kWakeBytes = 128 * 1024;
constexpr u32 kWakeRecords = 256;
constexpr int kSpin = 4096;
constexpr int kLog = 64;

using Counter = std::atomic<u64>;

// Relaxed access for counters written by one side and read by the other at any time.
inline void bump(Counter &c, u64 by = 1) { c.store(c.load(std::memory_order_relaxed) + by, std::memory_order_relaxed); }
inline u64 get(const Counter &c) { return c.load(std::memory_order_relaxed); }

// Fields are grouped by the side that writes them, each group on its own cache lines, so the
// producer's fast path and the consumer's do not fight over lines they do not share.
struct Ring {
    // Set at start, read by both.
    std::unique_ptr<u8[]> mem;
    u64 bytes = 0, mask = 0;
    s32 max_frames = 1;
    RtStartDesc desc{};

    // Producer.
    alignas(64) std::atomic<u64> head{0};
    u64 tail_seen = 0;  // the tail as last read; the free space is at least what it implies
    int open = 0;
    u64 open_start = 0, open_size = 0;
    u32 pending_bytes = 0, pending_records = 0;
    u32 seq = 0;
    Counter records{0}, rec_bytes{0}, acquires{0}, releases{0}, oversize{0};
    Counter ahead_waits{0}, full_waits{0}, ahead_wait_ns{0}, full_wait_ns{0}, acquire_wait_ns{0};
    Counter high_water{0}, backpressure{0};
    std::atomic<u64> produced{0};

    // Consumer.
    alignas(64) std::atomic<u64> tail{0};
    std::atomic<u64> consumed{0};
    Counter busy_ns{0}, idle_ns{0};
    u64 deadline = 0;

    // Flags both sides read and change under the lock.
    alignas(64) std::atomic<int> sleeping{0}, waiting{0}, running{0}, pause_req{0}, exit_req{0}, paused{0}, held{0};

    alignas(64) RtAcquireEvent log[kLog] = {};
    std::atomic<u64> log_count{0};

    std::thread thread;
    std::mutex lock;
    std::condition_variable work, space;
};

Ring R;
thread_local int t_render = 0;

void reset_state() {
    R.deadline = 0;
    R.head = 0;
    R.tail = 0;
    R.tail_seen = 0;
    R.produced = 0;
    R.consumed = 0;
    R.sleeping = R.waiting = R.running = R.pause_req = R.exit_req = R.paused = R.held = 0;
    R.open = 0;
    R.open_start = R.open_size = 0;
    R.pending_bytes = R.pending_records = 0;
    R.seq = 0;
    for (Counter *c : {&R.records, &R.rec_bytes, &R.acquires, &R.releases, &R.oversize, &R.ahead_waits,
                       &R.full_waits, &R.ahead_wait_ns, &R.full_wait_ns, &R.acquire_wait_ns, &R.high_water,
                       &R.busy_ns, &R.idle_ns, &R.backpressure})
        c->store(0, std::memory_order_relaxed);
    for (RtAcquireEvent &e : R.log) e = RtAcquireEvent{};
    R.log_count = 0;
}

void wake_render() {
    if (R.sleeping.load()) {
        std::lock_guard<std::mutex> g(R.lock);
        R.work.notify_all();
    }
}

void wake_producer() {
    if (R.waiting.load()) {
        std::lock_guard<std::mutex> g(R.lock);
        R.space.notify_all();
    }
}

// The producer's wait: the render thread is woken first, then the producer sleeps until done.
template <typename Done>
void producer_wait(Done done) {
    R.pending_bytes = R.pending_records = 0;
    wake_render();
    std::unique_lock<std::mutex> g(R.lock);
    R.waiting.store(1);
    while (!done()) R.space.wait(g);
    R.waiting.store(0);
}

// Whether the ring has room up to end; the tail is read again only when the one last seen
// leaves too little.
bool fits(u64 end) {
    if (end - R.tail_seen <= R.bytes) return true;
    R.tail_seen = R.tail.load();
    return end - R.tail_seen <= R.bytes;
}

void write_header(u64 pos, u32 size, u16 op, u16 flags, u32 payload, u32 seq) {
    const RtCmdHeader h{size, op, flags, payload, seq};
    std::memcpy(R.mem.get() + (pos & R.mask), &h, sizeof h);
}

void raise_high_water() {
    const u64 head = R.head.load(std::memory_order_relaxed);
    if (head - R.tail_seen <= get(R.high_water)) return;
    R.tail_seen = R.tail.load();
    if (head - R.tail_seen > get(R.high_water)) R.high_water.store(head - R.tail_seen, std::memory_order_relaxed);
}

// The tick, when one is asked for and its time has come by now: it runs, and its answer is the
// next time wanted (an earlier one asked for during the tick stands). Its time counts as busy.
// Answers whether it ran.
bool tick_if_due(u64 now) {
    if (!R.desc.tick || !R.deadline || R.deadline > now) return false;
    R.deadline = 0;
    const u64 next = R.desc.tick(R.desc.arg, now);
    if (next && (R.deadline == 0 || next < R.deadline)) R.deadline = next;
    R.busy_ns.fetch_add(rt_now_ns() - now);
    return true;
}

// The time between two records while a tick is asked for. The monotonic clock costs more than
// a cheap record (measured: about 0.1 us a reading on a virtual machine's clock source, where a
// record that only replays a GL call takes about 1 us), so between records the time-stamp
// counter stands in for it, scaled by its rate against the clock over the thread's run; the
// clock is read only when the counter says the deadline may have come, and at each busy slice,
// which bounds what a counter that misleads (a move to a processor whose counter lags) costs.
struct RecordClock {
    u64 ns0 = 0, tsc0 = 0;    // the first reading of the run
    u64 ns = 0, tsc = 0;      // the latest one
    double ns_per_tsc = 0.0;  // 0 until the run spans a millisecond
    void note(u64 now_ns) {
        const u64 t = __rdtsc();
        if (!ns0) {
            ns0 = now_ns;
            tsc0 = t;
        }
        ns = now_ns;
        tsc = t;
        if (now_ns - ns0 >= 1000000 && t > tsc0)
            ns_per_tsc = static_cast<double>(now_ns - ns0) / static_cast<double>(t - tsc0);
    }
    // Whether the clock must be read to tell if deadline has come: with a margin of 50 us and
    // an eighth of the time the counter has run since the last reading.
    bool may_have_come(u64 deadline) const {
        if (ns_per_tsc <= 0.0) return true;
        const u64 t = __rdtsc();
        if (t < tsc) return true;
        const double since = static_cast<double>(t - tsc) * ns_per_tsc;
        return static_cast<double>(ns) + since * 1.125 + 50000.0 >= static_cast<double>(deadline);
    }
};

void render_main() {
    t_render = 1;
    R.desc.ctx(R.desc.arg, 1);
    bool have_ctx = true;
    u64 pos = R.tail.load();
    RecordClock rec_clock;
    for (;;) {
        if (R.desc.tick && R.deadline) tick_if_due(rt_now_ns());
        if (R.head.load() != pos) {
            // A run of records, timed in slices of kBusySlice records: a run the producer keeps
            // fed can last seconds, and its time belongs to the seconds it took, not to the
            // reader's interval in which it ends.
            constexpr unsigned kBusySlice = 64;
            u64 t0 = rt_now_ns();
            rec_clock.note(t0);
            unsigned in_slice = 0;
            // A tick due at now between two records runs there: a producer that keeps the ring
            // fed must not hold frame generation's frames back. The slice closes before the
            // tick, so that the tick's own time is not counted twice, and the next one opens
            // after it. Answers whether it ran.
            const auto tick_between_records = [&](u64 now) {
                if (!R.desc.tick || !R.deadline || R.deadline > now) return false;
                R.busy_ns.fetch_add(now - t0);
                tick_if_due(now);
                t0 = rt_now_ns();
                rec_clock.note(t0);
                in_slice = 0;
                return true;
            };
            u64 head = R.head.load();
            while (head != pos) {
                RtCmdHeader h;
                const u8 *at = R.mem.get() + (pos & R.mask);
                std::memcpy(&h, at, sizeof h);
                if (h.op != 0)
                    R.desc.exec(R.desc.arg, reinterpret_cast<const RtCmdHeader *>(at), at + sizeof h);
                else if (h.flags & RT_FLAG_FRAME_END)
                    R.consumed.fetch_add(1);
                pos += h.size;
                R.tail.exchange(pos);
                wake_producer();
                if (pos == head) head = R.head.load();
                // The clock is read for the tick only when the counter says its time may have come.
                u64 now = 0;
                if (R.desc.tick && R.deadline && head != pos && rec_clock.may_have_come(R.deadline)) {
                    now = rt_now_ns();
                    rec_clock.note(now);
                    if (tick_between_records(now)) continue;
                }
                if (++in_slice == kBusySlice) {
                    const u64 t = now ? now : rt_now_ns();
                    rec_clock.note(t);
                    if (head != pos && tick_between_records(t)) continue;
                    R.busy_ns.fetch_add(t - t0);
                    t0 = t;
                    in_slice = 0;
                }
            }
            R.busy_ns.fetch_add(rt_now_ns() - t0);
            continue;
        }
        bool arrived = false;
        for (int i = 0; i < kSpin && !arrived; ++i) {
            _mm_pause();
            arrived = R.head.load() != pos;
        }
        if (arrived) continue;
        // Sleep.
        const u64 t_sleep = rt_now_ns();
        {
            std::unique_lock<std::mutex> g(R.lock);
            R.sleeping.store(1);
            while (R.head.load() == pos && !R.exit_req.load() && !R.pause_req.load()) {
                if (R.deadline) {
                    const u64 now = rt_now_ns();
                    if (R.deadline <= now) break;
                    const u64 ms = (R.deadline - now + 999999) / 1000000;
                    R.work.wait_for(g, std::chrono::milliseconds(ms < 1 ? 1 : ms));
                } else {
                    R.work.wait(g);
                }
            }
            R.sleeping.store(0);
            // Pause: the context goes to the acquiring producer until it releases.
            if (R.pause_req.load() && R.head.load() == pos) {
                g.unlock();
                if (have_ctx) R.desc.ctx(R.desc.arg, 0);
                have_ctx = false;
                g.lock();
                R.paused.store(1);
                R.space.notify_all();
                while (R.pause_req.load() && !R.exit_req.load()) R.work.wait(g);
                R.paused.store(0);
                if (!R.exit_req.load()) {
                    g.unlock();
                    R.desc.ctx(R.desc.arg, 1);
                    have_ctx = true;
                    g.lock();
                }
            }
        }
        R.idle_ns.fetch_add(rt_now_ns() - t_sleep);
        // Exit once the ring is empty; records left behind while the producer held the context
        // (none are written then) are dropped rather than run without a context.
        if (R.exit_req.load() && (R.head.load() == pos || !have_ctx)) {
            if (have_ctx) R.desc.ctx(R.desc.arg, 0);
            if (R.desc.thread_end) R.desc.thread_end(R.desc.arg);
            t_render = 0;
            return;
        }
    }
}

}  // namespace

extern "C" {

int rt_start(const RtStartDesc *desc) {
    if (!desc || R.running.load() || !desc->exec || !desc->ctx) return 0;
    const u64 n = desc->ring_bytes;
    if (n < kMinRing || (n & (n - 1)) != 0) return 0;
    try {
        // Zeroed now, so the producer never pays a first-touch page fault while recording.
        R.mem = std::make_unique<u8[]>(n);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    reset_state();
    R.bytes = n;
    R.mask = n - 1;
    R.max_frames = desc->max_frames < 2 ? 1 : desc->max_frames;
    R.desc = *desc;
    R.desc.ctx(R.desc.arg, 0);
    R.running.store(1);
    try {
        R.thread = std::thread(render_main);
    } catch (const std::system_error &e) {
        if (desc->thread_refused) desc->thread_refused(e.code().value());
        R.running.store(0);
        R.desc.ctx(R.desc.arg, 1);
        R.mem.reset();
        return 0;
    }
    return 1;
}

void rt_stop(void) {
    if (!R.running.load()) return;
    const bool was_held = R.held.load() != 0;
    if (!was_held) rt_drain();
    {
        std::lock_guard<std::mutex> g(R.lock);
        R.pause_req.store(0);
        R.exit_req.store(1);
        R.work.notify_all();
    }
    R.thread.join();
    R.running.store(0);
    R.held.store(0);
    if (!was_held) R.desc.ctx(R.desc.arg, 1);
    R.mem.reset();
}

u8 *rt_cmd_begin(u16 op, u16 flags, u32 payload) {
    if (op == 0 || !R.running.load() || R.open) return nullptr;
    const u64 rec = (static_cast<u64>(payload) + 31) & ~u64{15};
    if (rec > R.bytes / 2) {
        bump(R.oversize);
        return nullptr;
    }
    const u64 head = R.head.load(std::memory_order_relaxed);
    const u64 off = head & R.mask;
    const u64 pad = off + rec > R.bytes ? R.bytes - off : 0;
    const u64 start = head + pad, end = start + rec;
    if (!fits(end)) {
        const u64 t0 = rt_now_ns();
        bump(R.full_waits);
        if (!fits(end)) producer_wait([end] { return fits(end); });
        bump(R.full_wait_ns, rt_now_ns() - t0);
        R.backpressure.fetch_add(1);
    }
    if (pad) write_header(head, static_cast<u32>(pad), 0, 0, 0, 0);
    write_header(start, static_cast<u32>(rec), op, flags, payload, R.seq++);
    R.open = 1;
    R.open_start = start;
    R.open_size = rec;
    return R.mem.get() + (start & R.mask) + sizeof(RtCmdHeader);
}

void rt_cmd_commit(void) {
    if (!R.open) return;
    R.open = 0;
    R.head.exchange(R.open_start + R.open_size);
    bump(R.records);
    bump(R.rec_bytes, R.open_size);
    raise_high_water();
    R.pending_bytes += static_cast<u32>(R.open_size);
    ++R.pending_records;
    if (R.pending_bytes >= kWakeBytes || R.pending_records >= kWakeRecords) {
        R.pending_bytes = R.pending_records = 0;
        wake_render();
    }
}

void rt_frame_end(void) {
    if (!R.running.load()) return;
    R.produced.fetch_add(1);
    if (R.held.load()) {
        R.consumed.fetch_add(1);
        return;
    }
    const u64 head = R.head.load(std::memory_order_relaxed);
    if (!fits(head + 16)) producer_wait([head] { return fits(head + 16); });
    write_header(head, 16, 0, RT_FLAG_FRAME_END, 0, R.seq++);
    // The high-water mark is raised by committed records only; a frame end it held is counted
    // at the next commit, which finds it still in the ring.
    R.head.exchange(head + 16);
    R.pending_bytes = R.pending_records = 0;
    wake_render();
    const u64 max = static_cast<u64>(R.max_frames);
    const auto within = [max] { return R.produced.load() - R.consumed.load() <= max; };
    if (!within()) {
        const u64 t0 = rt_now_ns();
        bump(R.ahead_waits);
        producer_wait(within);
        bump(R.ahead_wait_ns, rt_now_ns() - t0);
        R.backpressure.fetch_add(1);
    }
}

void rt_drain(void) {
    if (!R.running.load() || R.held.load()) return;
    const u64 h = R.head.load();
    if (R.tail.load() == h) return;
    producer_wait([h] { return R.tail.load() == h; });
}

void rt_acquire(const char *reason) {
    if (!R.running.load() || R.held.load()) return;
    const u64 t0 = rt_now_ns();
    rt_drain();
    {
        std::lock_guard<std::mutex> g(R.lock);
        R.pause_req.store(1);
        R.work.notify_all();
    }
    if (!R.paused.load()) producer_wait([] { return R.paused.load() != 0; });
    R.desc.ctx(R.desc.arg, 1);
    R.held.store(1);
    bump(R.acquires);
    const u64 wait = rt_now_ns() - t0;
    bump(R.acquire_wait_ns, wait);
    const u64 n = R.log_count.load();
    R.log[n & (kLog - 1)] = RtAcquireEvent{R.produced.load(), wait, reason ? reason : "?"};
    R.log_count.store(n + 1);
}

void rt_release(void) {
    if (!R.running.load() || !R.held.load()) return;
    R.desc.ctx(R.desc.arg, 0);
    {
        std::lock_guard<std::mutex> g(R.lock);
        R.pause_req.store(0);
        R.work.notify_all();
    }
    R.held.store(0);
    bump(R.releases);
}

int rt_running(void) { return R.running.load(); }
int rt_on_render_thread(void) { return t_render; }
int rt_held(void) { return R.held.load(); }

s64 rt_frames_ahead(void) {
    const s64 d = static_cast<s64>(R.produced.load() - R.consumed.load()) - 1;
    return d > 0 ? d : 0;
}

u64 rt_now_ns(void) { return platform_mono_ns(); }

void rt_tick_at(u64 time_ns) {
    if (!t_render || time_ns == 0) return;
    if (R.deadline == 0 || time_ns < R.deadline) R.deadline = time_ns;
}

u64 rt_render_idle_ns(void) { return R.idle_ns.load(); }
u64 rt_backpressure_events(void) { return R.backpressure.load(); }

void rt_get_stats(RtStats *out) {
    if (!out) return;
    *out = RtStats{};
    out->records = get(R.records);
    out->bytes = get(R.rec_bytes);
    out->frames_produced = R.produced.load();
    out->frames_consumed = R.consumed.load();
    out->acquires = get(R.acquires);
    out->releases = get(R.releases);
    out->oversize = get(R.oversize);
    out->frames_ahead_waits = get(R.ahead_waits);
    out->ring_full_waits = get(R.full_waits);
    out->frames_ahead_wait_ns = get(R.ahead_wait_ns);
    out->ring_full_wait_ns = get(R.full_wait_ns);
    out->acquire_wait_ns = get(R.acquire_wait_ns);
    out->render_busy_ns = R.busy_ns.load();
    out->render_idle_ns = R.idle_ns.load();
    out->high_water = get(R.high_water);
    out->max_frames = R.max_frames;
    out->running = R.running.load();
    out->held = R.held.load();
}

int rt_acquire_events(RtAcquireEvent *out, int max) {
    if (!out || max <= 0 || R.log_count.load() == 0) return 0;
    int copied = 0;
    for (int i = 0; copied < max && i < kLog; ++i) {
        const u64 n = R.log_count.load();
        if (static_cast<u64>(i) >= n) break;
        out[copied++] = R.log[(n - 1 - static_cast<u64>(i)) & (kLog - 1)];
    }
    return copied;
}
}
