// The DMA controller through the guest bus: synchronous channels and their delayed
// completions, the paced MDEC-out and CD-ROM channels, DICR interrupts and the host CD write.
#include "core/core_test_seams.h"
#include "dma_fixture.h"

using namespace dma_test;
using dma_doubles::calls_of;
using dma_doubles::irq_lines;
using dma_doubles::values_of;

namespace {

constexpr u32 kLine3 = 1u << 3;

void program(u32 ch, u32 m, u32 b, u32 c) {
    psx_write_word(madr(ch), m);
    psx_write_word(bcr(ch), b);
    psx_write_word(chcr(ch), c);
}

u32 line3_raises() {
    u32 n = 0;
    for (int l : irq_lines()) n += l == 3;
    return n;
}

class DmaControllerTest : public DmaTest {
protected:
    void SetUp() override {
        DmaTest::SetUp();
        psx_write_word(kDpcr, kDpcrAll);
    }
    // DICR with the master enable and every channel's enable.
    static void enable_all_irqs() { psx_write_word(kDicr, 0x00FF0000u); }
};

TEST_F(DmaControllerTest, OrderingTableClearWritesTheListDownward) {
    struct Case {
        u32 bcr;
        std::vector<std::pair<u32, u32>> words;  // address, value
    };
    const Case cases[] = {
        {4, {{0x100, 0xFC}, {0xFC, 0xF8}, {0xF8, 0xF4}, {0xF4, 0xFFFFFF}}},
        {1, {{0x100, 0xFFFFFF}, {0xFC, 0xDEADBEEF}}},  // nothing below the one entry
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bcr);
        std::memset(memory_get_ram_ptr(), 0, 0x200);
        set_ram_word(0xFC, 0xDEADBEEF);
        program(6, 0x100, c.bcr, 0x11000002u);
        for (const auto &[addr, value] : c.words) EXPECT_EQ(ram_word(addr), value) << std::hex << addr;
        EXPECT_EQ(psx_read_word(madr(6)), 0x100u) << "MADR is left unchanged";
        EXPECT_EQ(psx_read_word(chcr(6)) & 0x11000000u, 0u) << "completed at once";
    }
}

// DMA's stores into RAM: a page nobody watches takes the words directly, a watched one (the
// kernel's, here) still passes each store to the code guard, and both count every store.
std::vector<u32> s_guard_notes;
void note_guard_write(u32 phys) { s_guard_notes.push_back(phys); }

TEST_F(DmaControllerTest, RamStoresAreCountedAndWatchedPagesStillSeeThem) {
    const struct {
        const char *name;
        u32 table;
        bool watched;
    } cases[] = {
        {"kernel page", 0x100u, true},
        {"unwatched page", 0x100100u, false},
    };
    dirty_ram_set_write_hook(note_guard_write);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dirty_ram_reset_for_boot();
        s_guard_notes.clear();
        const u64 stores = g_guest_store_count;
        program(6, c.table, 4, 0x11000002u);
        EXPECT_EQ(ram_word(c.table), c.table - 4u);
        EXPECT_EQ(ram_word(c.table - 12u), 0xFFFFFFu);
        // Four table words and the three register stores that started the transfer.
        EXPECT_EQ(g_guest_store_count - stores, 4u + 3u);
        if (c.watched) {
            EXPECT_EQ(s_guard_notes, std::vector<u32>{c.table}) << "the page's first store is noted";
        } else {
            EXPECT_TRUE(s_guard_notes.empty());
        }
    }
    dirty_ram_set_write_hook(nullptr);
    dirty_ram_reset_for_boot();
}

