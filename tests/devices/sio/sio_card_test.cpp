// Memory cards in a temporary folder, driven byte by byte through the port as the guest's
// card driver does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

#include "core/bus/interrupts.h"
#include "core/time/cycles.h"
#include "core/time/scheduled_events.h"
#include "devices/devices_test_seams.h"
#include "devices/sio/memcard.h"
#include "sio_harness.h"
#include "support.h"

using namespace siotest;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty vector rather than an error, so a missing card file
// shows up as a size or content mismatch in the caller.
std::vector<u8> read_bytes(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}

// Builds the whole read exchange: ten bytes up to the echoed sector number, 128 to clock the data
// out, then one each for the checksum and the result, 140 in all. The sector goes high byte first,
// so 0x0123 is sent as 0x01, 0x23.
std::vector<u8> read_cmd(u16 sector) {
    std::vector<u8> tx = {0x81, 0x52, 0x00, 0x00, static_cast<u8>(sector >> 8), static_cast<u8>(sector), 0, 0, 0, 0};
    tx.resize(tx.size() + 128 + 2, 0x00);
    return tx;
}

// Builds a 138-byte write exchange: six header bytes, 128 data bytes, the checksum at index 134
// and three zero bytes that clock out the card's closing answer. The data must be exactly 128
// bytes long, since a longer vector would run into the checksum and then past the end. A nonzero
// checksum_delta spoils the checksum on purpose.
std::vector<u8> write_cmd(u16 sector, const std::vector<u8> &data, int checksum_delta = 0) {
    const u8 msb = static_cast<u8>(sector >> 8), lsb = static_cast<u8>(sector);
    u8 sum = msb ^ lsb;
    for (u8 b : data) sum ^= b;
    std::vector<u8> tx(6 + 128 + 4, 0x00);
    const u8 head[6] = {0x81, 0x57, 0x00, 0x00, msb, lsb};
    std::copy(head, head + 6, tx.begin());
    std::copy(data.begin(), data.end(), tx.begin() + 6);
    tx[6 + 128] = static_cast<u8>(sum + checksum_delta);
    return tx;
}

class SioCard : public ::testing::Test {
protected:
    // Only works out the paths and leaves the cards alone, so that a test can put its own file in
    // place before the slots are set up.
    void SetUp() override {
        fresh_port();
        card1_ = dir_.path() / "card1.mcd";
        card2_ = dir_.path() / "card2.mcd";
    }
    // Runs while dir_ still exists, because gtest destroys the fixture's members only after
    // TearDown. The slots are state outside the fixture and would otherwise carry over into the
    // next test.
    void TearDown() override { memcard_init_slots(nullptr, nullptr); }
    void start() { memcard_init_slots(dir_.path().c_str(), nullptr); }

    qmtest::TempDir dir_;
    fs::path card1_, card2_;
};

TEST_F(SioCard, StartUpCreatesFormattedCards) {
    start();
    for (const fs::path &p : {card1_, card2_}) {
        const std::vector<u8> img = read_bytes(p);
        // 1024 sectors of 128 bytes. This has to be an ASSERT, because the frame pointers below
        // index into the image without checking.
        ASSERT_EQ(img.size(), 131072u) << p;
        auto frame = [&](int n) { return img.data() + n * 128; };
        // Compares one 128-byte frame with zeros, apart from the listed bytes and the last one.
        // The last byte is the XOR of the 127 before it: 'M' ^ 'C' is 0x4D ^ 0x43 = 0x0E.
        auto expect_frame = [&](int n, std::vector<std::pair<int, u8>> set, u8 last) {
            std::vector<u8> want(128, 0);
            for (auto [i, v] : set) want[i] = v;
            want[127] = last;
            EXPECT_EQ(std::vector<u8>(frame(n), frame(n) + 128), want) << "frame " << n;
        };
        expect_frame(0, {{0, 'M'}, {1, 'C'}}, 0x0E);
        // The two 0xFF bytes cancel each other under XOR, which leaves 0xA0 as the check byte; in
        // frames 16 to 35 six of them cancel to 0x00.
        for (int n = 1; n <= 15; ++n) expect_frame(n, {{0, 0xA0}, {8, 0xFF}, {9, 0xFF}}, 0xA0);
        for (int n = 16; n <= 35; ++n)
            expect_frame(n, {{0, 0xFF}, {1, 0xFF}, {2, 0xFF}, {3, 0xFF}, {8, 0xFF}, {9, 0xFF}}, 0x00);
        for (int n = 36; n <= 62; ++n) expect_frame(n, {}, 0x00);
        expect_frame(63, {{0, 'M'}, {1, 'C'}}, 0x0E);
        EXPECT_TRUE(std::all_of(frame(64), img.data() + img.size(), [](u8 b) { return b == 0xFF; }));
    }
}

