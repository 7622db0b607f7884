// Host services for plugins on a booted machine: guest calls that leave the context as it
// was, uncharged calls within and past their budget, and host writes into RAM.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "core/bus/bus.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/fntrace.h"
#include "gpu/gpu_display.h"
#include "core/time/cycles.h"
#include "devices/spu/spu.h"
#include "guest_harness/guest_harness.h"
#include "mods/plugin_api/psx_mod_plugin.h"

// The GPU port words written, as (port, word).
std::vector<std::pair<int, u32>> g_port_words;

// These names follow the linker's --wrap option: calls to gpu_write_gp0 from other object files
// land in __wrap_gpu_write_gp0, and __real_ reaches the wrapped function. The test must be linked
// with that option for both ports, and extern "C" keeps the names unmangled so that they match.
extern "C" void __real_gpu_write_gp0(u32 word);
extern "C" void __real_gpu_write_gp1(u32 word);
// Notes the word, then passes it on, so the GPU still acts on it. Both ports share one list, which
// keeps the order between them.
extern "C" void __wrap_gpu_write_gp0(u32 word) {
    g_port_words.emplace_back(0, word);
    __real_gpu_write_gp0(word);
}
extern "C" void __wrap_gpu_write_gp1(u32 word) {
    g_port_words.emplace_back(1, word);
    __real_gpu_write_gp1(word);
}