TEST_F(DmaControllerTest, SpuWordsMoveAtOnceAndCompleteAfter48CyclesEach) {
    for (u32 i = 0; i < 16; ++i) set_ram_word(0x1000 + 4 * i, 0x5000 + i);
    enable_all_irqs();
    program(4, 0x1000, 0x00010010u, 0x01000201u);
    std::vector<u32> expect;
    for (u32 i = 0; i < 16; ++i) expect.push_back(0x5000 + i);
    EXPECT_EQ(values_of("spu_dma_write"), expect);
    EXPECT_EQ(psx_read_word(madr(4)), 0x1040u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 768u);
    EXPECT_EQ(dma_cycles_to_irq(kLine3), 768u);
    EXPECT_EQ(dma_cycles_to_irq(0), 0xFFFFFFFFu) << "line 3 masked";

    run_cycles(767);
    EXPECT_NE(psx_read_word(chcr(4)) & 0x01000000u, 0u);
    EXPECT_EQ(line3_raises(), 0u);
    run_cycles(1);
    EXPECT_EQ(psx_read_word(chcr(4)) & 0x01000000u, 0u);
    EXPECT_EQ(line3_raises(), 1u);
    EXPECT_EQ(psx_read_word(kDicr), 0x80FF0000u | (1u << 28));
}

TEST_F(DmaControllerTest, SpuReadWritesRamBackward) {
    program(4, 0x2000, 0x00010003u, 0x01000202u);  // from the SPU, step -4
    EXPECT_EQ(ram_word(0x2000), 0x2000u);
    EXPECT_EQ(ram_word(0x1FFC), 0x2001u);
    EXPECT_EQ(ram_word(0x1FF8), 0x2002u);
    EXPECT_EQ(psx_read_word(madr(4)), 0x1FF4u);
}

