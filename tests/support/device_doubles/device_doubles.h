// Recording doubles of the device libraries, for tests that link them in place of the
// devices through the linker's --wrap (see device_doubles.cmake): every call is logged with
// its address, value and width (or cycle count), register reads answer scripted values,
// next-event queries answer from scripted event times, and the vertical-blank tick counts.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "util/types.h"

namespace dev_doubles {

enum Device { SIO, CDROM, DMA, TIMERS, MDEC, SPU, GPU, DEVICE_COUNT };

struct Call {
    std::string_view fn;  // the device function's own name
    u32 addr;
    u32 value;
    u32 width;  // bytes for register accesses, cycles for advances, the mask for queries
};

// Next events of one device: at `next` cycles of its own advancing, then every `period`
// cycles (0 = once). fixed >= 0 overrides the answer.
struct Events {
    u64 elapsed = 0;
    u64 next = 0;  // 0 = no event
    u32 period = 0;
    s64 fixed = -1;
};

struct Script {
    u32 reg[DEVICE_COUNT] = {};  // what every register read of the device answers
    Events events[DEVICE_COUNT];
    u32 sio_seq = 0;
    int card_active = 0;
    u32 spu_ctrl = 0;
    int in_exception = 0;
    int render_pass_allows = 1;
    int selfcheck = 0;
};

// Clears the log and the script.
void reset();
Script &script();
const std::vector<Call> &calls();
void clear_calls();
// Calls of one function, in order.
std::vector<Call> calls_of(std::string_view fn);
// One letter per advance, in order: S sio, C cdrom, D dma, T timers, I the interrupt clock,
// P the SPU sample service.
std::string advance_letters();
// Cycles per advance of one device's advance function.
std::vector<u32> advance_steps(std::string_view fn);
u64 vblank_ticks();

}  // namespace dev_doubles