namespace {

// The two routines take 12 and 20 bytes, so both fit in the 0x100 bytes marked executable from
// kAdd. kReturn, the return address given to the guest calls, is the first address after that
// range.
constexpr u32 kAdd = 0x80100000u, kLoop = 0x80100040u, kReturn = 0x80100100u;

// Boots a machine, places two small guest routines in RAM and gives the CPU recognisable register
// values, so that a service which disturbs the context shows up.
class HostServices : public ::testing::Test {
  protected:
    void SetUp() override {
        m.boot();
        // addu v0, a0, a1; jr ra; nop
        const u32 add[] = {0x00851021u, 0x03E00008u, 0u};
        // a counted loop of a0 turns: addiu a0, a0, -1; bnez a0, -1; nop; jr ra; move v0, a0
        const u32 loop[] = {0x2484FFFFu, 0x1480FFFEu, 0u, 0x03E00008u, 0x00801021u};
        for (u32 i = 0; i < 3; ++i) psx_write_word(kAdd + 4 * i, add[i]);
        for (u32 i = 0; i < 5; ++i) psx_write_word(kLoop + 4 * i, loop[i]);
        // The mask turns the KSEG0 address 0x80100000 into the physical 0x00100000.
        dirty_ram_mark_executable_range(kAdd & 0x1FFFFFFFu, 0x100);
        // Each register gets its own value, such as 0x1004 for a0, so a lost or swapped one is
        // visible. Register 0 is left out because it is fixed at zero on MIPS.
        for (u32 r = 1; r < 32; ++r) m.cpu.gpr[r] = 0x1000u + r;
        m.cpu.pc = 0x80100800u;
        m.cpu.hi = 0x11u;
        m.cpu.lo = 0x22u;
    }
    guest_harness::Machine m;
};

// The call must change a0, a1, v0 and ra to run the routine, so equality afterwards means they
// were put back. The sum 40 + 2 comes out only as the return value.
TEST_F(HostServices, AGuestCallAnswersV0AndLeavesTheContext) {
    const CPUState before = m.cpu;
    EXPECT_EQ(psx_mod_call_guest(&m.cpu, kAdd, kReturn, 40, 2, 0, 0), 42u);
    EXPECT_EQ(std::memcmp(m.cpu.gpr, before.gpr, sizeof before.gpr), 0);
    EXPECT_EQ(m.cpu.pc, before.pc);
    EXPECT_EQ(m.cpu.hi, before.hi);
    EXPECT_EQ(m.cpu.lo, before.lo);
}

TEST_F(HostServices, UnchargedCallsWithinAndPastTheirBudget) {
    // Starts at -1 so that the 0 expected below must have been written by the call.
    int charged = -1;
    u64 counted = 0;
    const u64 cycles = psx_cycle_count;
    // The cycles used are reported through counted while the machine's own cycle count stands
    // still.
    EXPECT_EQ(psx_mod_call_guest_uncharged_counted(&m.cpu, kAdd, kReturn, 1, 2, 0, 0, 100000, &charged, &counted), 3u);
    EXPECT_EQ(charged, 0);
    EXPECT_EQ(psx_cycle_count, cycles);
    EXPECT_GT(counted, 0u);
    // 300000 turns cannot finish within a budget of 100. The loop counts a0 down to 0 and returns
    // it, so a finished run would also answer 0; charged is what tells the two apart.
    EXPECT_EQ(psx_mod_call_guest_uncharged(&m.cpu, kLoop, kReturn, 300000, 0, 0, 0, 100, &charged), 0u);
    EXPECT_EQ(charged, 1);
}

TEST_F(HostServices, HostWritesIntoRam) {
    // The fill pattern makes bytes outside the written range recognisable.
    for (u32 i = 0; i < 4; ++i) psx_write_word(0x80120000u + 4 * i, 0xAAAAAAAAu);
    const u8 bytes[7] = {1, 2, 3, 4, 5, 6, 7};
    // The write starts at the last byte of a word. In little-endian order 1 becomes the top byte
    // of the first word, 2 to 5 fill the second, and 6 and 7 take the low half of the third,
    // leaving its upper AAAA.
    ASSERT_EQ(psx_mod_host_write_ram(0x80120003u, bytes, 7), 1);
    EXPECT_EQ(psx_read_word(0x80120000u), 0x01AAAAAAu);
    EXPECT_EQ(psx_read_word(0x80120004u), 0x05040302u);
    EXPECT_EQ(psx_read_word(0x80120008u), 0xAAAA0706u);
    // A null source is accepted with size 0 and refused with size 4.
    EXPECT_EQ(psx_mod_host_write_ram(0x80120000u, nullptr, 0), 1);
    EXPECT_EQ(psx_mod_host_write_ram(0x80120000u, nullptr, 4), 0);
    const u32 end = 0x80000000u + g_psx_ram_size;
    EXPECT_EQ(psx_mod_host_write_ram(end - 4, bytes, 4), 1);
    EXPECT_EQ(psx_mod_host_write_ram(end - 3, bytes, 4), 0);  // one byte past the end
    EXPECT_EQ(psx_mod_host_write_ram(0xC0000000u, bytes, 1), 0);
}

TEST_F(HostServices, SpuUploadsWrapAtTheEndOfSoundRam) {
    // 0x80000 bytes is the whole of sound RAM, and a transfer of that size is still accepted.
    EXPECT_EQ(psx_mod_spu_upload(0, 0x80000000u, 0x80000u, 1), 1);
    EXPECT_EQ(psx_mod_spu_upload(0, 0x80000000u, 0x80004u, 1), 0);
    EXPECT_EQ(psx_mod_spu_upload(4, 0x80000000u, 16, 1), 0);  // not a multiple of 8
    for (u32 i = 0; i < 4; ++i) psx_write_word(0x80120000u + 4 * i, 0x11111111u * (i + 1));
    // Starts 8 bytes before the end: the first two words fill the end of sound RAM and the next
    // two continue at address 0. The four source words differ, so their order can be checked.
    ASSERT_EQ(psx_mod_spu_upload(0x7FFF8u, 0x80120000u, 16, 1), 1);
    const u8 *ram = spu_get_ram_ptr();
    u32 w[4];
    std::memcpy(&w[0], ram + 0x7FFF8, 4);
    std::memcpy(&w[1], ram + 0x7FFFC, 4);
    std::memcpy(&w[2], ram + 0, 4);
    std::memcpy(&w[3], ram + 4, 4);
    EXPECT_EQ(w[0], 0x11111111u);
    EXPECT_EQ(w[1], 0x22222222u);
    EXPECT_EQ(w[2], 0x33333333u);
    EXPECT_EQ(w[3], 0x44444444u);
    EXPECT_EQ(spu_ctrl_read() & 0x30u, 0u);  // the transfer mode was stopped
}

TEST_F(HostServices, ImageLoadsSendTheLibrarysPortWords) {
    // Consecutive values make a skipped or repeated word visible.
    for (u32 i = 0; i < 16; ++i) psx_write_word(0x80120000u + 4 * i, 0x00010002u + i);
    g_port_words.clear();
    ASSERT_EQ(psx_mod_psyq_load_image(16, 32, 5, 6, 0x80120000u), 1);
    // In order: DMA direction off, clear the cache, start a copy to VRAM, then the position 16,32
    // and the size 5 by 6, each packed with the second number in the upper half. Two pixels share
    // a word, so 30 pixels need 15 data words.
    std::vector<std::pair<int, u32>> expected = {
        {1, 0x04000000u}, {0, 0x01000000u}, {0, 0xA0000000u}, {0, 16u | (32u << 16)}, {0, 5u | (6u << 16)}};
    for (u32 i = 0; i < 15; ++i) expected.emplace_back(0, 0x00010002u + i);
    EXPECT_EQ(g_port_words, expected);  // 30 pixels: the DMA direction stays off

    g_port_words.clear();
    // 31 pixels round up to 16 words, one more than before, and now the list ends with the DMA
    // direction being set. That makes 5 setup words, 16 data words and 1 direction word.
    ASSERT_EQ(psx_mod_psyq_load_image(0, 0, 31, 1, 0x80120000u), 1);
    ASSERT_FALSE(g_port_words.empty());
    EXPECT_EQ(g_port_words.back(), std::make_pair(1, 0x04000002u));
    EXPECT_EQ(g_port_words.size(), 5u + 16u + 1u);

    // Width 1024 is accepted; zero width, height 513 and a source that is not word-aligned are
    // refused.
    EXPECT_EQ(psx_mod_psyq_load_image(0, 0, 1024, 1, 0x80120000u), 1);
    EXPECT_EQ(psx_mod_psyq_load_image(0, 0, 0, 1, 0x80120000u), 0);
    EXPECT_EQ(psx_mod_psyq_load_image(0, 0, 1, 513, 0x80120000u), 0);
    EXPECT_EQ(psx_mod_psyq_load_image(0, 0, 1, 1, 0x80120002u), 0);
}

TEST_F(HostServices, DmaWritesLandAsChangedCode) {
    // The physical address 0x130000 gives page 304, which is bit 16 of bitmap word 9.
    const u32 at = 0x80130000u, page = (at & 0x1FFFFFFFu) >> 12;
    const std::vector<u32> clean(dirty_ram_get_bitmap_word_count(), 0u);
    // Clears the bitmap first, so the bit found set below comes from the write under test.
    dirty_ram_set_bitmap_words(clean.data(), static_cast<u32>(clean.size()));
    const u32 words[3] = {0x24020001u, 0x03E00008u, 0u};
    ASSERT_EQ(psx_mod_dma_write_ram(at, words, sizeof words, -1), 1);
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(psx_read_word(at + 4 * i), words[i]);
    EXPECT_EQ(dirty_ram_get_bitmap_word(page / 32) >> (page % 32) & 1u, 1u);

    const u32 end = 0x80000000u + g_psx_ram_size;
    struct Case {
        u32 address, size;
        int result;
    } cases[] = {
        {at + 2, 4, 0},            // address not word-aligned
        {at, 6, 0},                // size not a multiple of 4
        {end - 4, 4, 1},           // the last word of RAM
        {end - 4, 8, 0},           // one word past the end
        {at & 0x1FFFFFFFu, 4, 1},  // a physical address
        {0xC0000000u | (at & 0x1FFFFFFFu), 4, 0},  // not a RAM segment
    };
    // The address is added to a failure message in hex, to help find the row.
    for (const Case &c : cases)
        EXPECT_EQ(psx_mod_dma_write_ram(c.address, words, c.size, -1), c.result) << std::hex << c.address;
}

TEST_F(HostServices, SpuBanksAndPrivateVoicesThroughTheInterface) {
    const std::vector<u8> bank(64, 0x22), other(64, 0x33);
    const SpuVoiceRegs params{0x3FFF, 0x3FFF, 0x1000, 0, 0x00FF, 0x0000, 0, 0};
    // Once bank 12 is filled, the same data is accepted again but different data is refused. The
    // ids -1 and 32 are refused as well.
    ASSERT_EQ(psx_mod_spu_sample_bank(12, bank.data(), 64), 1);
    EXPECT_EQ(psx_mod_spu_sample_bank(12, bank.data(), 64), 1) << "the same data again";
    EXPECT_EQ(psx_mod_spu_sample_bank(12, other.data(), 64), 0);
    EXPECT_EQ(psx_mod_spu_sample_bank(-1, bank.data(), 64), 0);
    EXPECT_EQ(psx_mod_spu_sample_bank(32, bank.data(), 64), 0);
    EXPECT_EQ(psx_mod_spu_bind_voice_bank(3, 12), 1);
    EXPECT_EQ(psx_mod_spu_bind_voice_bank(-1, 12), 0);
    EXPECT_EQ(psx_mod_spu_bind_voice_bank(3, -1), 0);
    EXPECT_EQ(psx_mod_spu_private_voice_play(-1, 12, &params, 0), 0);
    EXPECT_EQ(psx_mod_spu_private_voice_play(5, 12, &params, -1), 0);
    EXPECT_EQ(psx_mod_spu_private_voice_volume(-1, 0, 0), 0);
    // The mask covers the 24 voices, so playback left from earlier cannot affect the checks below.
    spu_private_voice_stop(0xFFFFFFu);
    ASSERT_EQ(psx_mod_spu_private_voice_play(5, 12, &params, 3), 1);
    ASSERT_EQ(psx_mod_spu_private_voice_play(23, 12, &params, 0), 1);
    EXPECT_EQ(psx_mod_spu_private_voice_active() & ((1u << 5) | (1u << 23)), (1u << 5) | (1u << 23));
    // Compares a difference, since the running total already includes earlier events.
    const u64 events = spu_event_total();
    psx_mod_spu_private_voice_stop((1u << 5) | (1u << 23));
    EXPECT_EQ(spu_event_total() - events, 2u) << "two key-offs";
}

TEST_F(HostServices, DisplayAndStartQueries) {
    gpu_write_gp1(0x08000003u);  // 640 wide, 240 lines
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // Width and height must differ here, or getters that returned each other's value would pass.
    ASSERT_NE(info.width, info.height);
    EXPECT_EQ(psx_mod_display_width(), info.width);
    EXPECT_EQ(psx_mod_display_height(), info.height);
    EXPECT_EQ(psx_mod_game_started(), fntrace_is_game_started());
    EXPECT_EQ(psx_mod_set_adaptive_backdrop_preload(5), -2);
    EXPECT_EQ(psx_mod_set_adaptive_backdrop_preload(0), 0);
}

}  // namespace
