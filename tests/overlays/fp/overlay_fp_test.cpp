// The overlay fingerprint log: switched on by PSX_OVERLAY_FP_LOG (read once), a ring of the
// last 65,536 calls written as a JSON array with each record's registers and their CRCs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "alloc_failure.h"
#include "util/hash.h"
#include "json_reader.h"
#include "overlays/overlay_dumps.h"
#include "overlays/overlay_loader.h"
#include "support.h"

namespace {

// The first record of a process, made while every allocation fails (in a process of its own, so
// that it is the first): the dispatcher calls this for each overlay call, so nothing may leave
// it, and the record is still kept.
TEST(OverlayFpLog, TheFirstRecordNeedsNoAllocation) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CPUState cpu{};
            OverlayRegsSnapshot in{};
            cpu.gpr[4] = 0x1234u;
            overlay_regs_snap(&in, &cpu);
            cpu.gpr[2] = 0x5678u;
            bool threw = false;
            {
                qmtest::AllocFailAfter armed(-1);
                qmtest::alloc_fail_all(true);
                try {
                    overlay_fp_log(0xA0054320u, &in, &cpu, 0);
                } catch (...) {
                    threw = true;
                }
            }
            if (threw) {
                std::fputs("the record threw\n", stderr);
                std::_Exit(1);
            }
            bool whole = false;
            {
                qmtest::TempDir dir;
                const std::string path = (dir.path() / "fp.json").string();
                qmtest::Json doc;
                std::string error;
                whole = overlay_loader_write_fp_file(path.c_str()) == 1 && qmtest::json_read_file(path, &doc, &error) &&
                        doc.items.size() == 1 && doc[0]["seq"].u64() == 0 && doc[0]["addr"].text == "0x00054320" &&
                        doc[0]["native"].num() == 0 && doc[0]["in_regs"][4].text == "0x00001234" &&
                        doc[0]["out_regs"][2].text == "0x00005678";
            }
            if (!whole) std::fputs("the record was not kept\n", stderr);
            std::_Exit(whole ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(OverlayFpLog, TheFileHoldsTheLast65536CallsAsJson) {
    setenv("PSX_OVERLAY_FP_LOG", "1", 1);
    ASSERT_EQ(overlay_fp_enabled(), 1);
    setenv("PSX_OVERLAY_FP_LOG", "0", 1);
    EXPECT_EQ(overlay_fp_enabled(), 1) << "read once";

    CPUState cpu{};
    OverlayRegsSnapshot in{};
    for (u32 i = 0; i < 70000; ++i) {
        cpu.gpr[4] = i;
        overlay_regs_snap(&in, &cpu);
        cpu.gpr[2] = i * 3;
        cpu.hi = i;
        overlay_fp_log(0x80012340u, &in, &cpu, static_cast<int>(i & 1));
    }
    qmtest::TempDir dir;
    const std::string path = (dir.path() / "fp.json").string();
    ASSERT_EQ(overlay_loader_write_fp_file(path.c_str()), 65536);
    qmtest::Json doc;
    std::string error;
    ASSERT_TRUE(qmtest::json_read_file(path, &doc, &error)) << error;
    ASSERT_EQ(doc.items.size(), 65536u);
    const qmtest::Json &first = doc[0], &last = doc[65535];
    EXPECT_EQ(first["seq"].u64(), 70000u - 65536u);
    EXPECT_EQ(last["seq"].u64(), 69999u);
    EXPECT_EQ(last["addr"].text, "0x00012340");
    EXPECT_EQ(last["native"].num(), 1);
    ASSERT_EQ(last["out_regs"].items.size(), 34u);
    EXPECT_EQ(last["out_regs"][2].text, "0x0003344D");  // 69999 * 3
    EXPECT_EQ(last["in_regs"][4].text, "0x0001116F");
    // The out CRC covers r1..r31, HI and LO.
    u32 regs[33] = {};
    regs[1] = 69999u * 3;   // r2
    regs[3] = 69999u;       // r4
    regs[31] = 69999u;      // hi
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08X", crc32_compute(regs, sizeof regs));
    EXPECT_EQ(last["out"].text, crc);

    EXPECT_EQ(overlay_loader_write_fp_file((dir.path() / "missing" / "fp.json").c_str()), -1);
}

// CRC-32 as the log defines it (reflected polynomial 0xEDB88320, initial 0xFFFFFFFF, final
// complement), bit by bit, so the expected value does not come from the code under test.
u32 crc32_bitwise(const unsigned char *p, size_t n) {
    u32 c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// The log answers the record's out CRC: r1..r31, then HI, then LO, 132 little-endian bytes. A
// null argument records nothing and answers 0.
TEST(OverlayFpLog, AnswersTheRecordsOutCrc) {
    CPUState cpu{};
    OverlayRegsSnapshot in{};
    overlay_regs_snap(&in, &cpu);
    for (u32 i = 0; i < 32; ++i) cpu.gpr[i] = i;
    cpu.hi = 0x11;
    cpu.lo = 0x22;
    unsigned char bytes[132];
    for (u32 i = 0; i < 33; ++i) {
        const u32 v = i < 31 ? i + 1 : (i == 31 ? 0x11u : 0x22u);
        for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<unsigned char>(v >> (8 * b));
    }
    EXPECT_EQ(overlay_fp_log(0x80012340u, &in, &cpu, 1), crc32_bitwise(bytes, sizeof bytes));
    EXPECT_EQ(overlay_fp_log(0x80012340u, nullptr, &cpu, 1), 0u);
    EXPECT_EQ(overlay_fp_log(0x80012340u, &in, nullptr, 1), 0u);
}

}  // namespace