TEST_F(DmaControllerTest, InsideARenderPassDelayedCompletionsFinishAtOnce) {
    // Guest stores are routed into the pass's own state; the controller is driven directly.
    g_psx_render_pass_active = 1;
    for (u32 ch : {2u, 4u}) {
        dma_write(madr(ch), 0x1000);
        dma_write(bcr(ch), 0x00010010u);
        dma_write(chcr(ch), 0x01000201u);
        EXPECT_EQ(dma_read(chcr(ch)), 0x00000201u) << ch;
    }
    EXPECT_EQ(values_of("spu_dma_write").size(), 16u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
}

TEST_F(DmaControllerTest, GpuBlockMovesEveryWordAtOnceAndCompletesOneCyclePerWordLater) {
    for (u32 i = 0; i < 16; ++i) set_ram_word(0x3000 + 4 * i, 0xE1000000u + i);
    program(2, 0x3000, 0x00010010u, 0x01000201u);
    const auto sources = calls_of("gpu_set_gp0_source");
    const auto words = values_of("gpu_write_gp0");
    ASSERT_EQ(words.size(), 16u);
    for (u32 i = 0; i < 16; ++i) {
        EXPECT_EQ(sources[i].a, 0x3000 + 4 * i);
        EXPECT_EQ(words[i], 0xE1000000u + i);
    }
    run_cycles(15);
    EXPECT_NE(psx_read_word(chcr(2)) & 0x01000000u, 0u);
    run_cycles(1);
    EXPECT_EQ(psx_read_word(chcr(2)) & 0x01000000u, 0u);
}

TEST_F(DmaControllerTest, GpuReadBackFillsRamInBlockMode) {
    program(2, 0x4000, 0x00020002u, 0x01000200u);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(ram_word(0x4000 + 4 * i), 0x1000 + i);
    EXPECT_EQ(psx_read_word(madr(2)), 0x4010u);
}

// One macroblock of DC-only blocks decoded at depth 2 leaves 768 bytes = 192 words pending.
void decode_one_flat_macroblock() {
    mdec_write(0x1F801820u, 0x30000000u | 6u);  // decode, depth 2, 6 words = 12 halfwords
    for (int b = 0; b < 6; ++b) mdec_write(0x1F801820u, 0xFE000400u);
    ASSERT_TRUE(mdec_dma_read_ready());
}

TEST_F(DmaControllerTest, MdecOutPaysFourteenCyclesPerWordAndKeepsTheRest) {
    decode_one_flat_macroblock();
    program(1, 0x5000, 0x00010020u, 0x01000200u);
    dma_advance(41);
    DmaDebugState st{};
    dma_debug_get_state(&st);
    EXPECT_EQ(st.ch[1].remaining, 30u);
    EXPECT_EQ(st.ch[1].cycles, 13u);
    EXPECT_EQ(psx_read_word(madr(1)), 0x5008u);
    EXPECT_EQ(ram_word(0x5000), 0x80808080u);
    // 13 of the next word's 14 cycles are paid; the channel's next event is its last word.
    EXPECT_EQ(dma_cycles_to_internal_event(), 30u * 14u - 13u);
}

TEST_F(DmaControllerTest, MdecTransfersRunToCompletionThroughTheService) {
    enable_all_irqs();
    decode_one_flat_macroblock();
    program(1, 0x6000, 0x00010000u | 192u, 0x01000200u);
    run_cycles(192 * 14 - 1);
    EXPECT_NE(psx_read_word(chcr(1)) & 0x01000000u, 0u);
    run_cycles(1);
    EXPECT_EQ(psx_read_word(chcr(1)) & 0x01000000u, 0u);
    EXPECT_EQ(line3_raises(), 1u);
    EXPECT_EQ(ram_word(0x6000 + 4 * 191), 0x80808080u);
    EXPECT_FALSE(mdec_dma_read_ready());
}

TEST_F(DmaControllerTest, WrongDirectionMdecTransferFinishesWithoutData) {
    decode_one_flat_macroblock();
    program(1, 0x6000, 0x00010004u, 0x01000201u);  // MDEC out, but RAM to device
    dma_advance(1);
    EXPECT_EQ(psx_read_word(chcr(1)) & 0x01000000u, 0u);
    EXPECT_EQ(ram_word(0x6000), 0u);
    EXPECT_TRUE(mdec_dma_read_ready());
}

TEST_F(DmaControllerTest, DicrInterruptEdges) {
    // Force bit: one raise, none while it stays set.
    psx_write_word(kDicr, 0x8000u);
    psx_write_word(kDicr, 0x8000u);
    EXPECT_EQ(line3_raises(), 1u);
    EXPECT_NE(psx_read_word(kDicr) & 0x80000000u, 0u);
    psx_write_word(kDicr, 0);
    dma_doubles::reset();

    // Channel enabled without the master enable: no flag, no raise, not even later.
    psx_write_word(kDicr, 1u << 22);
    program(6, 0x100, 1, 0x11000002u);
    EXPECT_EQ(psx_read_word(kDicr) & 0xFF000000u, 0u);
    psx_write_word(kDicr, (1u << 22) | (1u << 23));
    EXPECT_EQ(line3_raises(), 0u);

    // With the master enable: flag and one raise; writing 0 keeps the flag, 1 clears it.
    program(6, 0x100, 1, 0x11000002u);
    EXPECT_EQ(line3_raises(), 1u);
    EXPECT_EQ(psx_read_word(kDicr), 0x80C00000u | (1u << 30));
    psx_write_word(kDicr, 0x00C00000u);
    EXPECT_NE(psx_read_word(kDicr) & (1u << 30), 0u);
    psx_write_word(kDicr, 0x40C00000u);
    EXPECT_EQ(psx_read_word(kDicr), 0x00C00000u);

    // A flag with the master enable cleared reads without bit 31.
    program(6, 0x100, 1, 0x11000002u);
    psx_write_word(kDicr, 1u << 22);
    EXPECT_EQ(psx_read_word(kDicr), (1u << 22) | (1u << 30));
}

TEST_F(DmaControllerTest, DeliverableIrqQueryFollowsDicr) {
    program(4, 0x1000, 0x00010002u, 0x01000201u);
    EXPECT_EQ(dma_cycles_to_deliverable_irq(kLine3), 0xFFFFFFFFu);
    psx_write_word(kDicr, (1u << 20) | (1u << 23));
    EXPECT_EQ(dma_cycles_to_deliverable_irq(kLine3), 96u);
}

TEST_F(DmaControllerTest, DisabledChannelOrCancelledTransferNeverCompletes) {
    enable_all_irqs();
    psx_write_word(kDpcr, kDpcrAll & ~(8u << 16));  // channel 4 off
    program(4, 0x1000, 0x00010002u, 0x01000201u);
    EXPECT_TRUE(values_of("spu_dma_write").empty());
    psx_write_word(kDpcr, kDpcrAll);
    program(4, 0x1000, 0x00010002u, 0x01000201u);
    psx_write_word(chcr(4), 0x00000201u);  // cancel before the completion
    run_cycles(1000);
    EXPECT_EQ(line3_raises(), 0u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
}

TEST_F(DmaControllerTest, CdromWordsArriveAsTheDriveDeliversThem) {
    enable_all_irqs();
    const u32 logged = cd_dma_log_get_total();
    dma_doubles::script().cd_setloc_lba = 150;
    for (u32 i = 0; i < 8; ++i) dma_doubles::script().cd_words.push_back(0xC0DE0000u + i);
    program(3, 0x80010000u, 0x00000008u, 0x01000000u);
    EXPECT_TRUE(dma_cdrom_transfer_active());
    run_cycles(5);
    EXPECT_EQ(ram_word(0x10000 + 4 * 4), 0xC0DE0004u);
    EXPECT_EQ(ram_word(0x10000 + 4 * 5), 0u) << "one word per cycle";
    run_cycles(3);
    EXPECT_EQ(psx_read_word(chcr(3)) & 0x01000000u, 0u);
    EXPECT_EQ(line3_raises(), 1u);
    EXPECT_EQ(psx_read_word(madr(3)), 0x10020u);

    const auto before = calls_of("overlay_capture_before_dma");
    const auto after = calls_of("overlay_capture_on_dma");
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].a, 0x10000u);
    EXPECT_EQ(before[0].b, 32u);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].b, 32u);
    ASSERT_EQ(cd_dma_log_get_total(), logged + 1);
    s32 tag = 0;
    u32 addr = 0, len = 0;
    EXPECT_EQ(cd_dma_log_get_entry(logged, &tag, &addr, &len), 32u);
    EXPECT_EQ(tag, 150);
    EXPECT_EQ(addr, 0x10000u);

    const DmaCdromHistoryRecord *ring = nullptr;
    ASSERT_EQ(dma_debug_get_cdrom_history(&ring), 1u);
    EXPECT_EQ(ring[0].outcome, 1u);
    EXPECT_EQ(ring[0].first_count, 8u);
    EXPECT_EQ(ring[0].last_words[7], 0xC0DE0007u);
}

