// The frame latency ring. The host frame stamps input and pacing on the emulation thread and
// the present path stamps the swap from the render thread, without locks: each stamp goes to
// the latest frame begun when it is taken. The counter is the platform's monotonic clock in
// nanoseconds (frequency 1e9).
#include "core/trace/frame_latency.h"

#include <cstdlib>
#include <cstring>

#include "util/json_out.h"
#include "platform/clock.h"

namespace {

// A power of two, so that ANDing with kSlotMask gives the slot: frame 4,096 lands in slot 0 and
// replaces frame 0.
constexpr u64 kFrames = 4096;
constexpr u64 kSlotMask = kFrames - 1;
constexpr double kCounterFrequency = 1e9;
constexpr int kDefaultWindow = 240;
constexpr int kDefaultDump = 120;
// Free bytes a dump wants before it starts another entry, leaving space for the closing bracket as
// well.
constexpr size_t kDumpReserve = 128;

LatencyRingFrame s_ring[kFrames];
u64 s_head = 0;
char s_backend[16] = "?";
int s_present_mode = 1;
// Scratch shared by the statistics of a summary, one after another, so two summaries must not run
// at the same time.
double s_samples[kFrames];

// Nanoseconds to microseconds: a delta of 1,500 gives 1.5.
double to_us(u64 delta) { return static_cast<double>(delta) * 1000000.0 / kCounterFrequency; }

u64 *stamp_of(LatencyRingFrame &f, int k) {
    switch (k) {
    case 0: return &f.t_input;
    case 1: return &f.t_paced;
    case 2: return &f.t_swap_begin;
    case 3: return &f.t_swap_end;
    default: return nullptr;
    }
}

void stamp_latest(int k) {
    // The head is read once, so the zero test and the slot index agree even if a frame begins
    // meanwhile; the stamp then goes to the frame before it.
    const u64 head = s_head;
    if (head == 0) return;
    if (u64 *t = stamp_of(s_ring[(head - 1) & kSlotMask], k)) *t = platform_mono_ns();
}

// A slot holds frame i only while its seq still says i. Asked for frame 5 after frame 4,101 has
// begun, slot 5 answers no.
bool held(u64 i) { return s_ring[i & kSlotMask].seq == i; }

// One statistic over the frames [first, head): from stamp `from` of frame i (or of frame i - 1
// for the frame period) to stamp `to` of frame i.
void statistic(PsxJsonOut &out, const char *name, u64 first, u64 head, int from, int to, bool period) {
    int n = 0;
    for (u64 i = first; i < head && n < static_cast<int>(kFrames); ++i) {
        if (!held(i)) continue;
        u64 a, b;
        if (period) {
            // A period needs both neighbours: frame 0 has none before it, and the oldest held
            // frame's predecessor is already overwritten.
            if (i == 0 || !held(i - 1)) continue;
            a = s_ring[(i - 1) & kSlotMask].t_input;
            b = s_ring[i & kSlotMask].t_input;
        } else {
            LatencyRingFrame &f = s_ring[i & kSlotMask];
            a = *stamp_of(f, from);
            b = *stamp_of(f, to);
        }
        // Drops pairs with a missing stamp (0) or with the end before the start, where the
        // unsigned difference would wrap to a huge value.
        if (a == 0 || b == 0 || b < a) continue;
        s_samples[n++] = to_us(b - a);
    }
    double mean = 0, lo = 0, hi = 0, p50 = 0, p95 = 0;
    if (n > 0) {
        // Sorting gives the minimum, maximum and percentiles by index. With 10 samples p50 is
        // s_samples[5] and p95 is s_samples[9], here also the maximum. With no samples the figures
        // stay 0.
        std::qsort(s_samples, static_cast<size_t>(n), sizeof(double), dcmp);
        double sum = 0;
        for (int i = 0; i < n; ++i) sum += s_samples[i];
        mean = sum / n;
        lo = s_samples[0];
        hi = s_samples[n - 1];
        p50 = s_samples[static_cast<int>(0.5 * n)];
        p95 = s_samples[static_cast<int>(0.95 * n)];
    }
    out.put("\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,\"n\":%d}",
            name, mean, lo, hi, p50, p95, n);
}

// Microseconds from base, negative for an earlier stamp; the smaller value is subtracted from the
// larger because the operands are unsigned. A missing stamp reads -1.0.
double rel_us(u64 t, u64 base) {
    if (t == 0) return -1.0;
    return t >= base ? to_us(t - base) : -to_us(base - t);
}

}  // namespace

