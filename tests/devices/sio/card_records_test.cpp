// Card data followed from the card to guest RAM: the read summary and the data-write watch,
// fed by the port's card protocol, its data register and the bus's RAM stores as the guest's
// card driver uses them (each byte read from the port is copied into RAM at once).
#include <gtest/gtest.h>

#include <vector>

#include "core/bus/bus.h"
#include "core/trace/card_trace.h"
#include "devices/sio/memcard.h"
#include "sio_harness.h"
#include "support.h"

using namespace siotest;

namespace {

constexpr u32 kDest = 0x00010000;  // where the driver copies reply k: kDest + 4 * k

std::vector<u8> read_cmd(u16 sector) {
    std::vector<u8> tx = {0x81, 0x52, 0x00, 0x00, static_cast<u8>(sector >> 8), static_cast<u8>(sector), 0, 0, 0, 0};
    tx.resize(tx.size() + 128 + 2, 0x00);
    return tx;
}

// The store of reply k, as byte, halfword or word in turn: a card byte reaches RAM in its low
// byte whatever the width.
struct Store {
    u32 width, value;
};
Store store_reply(size_t k, u8 rx) {
    const u32 addr = 0x80000000u | (kDest + 4 * static_cast<u32>(k));
    switch (k % 3) {
        case 0: psx_write_byte(addr, rx); return {1, rx};
        case 1: psx_write_half(addr, 0xA500u | rx); return {2, 0xA500u | rx};
        default: psx_write_word(addr, 0x5A5A5A00u | rx); return {4, 0x5A5A5A00u | rx};
    }
}

class CardRecords : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_port();
        memcard_init_slots(dir_.path().c_str(), nullptr);
        card_read_summary_reset();
        card_data_writes_reset();
    }
    void TearDown() override {
        card_read_summary_reset();
        card_data_writes_reset();
        memcard_init_slots(nullptr, nullptr);
    }

    qmtest::TempDir dir_;
};

TEST_F(CardRecords, AReadIsSummarisedAndEachOfItsBytesFollowedIntoRam) {
    struct Case {
        int port;
        u16 sector;
    };
    for (const Case c : {Case{0, 0x0021}, Case{1, 0x0102}}) {
        SCOPED_TRACE(c.port);
        std::vector<u8> data(128);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 7 + c.sector + 0x31);
        ASSERT_EQ(memcard_write_sector(c.port, c.sector, data.data()), 0);
        card_read_summary_reset();
        card_data_writes_reset();

        // Replies 0-139: FF, FLAG, 5A, 5D, 00, 00, 5C, 5D, MSB, LSB, 128 data bytes, checksum,
        // end byte.
        const u8 msb = static_cast<u8>(c.sector >> 8), lsb = static_cast<u8>(c.sector);
        u8 checksum = msb ^ lsb;
        for (u8 b : data) checksum ^= b;
        const std::vector<u8> tx = read_cmd(c.sector);
        std::vector<Store> stores;
        sio_write(CTRL, c.port ? CTRL_SELECT_PORT2 : CTRL_SELECT_PORT1);
        for (size_t k = 0; k < tx.size(); ++k) {
            const Reply r = exchange(tx[k]);
            const u8 want_rx = k >= 10 && k < 138 ? data[k - 10] : k == 138 ? checksum : k == 139 ? 0x47 : r.rx;
            ASSERT_EQ(r.rx, want_rx) << "reply " << k;
            stores.push_back(store_reply(k, r.rx));
        }
        sio_write(CTRL, 0);

        const CardReadSummaryRecord *sum = nullptr;
        ASSERT_EQ(card_read_summary_get(&sum), 1u);
        EXPECT_EQ(sum[0].seq, 0u);
        EXPECT_EQ(sum[0].slot, c.port);
        EXPECT_EQ(sum[0].cmd, 0x52);
        EXPECT_EQ(sum[0].sector, c.sector);
        EXPECT_EQ(sum[0].checksum, checksum);
        EXPECT_EQ(sum[0].data_idx, 128);
        EXPECT_EQ(sum[0].dest_ram, 0u);
        EXPECT_EQ(std::vector<u8>(sum[0].data, sum[0].data + 16), std::vector<u8>(data.begin(), data.begin() + 16));

        // The data register arms the watch while the card sends data (state 10: the LSB and
        // bytes 0-126), the checksum (11: byte 127 was read) and the end byte (12: the checksum
        // was read); each armed byte's copy is recorded with the state and data index of its
        // arming. The end byte itself arms nothing.
        struct Want {
            size_t reply;
            u16 state;
            u8 idx;
        };
        std::vector<Want> want = {{9, 10, 0}};
        for (size_t k = 10; k < 137; ++k) want.push_back({k, 10, static_cast<u8>(k - 9)});
        want.push_back({137, 11, 128});
        want.push_back({138, 12, 128});
        const CardDataWriteRecord *ring = nullptr;
        u64 total = 0;
        u32 head = 0;
        ASSERT_EQ(card_data_writes_get(&ring, &total, &head), want.size());
        EXPECT_EQ(total, want.size());
        EXPECT_EQ(head, want.size());
        for (size_t n = 0; n < want.size(); ++n) {
            SCOPED_TRACE(n);
            const Want &w = want[n];
            EXPECT_EQ(ring[n].seq, n);
            EXPECT_EQ(ring[n].addr, kDest + 4 * w.reply);
            EXPECT_EQ(ring[n].value, stores[w.reply].value);
            EXPECT_EQ(ring[n].width, stores[w.reply].width);
            EXPECT_EQ(ring[n].card_state, w.state);
            EXPECT_EQ(ring[n].data_idx, w.idx);
            EXPECT_EQ(ring[n].slot, c.port);
        }
    }
}

}  // namespace
