// Shared fixture: one machine booted per process, a clean clock, interrupt controller and
// devices per test, the deadline out of reach, the doubles reset.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/bus/bus.h"
#include "core/bus/interrupts.h"
#include "core/bus/mmio.h"
#include "core/dispatch/code_guard.h"
#include "core/cpu/cpu_state.h"
#include "core/time/cycles.h"
#include "core/time/device_service.h"
#include "devices/dma/dma.h"
#include "devices/mdec/mdec.h"
#include "devices/timers/timers.h"
#include "dma_doubles/dma_doubles.h"
#include "support.h"

namespace dma_test {

constexpr u64 kFarDeadline = 1000000000ull;
constexpr u32 kDpcrAll = 0x0FFFFFFFu;  // every channel enabled
constexpr u32 kDicr = 0x1F8010F4u;
constexpr u32 kDpcr = 0x1F8010F0u;

inline u32 madr(u32 ch) { return 0x1F801080u + 16u * ch; }
inline u32 bcr(u32 ch) { return madr(ch) + 4u; }
inline u32 chcr(u32 ch) { return madr(ch) + 8u; }

inline CPUState &machine() {
    static CPUState cpu{};
    static const bool booted = [] {
        qmtest::boot_machine(cpu, qmtest::make_rom([](unsigned i) { return 0xA5000000u ^ i; }));
        return true;
    }();
    (void)booted;
    return cpu;
}

inline u32 ram_word(u32 addr) {
    u32 v;
    std::memcpy(&v, memory_get_ram_ptr() + addr, 4);
    return v;
}
inline void set_ram_word(u32 addr, u32 v) { std::memcpy(memory_get_ram_ptr() + addr, &v, 4); }

// Advances guest time by n cycles through the real device service.
inline void run_cycles(u64 n) {
    psx_cycle_count += n;
    psx_devices_service_to_now();
}

class DmaTest : public ::testing::Test {
protected:
    void SetUp() override {
        CPUState &cpu = machine();
        psx_cycles_reset_for_boot();
        g_psx_render_pass_active = 0;
        interrupts_init();
        psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
        i_mask = 0;
        dma_init();
        timers_init();
        mdec_init();
        std::memset(memory_get_ram_ptr(), 0, 0x200000);
        psx_next_service_cycle = kFarDeadline;
        dma_doubles::reset();
    }
    void TearDown() override {
        g_psx_render_pass_active = 0;
        psx_cycles_reset_for_boot();
    }
};

}  // namespace dma_test
