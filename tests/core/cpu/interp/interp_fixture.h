// A booted harness machine per test with helpers to place guest words in RAM, and the
// stand-in for compiled game code that a case can install.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

#include "core/bus/bus.h"
#include "core/bus/mmio.h"
#include "core/cpu/exceptions.h"
#include "core/cpu/interp.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/time/cycles.h"
#include "guest_harness/guest_harness.h"

namespace interp_test {

constexpr u32 kZero = 0, kAt = 1, kV0 = 2, kV1 = 3, kA0 = 4, kA1 = 5, kT0 = 8, kT1 = 9, kT2 = 10, kS0 = 16,
              kK0 = 26, kK1 = 27, kSp = 29, kRa = 31;
constexpr u32 kCode = 0x80100000u;    // game RAM above the overlay floor: dirty, no load delay
constexpr u32 kKernel = 0x80002000u;  // kernel RAM: loads are delayed
constexpr u32 kData = 0x80120000u;
constexpr u32 kStack = 0x801FFF00u;
constexpr u32 kHandler = 0x80110000u;

// Instruction encoders.
constexpr u32 R(u32 fn, u32 rd, u32 rs, u32 rt, u32 sa = 0) { return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn; }
constexpr u32 I(u32 op, u32 rt, u32 rs, u32 imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFFu); }
constexpr u32 J(u32 op, u32 target) { return op << 26 | ((target >> 2) & 0x3FFFFFFu); }
constexpr u32 kNop = 0;
constexpr u32 ADDU(u32 rd, u32 rs, u32 rt) { return R(0x21, rd, rs, rt); }
constexpr u32 ADDIU(u32 rt, u32 rs, u32 imm) { return I(0x09, rt, rs, imm); }
constexpr u32 ORI(u32 rt, u32 rs, u32 imm) { return I(0x0D, rt, rs, imm); }
constexpr u32 LUI(u32 rt, u32 imm) { return I(0x0F, rt, 0, imm); }
constexpr u32 LW(u32 rt, u32 rs, u32 off) { return I(0x23, rt, rs, off); }
constexpr u32 SW(u32 rt, u32 rs, u32 off) { return I(0x2B, rt, rs, off); }
constexpr u32 JR(u32 rs) { return R(0x08, 0, rs, 0); }
constexpr u32 JALR(u32 rd, u32 rs) { return R(0x09, rd, rs, 0); }
constexpr u32 BNE(u32 rs, u32 rt, s32 off) { return I(0x05, rt, rs, static_cast<u32>(off)); }
constexpr u32 BEQ(u32 rs, u32 rt, s32 off) { return I(0x04, rt, rs, static_cast<u32>(off)); }
constexpr u32 MTC0(u32 rt, u32 rd) { return 0x40800000u | rt << 16 | rd << 11; }
constexpr u32 MFC0(u32 rt, u32 rd) { return 0x40000000u | rt << 16 | rd << 11; }
constexpr u32 kRfe = 0x42000010u;

// Compiled game code as the wrapped psx_dispatch_game_compiled sees it: a case may install a
// stand-in that answers instead of the game unit (null = the real unit).
extern std::function<int(CPUState *, u32)> g_compiled_standin;
extern int g_compiled_calls;

class InterpTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

public:
    void put(u32 addr, std::initializer_list<u32> words);
    // The RAM exception vector LUI k0 / ADDIU k0 / JR k0 / NOP leading to these handler words
    // (placed at kHandler).
    void install_handler(std::initializer_list<u32> words);
    u32 rd(u32 addr) const { return psx_read_word(addr); }
    // Executes one instruction at pc: the result, with *next.
    int step(u32 pc, u32 word, u32 *next = nullptr);
    // Runs the dispatcher from target (nested in nothing) until it returns.
    void dispatch(u32 target) { psx_dispatch(&m.cpu, target); }

    guest_harness::Machine m;
    CPUState &cpu = m.cpu;
};

}  // namespace interp_test