TEST_F(SioCard, ReadOfSectorZero) {
    start();
    const auto r = transaction(read_cmd(0));
    ASSERT_EQ(r.size(), 140u);
    EXPECT_EQ(rx_of(r), ([] {
                  // The first ten replies end with the echoed sector number, and the frame's data
                  // starts at index 10. The resize fills data bytes 2 to 126 with zeros, so 0x0E
                  // lands at index 137, the checksum at 138 and 'G' at 139. The checksum is 0
                  // because a formatted frame XORs to 0 and so does sector number 0.
                  std::vector<u8> want = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, 0x00, 'M', 'C'};
                  want.resize(10 + 127, 0x00);
                  want.push_back(0x0E);
                  want.push_back(0x00);  // checksum
                  want.push_back('G');
                  return want;
              }()));
    EXPECT_EQ(acks_of(r), ([] {
                  std::vector<int> a(140, 1);
                  a.back() = 0;
                  return a;
              }()));
}

// Sector writes reach the file together, once, at the next vertical blank.
TEST_F(SioCard, WritesReachTheFileOnceAtTheNextVerticalBlank) {
    start();
    // Static because a lambda that captures a local cannot be converted to the plain function
    // pointer the table holds. It keeps its value if the test is repeated in one process, hence
    // the reset on the next line.
    static int renames;
    renames = 0;
    // Every entry passes straight through to the system call, so the file really changes; only the
    // rename is counted as well.
    MemcardFileOps counting = {[](const char *p, int f, int m) { return ::open(p, f, m); }, ::read, ::write, ::fsync,
                               ::close, [](const char *from, const char *to) {
                                   ++renames;
                                   return ::rename(from, to);
                               }};
    memcard_set_file_ops(&counting);
    const std::vector<u8> before = read_bytes(card1_);
    std::vector<u8> data(128);
    // Since 7 is odd, the 128 values all differ modulo 256, so a shifted or swapped byte would
    // show in the comparison.
    for (int i = 0; i < 128; ++i) data[i] = static_cast<u8>(i * 7 + 3);
    const auto r = transaction(write_cmd(5, data));
    ASSERT_EQ(r.size(), 138u);
    EXPECT_EQ(r[1].rx, 0x08) << "FLAG of the first command";
    EXPECT_EQ(r[5].rx, 0x00) << "sector MSB echoed";
    EXPECT_EQ(r[6].rx, 0x05) << "sector LSB echoed";
    EXPECT_EQ(r.back(), (Reply{'G', false}));
    const std::vector<u8> data6(128, 0x66);
    EXPECT_EQ(transaction(write_cmd(6, data6)).back(), (Reply{'G', false}));
    // Both writes have already been answered with 'G', yet the file is untouched: the result byte
    // confirms the transfer, not that the data has reached the disk.
    EXPECT_EQ(read_bytes(card1_), before);
    EXPECT_EQ(renames, 0);

    interrupts_init();
    // Puts the clock a full frame after the last vertical blank, so the next service call finds
    // one due and raises bit 0 of i_stat.
    interrupts_set_cycles_since_vblank(g_psx_vblank_cycles);
    interrupts_service_scheduled_events();
    EXPECT_EQ(i_stat & 1u, 1u);
    std::vector<u8> want = before;
    // Sector 5 starts at 5 * 128 = 640 and sector 6 at 768.
    std::copy(data.begin(), data.end(), want.begin() + 640);
    std::copy(data6.begin(), data6.end(), want.begin() + 768);
    EXPECT_EQ(read_bytes(card1_), want);
    EXPECT_EQ(renames, 1);
    interrupts_set_cycles_since_vblank(g_psx_vblank_cycles);
    interrupts_service_scheduled_events();
    EXPECT_EQ(renames, 1);  // nothing new to publish
    memcard_set_file_ops(nullptr);
    // The FLAG byte reads 0 from now on.
    EXPECT_EQ(transaction({0x81, 0x53, 0x00})[1].rx, 0x00);
}

TEST_F(SioCard, BadChecksumAndOutOfRangeWritesStoreNothing) {
    start();
    const std::vector<u8> before = read_bytes(card1_);
    const std::vector<u8> data(128, 0x5A);
    EXPECT_EQ(transaction(write_cmd(5, data, 1)).back(), (Reply{'N', false}));
    // 0x400 is 1024, the first number past the last sector, 1023. It is answered with 0xFF,
    // whereas a bad checksum on a valid sector gives 'N'.
    EXPECT_EQ(transaction(write_cmd(0x400, data)).back(), (Reply{0xFF, false}));
    EXPECT_EQ(read_bytes(card1_), before);
    EXPECT_EQ(transaction({0x81, 0x53, 0x00})[1].rx, 0x00) << "a failed write clears the FLAG too";
}

