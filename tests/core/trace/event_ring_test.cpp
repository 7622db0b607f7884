// The event ring: wrap-around, both dumps, names, the execution mode and bounded output.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/dispatch/ram_dispatch.h"
#include "core/trace/event_ring.h"
#include "diag_doubles.h"
#include "support.h"

namespace {

std::string slurp(const std::filesystem::path &p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int count_of(const std::string &text, const std::string &needle) {
    int n = 0;
    // Resumes one character after each hit, so overlapping matches would count too; the needles
    // used here cannot overlap themselves.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The ring, the overlay source and the two mode variables are global. TearDown puts all of them
// back, so that a test which changes the mode, such as NamesAndModes, does not affect the next
// one.
class EventRing : public ::testing::Test {
protected:
    void SetUp() override {
        event_ring_clear();
        event_ring_set_overlay_source([] { return g_test_overlay_inprogress; });
    }
    void TearDown() override {
        event_ring_set_overlay_source(nullptr);
        g_test_overlay_inprogress = 0;
        g_dirty_interp_active = 0;
        event_ring_clear();
    }
};

TEST_F(EventRing, FileDumpAfterWrapListsTheNewestOldestFirst) {
    // 70000 records pass through 65536 slots, so the oldest one left is seq 70000 - 65536 = 4464
    // and the newest is 69999.
    for (u32 i = 0; i < 70000; ++i) event_ring_record_aux(5, static_cast<u8>(i & 7), i);
    qmtest::TempDir dir;
    const auto path = dir.path() / "ring.json";
    EXPECT_EQ(event_ring_dump_file(path.string().c_str()), 65536);
    const std::string text = slurp(path);
    EXPECT_EQ(count_of(text, "{\"seq\":"), 65536);
    const size_t first = text.find("{\"seq\":");
    EXPECT_EQ(text.compare(first, 13, "{\"seq\":4464,\""), 0) << text.substr(0, 80);
    EXPECT_NE(text.rfind("{\"seq\":69999,"), std::string::npos);
    EXPECT_LT(text.find("\"seq\":4465,"), text.find("\"seq\":69999,"));
    EXPECT_EQ(text.substr(text.size() - 3), "}]\n");
    // A file that cannot be opened gives -1, which stays distinct from the 0 of an empty ring.
    EXPECT_EQ(event_ring_dump_file((dir.path() / "missing" / "x.json").string().c_str()), -1);
}

TEST_F(EventRing, EmptyRingDumps) {
    qmtest::TempDir dir(true);
    // A null path selects the default name event_ring.json, which is expected inside the temporary
    // directory. An empty ring still writes a complete JSON array.
    EXPECT_EQ(event_ring_dump_file(nullptr), 0);
    EXPECT_EQ(slurp(dir.path() / "event_ring.json"), "[]\n");
    char buf[256];
    const int len = event_ring_dump_json(buf, sizeof buf, 10);
    EXPECT_STREQ(buf, "{\"total\":0,\"events\":[]}");
    EXPECT_EQ(len, static_cast<int>(std::strlen(buf)));
}

TEST_F(EventRing, JsonTailDefaultsTo256) {
    for (int i = 0; i < 300; ++i) event_ring_record(9, 28);
    std::vector<char> buf(1 << 20);
    // Zero and negative counts both mean the last 256 records: of seq 0 to 299, the listing starts
    // at 300 - 256 = 44. The total still reports all 300.
    for (int n : {0, -5}) {
        event_ring_dump_json(buf.data(), static_cast<int>(buf.size()), n);
        const std::string text(buf.data());
        EXPECT_EQ(count_of(text, "{\"seq\":"), 256);
        EXPECT_NE(text.find("{\"seq\":44,"), std::string::npos);
        EXPECT_EQ(text.find("{\"seq\":43,"), std::string::npos);
        EXPECT_EQ(text.rfind("{\"total\":300,", 0), 0u);
    }
}

TEST_F(EventRing, NamesAndModes) {
    struct Case {
        u16 kind;
        u32 overlay;
        int interp;
        const char *kind_name;
        const char *mode_name;
    };
    // A nonzero overlay address decides the mode even when the interpreter flag is set; the flag
    // counts only without an overlay, and with neither the mode is STATIC. Kinds 0 and 11 lie just
    // outside the named range 1 to 10 and both print NONE.
    const Case cases[] = {
        {0, 0, 0, "NONE", "STATIC"},          {11, 0, 1, "NONE", "INTERP"},
        {1, 0x80040000u, 1, "IRQ_DELIVER", "NATIVE_OVERLAY"}, {10, 0x80040000u, 0, "DEQ", "NATIVE_OVERLAY"},
        {8, 0, 0, "DMA_SCHED", "STATIC"},
    };
    for (const Case &c : cases) {
        // Clearing leaves a single record in the ring, so the text searched below can only come
        // from this case.
        event_ring_clear();
        g_test_overlay_inprogress = c.overlay;
        g_dirty_interp_active = c.interp;
        event_ring_record_aux(c.kind, 0x1FF & 0xFF, 0xABCD);
        char buf[1024];
        event_ring_dump_json(buf, sizeof buf, 1);
        const std::string text(buf);
        EXPECT_NE(text.find(std::string("\"kind\":\"") + c.kind_name + "\""), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("\"mode\":\"") + c.mode_name + "\""), std::string::npos) << text;
        char ovl[32];
        std::snprintf(ovl, sizeof ovl, "\"ovl\":\"0x%08X\"", c.overlay);
        EXPECT_NE(text.find(ovl), std::string::npos) << text;
        EXPECT_NE(text.find("\"aux\":\"0x0000ABCD\""), std::string::npos);
    }
}

// Records are listed while the text is shorter than the buffer less 600 characters: a buffer
// below that reserve lists none, 700 bytes take one and 1,100 three (the head is 22 characters,
// a record about 190). Either way the text is terminated and closes the list; nothing lands
// past either buffer (ASan).
TEST_F(EventRing, SmallBuffersStayInsideAndClose) {
    for (int i = 0; i < 50; ++i) event_ring_record_aux(1, 0, static_cast<u32>(i));
    // With size 700 the limit is 100: the head's 22 characters are below it, one record brings the
    // text to about 212, and listing stops. With 1100 the limit is 500: 22, 212 and 402 each let
    // another record in, and 592 ends it at three. For 100 the limit is negative, so the
    // comparison has to be signed.
    for (const auto &[size, records] : {std::pair{100, 0}, {700, 1}, {1100, 3}}) {
        std::vector<char> buf(static_cast<size_t>(size));
        const int len = event_ring_dump_json(buf.data(), size, 50);
        // The length excludes the terminator, so it must stay strictly below the buffer size.
        ASSERT_LT(len, size);
        const std::string text(buf.data());
        EXPECT_EQ(static_cast<int>(text.size()), len);
        EXPECT_EQ(text.substr(text.size() - 2), "]}") << size;
        EXPECT_EQ(count_of(text, "{\"seq\":"), records) << text;
    }
}

}  // namespace
