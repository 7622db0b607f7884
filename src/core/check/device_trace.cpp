// Device trace ring. Written and read on the emulation thread; sequence numbers only grow
// and a reader copies by sequence. Every note is one record: a vertical blank gives two at one
// cycle, the vblank event's own note and the GPU tick's raise of line 0 that follows it.
#include "core/check/device_trace.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/dispatch/fntrace.h"

namespace {
std::unique_ptr<DeviceRecord[]> s_ring;
bool s_armed = false;
u64 s_seq = 0;
}  // namespace

extern "C" void device_trace_note(int line, int detail) {
    if (!s_armed) return;
    DeviceRecord &r = s_ring[s_seq & (kDeviceRingRecords - 1)];
    r.seq = s_seq++;
    r.cycle = parity_host_cycle();
    r.frame = parity_host_frame();
    r.source = static_cast<u32>(line);
    r.value = static_cast<u32>(detail);
}

extern "C" void device_trace_arm(int on) {
    if (on && !s_ring) {
        // Without the memory for the ring the trace stays off; a later arm tries again.
        try {
            s_ring = std::make_unique<DeviceRecord[]>(kDeviceRingRecords);
        } catch (const std::bad_alloc &) {
            on = 0;
        }
    }
    s_armed = on != 0;
}

extern "C" void device_trace_reset(void) {
    if (s_ring) std::memset(s_ring.get(), 0, sizeof(DeviceRecord) * kDeviceRingRecords);
    s_seq = 0;
}

extern "C" int device_trace_is_armed(void) { return s_armed ? 1 : 0; }
extern "C" u64 device_trace_total(void) { return s_seq; }

extern "C" u32 device_trace_get(DeviceRecord *out, u32 count) {
    if (!out || !s_ring) return 0;
    u64 n = count;
    if (n > s_seq) n = s_seq;
    if (n > kDeviceRingRecords) n = kDeviceRingRecords;
    for (u64 i = 0; i < n; ++i) out[i] = s_ring[(s_seq - n + i) & (kDeviceRingRecords - 1)];
    return static_cast<u32>(n);
}

extern "C" const char *device_source_str(int line) {
    static const char *const names[] = {"vblank", "gpu",    "cdrom", "dma",  "timer0", "timer1",
                                        "timer2", "sio0",   "sio1",  "spu",  "pio"};
    return line >= 0 && line < 11 ? names[line] : "?";
}
