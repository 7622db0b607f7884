// A headless machine with seeded contents for the save-state tests, and the machine hash the
// refusal tests compare: a raw container of the whole machine (RAM, scratchpad, VRAM, sound
// RAM, registers and every device block).
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/bios/headless_machine.h"
#include "core/bus/bus.h"
#include "core/cpu/cpu_state.h"
#include "util/hash.h"
#include "util/types.h"
#include "devices/spu/spu.h"
#include "gpu/renderer.h"
#include "savestate/boot_state.h"
#include "savestate/pst_format.h"
#include "support.h"

namespace ss_test {

constexpr u32 kBios = 0x1234ABCDu;
constexpr u32 kEntry = 0x80010000u;

inline u32 rd32(const std::vector<u8> &b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<u32>(b[at + 3]) << 24;
}
inline void wr32(std::vector<u8> &b, size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<u8>(v >> (8 * i));
}

// Seeded RAM, scratchpad, VRAM, sound RAM and registers on a freshly reset machine.
inline void boot_seeded(CPUState &cpu, u32 seed) {
    std::vector<u8> rom(524288, 0);
    psx_headless_stub_rom(rom.data(), 0);
    qmtest::boot_machine(cpu, rom);
    psx_headless_machine_reset(&cpu);
    std::mt19937 rng(seed);
    u8 *ram = memory_get_ram_ptr();
    // Sparse, so that compressed containers stay small and the sweeps stay quick.
    for (u32 i = 0x10000; i < memory_get_ram_bytes(); i += 64) {
        const u32 v = rng();
        std::memcpy(ram + i, &v, 4);
    }
    for (u32 i = 0; i < 1024; ++i) memory_get_scratchpad_ptr()[i] = static_cast<u8>(rng());
    std::vector<u16> vram(1024 * 512);
    for (size_t i = 0; i < vram.size(); i += 7) vram[i] = static_cast<u16>(rng());
    gr_vram_transfer_in(0, 0, 1024, 512, vram.data());
    for (u32 i = 0; i < spu_get_ram_bytes(); i += 16) spu_get_ram()[i] = static_cast<u8>(rng());
    for (u32 r = 1; r < 32; ++r) cpu.gpr[r] = rng();
    cpu.hi = rng();
    cpu.lo = rng();
    cpu.pc = kEntry + 0x100;
}

inline std::vector<u8> take(const CPUState &cpu, bool raw) {
    u8 *buf = nullptr;
    size_t len = 0;
    const int ok = raw ? boot_state_save_buffer_raw(&cpu, kBios, kEntry, &buf, &len)
                       : boot_state_save_buffer(&cpu, kBios, kEntry, &buf, &len);
    EXPECT_EQ(ok, 1);
    std::vector<u8> out(buf, buf + len);
    std::free(buf);
    return out;
}

// The whole machine as a raw container: equal hashes mean an equal machine.
inline std::vector<u8> machine_hash(const CPUState &cpu) { return take(cpu, true); }

// One section of a container as the writer laid it out.
struct SectionAt {
    u32 id, flags;
    size_t header, payload, len;
};
inline std::vector<SectionAt> sections_of(const std::vector<u8> &b) {
    std::vector<SectionAt> out;
    size_t at = PST_HEADER_BYTES;
    const u32 count = rd32(b, 28);
    for (u32 i = 0; i < count && at + 16 <= b.size(); ++i) {
        SectionAt s{rd32(b, at), rd32(b, at + 4), at, at + 16, rd32(b, at + 8)};
        out.push_back(s);
        at += 16 + s.len;
    }
    return out;
}

// Rewrites the integrity section after a deliberate edit, so that a test reaches the check
// behind it.
inline void reseal(std::vector<u8> &b) {
    const auto secs = sections_of(b);
    if (secs.empty()) return;
    const SectionAt &last = secs.back();
    if (last.id != PST_SEC_INTEGRITY || last.payload + 4 > b.size()) return;
    wr32(b, last.payload, crc32_compute(b.data(), last.header));
}

}  // namespace ss_test