TEST_F(DmaControllerTest, CdromDataForTheLowWindowIsNotOfferedForCapture) {
    for (u32 i = 0; i < 4; ++i) dma_doubles::script().cd_words.push_back(i + 1);
    dma_doubles::script().cd_setloc_lba = 20;
    const u32 logged = cd_dma_log_get_total();
    program(3, 0x1C0000u, 4, 0x01000000u);
    run_cycles(4);
    EXPECT_EQ(ram_word(0x1C000C), 4u);
    EXPECT_TRUE(calls_of("overlay_capture_before_dma").empty());
    EXPECT_TRUE(calls_of("overlay_capture_on_dma").empty());
    EXPECT_EQ(cd_dma_log_get_total(), logged);
}

TEST_F(DmaControllerTest, CdromCancelAndRamToDriveEndWithoutCompletion) {
    enable_all_irqs();
    for (u32 i = 0; i < 8; ++i) dma_doubles::script().cd_words.push_back(i);
    program(3, 0x10000, 8, 0x01000001u);  // RAM to CD-ROM: dropped
    EXPECT_EQ(psx_read_word(chcr(3)) & 0x11000000u, 0u);
    EXPECT_FALSE(dma_cdrom_transfer_active());
    program(3, 0x10000, 8, 0x01000000u);
    run_cycles(3);
    psx_write_word(chcr(3), 0);
    run_cycles(10);
    EXPECT_EQ(line3_raises(), 0u);
    const DmaCdromHistoryRecord *ring = nullptr;
    ASSERT_EQ(dma_debug_get_cdrom_history(&ring), 1u);
    EXPECT_EQ(ring[0].outcome, 0u);
    EXPECT_EQ(ring[0].first_count, 3u);
}

