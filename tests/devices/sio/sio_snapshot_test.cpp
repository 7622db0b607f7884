// The port's save-state block: taken mid exchange it resumes the same reply stream, older
// blocks load with their defaults, and a damaged block is refused without a trace.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/sio/memcard.h"
#include "sio_harness.h"
#include "support.h"

using namespace siotest;

namespace {

// The size check is an EXPECT because gtest's ASSERT macros can only be used in functions that
// return void.
std::vector<u8> take() {
    std::vector<u8> b(sio_snapshot_bytes());
    EXPECT_EQ(sio_snapshot_write(b.data()), b.size());
    return b;
}

class SioSnapshot : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_port();
        sio_set_pad_connected(0, 1);
        memcard_init_slots(dir_.path().c_str(), nullptr);
    }
    void TearDown() override { memcard_init_slots(nullptr, nullptr); }
    qmtest::TempDir dir_;
};

// The other tests patch and read blocks by fixed offset, so this layout is what they rest on. Each
// end is the start of the next section: the pad section, for instance, covers bytes 10 to 37.
TEST_F(SioSnapshot, BlockLayout) {
    EXPECT_EQ(sio_snapshot_bytes(), 565u);
    u32 ends[5];
    sio_snapshot_section_ends(ends);
    EXPECT_EQ(std::vector<u32>(ends, ends + 5), (std::vector<u32>{10, 38, 475, 533, 565}));
    const std::vector<u8> b = take();
    EXPECT_EQ(b[1], 0xFF);          // RX at reset
    EXPECT_EQ(b[2] | b[3] << 8, 5);  // status at reset
    EXPECT_EQ(b[184], 0x08);        // FLAG
    // Parked card entries are 143 bytes long: slot 0 starts at 185, slot 1 at 328, and the active
    // device follows at 471. FLAG is the last byte of an entry, here 185 + 142 = 327.
    EXPECT_EQ(b[185 + 142], 0x08);  // slot 0 parked FLAG
}

TEST_F(SioSnapshot, MidCardReadBlockContinuesTheSameReplies) {
    sio_write(CTRL, CTRL_SELECT_PORT1);
    exchange_all({0x81, 0x52, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    sio_write(DATA, 0x00);  // a byte in flight
    sio_advance(500);
    const std::vector<u8> block = take();
    ASSERT_EQ(block.size(), 565u);
    // Twelve bytes are done and one is in flight. A card read takes 140, so 127 of these finish
    // it, which puts the closing 'G' at index 126; the last four go past the end.
    const std::vector<u8> rest(131, 0x00);

    // 500 + 588 = 1,088, so the byte in flight completes exactly here. The uninterrupted run is
    // recorded first and serves as the reference.
    sio_advance(588);
    const u8 first = static_cast<u8>(sio_read(DATA));
    const auto want = exchange_all(rest);

    // Wipes the port, so that the position in the read can only come from the block.
    fresh_port();
    ASSERT_EQ(sio_snapshot_read(block.data(), 565), 1);
    sio_advance(588);
    EXPECT_EQ(sio_read(DATA), first);
    EXPECT_EQ(exchange_all(rest), want);
    EXPECT_EQ(want[126], (Reply{'G', false}));
}

TEST_F(SioSnapshot, OlderBlocksLoadWithTheirDefaults) {
    sio_set_pad_type(0, 2, 0x80, 0x80, 0x80, 0x80);
    // Stops after byte 3, the one that asks for configuration. The 0x44 command then sets analog
    // mode and the lock, giving the block something that an older one lacks.
    transaction({0x01, 0x43, 0x00, 0x01});
    transaction({0x01, 0x44, 0x00, 0x01, 0x03});
    const std::vector<u8> full = take();
    ASSERT_EQ(full[561], 1) << "lock recorded";

    // The length alone tells the reader how old the block is. Bytes past 541 are not read, and the
    // next take() writes out in full what was filled in for them.
    ASSERT_EQ(sio_snapshot_read(full.data(), 541), 1);
    const std::vector<u8> b541 = take();
    const u8 old_map[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(b541.data() + 541, old_map, 6), 0);
    EXPECT_EQ(std::memcmp(b541.data() + 547, old_map, 6), 0);
    EXPECT_EQ(b541[561], 0) << "older blocks clear the lock";
    EXPECT_EQ(b541[563], 2) << "a JogCon remembers JogCon";
    EXPECT_EQ(b541[564], 1);

    for (u32 len : {557u, 561u}) EXPECT_EQ(sio_snapshot_read(full.data(), len), 1) << len;
}

// Every patch starts from the same good block, and the live port must still match that block after
// each refusal.
TEST_F(SioSnapshot, DamagedBlocksAreRefusedAndChangeNothing) {
    // A state with something in every part: a card read under way and a pad configured.
    sio_write(CTRL, CTRL_SELECT_PORT1);
    exchange_all({0x81, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
    const std::vector<u8> good = take();

    // The lowest `width` bytes of `value` are copied, so 0xFFFE with width 2 stores a 16-bit -2.
    struct Patch {
        const char *what;
        u32 offset;
        u32 value;
        int width;
    };
    const Patch patches[] = {
        {"card slot 5", 42, 5, 4},
        {"card state 23", 38, 23, 4},
        {"data index 200", 179, 200, 4},
        {"data index 128 while reading data", 179, 128, 4},
        {"parked state 23", 185, 23, 4},
        {"parked data index 129", 185 + 137, 129, 4},
        {"parked data index 128 in state 14", 328, 14, 4},
        {"pad type 7", 10, 7, 1},
        {"pad type request 4", 34, 4, 2},
        {"pad type request -2", 36, 0xFFFE, 2},
        {"pad exchange state 3", 13, 3, 4},
        {"response index past its length", 30, 5, 1},
        {"active device 3", 471, 3, 4},
        {"bus owner 4", 513, 4, 4},
    };
    auto refused = [&](const std::vector<u8> &bad, u32 len, const char *what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(sio_snapshot_validate(bad.data(), len), 0);
        EXPECT_EQ(sio_snapshot_read(bad.data(), len), 0);
        // A block that was refused only after part of it had been applied would show up here as a
        // difference.
        EXPECT_EQ(take(), good);
    };
    for (const Patch &p : patches) {
        std::vector<u8> bad = good;
        // This row needs two changes: data index 128 goes into slot 1's parked entry at 328 + 137,
        // and the general patch below sets that entry's state to 14.
        if (std::string(p.what).find("state 14") != std::string::npos) {
            u32 idx = 128;
            std::memcpy(bad.data() + 328 + 137, &idx, 4);
        }
        std::memcpy(bad.data() + p.offset, &p.value, p.width);
        refused(bad, 565, p.what);
    }
    std::vector<u8> padded = good;
    // Makes the buffer longer than the largest length tried, 566, so that no call is given a
    // length beyond its data.
    padded.resize(600);
    for (u32 len : {0u, 540u, 542u, 564u, 566u}) refused(padded, len, "length");
    EXPECT_EQ(sio_snapshot_read(nullptr, 565), 0);

    // A length above 8 is not refused: the pad exchange is reset instead.
    std::vector<u8> long_reply = good;
    // Byte 29 is the response length and byte 30 the index into it. This load succeeds and changes
    // the port, so it comes after all the comparisons with `good`.
    long_reply[29] = 20;
    long_reply[30] = 30;
    EXPECT_EQ(sio_snapshot_read(long_reply.data(), 565), 1);
    const std::vector<u8> after = take();
    EXPECT_EQ(after[13] | after[29] | after[30] | after[31], 0);
}

}  // namespace
