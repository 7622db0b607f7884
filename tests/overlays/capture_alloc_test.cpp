// Memory running out while the capture keeps outgoing overlay code: every allocation of the
// call is made to fail in turn. No exception may leave it, the executed marks of the range are
// cleared, and the code is still kept, by the preserve writer or written at once.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "alloc_failure.h"
#include "core/bus/bus.h"
#include "core/dispatch/ram_dispatch.h"
#include "util/hash.h"
#include "overlay_fixture.h"
#include "overlays/overlay_capture.h"
#include "overlays/overlays_test_seams.h"

namespace overlay_test {
namespace {

namespace fs = std::filesystem;

struct Armed : qmtest::AllocFailAfter {
    using AllocFailAfter::AllocFailAfter;
    // Whether the call made fewer allocations than the one due to fail.
    static bool spared() { return qmtest::alloc_fail_pending(); }
};

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exec_marked(u32 phys) { return (g_dirty_ram_exec_pc_bitmap[phys >> 7] >> ((phys >> 2) & 31u)) & 1u; }

class CaptureAllocTest : public OverlayTest {
protected:
    void SetUp() override {
        OverlayTest::SetUp();
        store = root.path() / "caps" / "overlay_captures.json";
        fs::create_directories(store.parent_path());
        ASSERT_EQ(overlay_capture_set_path(store.c_str()), 1);
        overlay_capture_set_enabled(1);
        overlay_capture_set_active(1);
        std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    }
    fs::path store;
};

TEST_F(CaptureAllocTest, OutgoingCodeIsKeptWhateverAllocationFails) {
    u8 *ram = memory_get_ram_ptr();
    bool spared = false;
    for (long n = 0; !spared && n < 64; ++n) {
        // This round's code, so that the store shows which round it holds.
        std::memset(ram + 0x120000, static_cast<int>(0x40 + n), 0x1000);
        g_dirty_ram_exec_pc_bitmap[0x120ABC >> 7] |= 1u << ((0x120ABC >> 2) & 31u);
        testing::internal::CaptureStderr();
        {
            Armed armed(n);
            EXPECT_NO_THROW(overlay_capture_before_dma(0x120100, 0x100)) << "allocation " << n;
            spared = Armed::spared();
        }
        overlay_capture_wait_pending();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(exec_marked(0x120ABC)) << "allocation " << n;
        EXPECT_EQ(err.find("could not preserve"), std::string::npos) << "allocation " << n << ": " << err;
        // The window of this round: its first bytes, base64 of four bytes of 0x40 + n.
        const std::string text = slurp(store);
        const unsigned char b = static_cast<unsigned char>(0x40 + n);
        static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const std::string head = {k[b >> 2], k[((b & 3) << 4) | (b >> 4)], k[((b & 15) << 2) | (b >> 6)], k[b & 63]};
        EXPECT_NE(text.find("\"bytes_b64\": \"" + head), std::string::npos) << "allocation " << n << " lost the code";
    }
    EXPECT_TRUE(spared) << "the call never ran out of allocations to fail";
}

// The CRC of a region's stored CD-ROM blocks: 0 when its buffer cannot be had, and no
// exception out of the C entry.
TEST_F(CaptureAllocTest, TheRegionCrcIsZeroWhenItsBufferCannotBeHad) {
    u8 *ram = memory_get_ram_ptr();
    for (int i = 0; i < 16; ++i) ram[0x130000 + i] = static_cast<u8>(0xA0 + i);
    overlay_capture_on_dma(0x130000, 16, ram);
    std::vector<u8> want(0x1000, 0);
    std::memcpy(want.data(), ram + 0x130000, 16);
    EXPECT_EQ(overlay_capture_get_region_crc(0x130000, 0x1000), crc32_compute(want.data(), want.size()));
    qmtest::AllocFailAfter armed(-1);
    qmtest::alloc_fail_size(0x1000);
    u32 crc = 1;
    EXPECT_NO_THROW(crc = overlay_capture_get_region_crc(0x130000, 0x1000));
    EXPECT_EQ(crc, 0u);
}

// A snapshot written with the history log on (with a persist folder and without) while each of
// its allocations fails in turn: it is either not taken (0, no history file) or taken (its
// signature, its history file of that signature); a taken one whose log line could not be made
// says so, and no temporary file is left behind.
TEST_F(CaptureAllocTest, ASnapshotIsTakenWholeOrNotAndALostHistoryLineIsReported) {
    const fs::path hist = store.string() + ".d", log = store.parent_path() / "overlay_captures.addendum.jsonl";
    const fs::path persist = root.path() / "persist";
    fs::create_directories(persist);
    const auto files = [](const fs::path &dir) {
        std::vector<std::string> names;
        if (fs::exists(dir))
            for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        return names;
    };
    const auto temporary = [&] {
        for (const fs::path &dir : {store.parent_path(), hist, persist})
            for (const std::string &n : files(dir))
                if (n.find(".tmp") != std::string::npos) return n;
        return std::string();
    };
    u8 *ram = memory_get_ram_ptr();
    g_dirty_ram_exec_pc_bitmap[0x120ABC >> 7] |= 1u << ((0x120ABC >> 2) & 31u);
    for (const bool with_persist : {false, true}) {
        SCOPED_TRACE(with_persist ? "persist folder" : "no persist folder");
        testing::internal::CaptureStdout();
        overlay_capture_configure_history(1, with_persist ? persist.c_str() : nullptr, "SLXQ-07731");
        testing::internal::GetCapturedStdout();
        size_t taken = files(hist).size();
        u64 answer = 0;
        bool lost_line = false;
        testing::internal::CaptureStderr();
        qmtest::alloc_fail_in_turn(
            [&] {
                ++ram[0x120000];  // a snapshot unlike every earlier one
                answer = overlay_capture_write_current("autocap", 0, g_psx_ram_size, 0);
            },
            [&](bool, bool threw) {
                const std::string err = testing::internal::GetCapturedStderr();
                EXPECT_FALSE(threw);
                const size_t now = files(hist).size();
                if (answer == 0) {
                    EXPECT_EQ(now, taken) << "a snapshot answered 0 left its history file\n" << err;
                } else {
                    EXPECT_EQ(now, taken + 1);
                    char name[40];
                    std::snprintf(name, sizeof name, "%016llX", static_cast<unsigned long long>(answer));
                    const std::string text = slurp(hist / (std::string(name) + ".json"));
                    EXPECT_EQ(overlay_capture_signature(text.data(), text.size()), answer);
                    if (slurp(log).find(std::string("\"fnv64\":\"") + name + "\"") == std::string::npos) {
                        lost_line = true;
                        EXPECT_NE(err.find("quillmere: failed to append overlay capture history " + log.string() + "\n"),
                                  std::string::npos)
                            << err;
                    }
                }
                taken = now;
                EXPECT_EQ(temporary(), "");
                testing::internal::CaptureStderr();
            });
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(lost_line) << "no allocation of a history line failed";
    }
}

}  // namespace
}  // namespace overlay_test