TEST_F(SioCard, ReadBeyondTheCardGivesFFData) {
    start();
    const auto r = transaction(read_cmd(0x400));
    ASSERT_EQ(r.size(), 140u);
    // The data occupies replies 10 to 137. An even number of 0xFF bytes cancels under XOR, so the
    // checksum that follows is just 0x04 ^ 0x00.
    EXPECT_TRUE(std::all_of(r.begin() + 10, r.begin() + 138, [](const Reply &x) { return x.rx == 0xFF; }));
    EXPECT_EQ(r[138].rx, 0x04) << "checksum: MSB ^ LSB ^ 128 x FF";
    EXPECT_EQ(r[139], (Reply{0xFF, false}));
}

TEST_F(SioCard, IdentifyAndUnknownCommand) {
    start();
    EXPECT_EQ(rx_of(transaction({0x81, 0x53, 0, 0, 0, 0, 0, 0})),
              (std::vector<u8>{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
    // The card acknowledges its selection but not the unknown command, and then stays silent for
    // the rest of the exchange.
    EXPECT_EQ(transaction({0x81, 0x99, 0x00}), (std::vector<Reply>{{0xFF, true}, {0xFF, false}, {0xFF, false}}));
}

TEST_F(SioCard, ShortCardFileLeavesTheSlotEmptyAndTheFileAlone) {
    // One byte short of a full card. A file of the wrong size must be neither reformatted nor
    // padded, because it may hold the user's saves.
    const std::vector<u8> shortcard(131071, 0x33);
    qmtest::write_file(card1_, shortcard);
    testing::internal::CaptureStderr();
    start();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(card1_.string()), std::string::npos) << err;
    EXPECT_EQ(transaction({0x81, 0x52}), (std::vector<Reply>{{0xFF, false}, {0xFF, false}}));
    EXPECT_EQ(read_bytes(card1_), shortcard);
    EXPECT_TRUE(memcard_is_present(1));
    // The second port reaches the second card.
    EXPECT_EQ(transaction({0x81, 0x53, 0x00}, 1)[1], (Reply{0x08, true}));
}

// Presentation is held while card bytes keep moving and released once the byte sequence has
// stood still for 5,644,800 cycles; guest time that went back (a state load, a replay) is not
// read as that stand-still.
TEST_F(SioCard, PresentationHoldMeasuresTheStandStillInGuestTime) {
    start();
    // The cycle counter is a global shared with other tests, so it is put back at the end.
    const u64 saved = psx_cycle_count;
    psx_cycle_count = 10000000;
    EXPECT_EQ(sio_hold_present_for_card(), 0);  // no card exchange under way
    sio_write(CTRL, CTRL_SELECT_PORT1);
    exchange(0x81);  // the card is selected and waits for its command
    ASSERT_TRUE(sio_card_protocol_active());
    const u64 t0 = psx_get_cycle_count();
    struct Step {
        s64 at;  // cycles after t0
        int held;
    };
    const Step steps[] = {
        {0, 1},              // remembers the sequence and the cycle
        {5644799, 1},
        {5644800, 0},        // stood still long enough
        {-1000, 1},          // guest time went back: measured again from here
        {-1000 + 5644799, 1},
        {-1000 + 5644800, 0},
    };
    // The order of the steps matters, because each call is judged against the sequence and cycle
    // remembered by the calls before it.
    for (const Step &s : steps) {
        // A negative offset wraps when cast to u64, and the addition wraps back, so -1000 lands
        // 1000 cycles before t0.
        psx_cycle_count = t0 + static_cast<u64>(s.at);
        EXPECT_EQ(sio_hold_present_for_card(), s.held) << s.at;
    }
    psx_cycle_count = saved;
}

TEST_F(SioCard, SlotNotInsertedCreatesNoFile) {
    // The first slot is inserted without a path of its own and falls back to card1.mcd in the
    // directory; the second is marked as not inserted.
    const MemcardSlotPaths paths = {nullptr, 1, nullptr, 0};
    memcard_init_slots(dir_.path().c_str(), &paths);
    EXPECT_TRUE(fs::exists(card1_));
    EXPECT_FALSE(fs::exists(card2_));
    EXPECT_EQ(transaction({0x81, 0x53}, 1)[0], (Reply{0xFF, false}));
}

}  // namespace