extern "C" {

// Gives the sign and not the difference, since a difference of 0.4 cut to int would make two
// samples look equal.
int dcmp(const void *a, const void *b) {
    const double x = *static_cast<const double *>(a), y = *static_cast<const double *>(b);
    return x > y ? 1 : (x < y ? -1 : 0);
}

void latency_ring_frame_begin(void) {
    const u64 n = s_head;
    LatencyRingFrame &f = s_ring[n & kSlotMask];
    // Fills the slot before the head moves on, because stamp_latest and the JSON writers take head
    // - 1 as the newest frame. The three later stamps go back to 0, so none survives from the
    // slot's former frame.
    f = LatencyRingFrame{platform_mono_ns(), 0, 0, 0, n};
    s_head = n + 1;
}

void latency_ring_mark(int k) {
    if (k >= 1 && k <= 3) stamp_latest(k);
}

void latency_ring_restamp_input(void) { stamp_latest(0); }

void latency_ring_set_backend(const char *name) {
    if (!name) return;
    // Copies at most 15 characters; strncpy leaves a longer name unterminated, hence the explicit
    // zero.
    std::strncpy(s_backend, name, sizeof s_backend - 1);
    s_backend[sizeof s_backend - 1] = '\0';
}

void latency_ring_set_present_mode(int mode) { s_present_mode = mode; }

int latency_ring_summary_json(char *buf, int size, int window) {
    PsxJsonOut out(buf, size);
    const u64 head = s_head;
    const u64 w = window > 0 ? static_cast<u64>(window) : static_cast<u64>(kDefaultWindow);
    // With 1,000 frames begun and a window of 240 this starts at frame 760. A window beyond the
    // ring's size is harmless to the figures, as held() skips overwritten frames.
    const u64 first = head > w ? head - w : 0;
    out.put("{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,", s_backend, s_present_mode,
            static_cast<unsigned long long>(head));
    statistic(out, "frame_period", first, head, 0, 0, true);
    out.put(",");
    statistic(out, "input_to_swap", first, head, 0, 2, false);
    out.put(",");
    statistic(out, "swap_block", first, head, 2, 3, false);
    out.put(",");
    statistic(out, "input_to_paced", first, head, 0, 1, false);
    out.put("}");
    return out.length();
}

int latency_ring_dump_json(char *buf, int size, int count) {
    PsxJsonOut out(buf, size);
    const u64 head = s_head;
    const u64 c = count > 0 ? static_cast<u64>(count) : static_cast<u64>(kDefaultDump);
    out.put("[");
    bool first = true;
    u64 base = 0;
    for (u64 i = head > c ? head - c : 0; i < head; ++i) {
        if (!held(i)) continue;
        // Ends the array early at a whole entry when the buffer runs low.
        if (out.room() < kDumpReserve) break;
        const LatencyRingFrame &f = s_ring[i & kSlotMask];
        // The first dumped frame's input stamp is the zero point for the stamps of the whole dump.
        if (first) base = f.t_input;
        out.put("%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}", first ? "" : ",",
                static_cast<unsigned long long>(i), rel_us(f.t_input, base), rel_us(f.t_paced, base),
                rel_us(f.t_swap_begin, base), rel_us(f.t_swap_end, base));
        first = false;
    }
    out.put("]");
    return out.length();
}

}  // extern "C"
