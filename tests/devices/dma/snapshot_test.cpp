// Save-state blocks of the DMA controller and the MDEC: blocks taken mid-transfer continue to
// identical output in freshly initialised devices, and inconsistent blocks are refused
// without touching the device.
#include "dma_fixture.h"

using namespace dma_test;
using dma_doubles::values_of;

namespace {

constexpr u32 kData = 0x1F801820u;

// The size is asked for right before the write, because a block's length can follow the device's
// state: an MDEC block is 340 bytes plus two for each pending halfword.
std::vector<u8> dma_block() {
    std::vector<u8> b(dma_snapshot_bytes());
    dma_snapshot_write(b.data());
    return b;
}
std::vector<u8> mdec_block() {
    std::vector<u8> b(mdec_snapshot_bytes());
    mdec_snapshot_write(b.data());
    return b;
}
// Copies bytes instead of storing through a u32 pointer, since several field offsets used below
// (98, 162, 178, 186) are not multiples of 4.
void put32(std::vector<u8> &b, size_t off, u32 v) { std::memcpy(b.data() + off, &v, 4); }

// Five nodes of three words at 0x2000, 0x2100, ...
void build_list() {
    // A header holds the word count 3 in its top byte and the next node's address below it;
    // 0xFFFFFF ends the list. Data words are numbered by node and position, so node 1's third word
    // is 0x103 and a lost, repeated or reordered word shows up.
    for (u32 n = 0; n < 5; ++n) {
        const u32 node = 0x2000 + 0x100 * n;
        set_ram_word(node, 0x03000000u | (n == 4 ? 0xFFFFFFu : node + 0x100));
        for (u32 i = 1; i <= 3; ++i) set_ram_word(node + 4 * i, n << 8 | i);
    }
}

// Decode of 4 flat-ish macroblocks (with a few AC terms) whose parameters sit at 0x10000.
constexpr u32 kMdecWords = 4 * 6 * 2;
// A block takes two words, low halfword first: DC with scale 2, an AC term with run 3 and value
// 33, an AC term with run 1, and the end code. The index i stays below 96 and so fits the ten
// value bits.
void build_mdec_input() {
    for (u32 i = 0; i < kMdecWords; ++i) set_ram_word(0x10000 + 4 * i, (i % 2) ? 0xFE000000u | (0x0400 + i) : 0x0C210000u | (0x0800 + i));
}

class SnapshotTest : public DmaTest {
protected:
    void SetUp() override {
        DmaTest::SetUp();
        dma_write(kDpcr, kDpcrAll);
    }
    // The scale table goes in before the decode command, as words sent after that command count as
    // its parameters. Channel 0 feeds those parameters, channel 1 drains the pixels and channel 2
    // walks the list.
    void start_everything() {
        // A scale table with some weight, so output depends on every coefficient.
        mdec_write(kData, 0x60000000u);
        for (int i = 0; i < 32; ++i) mdec_write(kData, 0x12345678u + 0x01010101u * i);
        mdec_write(0x1F801824u, 0x60000000u);
        mdec_write(kData, 0x38000000u | kMdecWords);  // decode, depth 3
        dma_write(madr(0), 0x10000);
        dma_write(bcr(0), 0x00010000u | kMdecWords);
        dma_write(chcr(0), 0x01000201u);
        dma_write(madr(1), 0x40000);
        // Four macroblocks of 16x16 pixels at two bytes each are 2048 bytes, or 512 words, so this
        // transfer ends exactly when the whole decode has been drained.
        dma_write(bcr(1), 0x00010000u | 512u);
        dma_write(chcr(1), 0x01000200u);
        psx_in_device_service = 1;  // the walk then proceeds with the controller's advance
        dma_write(madr(2), 0x2000);
        dma_write(chcr(2), 0x01000401u);
        psx_in_device_service = 0;
    }
    static void run_to_end() {
        // Channel 0 needs no check, since channel 1 cannot finish before the input has been
        // decoded. The bound only stops a hang: reaching it reports nothing here, and the callers'
        // comparisons have to notice.
        for (int i = 0; i < 20000 && (dma_read(chcr(1)) & 0x01000000u || dma_gpu_linked_list_active()); ++i) dma_advance(3);
    }
};

TEST_F(SnapshotTest, MidTransferBlocksContinueIdentically) {
    build_list();
    build_mdec_input();
    start_everything();
    dma_advance(7);
    ASSERT_TRUE(dma_gpu_linked_list_active());
    MdecDebugState st{};
    mdec_debug_get_state(&st);
    ASSERT_EQ(st.busy, 1u) << "the MDEC is still collecting parameters";

    // Both blocks and RAM are captured at the same cycle, because the unfinished transfers still
    // read their input and list nodes from RAM.
    const std::vector<u8> dma = dma_block(), mdec = mdec_block();
    const std::vector<u8> ram(memory_get_ram_ptr(), memory_get_ram_ptr() + 0x200000);
    // Drops the words logged before the snapshot, so gp0 holds only what the continuation sends,
    // from node 1's third word onwards.
    dma_doubles::reset();
    run_to_end();
    const std::vector<u32> gp0 = values_of("gpu_write_gp0");
    const std::vector<u8> out(memory_get_ram_ptr() + 0x40000, memory_get_ram_ptr() + 0x40000 + 2048);
    ASSERT_EQ(gp0.size(), 10u);  // 15 words, 5 emitted in the first 7 cycles
    ASSERT_EQ(dma_read(madr(2)), 0xFFFFFFu);

    dma_init();
    mdec_init();
    // Puts back RAM from before the first run's output. Otherwise the old pixels at 0x40000 would
    // satisfy the comparison even if channel 1 never resumed.
    std::memcpy(memory_get_ram_ptr(), ram.data(), ram.size());
    dma_doubles::reset();
    // No channel register is written again after dma_init, so the enables, addresses and counts
    // must all come from the block.
    ASSERT_EQ(dma_snapshot_read(dma.data(), static_cast<u32>(dma.size())), 1);
    ASSERT_EQ(mdec_snapshot_read(mdec.data(), static_cast<u32>(mdec.size())), 1);
    EXPECT_EQ(dma_doubles::calls_of("gpu_ws_restore_linked_list_rank").size(), 1u);
    run_to_end();
    EXPECT_EQ(values_of("gpu_write_gp0"), gp0);
    EXPECT_EQ(std::vector<u8>(memory_get_ram_ptr() + 0x40000, memory_get_ram_ptr() + 0x40000 + 2048), out);
    EXPECT_EQ(dma_read(madr(2)), 0xFFFFFFu);
}

TEST_F(SnapshotTest, HalfReadOutputReadsBackIdentically) {
    mdec_write(kData, 0x30000000u | 6u);
    for (int b = 0; b < 6; ++b) mdec_write(kData, 0xFE000000u | (0x0400 + 37 * b));
    for (int i = 0; i < 50; ++i) (void)mdec_read(kData);
    const std::vector<u8> block = mdec_block();
    std::vector<u32> rest;
    while (mdec_dma_read_ready()) rest.push_back(mdec_read(kData));
    // One 24-bit macroblock is 768 bytes, or 192 words. Checking the count also keeps two empty
    // vectors from passing as equal below.
    ASSERT_EQ(rest.size(), 192u - 50u);
    mdec_init();
    ASSERT_EQ(mdec_snapshot_read(block.data(), static_cast<u32>(block.size())), 1);
    std::vector<u32> again;
    while (mdec_dma_read_ready()) again.push_back(mdec_read(kData));
    EXPECT_EQ(again, rest);
}

// A block taken while a decode collects parameters, loaded into a process whose MDEC never
// allocated: the remaining parameters must land inside the input buffer (the sanitizer
// build watches) and produce what an uninterrupted decode produces.
TEST_F(SnapshotTest, MidParameterBlockInAFreshProcess) {
    // This style runs the test binary again for the child, so the statement below starts in a new
    // process instead of a fork that inherits the parent's MDEC buffers.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr u32 kWords = 3000;  // 6000 halfwords expected, 100 pending in the block
    std::vector<u32> params(kWords);
    // Two words make a block and twelve a macroblock, so 3000 words decode to 250 macroblocks.
    for (u32 i = 0; i < kWords; ++i) params[i] = (i % 2) ? 0xFE000000u | (0x0400 + i % 97) : 0x04210000u | (0x0400 + i % 89);
    std::vector<u8> block(340 + 200, 0);
    // The block is built by hand, as taking it from a live device would make that device allocate
    // first.
    put32(block, 0, 2);
    put32(block, 4, 0x30000000u | kWords);
    put32(block, 8, 2 * kWords);
    block[62] = 2;  // depth
    block[63] = 4;
    block[64] = 1;  // busy
    std::memset(block.data() + 68, 1, 128);  // quantisation tables
    for (int i = 0; i < 64; ++i) {
        const s16 v = static_cast<s16>(300 + 7 * i);
        std::memcpy(block.data() + 196 + 2 * i, &v, 2);
    }
    // 100 pending halfwords take the 200 bytes after the 340-byte header, which is why the child
    // resumes at params + 50 words.
    put32(block, 324, 100);
    std::memcpy(block.data() + 340, params.data(), 200);
    const s64 none = -1;
    std::memcpy(block.data() + 332, &none, 8);

    // The restored decode must run first, while nothing is allocated; the direct one follows on
    // the same tables. Exit code 3 or 4 means a block was refused, 2 that the outputs differ or
    // are empty.
    EXPECT_EXIT(
        {
            if (mdec_snapshot_read(block.data(), static_cast<u32>(block.size())) != 1) std::exit(3);
            mdec_dma_write_words(params.data() + 50, kWords - 50);
            std::vector<u32> restored;
            while (mdec_dma_read_ready()) restored.push_back(mdec_dma_read_word());
            // The same decode without the interruption, on the same tables.
            std::vector<u8> head(block.begin(), block.begin() + 340);
            put32(head, 324, 0);
            head[64] = 0;
            put32(head, 8, 0);
            if (mdec_snapshot_read(head.data(), 340) != 1) std::exit(4);
            mdec_write(kData, 0x30000000u | kWords);
            mdec_dma_write_words(params.data(), kWords);
            std::vector<u32> direct;
            while (mdec_dma_read_ready()) direct.push_back(mdec_dma_read_word());
            std::exit(!direct.empty() && restored == direct ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SnapshotTest, InconsistentBlocksAreRefusedWithoutChange) {
    // A DMA block with a walk in progress and an MDEC block collecting parameters.
    build_list();
    start_everything();
    dma_advance(3);
    const std::vector<u8> dma = dma_block(), mdec = mdec_block();
    // The unmodified blocks must pass, or the refusals below would prove nothing about the altered
    // fields.
    ASSERT_EQ(dma_snapshot_validate(dma.data(), static_cast<u32>(dma.size())), 1);
    ASSERT_EQ(mdec_snapshot_validate(mdec.data(), static_cast<u32>(mdec.size())), 1);

    struct DmaCase {
        const char *name;
        size_t off;
        u32 value;
        int bytes;
    };
    const DmaCase dma_cases[] = {
        {"walker state 4", 147, 4, 1},         {"node limit 0x40001", 178, 0x40001, 4},
        {"active walker in state 0", 147, 0, 1}, {"active flag 2", 92, 2, 1},
        {"remaining above total", 98, 0x7FFFF, 4},
        {"empty-node count 2^31 - 1", 186, 0x7FFFFFFF, 4}, {"empty-node count -2", 186, 0xFFFFFFFEu, 4},
        {"more empty nodes than nodes visited", 186, 0x40000, 4},
    };
    for (const DmaCase &c : dma_cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> bad = dma;
        // Byte fields are patched alone, because a four-byte write would also change their
        // neighbours and could cause the refusal by itself.
        if (c.bytes == 1) bad[c.off] = static_cast<u8>(c.value);
        else put32(bad, c.off, c.value);
        EXPECT_EQ(dma_snapshot_validate(bad.data(), static_cast<u32>(bad.size())), 0);
        EXPECT_EQ(dma_snapshot_read(bad.data(), static_cast<u32>(bad.size())), 0);
        // A fresh block equal to the original shows that the refused read left no partial state
        // behind.
        EXPECT_EQ(dma_block(), dma);
    }
    {
        SCOPED_TRACE("words emitted 3 of 2");
        std::vector<u8> bad = dma;
        // This case needs two fields changed together, so it does not fit the table.
        put32(bad, 162, 2);
        put32(bad, 166, 3);
        EXPECT_EQ(dma_snapshot_read(bad.data(), static_cast<u32>(bad.size())), 0);
        EXPECT_EQ(dma_snapshot_read(dma.data(), 252), 0);
        EXPECT_EQ(dma_block(), dma);
    }

    struct MdecCase {
        const char *name;
        size_t off;
        u32 value;
        int bytes;
    };
    // The input count case lowers the expected count to 1 and leaves the pending count alone, so
    // the block's length still agrees with its contents.
    const MdecCase mdec_cases[] = {
        {"expected_halfwords 200000", 8, 200000, 4},
        {"input_count above expected while busy", 8, 1, 4},
        {"depth 5", 62, 5, 1},
        {"output_pos beyond output_size", 48, 4, 4},
        {"version 3", 0, 3, 4},
    };
    for (const MdecCase &c : mdec_cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> bad = mdec;
        if (c.bytes == 1) bad[c.off] = static_cast<u8>(c.value);
        else put32(bad, c.off, c.value);
        EXPECT_EQ(mdec_snapshot_validate(bad.data(), static_cast<u32>(bad.size())), 0);
        EXPECT_EQ(mdec_snapshot_read(bad.data(), static_cast<u32>(bad.size())), 0);
        EXPECT_EQ(mdec_block(), mdec);
    }
    EXPECT_EQ(mdec_snapshot_read(mdec.data(), static_cast<u32>(mdec.size()) - 1), 0) << "truncated";
    EXPECT_EQ(mdec_block(), mdec);
}

}  // namespace