// A cancelled transfer moved as many words as it stepped, in its own direction and across the
// end of RAM; a completed one moved all it asked for.
TEST_F(DmaControllerTest, CdromHistoryCountsTheWordsACancelledTransferMoved) {
    const struct {
        u32 madr, chcr;
        bool cancel;
        u32 moved;
    } cases[] = {
        {0x10000, 0x01000000u, true, 3},     // forward
        {0x10000, 0x01000002u, true, 3},     // backward: the final address lies below the start
        {0x1FFFF8, 0x01000000u, true, 3},    // forward over the end of RAM to its start
        {0x000004, 0x01000002u, true, 3},    // backward over the start of RAM to its end
        {0x1FFFF8, 0x01000002u, false, 8},   // completed: all eight
    };
    u64 seq = 0;
    for (const auto &c : cases) {
        for (u32 i = 0; i < 8; ++i) dma_doubles::script().cd_words.push_back(i);
        program(3, c.madr, 8, c.chcr);
        if (c.cancel) {
            run_cycles(3);
            psx_write_word(chcr(3), 0);
        } else {
            run_cycles(8);
        }
        const DmaCdromHistoryRecord *ring = nullptr;
        ASSERT_EQ(dma_debug_get_cdrom_history(&ring), ++seq);
        EXPECT_EQ(dma_cdrom_history_moved_words(&ring[seq - 1]), c.moved) << std::hex << c.madr << " " << c.chcr;
        dma_doubles::script().cd_words.clear();
    }
}

TEST_F(DmaControllerTest, HostCdromWriteChecksItsRange) {
    const u32 data[2] = {0x11111111u, 0x22222222u};
    const u32 logged = cd_dma_log_get_total();
    struct Case {
        u32 addr;
        const void *data;
        u32 len;
        int result;
    };
    const Case cases[] = {
        {0x1002, data, 8, 0},        {0x1000, data, 6, 0},         {0x1000, nullptr, 8, 0},
        {0x1FFFFC, data, 8, 0},      {0x80200000u, data, 4, 0},    {0x1000, nullptr, 0, 1},
        {0x801FFFF8u, data, 8, 1}, {0x00020000u, data, 8, 1},
    };
    for (const Case &c : cases) EXPECT_EQ(dma_host_cdrom_write(c.addr, c.data, c.len, 7), c.result) << std::hex << c.addr;
    EXPECT_EQ(ram_word(0x1FFFF8), 0x11111111u);
    EXPECT_EQ(ram_word(0x1FFFFC), 0x22222222u);
    EXPECT_EQ(ram_word(0x20004), 0x22222222u);
    // Only the write outside the low window is logged and offered for capture.
    EXPECT_EQ(cd_dma_log_get_total(), logged + 1);
    EXPECT_EQ(calls_of("overlay_capture_on_dma").size(), 1u);
}

TEST_F(DmaControllerTest, OverLongTransferEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dma_doubles::script().cd_sector_words = 0x80001;
            program(3, 0x10000, 0, 0x01000000u);
        },
        ::testing::ExitedWithCode(1),
        "DMA ch3 insane transfer length 0x80001 words \\(MADR=0x00010000 BCR=0x00000000 CHCR=0x01000000\\)");
}

}  // namespace
