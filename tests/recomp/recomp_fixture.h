// What the translator's test programs leave in the mailbox, computed independently on the
// host; the machine that runs them (the test ROM's translated BIOS unit active, the game program
// loaded as the BIOS would load it); and the test double of the RAM-code dispatcher.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/bios/bios_backend.h"
#include "core/bios/psx_exe.h"
#include "core/bus/bus.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/dispatch.h"
#include "core/time/cycles.h"
#include "core/time/pipeline.h"
#include "util/types.h"
#include "support.h"

extern "C" {
extern const PSXBiosBackend RecompRom_psx_bios_backend;
// Dispatches into game text that the RAM-code dispatcher double declined (no compiled row).
extern u32 g_test_declined;
extern u32 g_test_last_declined;
}

namespace recomp_test {

constexpr u32 kMailbox = 0x1000u;
constexpr u32 kDone = 0x600DC0DEu;

inline std::vector<unsigned char> read_all(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline u32 ram_word(u32 phys) {
    u32 v;
    std::memcpy(&v, memory_get_ram_ptr() + phys, 4);
    return v;
}

// The host's own versions of the guest computations (guest integer arithmetic wraps).
inline u32 dense(s32 x, u32 y) {
    switch (x) {
    case 0: return y + 1;
    case 1: return y * 3;
    case 2: return y - 7;
    case 3: return y ^ 0x55;
    case 4: return y << 2;
    case 5: return static_cast<u32>(static_cast<s32>(y) >> 1);
    case 6: return 99;
    default: return 0xFFFFFFFFu;
    }
}

inline u32 offset_cases(u32 x, u32 y) {
    switch (x) {
    case 20: return y * 5;
    case 21: return y ^ 9;
    case 22: return y << 3;
    case 24: return y - 100;
    case 25: return y | 0x40;
    case 26: return static_cast<u32>(static_cast<s32>(y) >> 2);
    default: return 1;
    }
}

inline u32 fib(u32 n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

inline u32 shell_mix(u32 a, u32 b) {
    u32 r = 0;
    for (u32 k = 0; k < 8; ++k) r = (r << 4) ^ (a >> (k * 4)) ^ (b & 0xFu) ^ k;
    return r;
}

inline u32 classify(s32 x) { return x < -100 ? 1 : x < 0 ? 2 : x == 0 ? 3 : x < 100 ? 4 : 5; }

struct Expect {
    u32 word;
    u32 value;
    const char *what;
};

inline std::vector<Expect> rom_expectations() {
    u32 c = 0;
    for (s32 x = -300; x <= 300; x += 50) c = c * 6 + classify(x);
    return {
        {0, 385, "kernel function called from ROM through a pointer"},
        {1, shell_mix(0x12345678u, 9), "shell function run from RAM"},
        {2, c, "ROM branches"},
        {3, 144, "ROM recursion"},
        {4, c | 0x80000000u, "DIV by zero: HI = dividend"},
        {5, 1, "DIV by zero of a negative dividend: LO = 1"},
        {6, 2, "SLLV by 33 shifts by 1"},
        {7, 325, "kernel calls through a table of function pointers"},
        {8, kDone, "the run ended"},
    };
}

inline std::vector<Expect> game_expectations() {
    u32 s = 0;
    for (s32 i = -1; i < 9; ++i) s = s * 31 + dense(i, 1000 + static_cast<u32>(i));
    u32 t = 0;
    for (u32 x = 18; x < 28; ++x) t = t * 7 + offset_cases(x, static_cast<u32>(-7 * static_cast<s32>(x)));
    const u64 pu = 0xFFFFFFFFull * 0x12345678ull;
    const u64 ps = static_cast<u64>(-7ll * 0x7FFFFFFFll);
    return {
        {0, s, "dense switch"},
        {1, t, "switch with an offset range"},
        {2, 55, "recursion"},
        {3, 0xFFFFFFF9u, "DIV -7 / 0: HI"},
        {4, 1, "DIV -7 / 0: LO"},
        {5, 0, "DIV 0x80000000 / -1: HI"},
        {6, 0x80000000u, "DIV 0x80000000 / -1: LO"},
        {7, 7, "DIVU 7 / 0: HI"},
        {8, 0xFFFFFFFFu, "DIVU 7 / 0: LO"},
        {9, 6, "DIV 1000 / -7: HI"},
        {10, static_cast<u32>(-142), "DIV 1000 / -7: LO"},
        {11, static_cast<u32>(pu >> 32), "MULTU: HI"},
        {12, static_cast<u32>(pu), "MULTU: LO"},
        {13, static_cast<u32>(ps >> 32), "MULT: HI"},
        {14, static_cast<u32>(ps), "MULT: LO"},
        {15, 0x2468ACF0u, "SLLV by 33"},
        {16, 0xFFFFFFFFu, "SRAV by 63"},
        {17, static_cast<u32>(-130), "LB sign extension"},
        {18, 0x80, "LBU"},
        {19, static_cast<u32>(-30000), "LH sign extension"},
        {20, 0x8AD0, "LHU"},
        {21, 0x77665544u, "LWL/LWR unaligned load"},
        {22, 0xC3D46655u, "SWL/SWR unaligned store, low half"},
        {23, 0xCCBBA1B2u, "SWL/SWR unaligned store, high half"},
        {24, 41, "call through a function pointer"},
        {25, 1, "SLT/SLTU"},
        {26, 30, "call into the BIOS unit through the A0 vector, back through the dispatcher"},
        {27, 10000, "LWC2, GTE command SQR, MFC2"},
        {28, 10000, "SWC2"},
        {29, kDone, "the run ended"},
    };
}

inline void expect_mailbox(const std::vector<Expect> &table) {
    for (const Expect &e : table) EXPECT_EQ(ram_word(kMailbox + 4 * e.word), e.value) << "word " << e.word << ": " << e.what;
}

constexpr u32 kStack = 0x801FFF00u;
constexpr u32 kSp = 29, kRa = 31;

// The shadow check of compiled game code, run by the RAM-code dispatcher double while on:
// every dispatch into a game row is recorded natively and replayed in the interpreter.
struct ShadowDivergence {
    u32 found;
    u32 target;  // the row the segment started at
    u32 kind;    // the log's mismatch kind (1 read address, 2 write address, 3 write value), 0 otherwise
    u32 reg;     // for a register difference: 0-31, 32 HI, 33 LO
    u32 expected;  // interpreter
    u32 actual;    // compiled
};
struct ShadowReport {
    u32 segments;
    u32 unusable;  // recordings the log could not replay
    u32 entries[64];
    u32 entry_count;  // distinct function entries (rows with resume 0) replayed
    ShadowDivergence first;
};
extern int g_shadow_check;
extern ShadowReport g_shadow;

#ifdef QM_RECOMP_GAME
class RecompRun : public ::testing::Test {
protected:
    // The double's decline count starts at zero for each test, as in a process of its own (a
    // test that runs the game program interpreted has it decline).
    void SetUp() override {
        g_test_declined = g_test_last_declined = 0;
        boot_rom(&RecompRom_psx_bios_backend);
    }

    // A fresh machine that runs the test ROM to its end through the given translation of it.
    void boot_rom(const PSXBiosBackend *backend) {
        qmtest::boot_machine(cpu, read_all(QM_RECOMP_ROM));
        psx_cycles_reset_for_boot();
        psx_next_service_cycle = ~0ull;  // no device service: nothing but the CPU runs
        psx_icache_reset();
        ASSERT_EQ(psx_bios_activate(backend), 1);
        cpu.gpr[kSp] = 0;
        cpu.gpr[kRa] = 0;
        psx_dispatch(&cpu, 0xBFC00000u);
    }

    // How the game program's bytes reach RAM: as the game's text image the code guard knows
    // (compiled), marked as code loaded by DMA with no game text running natively, whatever an
    // earlier test of the process registered (interpreted), or both, as a program loaded from
    // disc whose compiled text the code guard checks on every entry.
    enum class Load { compiled, interpreted, loaded_by_dma };

    // Loads the game program and runs it from its entry with ra = 0.
    void run_game(Load how = Load::compiled) {
        std::string err;
        auto exe = Quillmere::PS1ExeParser::parse_file(QM_RECOMP_GAME, err);
        ASSERT_TRUE(exe.has_value()) << err;
        const u32 phys = exe->header.load_address & 0x1FFFFFu;
        image = exe->payload;
        std::memcpy(memory_get_ram_ptr() + phys, image.data(), image.size());
        if (how != Load::compiled) dirty_ram_mark_executable_range(phys, static_cast<u32>(image.size()));
        if (how != Load::interpreted) dirty_ram_register_text_image(phys, image.data(), static_cast<u32>(image.size()));
        std::memset(memory_get_ram_ptr() + kMailbox, 0, 256);
        cpu.gpr[kSp] = kStack;
        cpu.gpr[kRa] = 0;
        const s32 forced = g_dirty_ram_force_interp;
        if (how == Load::interpreted) g_dirty_ram_force_interp = 1;
        psx_dispatch(&cpu, exe->header.initial_pc);
        g_dirty_ram_force_interp = forced;
    }

    qmtest::TempDir dir{true};
    CPUState cpu{};
    std::vector<u8> image;
};
#endif

}  // namespace recomp_test
